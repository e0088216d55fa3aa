// The review page of one recording: a single HTML file with inline CSS, SVG
// and a few lines of its own script (nothing fetched) that shows the title,
// the summary as tables and the charts of the recording on one UTC time
// axis. Without script the charts show the whole recording; the script
// redraws them for any stretch of time, from the series carried in the page.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decode/records.h"
#include "outputs/report/timeBuckets.h"

namespace zarn {

struct RecordingSummary;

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
// helper thread adds the stretches to the buckets, whose memory is large
// and new (its pages are made as it is first touched), together with the
// invalid, pressure and system records. A stretch lies within one bucket
// of both the acceleration's and the norm's buckets: its width is the one
// the norm's buckets have come to for the valid records before it (which
// the decoding thread works out itself, so that the stretches, and with
// them the order in which the norms are summed, do not depend on how far
// the helper has come), and they only widen.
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

// A pressure or system record, for the helper.
struct PressurePoint {
    double time, bar;
};

struct SystemPoint {
    double time;
    double v[5];  // batt V, vmodem V, temp degC, hum %, int psia
};

// What the decoding thread hands to the helper at a time, each kind in the
// order it came. A batch is handed over once any kind has kBatchEntries.
constexpr size_t kBatchEntries = 1024;

struct SeriesBatch {
    std::vector<InertialRun> runs;
    std::vector<InvalidPoint> invalid;
    std::vector<PressurePoint> pressure;
    std::vector<SystemPoint> system;
};

// The batches are a ring of kBatches; the helper, once it has added all
// that were queued, sleeps until kWakeAfter are queued again, so that
// waking it (costly in a virtual machine) is rare.
constexpr size_t kBatches = 4;
constexpr size_t kWakeAfter = 2;

struct PageSeries;

// Adds the batches of a PageSeries to its buckets on its own thread, in
// the order they were queued; the buckets are not to be touched while any
// is queued.
class SeriesAdder {
public:
    SeriesAdder() = default;
    SeriesAdder(const SeriesAdder&) = delete;
    SeriesAdder& operator=(const SeriesAdder&) = delete;
    ~SeriesAdder();
    // Queues the next batch of d's ring, and returns once the batch after
    // it is free to be filled.
    void submit(PageSeries* d);
    // Waits until every queued batch is added; the next batch queued is
    // the first of the ring again.
    void wait();

private:
    void work();

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    PageSeries* series_ = nullptr;
    uint64_t queued_ = 0, added_ = 0;  // batches ever queued and added; batch i is i % kBatches of the ring
    bool sleeping_ = false;            // the helper waits for batches
    bool waiting_ = false;             // the decoding thread waits for the helper
    bool quit_ = false;
};

// What the page draws, gathered from one file's records in flat memory.
struct PageSeries {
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
    // valid record of the stretches before it, and the batches.
    InertialRun run;
    bool anyValid = false;
    double validFirst = 0, validLast = 0;
    SeriesBatch batches[kBatches];
    SeriesBatch* filling = &batches[0];  // the batch being filled
    SeriesAdder adder;                   // last: its thread stops before the buckets go
};

void pageSeriesReset(PageSeries& d);
// Adds one decoded record other than an inertial one of the present
// stretch, valid and timed.
void pageSeriesAddOther(PageSeries& d, const Record& r);
// Adds one decoded record; the inertial records of the present stretch,
// nearly all of them, inline.
inline void pageSeriesAdd(PageSeries& d, const Record& r) {
    InertialRun& u = d.run;
    if (r.type != dataRcd || !r.hasTime || !r.data.valid || !(r.time >= u.start && r.time < u.end))
        return pageSeriesAddOther(d, r);
    inertialRunAdd(u, r.data, r.time);
}
// Adds what still waits; due before the series are read.
void pageSeriesFinish(PageSeries& d);

// The whole page, in pieces to be written one after another (the series'
// data, most of it, is one of them, as it was made on another thread); the
// quaternion band is drawn with the summary's epsilon.
std::vector<std::string> renderPage(const RecordingSummary& s, const PageSeries& d);

}  // namespace zarn
