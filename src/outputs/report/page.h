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

// Inertial records wait here, as columns, to be added to their buckets a
// run at a time.
constexpr size_t kInertialStage = 256;
template <size_t N>
struct Stage {
    size_t n = 0;
    double t[kInertialStage];
    double v[N][kInertialStage];
};

// What the page draws, gathered from one file's records in flat memory.
struct PageSeries {
    TimeBuckets acc;       // acc0, acc1, acc2 of every inertial record
    TimeBuckets norm;      // norm of the valid inertial records (within 1 +- epsilon)
    TimeBuckets invalid;   // norm of the invalid ones
    TimeBuckets pressure;  // bar
    TimeBuckets system;    // batt V, vmodem V, temp degC, hum %, int psia
    Stage<3> accStage;
    Stage<1> normStage;
    std::vector<InvalidPoint> invalidPoints;  // the first kMaxInvalidDots + 1 invalid records
    uint64_t untimed[kNumRecordTypes] = {};  // records that came before any time was known
    bool anyTime = false;
    double firstTime = 0, lastTime = 0;  // of all records with a time
};

void pageSeriesReset(PageSeries& d);
// Adds one decoded record.
void pageSeriesAdd(PageSeries& d, const Record& r);
// Adds what still waits; due before the series are read.
void pageSeriesFinish(PageSeries& d);

// The whole page; the quaternion band is drawn with the summary's epsilon.
std::string renderPage(const RecordingSummary& s, const PageSeries& d);

}  // namespace zarn
