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
// gathering. The decoding thread only copies what the page needs of each
// into a batch, as columns; a helper thread adds the batches to the
// buckets, a run at a time, while decoding goes on, together with the
// pressure and system records that came while each was filled (at most
// kSideRecords of each: beyond, the decoding thread adds them itself).
// The batches are a ring of kBatches, and the helper, once it has added
// all that were queued, sleeps until kWakeAfter are queued again, so that
// waking it (costly in a virtual machine) is rare.
constexpr size_t kInertialBatch = 8192;
constexpr size_t kBatches = 8;
constexpr size_t kWakeAfter = 4;
constexpr size_t kSideRecords = 4096;

// A pressure or system record that came while a batch was filled.
struct PressurePoint {
    double time, bar;
};

struct SystemPoint {
    double time;
    double v[5];  // batt V, vmodem V, temp degC, hum %, int psia
};

struct InertialBatch {
    size_t n = 0;  // records
    double t[kInertialBatch], acc0[kInertialBatch], acc1[kInertialBatch], acc2[kInertialBatch];
    double norm[kInertialBatch];
    std::vector<uint32_t> invalid;  // the records whose norm is outside the band, in order
    std::vector<PressurePoint> pressure;
    std::vector<SystemPoint> system;
};

struct PageSeries;

// Adds the batches of a PageSeries to its buckets on its own thread, in
// the order they were queued; the buckets are not to be touched while any
// is queued.
class InertialAdder {
public:
    InertialAdder() = default;
    InertialAdder(const InertialAdder&) = delete;
    InertialAdder& operator=(const InertialAdder&) = delete;
    ~InertialAdder();
    // Queues the next batch of d's ring, full, and returns once the batch
    // after it is free to be filled.
    void submit(PageSeries* d);
    // Waits until every queued batch is added.
    void wait();
    // The same, and the next batch queued is the first of the ring again.
    void restart();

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

// The valid records of a batch that has invalid ones, where it is added.
struct ValidColumns {
    double t[kInertialBatch], norm[kInertialBatch];
};

// What the page draws, gathered from one file's records in flat memory.
struct PageSeries {
    TimeBuckets acc;       // acc0, acc1, acc2 of every inertial record
    TimeBuckets norm;      // norm of the valid inertial records (within 1 +- epsilon)
    TimeBuckets invalid;   // norm of the invalid ones
    TimeBuckets pressure;  // bar
    TimeBuckets system;    // batt V, vmodem V, temp degC, hum %, int psia
    InertialBatch batches[kBatches];
    InertialBatch* filling = &batches[0];  // the batch being filled
    ValidColumns valid;
    std::vector<InvalidPoint> invalidPoints;  // the first kMaxInvalidDots + 1 invalid records
    uint64_t untimed[kNumRecordTypes] = {};  // records that came before any time was known
    bool anyTime = false;
    double firstTime = 0, lastTime = 0;  // of all records with a time
    InertialAdder adder;  // last: its thread stops before the buckets go
};

void pageSeriesReset(PageSeries& d);
// Adds one decoded record other than a timed inertial one.
void pageSeriesAddOther(PageSeries& d, const Record& r);
// Hands the full batch being filled to the helper thread.
void pageSeriesSubmit(PageSeries& d);
// Notes the invalid inertial record `at` of the batch being filled.
void pageSeriesInvalid(PageSeries& d, size_t at);
// Adds one decoded record. Inertial records, most of any recording, are
// copied into the batch being filled here, inline.
inline void pageSeriesAdd(PageSeries& d, const Record& r) {
    if (r.type != dataRcd || !r.hasTime) return pageSeriesAddOther(d, r);
    const Inertial& x = r.data;
    InertialBatch& b = *d.filling;
    const size_t n = b.n;
    b.t[n] = r.time;
    b.acc0[n] = x.acc[0];
    b.acc1[n] = x.acc[1];
    b.acc2[n] = x.acc[2];
    b.norm[n] = x.norm;
    if (!x.valid) pageSeriesInvalid(d, n);
    b.n = n + 1;
    if (n + 1 == kInertialBatch) pageSeriesSubmit(d);
}
// Adds what still waits; due before the series are read.
void pageSeriesFinish(PageSeries& d);

// The whole page, in pieces to be written one after another (the series'
// data, most of it, is one of them, as it was made on another thread); the
// quaternion band is drawn with the summary's epsilon.
std::vector<std::string> renderPage(const RecordingSummary& s, const PageSeries& d);

}  // namespace zarn
