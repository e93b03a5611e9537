// Ctrl-C and the progress bar.  An interrupt only sets a flag; the
// extraction in hand sees it through the filter's progress callback and
// cancels, so the member's temporary file can be removed cleanly.
#pragma once

#include <cstdint>
#include <string>

#include "names.h"

namespace lzh {

// SIGINT and SIGTERM set the flag from now on.
void InstallInterruptHandler();
bool Interrupted();
// The exit status of a run the signal stopped: 128 plus its number.
int InterruptedExitCode();

// Draws "name [####....]  42%" on stderr, only when stderr is a terminal
// and the member is large enough for the wait to show.
class ProgressBar {
public:
    // `name` is read here, and only when the bar is drawn.
    ProgressBar(const DecodedName& name, uint64_t memberSize, bool allowed);
    // The same for a name that is already text to show.
    ProgressBar(const std::string& label, uint64_t memberSize, bool allowed);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Show(uint32_t percent);

private:
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
    int lastPercent_ = -1;
};

}  // namespace lzh
