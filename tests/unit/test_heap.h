// Control of the white-box tests' heap.
#pragma once

namespace testheap {

// Refuses the request numbered n (0 = the next one), once; every other
// request is served.  Also restarts RequestsMade().
void RefuseRequest(int n);
void RefuseNothing();
int RequestsMade();
// Blocks allocated and not yet freed, over the whole test run.
int BlocksHeld();

}  // namespace testheap
