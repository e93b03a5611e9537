// The window decoder's dispatch to the families, one call per member.
#include "window.h"

#include "../interface/heap.h"
#include "adaptive_huffman.h"
#include "block_huffman.h"
#include "methods.h"
#include "pm1.h"
#include "pm2.h"
#include "small_window.h"
#include "static_tree.h"

namespace lzhf {

// Looks up the member's parameter row, secures a buffer for its window size, then runs the
// matching family's decoder; failure is reported through errorFlag. The sizes must agree because
// the loop picks its buffer by kOpenWindowBits but measures the line in kWindowBytes.
static_assert(kWindowBytes == 1u << kOpenWindowBits);

namespace {

// Instances that never meet a larger window never allocate one.
bool HaveWindowFor(FilterInstance* in, const MethodParameters& method) {
    if (method.windowBits <= kOpenWindowBits) return true;
    // Kept in the instance for later members. Two of the largest windows match the loop's lineEnd;
    // the slack takes what a run spills past it.
    if (in->largeWindow == nullptr)
        in->largeWindow = static_cast<uint8_t*>(HeapAllocate((std::size_t{2} << kLargeWindowBits) + kWindowSlackBytes));
    return in->largeWindow != nullptr;
}

}  // namespace

void WindowDecoder(FilterInstance* in) {
    const uint16_t row = in->header.methodIndex;
    // An out-of-range row falls back to kRowLh0, keeping the lookup inside the table.
    const MethodParameters& method = kMethodParameters[row < kMethodRows ? row : uint16_t{kRowLh0}];
    // Must come before the dispatch: the loop fills the window with spaces at once.
    if (!HaveWindowFor(in, method)) {
        in->errorFlag = 1;
        return;
    }
    switch (method.family) {
        case MethodFamily::kAdaptive: DecodeAdaptiveMember(in, method); return;
        case MethodFamily::kStaticTree: DecodeStaticTreeMember(in, method); return;
        case MethodFamily::kBlockHuffman: DecodeBlockHuffmanMember(in, method); return;
        case MethodFamily::kLhark: DecodeLharkMember(in, method); return;
        case MethodFamily::kLhs: DecodeLhsMember(in, method); return;
        case MethodFamily::kLz5: DecodeLz5Member(in, method); return;
        case MethodFamily::kPm1: DecodePm1Member(in, method); return;
        case MethodFamily::kPm2: DecodePm2Member(in, method); return;
        case MethodFamily::kStored: break;
    }
    // Reached by kStored or a family value without a case.
    in->errorFlag = 1;
}

}  // namespace lzhf
