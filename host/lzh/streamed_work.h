// Work that a walk hands over piece by piece, done on several threads
// while the walk goes on, each piece finished in the order it came.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lzh {

// Pieces handed over one at a time, as a walk through an archive finds
// them, done on several threads while the walk goes on; each piece's last
// step is taken by the thread that hands them over, in the order they
// came.  That thread is one of the threads: while enough pieces wait to be
// begun, it does the next one itself, so that a long walk holds few at a
// time and N threads are busy, not N and the walk.  Pieces done behind a
// slow one wait for it to be finished; up to a bound, the threads go on
// with the pieces after them meanwhile.
class StreamedWork {
public:
    // `threads` threads, at least 1: the calling one and threads - 1 more.
    explicit StreamedWork(unsigned threads);
    ~StreamedWork();
    StreamedWork(const StreamedWork&) = delete;
    StreamedWork& operator=(const StreamedWork&) = delete;

    // Hands over the next piece: work(thread) on the thread numbered
    // `thread` (below `threads`; the calling thread's number is
    // threads - 1), then, on the calling thread once every piece before
    // it is finished, then().  While too many wait, finishes the pieces
    // done first in line and does pieces itself, or waits for the first.
    void Add(std::function<void(unsigned)> work, std::function<void()> then);
    // Does or waits for every piece handed over, and finishes them.
    void Settle();
    // Settles, then ends the threads.
    void Finish();

    // Asked by the calling thread: how many pieces it has handed over, and
    // how many of them are finished.
    size_t added() const { return finished_ + pieces_.size(); }
    size_t finished() const { return finished_; }

private:
    struct Piece {
        std::function<void(unsigned)> work;
        std::function<void()> then;
        bool done = false;
    };

    // Each of these is called with the lock held.
    bool Untaken() const;
    // Does the first piece no thread has taken, as thread `thread`.
    void DoNext(std::unique_lock<std::mutex>& lock, unsigned thread);
    void Work(unsigned thread);
    // Finishes the pieces first in line that are done.
    void FinishDone(std::unique_lock<std::mutex>& lock);
    // Does a piece, or waits for the first in line, then finishes.
    void HelpOrWait(std::unique_lock<std::mutex>& lock);

    size_t waitingLimit_;  // pieces not yet taken
    size_t heldLimit_;     // pieces not yet finished
    unsigned own_;         // the calling thread's number
    std::mutex mutex_;
    std::condition_variable handed_;  // a piece, or the end, for the threads
    std::condition_variable done_;    // a piece done, for the calling thread
    std::deque<Piece> pieces_;        // from the first not yet finished on
    size_t finished_ = 0;             // pieces finished (all before pieces_)
    size_t taken_ = 0;                // pieces a thread has taken
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace lzh
