// The calls into the library of one NetCDF output, made in the order the
// decoding thread posts them, on a worker (util/worker.h) while the decoding
// goes on.
//
// A chunk of a group's records is posted as one step per variable. Where
// the deflate filter that takes prepared chunks is in place (fastDeflate.h),
// a step first compresses its variable's chunk (the worker's `work`, done on
// the worker's thread or, when the queue is full, on the decoding thread),
// and then, in its turn, makes the library's call (the worker's in-order
// step), which mostly copies the stream already made. So the compression,
// most of an export's work, runs on both cores, and the library is called
// in order, one call at a time. At most kSlots steps wait, and the steps done
// are used again with their buffers, so that memory stays flat whatever the
// size of the input.
#pragma once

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
    // A call into the library, or one variable's values of a chunk.
    struct Step {
        std::function<void()> call;  // when set, the step is this call
        uint8_t type = 0;
        int var = 0;
        size_t start = 0, count = 0;
        std::shared_ptr<ColumnSet> columns;
        bool lastOfChunk = false;  // its buffers go back once it is written
        bool prepared = false;     // `chunk` holds its compressed chunk
        PreparedChunk chunk;       // kept with the step when it is used again
    };
    static constexpr size_t kSlots = 8;

    Step newStep();
    void compress(Step& s);
    void write(Step& s);

    NcFile& file_;
    const Kind* kinds_;
    const GroupIds* ids_;
    const bool compressAhead_;
    std::mutex spareLock_;
    std::vector<std::shared_ptr<ColumnSet>> spare_[kNumRecordTypes];
    Worker<Step> worker_;  // last: its thread ends before the state it uses goes
};

}  // namespace zarn
