#include "streamed_work.h"

namespace lzh {

StreamedWork::StreamedWork(unsigned threads)
    : waitingLimit_(size_t{2} * threads), heldLimit_(size_t{64} * threads), own_(threads - 1) {
    for (unsigned t = 0; t + 1 < threads; ++t) threads_.emplace_back([this, t] { Work(t); });
}

StreamedWork::~StreamedWork() { Finish(); }

bool StreamedWork::Untaken() const { return taken_ < finished_ + pieces_.size(); }

void StreamedWork::DoNext(std::unique_lock<std::mutex>& lock, unsigned thread) {
    // A deque keeps its elements in place while others are added at its
    // end, and the piece is not removed before it is done.
    Piece& piece = pieces_[taken_++ - finished_];
    lock.unlock();
    piece.work(thread);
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

void StreamedWork::FinishDone(std::unique_lock<std::mutex>& lock) {
    while (!pieces_.empty() && pieces_.front().done) {
        Piece& piece = pieces_.front();
        lock.unlock();
        piece.then();
        lock.lock();
        pieces_.pop_front();
        ++finished_;
    }
}

void StreamedWork::HelpOrWait(std::unique_lock<std::mutex>& lock) {
    // Rather than wait while a piece is left to begin, the calling thread
    // does that piece.
    if (Untaken())
        DoNext(lock, own_);
    else
        done_.wait(lock, [this] { return pieces_.front().done; });
    FinishDone(lock);
}

void StreamedWork::Add(std::function<void(unsigned)> work, std::function<void()> then) {
    std::unique_lock<std::mutex> lock(mutex_);
    FinishDone(lock);
    while (taken_ + waitingLimit_ <= finished_ + pieces_.size() || pieces_.size() >= heldLimit_) HelpOrWait(lock);
    pieces_.push_back(Piece{std::move(work), std::move(then)});
    handed_.notify_one();
}

void StreamedWork::Settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    FinishDone(lock);
    while (!pieces_.empty()) HelpOrWait(lock);
}

void StreamedWork::Finish() {
    Settle();
    std::unique_lock<std::mutex> lock(mutex_);
    ending_ = true;
    handed_.notify_all();
    lock.unlock();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

}  // namespace lzh
