// The review page's time charts: external pressure, depth with the dives
// shaded, acceleration, quaternion norm (with the valid band and the
// invalid records) and the system records, all on the recording's time
// axis; and, for the page's script, each chart's description as JSON.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "outputs/report/pageSeries.h"
#include "outputs/summary/summary.h"

namespace zarn {

// The times a page shows, t0 < t1.
struct Span {
    double t0, t1;
};

// The groups of series, in the order the page carries them for its script.
enum Group { accGroup = 0, pressureGroup = 1, systemGroup = 2, invalidGroup = 3, normGroup = 4 };

// The quaternion norm's extras.
struct NormLook {
    bool band;
    double lo, hi;  // the valid band
    bool share;     // invalid records as a share per column, not one by one
    const TimeBuckets* invalid;
};

// The charts as figures, a line apart, appended to html; their
// descriptions for the script appended to `layouts`, and the norm's
// extras into `norm`.
void timeCharts(std::string& html, const RecordingSummary& s, const PageSeries& d, const Span& span,
                nlohmann::ordered_json& layouts, NormLook& norm);

}  // namespace zarn
