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
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "report.h"
#include "streamed_work.h"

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

// A StreamedWork whose pieces each write into a report of their own, which
// prints as the piece finishes: in the order the pieces came.
class ReportedWork {
public:
    // Reports leave out what -q leaves out when `quiet` is set.
    ReportedWork(unsigned threads, bool quiet) : work_(threads), quiet_(quiet) {}

    // As StreamedWork::Add, for work(thread, its report).
    void Add(std::function<void(unsigned, Report&)> work);
    void Settle() { work_.Settle(); }
    // Finishes the work and writes out what waits; answers the worst
    // status of the reports.
    int Finish();
    size_t added() const { return work_.added(); }
    size_t finished() const { return work_.finished(); }

private:
    StreamedWork work_;
    bool quiet_;
    int status_ = 0;
};

}  // namespace lzh
