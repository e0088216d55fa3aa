// What the review page draws, gathered while a file is decoded: the series
// in time buckets (timeBuckets.h), in flat memory, whatever the length of
// the recording.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/records.h"
#include "outputs/report/timeBuckets.h"
#include "util/worker.h"

namespace zarn {

// Buckets of the charted series: enough for a day in one-second buckets.
constexpr size_t kSeriesBuckets = size_t{1} << 17;
// Invalid records are drawn one by one up to this many; beyond, as the
// share of invalid records in each stretch of time.
constexpr size_t kMaxInvalidDots = 300;

// An inertial record outside the valid band.
struct InvalidPoint {
    double time, norm;
};

// Inertial records are most of a recording and cost most of the page's
// gathering. The decoding thread gathers them as they come, a stretch of
// time at a time, in a few numbers that stay in the processor's cache; a
// worker thread adds the stretches to the buckets, whose memory is large
// and new (its pages are made as it is first touched), together with the
// invalid, pressure and system records. A stretch lies within one bucket
// of both the acceleration's and the norm's buckets: its width is the one
// the norm's buckets have come to for the valid records before it (which
// the decoding thread works out itself, so that the stretches, and with
// them the order in which the norms are summed, do not depend on how far
// the worker has come), and they only widen.
struct InertialRun {
    double start = 0, end = 0;  // the times it takes, [start, end); none while end is not above start
    uint64_t valid = 0;         // valid records: their acceleration and norm
    uint64_t invalid = 0;       // invalid ones: their acceleration only
    // acc0, acc1, acc2 and the norm: the smallest, the largest and the sum.
    // The accelerations are whole counts over 65536, so their sums are
    // exact, whatever their order.
    double lo[4] = {}, hi[4] = {}, sum[4] = {};
    double validFirst = 0, validLast = 0;      // earliest and latest time of a valid record
    double invalidFirst = 0, invalidLast = 0;  // the same of the invalid ones
};

// Adds one valid inertial record of the stretch, of time t.
inline void inertialRunAdd(InertialRun& u, const Inertial& x, double t) {
    const double v[4] = {x.acc[0], x.acc[1], x.acc[2], x.norm};
    for (size_t j = 0; j < 4; ++j) {
        u.lo[j] = v[j] < u.lo[j] ? v[j] : u.lo[j];
        u.hi[j] = v[j] > u.hi[j] ? v[j] : u.hi[j];
        u.sum[j] += v[j];
    }
    u.validFirst = t < u.validFirst ? t : u.validFirst;
    u.validLast = t > u.validLast ? t : u.validLast;
    ++u.valid;
}

// A pressure or system record, for the worker.
struct PressurePoint {
    double time, bar;
};

struct SystemPoint {
    double time;
    double v[5];  // batt V, vmodem V, temp degC, hum %, int psia
};

// What the decoding thread hands to the worker at a time, each kind in the
// order it came. A batch is handed over once any kind has kBatchEntries.
constexpr size_t kBatchEntries = 1024;
// Batches that may wait for the worker; the decoding thread waits beyond.
constexpr size_t kBatchSlots = 2;

struct SeriesBatch {
    std::vector<InertialRun> runs;
    std::vector<InvalidPoint> invalid;
    std::vector<PressurePoint> pressure;
    std::vector<SystemPoint> system;
};

// What the page draws, gathered from one file's records in flat memory.
struct PageSeries {
    PageSeries();
    PageSeries(const PageSeries&) = delete;
    PageSeries& operator=(const PageSeries&) = delete;

    TimeBuckets acc;       // acc0, acc1, acc2 of every inertial record
    TimeBuckets norm;      // norm of the valid inertial records (within 1 +- epsilon)
    TimeBuckets invalid;   // norm of the invalid ones
    TimeBuckets pressure;  // bar
    TimeBuckets system;    // batt V, vmodem V, temp degC, hum %, int psia
    std::vector<InvalidPoint> invalidPoints;  // the first kMaxInvalidDots + 1 invalid records
    uint64_t untimed[kNumRecordTypes] = {};  // records that came before any time was known
    bool anyTime = false;
    double firstTime = 0, lastTime = 0;  // of all records with a time
    // The decoding thread's: the present stretch, the earliest and latest
    // valid record of the stretches before it, and the batch being filled.
    InertialRun run;
    bool anyValid = false;
    double validFirst = 0, validLast = 0;
    SeriesBatch filling;
    // Adds the batches to the buckets, in the order they were handed over;
    // the buckets are not to be touched while any batch waits. Last: its
    // thread stops before the buckets go.
    Worker<SeriesBatch> adder;
};

void pageSeriesReset(PageSeries& d);
// Adds one decoded record other than an inertial one of the present
// stretch, valid and timed.
void pageSeriesAddOther(PageSeries& d, const Record& r);
// Adds one decoded record; the inertial records of the present stretch,
// nearly all of them, inline.
inline void pageSeriesAdd(PageSeries& d, const Record& r) {
    InertialRun& u = d.run;
    if (r.type != inertialRecord || !r.hasTime || !r.inertial.valid || !(r.time >= u.start && r.time < u.end))
        return pageSeriesAddOther(d, r);
    inertialRunAdd(u, r.inertial, r.time);
}
// Adds what still waits; due before the series are read.
void pageSeriesFinish(PageSeries& d);

}  // namespace zarn
