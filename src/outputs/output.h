// An output of a run: fed each input's rows (a decoded record with what the
// run derived from it), and at the input's end the finished results of the
// run's analyses. Outputs get those results nowhere else, so none can read
// them before they are complete.
#pragma once

#include <cstdint>
#include <memory>

#include "analysis/dives.h"
#include "decode/decoder.h"
#include "schema/schema.h"

namespace zarn {

struct RecordingSummary;  // outputs/summary/summary.h

// The analyses' results for the input just ended.
struct RunResults {
    const RecordingSummary& summary;
    const DiveOptions& diveOptions;
    const DiveResults& dives;
};

class Output {
public:
    virtual ~Output() = default;
    // As for a decoder's sink: whether inertial records come decoded, only
    // counted, or not at all.
    virtual InertialNeed inertialNeed() const { return InertialNeed::none; }
    // Whether its pressure and system rows must carry the depth of their
    // external pressure (then they may come late: at the input's end, when
    // the surface pressure is estimated from the whole input).
    virtual bool wantsDepth() const { return false; }
    virtual void begin(const InputFile&) {}
    virtual void row(const RecordRow&) {}
    // A row that waits for its depth was here, in the order of the records:
    // the row itself comes at the input's end (see wantsDepth).
    virtual void rowHeld(const Record&) {}
    virtual void inertialRun(uint64_t) {}
    // Returns false when this output failed for the input (a write, say).
    virtual bool end(const InputFile&, const FileEnd&, const RunResults&) { return true; }
    // The input could not be opened: no begin or end comes for it.
    virtual void openError(const InputFile&, int) {}

    // Chunked decoding (decode/chunks.h), through the run's row feed: a
    // part is an output of its own that is fed one chunk's rows and counts
    // (row, rowHeld, inertialRun; never begin, end or openError), on some
    // thread, and merged into this output strictly in the order of the
    // chunks; after the merge it is empty and used again. What the output
    // holds after the merges must be what it would hold had it been fed
    // every row in order. Null (the default): the run decodes the input in
    // order.
    virtual std::unique_ptr<Output> makePart() { return nullptr; }
    virtual void merge(Output&) {}
};

}  // namespace zarn
