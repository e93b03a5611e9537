// What the window loop (window_loop.h) asks of a method family.  A family
// is a class constructed by the loop for one member, in the loop's locals,
// and it holds its own state: nothing of it lives in the instance record
// but the work buffers it decodes in.
//   Family(in, br, method, window)  starts the member: prepares the
//       family's state and its buffers, and may give the window before
//       the first byte (at the start of the history line), which holds
//       spaces, a preset pattern.
//   uint32_t DecodeSymbol(br, at)  the next item: 0..255 a literal; above,
//       a match of symbol - method.lengthBias bytes.
//   uint32_t DecodeDistance(br, at)  right after a match symbol: d, the
//       match starts d + 1 bytes back.
//   ~Family()  stores back what must outlive the member (only -lh3-'s
//       block counter, in the ResumePoint).
// The history is a line: at least one whole window of it always lies
// before the place where the next byte goes, so a match's source never
// wraps.  When the line is full, its last window moves to its start.
// A family may also offer a fast path for the bulk of a member:
//   uint32_t DecodeRun(br, run, pos, limit)  decodes and stores whole items
//       from pos on, starting each group of up to kRunItems items only
//       while pos < limit, and answers where it stopped.  The loop sets
//       limit at most at the window's end, and so that RunMargin() bytes
//       from any start fit before the member's end.  A run may write
//       RunMargin() bytes past limit, and 16 more past a match (bytes no
//       distance reaches), into the next window or into the slack after
//       the line (kWindowSlackBytes).  A run may stop anywhere between
//       items (for a new block, the end of the read-ahead buffer); the
//       loop then decodes items one by one.
// At each Decode call at least 56 bits are in view, so a family needs no
// refill for up to 56 bits per call.  Damage is reported through br.Fail()
// (errorFlag only before the first item); the loop then ends before the
// item is stored.
#pragma once

#include <cstdint>

#include "bit_reader.h"
#include "methods.h"

namespace lzhf {

struct FilterInstance;

// Where the loop stands when it asks for an item.
struct WindowPlace {
    const uint8_t* window;  // the history line
    uint32_t pos;           // where the next byte goes; a window or more of history lies before it
    uint64_t produced;      // bytes made so far, the current match not included
};

// The window as a run sees it.
struct WindowRun {
    uint8_t* window;    // the history line
    uint32_t size;      // the window, a power of two: what a distance reaches
    uint64_t produced;  // bytes made before the run's first
};

}  // namespace lzhf
