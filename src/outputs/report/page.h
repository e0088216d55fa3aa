// The review page of one recording: a single HTML file with inline CSS, SVG
// and a few lines of its own script (nothing fetched) that shows the title,
// the summary as tables and the charts of the recording on one UTC time
// axis. Without script the charts show the whole recording; the script
// redraws them for any stretch of time, from the series carried in the page.
#pragma once

#include <cstdint>
#include <string>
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
// gathering: they are gathered as they come, a stretch of time at a time,
// in a few numbers that stay in the processor's cache, and a stretch is
// added to the buckets once a record falls outside it. A stretch lies
// within one bucket of both the acceleration's and the norm's buckets.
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

// What the page draws, gathered from one file's records in flat memory.
struct PageSeries {
    TimeBuckets acc;       // acc0, acc1, acc2 of every inertial record
    TimeBuckets norm;      // norm of the valid inertial records (within 1 +- epsilon)
    TimeBuckets invalid;   // norm of the invalid ones
    TimeBuckets pressure;  // bar
    TimeBuckets system;    // batt V, vmodem V, temp degC, hum %, int psia
    InertialRun run;
    std::vector<InvalidPoint> invalidPoints;  // the first kMaxInvalidDots + 1 invalid records
    uint64_t untimed[kNumRecordTypes] = {};  // records that came before any time was known
    bool anyTime = false;
    double firstTime = 0, lastTime = 0;  // of all records with a time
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
