// One archive on one filter instance, driven in the host's order.
#include <cstring>
#include <stdexcept>

#include "archive.h"

namespace lzhhost {

namespace {

// Carries the callback's context through one untyped pointer. Both members point into the running
// Extract call, so the state must not be used after that call returns.
struct ProgressState {
    ProgressFunction* function;
    ExtractResult* result;
};

int16_t ProgressTrampoline(void* user, uint32_t percent) noexcept {
    auto* state = static_cast<ProgressState*>(user);
    try {
        // Counted before the host's function runs, so a report that cancels or throws still shows
        // in the result.
        ++state->result->progressReports;
        state->result->lastPercent = percent;
        // An empty function is tested first: calling it would throw, and the handler below would
        // turn that into a cancel.
        return (*state->function && (*state->function)(percent)) ? 1 : 0;
    } catch (...) {
        return 1;  // a host that cannot follow the progress cancels
    }
}

}  // namespace

// A refused open does not throw: its answer is kept in openAnswer_ and the object still exists.
// Only a null instance throws, before there is anything for the destructor to release.
Archive::Archive(const Library& library, StreamBase& stream, OutputRoutines& routines, OpenOptions options)
    : library_(library), stream_(stream), routines_(routines) {
    const EntryTable& e = library_.entries();
    instance_ = e.allocProc();
    if (instance_ == nullptr) throw std::runtime_error("the filter could not allocate an instance");
    void* localOut = nullptr;
    e.localUp(instance_, &localOut, instance_);
    for (int16_t id : kRoutineIds) e.setSoRtn(id, OutputRoutines::RoutineAddress(id), instance_);
    e.setUser(routines_.userValue1(), routines_.userValue2(), instance_);
    openRecord_.openValue = options.openValue;
    openAnswer_ = e.streamOpen(stream_.stream(), options.fileType, options.text, &openRecord_, instance_);
}

// Undoes the constructor's steps in reverse, with freeProc last because the calls before it still
// need the instance. The close is made whatever streamOpen answered.
Archive::~Archive() {
    const EntryTable& e = library_.entries();
    e.streamClose(stream_.stream(), instance_);
    void* localOut = nullptr;
    e.localDown(instance_, &localOut);
    e.freeProc(instance_);
}

// The length is bounded by the field, so a name that fills it without a terminator is not read
// past its end.
std::string Archive::fileTypeName() const {
    const char* name = openRecord_.fileTypeName;
    return std::string(name, strnlen(name, sizeof openRecord_.fileTypeName));
}

int16_t Archive::Section() { return library_.entries().streamSection(nullptr, instance_); }

int16_t Archive::Read() { return library_.entries().streamRead(stream_.stream(), instance_); }

ListResult Archive::List(std::function<bool(size_t)> stop) {
    Section();
    return ListMore(std::move(stop));
}

// Goes on from the filter's current position, where List first starts a section. A given `stop`
// replaces the routines' own for this call; an empty one leaves theirs in force.
ListResult Archive::ListMore(std::function<bool(size_t)> stop) {
    std::function<bool(size_t)> saved = routines_.stopAtRecord;
    if (stop) routines_.stopAtRecord = std::move(stop);
    ListResult result;
    for (;;) {
        // Guards against endless reading: if one read moves the count from 0 to 3 and the next
        // leaves it at 3, the loop ends with reads at 2.
        size_t recordsBefore = routines_.recordBoundaries();
        // Cleared before every read, so the two flags taken below describe that read alone.
        routines_.ClearListingFlags();
        result.answer = Read();
        ++result.reads;
        result.ended = routines_.sectionEnded();
        result.stopped = routines_.stopRequested();
        if (result.answer != 0 || result.ended || result.stopped) break;
        if (routines_.recordBoundaries() == recordsBefore) break;  // a read that made no progress
    }
    routines_.stopAtRecord = std::move(saved);
    return result;
}

std::vector<uint8_t> Archive::GetData() const {
    const ResumePoint resume = GetResumePoint();
    return {resume.begin(), resume.end()};
}

void Archive::SetData(const std::vector<uint8_t>& resumePoint) {
    // setData gets a bare pointer with no length, so a vector of another size must be refused
    // here.
    if (resumePoint.size() != LZHF_RESUME_POINT_SIZE) throw std::invalid_argument("a resume point is exactly 8 bytes");
    library_.entries().setData(resumePoint.data(), instance_);
}

ResumePoint Archive::GetResumePoint() const {
    ResumePoint resume{};
    library_.entries().getData(resume.data(), instance_);
    return resume;
}

void Archive::SetResumePoint(const ResumePoint& resumePoint) {
    library_.entries().setData(resumePoint.data(), instance_);
}

ExtractResult Archive::Extract(uint32_t memberIndex, SinkBase& sink, ProgressFunction progress) {
    ExtractResult result;
    ExtractRequest request{};
    request.sink = sink.sink();
    request.memberIndex = memberIndex;
    ProgressState state{&progress, &result};
    result.answer = library_.entries().doSpecial(stream_.stream(), &request, ProgressTrampoline, &state,
                                                 &result.resultWord, nullptr, instance_);
    // Bytes the sink kept back count as delivered only once they are out.
    if (!sink.Finish()) result.resultWord = 1;
    return result;
}

}  // namespace lzhhost
