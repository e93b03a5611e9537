// Typed calls through the OutputRoutineTable.  Each routine gets its own
// arguments followed by the two host user values.
#include "output_routines.h"

namespace lzhf {

namespace {

// Calls the host's output routines by id. Each wrapper fetches its slot from the instance, casts
// it to the matching function type, adds any fixed arguments and the two user values, and returns
// the routine's answer. An empty slot gives 0, so callers need no check of their own before
// emitting. The wrappers change nothing in the instance.
template <typename Routine>
Routine RoutineAt(const FilterInstance* in, int id) {
    // The table holds untyped addresses, so nothing checks the cast: the id and Routine must
    // belong together, and the host's function must have exactly that signature.
    return reinterpret_cast<Routine>(in->routines[id]);
}

}  // namespace

// Null is the state in which every wrapper below does nothing and answers 0.
void ClearRoutines(FilterInstance* in) {
    for (void*& slot : in->routines) slot = nullptr;
}

// Tells a missing routine from one that answers 0, which the wrappers' results cannot do. The id
// is not range-checked, so it must be below kRoutineSlots.
bool HasRoutine(const FilterInstance* in, int id) { return in->routines[id] != nullptr; }

int16_t EmitCharacter(FilterInstance* in, uint16_t code) {
    auto routine = RoutineAt<EmitCharacterRoutine>(in, LZHF_ROUTINE_EMIT_CHARACTER);
    return routine ? routine(code, in->userValue1, in->userValue2) : int16_t{0};
}

// Code LZHF_SPECIAL_END_TEXT_CELL closes a cell begun with OpenTextCell.
int16_t EmitSpecial(FilterInstance* in, uint16_t code) {
    auto routine = RoutineAt<EmitSpecialRoutine>(in, LZHF_ROUTINE_EMIT_SPECIAL);
    return routine ? routine(code, in->userValue1, in->userValue2) : int16_t{0};
}

// The routine's second argument is a fixed 0.
int16_t EmitBoundary(FilterInstance* in, uint16_t kind) {
    auto routine = RoutineAt<EmitBoundaryRoutine>(in, LZHF_ROUTINE_EMIT_BOUNDARY);
    return routine ? routine(kind, 0, in->userValue1, in->userValue2) : int16_t{0};
}

// The routine receives the address, not the number, so value must stay valid for the whole call.
int16_t EmitCellValue(FilterInstance* in, const uint32_t* value) {
    auto routine = RoutineAt<EmitCellValueRoutine>(in, LZHF_ROUTINE_EMIT_CELL_VALUE);
    return routine ? routine(value, in->userValue1, in->userValue2) : int16_t{0};
}

int16_t OpenFieldList(FilterInstance* in) {
    auto routine = RoutineAt<OpenFieldListRoutine>(in, LZHF_ROUTINE_OPEN_FIELD_LIST);
    return routine ? routine(in->userValue1, in->userValue2) : int16_t{0};
}

int16_t CloseFieldList(FilterInstance* in) {
    auto routine = RoutineAt<CloseFieldListRoutine>(in, LZHF_ROUTINE_CLOSE_FIELD_LIST);
    return routine ? routine(in->userValue1, in->userValue2) : int16_t{0};
}

// Only the kind varies; the two arguments after it are fixed at 0.
int16_t DeclareSectionKind(FilterInstance* in, int32_t kind) {
    auto routine = RoutineAt<DeclareSectionKindRoutine>(in, LZHF_ROUTINE_DECLARE_SECTION_KIND);
    return routine ? routine(kind, 0, 0, in->userValue1, in->userValue2) : int16_t{0};
}

int16_t DeclareSectionName(FilterInstance* in, const char* name) {
    auto routine = RoutineAt<DeclareSectionNameRoutine>(in, LZHF_ROUTINE_DECLARE_SECTION_NAME);
    return routine ? routine(name, in->userValue1, in->userValue2) : int16_t{0};
}

int16_t AbortProcessing(FilterInstance* in) {
    auto routine = RoutineAt<AbortProcessingRoutine>(in, LZHF_ROUTINE_ABORT_PROCESSING);
    return routine ? routine(0, in->userValue1, in->userValue2) : int16_t{0};
}

int16_t DeclareOpenValue(FilterInstance* in, uint32_t value) {
    auto routine = RoutineAt<DeclareOpenValueRoutine>(in, LZHF_ROUTINE_DECLARE_OPEN_VALUE);
    return routine ? routine(value, in->userValue1, in->userValue2) : int16_t{0};
}

// Tag and value are followed by two fixed zeros.
int16_t DeclareAttribute(FilterInstance* in, int32_t tag, int32_t value) {
    auto routine = RoutineAt<DeclareAttributeRoutine>(in, LZHF_ROUTINE_DECLARE_ATTRIBUTE);
    return routine ? routine(tag, value, 0, 0, in->userValue1, in->userValue2) : int16_t{0};
}

// The third argument is fixed at 5: width 12 and title 3 reach the host as 12, 3, 5 and then the
// user values.
int16_t DeclareField(FilterInstance* in, int32_t width, int32_t titleId) {
    auto routine = RoutineAt<DeclareFieldRoutine>(in, LZHF_ROUTINE_DECLARE_FIELD);
    return routine ? routine(width, titleId, 5, in->userValue1, in->userValue2) : int16_t{0};
}

int16_t DeclareFieldFormat(FilterInstance* in, uint32_t first, uint32_t second, uint32_t third) {
    auto routine = RoutineAt<DeclareFieldFormatRoutine>(in, LZHF_ROUTINE_DECLARE_FIELD_FORMAT);
    return routine ? routine(first, second, third, in->userValue1, in->userValue2) : int16_t{0};
}

// Takes no text itself; the characters follow one at a time through EmitCharacter.
int16_t OpenTextCell(FilterInstance* in) {
    auto routine = RoutineAt<OpenTextCellRoutine>(in, LZHF_ROUTINE_OPEN_TEXT_CELL);
    return routine ? routine(in->userValue1, in->userValue2) : int16_t{0};
}

}  // namespace lzhf
