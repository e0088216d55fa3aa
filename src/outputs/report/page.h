// The review page of one recording: a single HTML file with inline CSS and
// SVG (no script, nothing fetched) that shows the title, the summary as a
// table and the charts of the recording on one UTC time axis.
#pragma once

#include <cstdint>
#include <string>

#include "decode/records.h"
#include "outputs/report/timeBuckets.h"

namespace zarn {

struct RecordingSummary;

// What the page draws, gathered from one file's records in flat memory.
struct PageSeries {
    TimeBuckets inertial;  // acc0, acc1, acc2, norm
    TimeBuckets invalid;   // norm of the inertial records outside 1 +- epsilon
    TimeBuckets pressure;  // bar
    TimeBuckets system;    // batt V, vmodem V, temp degC, hum %, int psia
    uint64_t untimed[kNumRecordTypes] = {};  // records that came before any time was known
    bool anyTime = false;
    double firstTime = 0, lastTime = 0;  // of all records with a time
};

void pageSeriesReset(PageSeries& d);
// Adds one decoded record.
void pageSeriesAdd(PageSeries& d, const Record& r);

// The whole page; the quaternion band is drawn with the summary's epsilon.
std::string renderPage(const RecordingSummary& s, const PageSeries& d);

}  // namespace zarn
