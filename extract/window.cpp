// The window decoder's dispatch to the families, one call per member, and
// the loop's delivery of whole windows and the last partial one.
#include "window.h"

#include "../interface/heap.h"
#include "../interface/host_services.h"
#include "adaptive_huffman.h"
#include "block_huffman.h"
#include "delivery.h"
#include "methods.h"
#include "pm1.h"
#include "pm2.h"
#include "small_window.h"
#include "static_tree.h"
#include "window_loop.h"

namespace lzhf {

static_assert(kWindowBytes == 1u << kOpenWindowBits);

namespace {

// Instances that never meet a larger window never allocate one.
bool HaveWindowFor(FilterInstance* in, const MethodParameters& method) {
    if (method.windowBits <= kOpenWindowBits) return true;
    if (in->largeWindow == nullptr)
        in->largeWindow = static_cast<uint8_t*>(HeapAllocate((std::size_t{2} << kLargeWindowBits) + kWindowSlackBytes));
    return in->largeWindow != nullptr;
}

}  // namespace

void WindowDecoder(FilterInstance* in) {
    const uint16_t row = in->header.methodIndex;
    const MethodParameters& method = kMethodParameters[row < kMethodRows ? row : uint16_t{kRowLh0}];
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
    in->errorFlag = 1;
}

// The percent counts the window just written: the first report of a
// 4096-byte window on a 10000-byte member is 40.  The stream is told
// before the write.
bool FlushWindow(FilterInstance* in, const uint8_t* window, uint32_t size, uint64_t* remaining) {
    const uint64_t total = in->header.unpackedSize;
    in->streamPosition = TellStream(in->hostStream);
    DeliverToSink(in, window, size);
    *remaining = *remaining > size ? *remaining - size : 0;
    if (in->errorFlag != 0) return false;
    if (ReportProgress(in, PercentDone(total - *remaining, total))) {
        in->errorFlag = 1;
        return false;
    }
    return true;
}

void FinishWindow(FilterInstance* in, const uint8_t* window, uint32_t pos) {
    if (pos != 0) {
        in->streamPosition = TellStream(in->hostStream);
        DeliverToSink(in, window, pos);
    }
    ReportProgress(in, 100);
}

}  // namespace lzhf
