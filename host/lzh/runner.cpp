#include "runner.h"

#include <algorithm>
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

StreamedWork::StreamedWork(unsigned threads, bool quiet)
    : quiet_(quiet), limit_(size_t{4} * threads), own_(threads - 1) {
    for (unsigned t = 0; t + 1 < threads; ++t) threads_.emplace_back([this, t] { Work(t); });
}

StreamedWork::~StreamedWork() { Finish(); }

bool StreamedWork::Untaken() const { return taken_ < printed_ + pieces_.size(); }

void StreamedWork::DoNext(std::unique_lock<std::mutex>& lock, unsigned thread) {
    // A deque keeps its elements in place while others are added at its
    // end, and the piece is not removed before it is done.
    Piece& piece = pieces_[taken_++ - printed_];
    lock.unlock();
    piece.work(thread, piece.report);
    lock.lock();
    piece.done = true;
    done_.notify_all();
}

void StreamedWork::Work(unsigned thread) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        handed_.wait(lock, [this] { return ending_ || Untaken(); });
        if (!Untaken()) return;  // ending, and nothing left
        DoNext(lock, thread);
    }
}

void StreamedWork::PrintDone(std::unique_lock<std::mutex>& lock) {
    bool printed = false;
    while (!pieces_.empty() && pieces_.front().done) {
        Piece& piece = pieces_.front();
        lock.unlock();
        piece.report.Print();
        lock.lock();
        status_ = std::max(status_, piece.report.status);
        pieces_.pop_front();
        ++printed_;
        printed = true;
    }
    if (!printed) return;
    // None is ready after them: what they printed goes out now.
    lock.unlock();
    Report::Flush();
    lock.lock();
}

void StreamedWork::HelpOrWait(std::unique_lock<std::mutex>& lock) {
    // The handing thread is one of the threads: rather than wait while a
    // piece is left to begin, it does that piece.
    if (Untaken())
        DoNext(lock, own_);
    else
        done_.wait(lock, [this] { return pieces_.front().done; });
    PrintDone(lock);
}

void StreamedWork::Add(std::function<void(unsigned, Report&)> work) {
    std::unique_lock<std::mutex> lock(mutex_);
    PrintDone(lock);
    while (pieces_.size() >= limit_) HelpOrWait(lock);
    pieces_.push_back(Piece{std::move(work), Report(false, quiet_)});
    handed_.notify_one();
}

void StreamedWork::Settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    PrintDone(lock);
    while (!pieces_.empty()) HelpOrWait(lock);
}

int StreamedWork::Finish() {
    Settle();
    std::unique_lock<std::mutex> lock(mutex_);
    ending_ = true;
    handed_.notify_all();
    lock.unlock();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    Report::Flush();
    return status_;
}

}  // namespace lzh
