/*
 * Records SIGINT or SIGTERM in a flag for other code to poll, and draws a one-line percentage bar
 * on stderr. The constructor decides once whether the bar is enabled. Show then redraws the same
 * line, which the destructor erases.
 */
#include "progress.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace lzh {

namespace {

volatile std::sig_atomic_t interruptSeen = 0;

void NoteInterrupt(int signal) {
    // The first signal is kept: SIGINT followed by SIGTERM still exits with 130.
    if (interruptSeen == 0) interruptSeen = signal;
}

constexpr uint64_t kLargeMember = 4u << 20;
constexpr int kBarWidth = 30;
constexpr size_t kLabelWidth = 40;

}  // namespace

void InstallInterruptHandler() {
    // Zeroed flags leave out SA_RESTART, so a blocking call may fail with EINTR.
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() { return interruptSeen != 0; }

int InterruptedExitCode() { return 128 + (interruptSeen != 0 ? static_cast<int>(interruptSeen) : SIGINT); }

ProgressBar::ProgressBar(const DecodedName& name, uint64_t memberSize, bool allowed)
    : ProgressBar(allowed && memberSize >= kLargeMember ? name.Shown() : std::string(), memberSize, allowed) {}

ProgressBar::ProgressBar(const std::string& label, uint64_t memberSize, bool allowed)
    : enabled_(allowed && memberSize >= kLargeMember && isatty(STDERR_FILENO)) {
    if (!enabled_) return;
    label_ = label;
    if (label_.size() > kLabelWidth) {
        // Keeps the last 37 bytes, less any leading UTF-8 continuation bytes, so no character is
        // split.
        size_t from = label_.size() - (kLabelWidth - 3);
        while (from < label_.size() && (static_cast<unsigned char>(label_[from]) & 0xC0) == 0x80) ++from;
        label_ = "..." + label_.substr(from);
    }
}

ProgressBar::~ProgressBar() {
    if (drawn_) std::fprintf(stderr, "\r\033[K");
}

void ProgressBar::Show(uint32_t percent) {
    // lastPercent_ starts at -1, so 0 is drawn too.
    if (!enabled_ || static_cast<int>(percent) == lastPercent_ || percent > 100) return;
    lastPercent_ = static_cast<int>(percent);
    // At 42 percent, 42 * 30 / 100 gives 12 marks and 18 spaces.
    const int filled = static_cast<int>(percent) * kBarWidth / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3u%%", label_.c_str(), filled, "##############################",
                 kBarWidth - filled, "", percent);
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace lzh
