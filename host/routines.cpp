// The output routines.  Each trampoline has the exact C signature of its
// id and hands the call to the virtual handler of the OutputRoutines object
// that userValue1 names.
#include "routines.h"

#include <type_traits>

#include "lzhfilter.h"

namespace lzhhost {

// The filter's calls enter through static functions that turn the first user value back into an
// OutputRoutines object and run its virtual handler inside a catch-all. RoutineAddress maps each
// id in this table to its function, so one set of functions serves all objects and the user value
// alone tells them apart. The answer is 0 except at record boundaries, where stopAtRecord can ask
// for a stop, and for AbortProcessing, which gives back abortAnswer. Both update counters of the
// object that ResetCounters sets back to zero.
const int16_t kRoutineIds[14] = {
    LZHF_ROUTINE_EMIT_CHARACTER,       LZHF_ROUTINE_EMIT_SPECIAL,         LZHF_ROUTINE_EMIT_BOUNDARY,
    LZHF_ROUTINE_EMIT_CELL_VALUE,      LZHF_ROUTINE_OPEN_FIELD_LIST,      LZHF_ROUTINE_CLOSE_FIELD_LIST,
    LZHF_ROUTINE_DECLARE_SECTION_KIND, LZHF_ROUTINE_DECLARE_SECTION_NAME, LZHF_ROUTINE_ABORT_PROCESSING,
    LZHF_ROUTINE_DECLARE_OPEN_VALUE,   LZHF_ROUTINE_DECLARE_ATTRIBUTE,    LZHF_ROUTINE_DECLARE_FIELD,
    LZHF_ROUTINE_DECLARE_FIELD_FORMAT, LZHF_ROUTINE_OPEN_TEXT_CELL,
};

// OutputRoutines names this struct as a friend, which lets the lambdas below reach its protected
// handlers and private counters. A trampoline written as a free function would have no such
// access.
struct RoutineTrampolines {
    // `user1` must be the pointer userValue1() gave, an OutputRoutines* turned into void*, because
    // the cast back assumes exactly that type. A null or stale pointer is not detected.
    template <typename Handler>
    static int16_t Dispatch(void* user1, void*, Handler handler) noexcept {
        try {
            return handler(*static_cast<OutputRoutines*>(user1));
        } catch (...) {
            // Without this catch, an exception would meet noexcept and end the process through
            // std::terminate. The 0 does not ask the filter to stop.
            return 0;
        }
    }

    static int16_t EmitCharacter(uint16_t code, void* u1, void* u2) noexcept {
        return Dispatch(u1, u2, [&](OutputRoutines& r) {
            r.OnEmitCharacter(code);
            return int16_t{0};
        });
    }
    static int16_t EmitSpecial(uint16_t code, void* u1, void* u2) noexcept {
        return Dispatch(u1, u2, [&](OutputRoutines& r) {
            r.OnEmitSpecial(code);
            return int16_t{0};
        });
    }
    static int16_t EmitBoundary(uint16_t kind, int32_t zero, void* u1, void* u2) noexcept {
        return Dispatch(u1, u2, [&](OutputRoutines& r) {
            r.OnEmitBoundary(kind, zero);
            // Asked after the handler, so stopAtRecord sees whatever the handler did at this
            // boundary, while recordBoundaries() read inside the handler does not yet include it.
            return r.BoundaryAnswer(kind);
        });
    }
    static int16_t EmitCellValue(const void* value, void* u1, void* u2) noexcept {
        return Dispatch(u1, u2, [&](OutputRoutines& r) {
            // The cast keeps a null pointer null, so a handler must test it before reading the
            // value.
            r.OnEmitCellValue(static_cast<const uint32_t*>(value));
            return int16_t{0};
        });
    }
    static int16_t OpenFieldList(void* u1, void* u2) noexcept {
        return Dispatch(u1, u2, [&](OutputRoutines& r) {
            r.OnOpenFieldList();
            return int16_t{0};
        });
    }
    static int16_t CloseFieldList(void* u1, void* u2) noexcept {
        return Dispatch(u1, u2, [&](OutputRoutines& r) {
            r.OnCloseFieldList();
            return int16_t{0};
        });
    }
    static int16_t DeclareSectionKind(int32_t kind, int32_t zero1, int32_t zero2, void* u1, void* u2) noexcept {
        return Dispatch(u1, u2, [&](OutputRoutines& r) {
            r.OnDeclareSectionKind(kind, zero1, zero2);
            return int16_t{0};
        });
    }
    static int16_t DeclareSectionName(const char* name, void* u1, void* u2) noexcept {
        return Dispatch(u1, u2, [&](OutputRoutines& r) {
            r.OnDeclareSectionName(name);
            return int16_t{0};
        });
    }
    static int16_t AbortProcessing(int32_t zero, void* u1, void* u2) noexcept {
        return Dispatch(u1, u2, [&](OutputRoutines& r) {
            r.OnAbortProcessing(zero);
            ++r.aborts_;
            // Read after the handler has run, so OnAbortProcessing can still change the answer for
            // this very call.
            return r.abortAnswer;
        });
    }
    static int16_t DeclareOpenValue(uint32_t value, void* u1, void* u2) noexcept {
        return Dispatch(u1, u2, [&](OutputRoutines& r) {
            r.OnDeclareOpenValue(value);
            return int16_t{0};
        });
    }
    static int16_t DeclareAttribute(int32_t tag, int32_t value, int32_t zero1, int32_t zero2, void* u1,
                                    void* u2) noexcept {
        return Dispatch(u1, u2, [&](OutputRoutines& r) {
            r.OnDeclareAttribute(tag, value, zero1, zero2);
            return int16_t{0};
        });
    }
    static int16_t DeclareField(int32_t width, int32_t titleId, int32_t five, void* u1, void* u2) noexcept {
        return Dispatch(u1, u2, [&](OutputRoutines& r) {
            r.OnDeclareField(width, titleId, five);
            return int16_t{0};
        });
    }
    static int16_t DeclareFieldFormat(uint32_t first, uint32_t second, uint32_t third, void* u1, void* u2) noexcept {
        return Dispatch(u1, u2, [&](OutputRoutines& r) {
            r.OnDeclareFieldFormat(first, second, third);
            return int16_t{0};
        });
    }
    static int16_t OpenTextCell(void* u1, void* u2) noexcept {
        return Dispatch(u1, u2, [&](OutputRoutines& r) {
            r.OnOpenTextCell();
            return int16_t{0};
        });
    }
};

namespace {

// The cast drops the signature, so a mismatch would go unnoticed from here on; the assertions
// below check it while the types are still known.
template <typename Function>
void* Address(Function function) {
    return reinterpret_cast<void*>(function);
}

// Each trampoline must match its routine's C type exactly.
static_assert(std::is_convertible_v<decltype(&RoutineTrampolines::EmitBoundary), EmitBoundaryRoutine>);
// Convertible rather than same: noexcept is part of a function's type since C++17, and a noexcept
// pointer converts to a plain one, while a differing parameter or return type does not.
static_assert(std::is_convertible_v<decltype(&RoutineTrampolines::EmitCellValue), EmitCellValueRoutine>);
static_assert(std::is_convertible_v<decltype(&RoutineTrampolines::DeclareAttribute), DeclareAttributeRoutine>);
static_assert(std::is_convertible_v<decltype(&RoutineTrampolines::DeclareFieldFormat), DeclareFieldFormatRoutine>);

}  // namespace

// The settings abortAnswer and stopAtRecord stay as they are.
void OutputRoutines::ResetCounters() {
    recordBoundaries_ = 0;
    aborts_ = 0;
    ClearListingFlags();
}

// Leaves the counts alone, so numbering runs on: with 3 records heard before, the next boundary is
// still number 4.
void OutputRoutines::ClearListingFlags() {
    sectionEnded_ = false;
    stopRequested_ = false;
}

int16_t OutputRoutines::BoundaryAnswer(uint16_t kind) {
    if (kind == LZHF_BOUNDARY_SECTION_END) sectionEnded_ = true;
    if (kind != LZHF_BOUNDARY_RECORD) return 0;
    // Counted before asking, so the first record is number 1. With a stopAtRecord of "n >= 2", the
    // first boundary answers 0 and the second answers 1.
    ++recordBoundaries_;
    // An unset stopAtRecord tests false and is not called, which would throw. The flag is
    // overwritten at each record boundary and so holds the latest answer.
    stopRequested_ = stopAtRecord && stopAtRecord(recordBoundaries_);
    return stopRequested_ ? 1 : 0;
}

void* OutputRoutines::RoutineAddress(int16_t id) {
    using T = RoutineTrampolines;
    // Keep these cases in step with kRoutineIds: an id listed there without a case here would get
    // a null address.
    switch (id) {
        case LZHF_ROUTINE_EMIT_CHARACTER: return Address(&T::EmitCharacter);
        case LZHF_ROUTINE_EMIT_SPECIAL: return Address(&T::EmitSpecial);
        case LZHF_ROUTINE_EMIT_BOUNDARY: return Address(&T::EmitBoundary);
        case LZHF_ROUTINE_EMIT_CELL_VALUE: return Address(&T::EmitCellValue);
        case LZHF_ROUTINE_OPEN_FIELD_LIST: return Address(&T::OpenFieldList);
        case LZHF_ROUTINE_CLOSE_FIELD_LIST: return Address(&T::CloseFieldList);
        case LZHF_ROUTINE_DECLARE_SECTION_KIND: return Address(&T::DeclareSectionKind);
        case LZHF_ROUTINE_DECLARE_SECTION_NAME: return Address(&T::DeclareSectionName);
        case LZHF_ROUTINE_ABORT_PROCESSING: return Address(&T::AbortProcessing);
        case LZHF_ROUTINE_DECLARE_OPEN_VALUE: return Address(&T::DeclareOpenValue);
        case LZHF_ROUTINE_DECLARE_ATTRIBUTE: return Address(&T::DeclareAttribute);
        case LZHF_ROUTINE_DECLARE_FIELD: return Address(&T::DeclareField);
        case LZHF_ROUTINE_DECLARE_FIELD_FORMAT: return Address(&T::DeclareFieldFormat);
        case LZHF_ROUTINE_OPEN_TEXT_CELL: return Address(&T::OpenTextCell);
        default: return nullptr;
    }
}

}  // namespace lzhhost
