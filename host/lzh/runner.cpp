#include "runner.h"

#include <algorithm>
#include <memory>
#include <thread>

namespace lzh {

OrderedWork::OrderedWork(size_t count, bool quiet) : reports_(count, Report(false, quiet)), done_(count, false) {}

void OrderedWork::Run(unsigned threads, const std::function<void(size_t, Report&)>& work,
                      const std::function<bool()>& stop) {
    const size_t count = reports_.size();
    auto worker = [&] {
        for (size_t piece; (piece = taken_++) < count;) {
            // A piece that is passed over still counts as done, so that the
            // reports after it print.
            if (!stop()) work(piece, reports_[piece]);
            Finished(piece);
        }
        Leaving();
    };
    std::vector<std::thread> others;
    for (size_t t = 1; t < threads && t < count; ++t) others.emplace_back(worker);
    worker();
    for (std::thread& thread : others) thread.join();
}

void OrderedWork::Finished(size_t piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_[piece] = true;
    // The thread printing, or the one of next_, prints it; while a slow
    // piece holds the others back, the next to finish writes out what has
    // waited.  No thread prints, so the buffer is free to look at.
    if (printing_ || (piece != next_ && !Report::OutputDue())) return;
    PrintReady(lock, false);
}

void OrderedWork::Leaving() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!printing_) PrintReady(lock, true);
}

void OrderedWork::PrintReady(std::unique_lock<std::mutex>& lock, bool flushAll) {
    printing_ = true;
    for (;;) {
        while (next_ < reports_.size() && done_[next_]) {
            Report& report = reports_[next_];
            lock.unlock();
            report.Print();
            lock.lock();
            ++next_;
        }
        lock.unlock();
        if (flushAll || Report::OutputDue()) Report::Flush();
        lock.lock();
        // A piece that became ready meanwhile found this thread printing.
        if (next_ == reports_.size() || !done_[next_]) break;
    }
    printing_ = false;
}

void ReportedWork::Add(std::function<void(unsigned, Report&)> work) {
    // Shared by the piece's two steps, which run on different threads.
    auto report = std::make_shared<Report>(false, quiet_);
    work_.Add([report, work = std::move(work)](unsigned thread) { work(thread, *report); },
              [this, report] {
                  report->Print();
                  status_ = std::max(status_, report->status);
                  if (Report::OutputDue()) Report::Flush();
              });
}

int ReportedWork::Finish() {
    work_.Finish();
    Report::Flush();
    return status_;
}

}  // namespace lzh
