// One filter instance bound to one stream and one set of output routines,
// driven in the host's order: open, list, extract, close.
//
// The progress trampoline is noexcept and swallows what the progress
// function throws.  Errors of the host itself (an instance the filter
// cannot allocate) throw std::runtime_error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library.h"
#include "lzhfilter.h"
#include "routines.h"
#include "sinks.h"
#include "streams.h"

namespace lzhhost {

struct OpenOptions {
    uint16_t fileType = LZHF_FILETYPE_PLAIN;
    uint32_t openValue = 0;  // bytes 4..7 of the open record
    const char* text = "";   // the text argument of VwStreamOpen
};

struct ListResult {
    int16_t answer = 0;    // of the last VwStreamRead
    size_t reads = 0;      // VwStreamRead calls made
    bool ended = false;    // the section end was heard
    bool stopped = false;  // stopAtRecord asked to stop
};

using ProgressFunction = std::function<bool(uint32_t percent)>;  // true cancels

// The filter's ResumePoint, as VwGetData copies it out.
using ResumePoint = std::array<uint8_t, LZHF_RESUME_POINT_SIZE>;

struct ExtractResult {
    uint16_t resultWord = 0xFFFF;  // 0xFFFF: left as the host set it
    int16_t answer = 0;            // VwDoSpecial's return
    uint64_t progressReports = 0;  // progress calls heard
    uint32_t lastPercent = 0;      // the percent of the last of them
};

class Archive {
public:
    // VwAllocProc, VwLocalUp, VwSetSoRtn for every routine the filter calls,
    // VwSetUser, VwStreamOpen.  Throws std::runtime_error when VwAllocProc
    // answers null; a refused open is kept in openAnswer().
    Archive(const Library& library, StreamBase& stream, OutputRoutines& routines, OpenOptions options = {});
    // VwStreamClose, VwLocalDown, VwFreeProc.
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    int16_t openAnswer() const { return openAnswer_; }
    const OpenRecord& openRecord() const { return openRecord_; }
    std::string fileTypeName() const;
    void* instance() const { return instance_; }

    int16_t Section();
    int16_t Read();
    // Section, then VwStreamRead until the section ends, a read answers 1,
    // stopAtRecord stops the listing, or a read makes no progress.  With
    // `stop` given it replaces routines.stopAtRecord for this call.
    ListResult List(std::function<bool(size_t)> stop = {});
    // Continues a listing: VwStreamRead only, with the same end rules.
    ListResult ListMore(std::function<bool(size_t)> stop = {});

    std::vector<uint8_t> GetData() const;
    void SetData(const std::vector<uint8_t>& resumePoint);
    // The same without an allocation, for a host that keeps one for every row.
    ResumePoint GetResumePoint() const;
    void SetResumePoint(const ResumePoint& resumePoint);

    ExtractResult Extract(uint32_t memberIndex, SinkBase& sink, ProgressFunction progress = {});

private:
    const Library& library_;
    StreamBase& stream_;
    OutputRoutines& routines_;
    void* instance_ = nullptr;
    OpenRecord openRecord_{};
    int16_t openAnswer_ = 0;
};

}  // namespace lzhhost
