// Pieces of work done on several threads whose reports still print in
// order.  Each piece writes into a report of its own, held until every
// piece before it has printed; the thread that finishes the piece the
// others wait for prints it and every finished one after it.  No thread
// waits for another but to take a lock, so that many small pieces (the
// archives of a command line, or the members of one archive) keep every
// thread busy, and the calling thread is one of them.  What is printed
// goes out in large writes, as Report says, and all of it once no piece
// is left to begin.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "report.h"

namespace lzh {

class OrderedWork {
public:
    // `count` pieces, whose reports leave out what -q leaves out when
    // `quiet` is set.
    OrderedWork(size_t count, bool quiet);

    // Does every piece i as work(i, its report) on `threads` threads (the
    // calling one among them) and prints the reports; returns once all are
    // printed.  A piece not yet begun when `stop` answers true is not done.
    void Run(unsigned threads, const std::function<void(size_t, Report&)>& work, const std::function<bool()>& stop);

    // The reports, printed, with what their pieces found.
    std::vector<Report>& reports() { return reports_; }

private:
    // Marks `piece` done and, when it is the next to print and no thread is
    // printing, prints it and the finished pieces after it.
    void Finished(size_t piece);
    // For a thread that takes no more pieces: what is printed goes out now,
    // not once a slow piece still in hand is done.
    void Leaving();
    // As the printing thread, with `lock` held: prints every finished piece
    // from next_ on, and writes out what they printed when it is due, or
    // at once with `flushAll`.
    void PrintReady(std::unique_lock<std::mutex>& lock, bool flushAll);

    std::vector<Report> reports_;
    std::vector<bool> done_;
    std::mutex mutex_;
    size_t next_ = 0;               // the first piece not yet printed
    bool printing_ = false;         // a thread is printing reports
    std::atomic<size_t> taken_{0};  // pieces handed to a thread so far
};

// Pieces handed over one at a time, as a walk through an archive finds
// them, done on several threads while the walk goes on, their reports
// printed in the order the pieces came by the thread that hands them over.
// That thread is one of them: while too many pieces wait, it does the next
// one itself, so that a long walk holds few at a time and -j N keeps N
// threads busy, not N and the walk.
class StreamedWork {
public:
    // `threads` threads (at least 1, the calling one among them), whose
    // reports leave out what -q leaves out when `quiet` is set.
    StreamedWork(unsigned threads, bool quiet);
    ~StreamedWork();
    StreamedWork(const StreamedWork&) = delete;
    StreamedWork& operator=(const StreamedWork&) = delete;

    // Hands over the next piece, to be done as work(thread, its report) on
    // the thread numbered `thread` (below `threads`; the calling thread's
    // number is threads - 1).  While too many wait, prints the reports of
    // the pieces done first in line and does pieces itself.
    void Add(std::function<void(unsigned, Report&)> work);
    // Does or waits for every piece handed over and prints them.
    void Settle();
    // Does or waits for every piece, prints what is left and ends the
    // threads; answers the worst status of the reports.
    int Finish();

    // Asked by the handing thread: how many pieces it has handed over, and
    // how many of them are done and printed.
    size_t added() const { return printed_ + pieces_.size(); }
    size_t printed() const { return printed_; }

private:
    struct Piece {
        std::function<void(unsigned, Report&)> work;
        Report report;
        bool done = false;
    };

    // Each of these is called with the lock held.
    bool Untaken() const;
    // Does the first piece no thread has taken, as thread `thread`.
    void DoNext(std::unique_lock<std::mutex>& lock, unsigned thread);
    void Work(unsigned thread);
    // Prints the pieces first in line that are done.
    void PrintDone(std::unique_lock<std::mutex>& lock);
    // Does a piece, or waits for the first in line, then prints.
    void HelpOrWait(std::unique_lock<std::mutex>& lock);

    bool quiet_;
    size_t limit_;
    unsigned own_;  // the calling thread's number
    std::mutex mutex_;
    std::condition_variable handed_;  // a piece, or the end, for the threads
    std::condition_variable done_;    // a piece done, for the one who prints
    std::deque<Piece> pieces_;        // from the first not yet printed on
    size_t printed_ = 0;              // pieces printed (all before pieces_)
    size_t taken_ = 0;                // pieces a thread has taken
    int status_ = 0;
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace lzh
