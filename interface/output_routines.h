// The OutputRoutineTable: the host's routines by id, and typed calls into
// them.  An empty slot stands for the do-nothing routine, which answers 0.
#pragma once

#include <cstdint>

#include "instance.h"

namespace lzhf {

// Ids 1..118 and 121..123 are accepted; everything else is refused.
constexpr bool IsAcceptedRoutineId(int16_t id) { return (id >= 1 && id <= 118) || (id >= 121 && id <= 123); }

void ClearRoutines(FilterInstance* in);
bool HasRoutine(const FilterInstance* in, int id);

int16_t EmitCharacter(FilterInstance* in, uint16_t code);
int16_t EmitSpecial(FilterInstance* in, uint16_t code);
int16_t EmitBoundary(FilterInstance* in, uint16_t kind);
int16_t EmitCellValue(FilterInstance* in, const uint32_t* value);
int16_t OpenFieldList(FilterInstance* in);
int16_t CloseFieldList(FilterInstance* in);
int16_t DeclareSectionKind(FilterInstance* in, int32_t kind);
int16_t DeclareSectionName(FilterInstance* in, const char* name);
int16_t AbortProcessing(FilterInstance* in);
int16_t DeclareOpenValue(FilterInstance* in, uint32_t value);
int16_t DeclareAttribute(FilterInstance* in, int32_t tag, int32_t value);
int16_t DeclareField(FilterInstance* in, int32_t width, int32_t titleId);
int16_t DeclareFieldFormat(FilterInstance* in, uint32_t first, uint32_t second, uint32_t third);
int16_t OpenTextCell(FilterInstance* in);

}  // namespace lzhf
