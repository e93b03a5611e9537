// The output routines the filter calls, dispatched to virtual handlers.
//
// Nothing here records the calls it serves.  Tests that need a record wrap
// these objects in the decorators of the test support code.  The
// trampolines are noexcept and swallow what a handler throws: the filter
// then hears an answer of 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace lzhhost {

// The ids the filter calls, in the order of LZHF_ROUTINE_* (14 ids).
extern const int16_t kRoutineIds[14];

// Dispatches the filter's output routine calls to virtual handlers.  The
// filter gets userValue1() and userValue2() through VwSetUser and hands
// them back to every routine, which calls the handler of the object that
// userValue1 names, with no check: the object must outlive its instance.
//
// The base keeps the state List() and Extract() rely on: record boundaries
// heard, whether the section end was heard, AbortProcessing calls, and the
// answers given to EmitBoundary and AbortProcessing.
class OutputRoutines {
public:
    OutputRoutines() = default;
    OutputRoutines(const OutputRoutines&) = delete;
    OutputRoutines& operator=(const OutputRoutines&) = delete;
    virtual ~OutputRoutines() = default;

    // The address to give VwSetSoRtn for `id`; null for ids the filter never
    // calls.
    static void* RoutineAddress(int16_t id);
    void* userValue1() { return this; }
    void* userValue2() { return nullptr; }

    // Answer to AbortProcessing (VwDoSpecial returns it on its abort paths).
    int16_t abortAnswer = 0;
    // Asked at every record boundary with the number of record boundaries
    // heard so far (this one included); true answers nonzero, which stops
    // the listing after that row.  Unset: every boundary answers 0.
    std::function<bool(size_t recordsSoFar)> stopAtRecord;

    size_t recordBoundaries() const { return recordBoundaries_; }
    bool sectionEnded() const { return sectionEnded_; }    // since the last reset
    bool stopRequested() const { return stopRequested_; }  // since the last reset
    size_t aborts() const { return aborts_; }
    // Forgets the boundaries and aborts heard.
    void ResetCounters();

protected:
    virtual void OnEmitCharacter(uint16_t) {}
    virtual void OnEmitSpecial(uint16_t) {}
    virtual void OnEmitBoundary(uint16_t, int32_t) {}
    // `value` is null when the filter passed a null address.
    virtual void OnEmitCellValue(const uint32_t*) {}
    virtual void OnOpenFieldList() {}
    virtual void OnCloseFieldList() {}
    virtual void OnDeclareSectionKind(int32_t, int32_t, int32_t) {}
    // `name` is null when the filter passed a null text.
    virtual void OnDeclareSectionName(const char*) {}
    virtual void OnAbortProcessing(int32_t) {}
    virtual void OnDeclareOpenValue(uint32_t) {}
    virtual void OnDeclareAttribute(int32_t, int32_t, int32_t, int32_t) {}
    virtual void OnDeclareField(int32_t, int32_t, int32_t) {}
    virtual void OnDeclareFieldFormat(uint32_t, uint32_t, uint32_t) {}
    virtual void OnOpenTextCell() {}

private:
    friend struct RoutineTrampolines;
    friend class Archive;
    int16_t BoundaryAnswer(uint16_t kind);
    void ClearListingFlags();

    size_t recordBoundaries_ = 0;
    bool sectionEnded_ = false;
    bool stopRequested_ = false;
    size_t aborts_ = 0;
};

}  // namespace lzhhost
