// The calls into the library of one NetCDF output, made in the order the
// decoding thread posts them, on a worker (util/worker.h) while the decoding
// goes on.
//
// A chunk of a group's records is posted as one step. Where the deflate
// filter that takes prepared chunks is in place (fastDeflate.h),
// each variable's chunk is also a task that any thread may compress ahead
// of the library's call, which then mostly copies the stream already made:
// so the compression, most of an export's work, runs on both cores, and the
// library is called in order, one call at a time.
//
// The worker does a step's `work` on its own thread or, when the queue is
// full, on the decoding thread, and then waits for the step's turn before
// its in-order step. A thread waiting so would sit idle while the steps
// before are written; here the work step fills that time instead: until
// the steps before its own are written, it compresses the oldest tasks no
// thread has taken, its own or those of the steps after it. The in-order
// step compresses each of its own tasks that no thread has taken, and while
// another thread is compressing one, compresses others. A step is a whole
// chunk, so that the threads hand over to each other once a chunk.
//
// At most kSlots steps wait, and the steps done are used again with their
// buffers, so that memory stays flat whatever the size of the input.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "outputs/netcdf/fastDeflate.h"
#include "outputs/netcdf/groupWriter.h"
#include "util/worker.h"

namespace zarn {

class WriteQueue {
public:
    // `kinds` and `ids` are the output's, indexed by record type; `ids` is
    // filled by the calls that define the groups, posted before their chunks.
    WriteQueue(NcFile& file, const Kind* kinds, const GroupIds* ids, bool compressAhead);

    // Posts a call into the library, made in its turn.
    void call(std::function<void()> c);
    // Posts the `count` records of group `type` in `columns`, from record
    // `start` on. The buffers come back to buffers() once written.
    void chunk(uint8_t type, size_t start, size_t count, std::shared_ptr<ColumnSet> columns);
    // Buffers for a chunk of a group's records: a set written out, or new ones.
    std::shared_ptr<ColumnSet> buffers(uint8_t type);

    // Returns once every call posted is made.
    void drain() { worker_.drain(); }
    // Drops the calls still waiting; the one being made is finished.
    void stop() { worker_.stop(); }

private:
    // One variable's chunk to compress ahead, and how far it has come:
    // waiting, then taken by a thread (being compressed, then ready).
    struct Task {
        enum State : int { waiting, compressing, ready };
        std::atomic<int> state{ready};
        std::shared_ptr<const ColumnSet> columns;  // kept while a thread may read them
        const unsigned char* data = nullptr;
        size_t bytes = 0, valueSize = 0;
        PreparedChunk chunk;
    };
    // A call into the library, or a chunk of a group's records.
    struct Step {
        std::function<void()> call;  // when set, the step is this call
        uint64_t number = 0;         // in the order posted
        uint8_t type = 0;
        size_t start = 0, count = 0;
        std::shared_ptr<ColumnSet> columns;
        // Each variable's compressed chunk; null where the library compresses it.
        std::array<std::shared_ptr<Task>, kMaxVars> tasks;
    };
    static constexpr size_t kSlots = 2;

    Step newStep();
    static std::shared_ptr<Task> newTask(std::shared_ptr<Task>& kept);
    bool compressOneAhead();
    void compress(Step& s);
    void write(Step& s);

    NcFile& file_;
    const Kind* kinds_;
    const GroupIds* ids_;
    const bool compressAhead_;
    std::mutex spareLock_;
    std::vector<std::shared_ptr<ColumnSet>> spare_[kNumRecordTypes];
    // The tasks posted whose compression no thread has taken yet, oldest
    // first (some may have been taken since: they are skipped).
    std::mutex aheadLock_;
    std::deque<std::shared_ptr<Task>> ahead_;
    uint64_t posted_ = 0;                // steps posted (the decoding thread's)
    std::atomic<uint64_t> written_{0};   // steps whose in-order step is done
    Worker<Step> worker_;  // last: its thread ends before the state it uses goes
};

}  // namespace zarn
