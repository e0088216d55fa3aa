// The review page's charts as the program writes them: a figure with its
// caption, and for each chart an element the page's script (zoom.js) draws
// the chart into with the charting library, holding the time it shows and
// the range of each series' values over it as text, so that the figures
// read without script too. The program itself draws nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "outputs/report/timeBuckets.h"

namespace zarn {

// One series' values over the times a chart shows, as its range text
// says them.
struct SeriesRange {
    std::string name;
    bool any = false;
    double lo = 0, hi = 0;
};

// The smallest and largest value of series `which` of b from t0 to t1, as
// the script finds them in the columns of the same window.
SeriesRange seriesRange(const TimeBuckets& b, size_t which, double t0, double t1, const std::string& name);
// The same of the values as `map`(value, time) shows them, each column's
// extremes at the time of its middle.
SeriesRange seriesRange(const TimeBuckets& b, size_t which, double t0, double t1, const std::string& name,
                        const std::function<double(double, double)>& map);

// The chart's element: <div class="chart" data-chart=ID ...> with the
// times it shows, and inside it the range text: per series "lo to hi"
// rounded to `decimals` (the name first where there are several), the
// exact ends in data-min and data-max, the unit after them.
void chartBox(std::string& html, const std::string& id, const std::string& label, double t0, double t1,
              const std::vector<SeriesRange>& ranges, int decimals, const std::string& unit);

// A value in the shortest form that reads back to it exactly (0 for one
// that is not finite).
void appendShortest(std::string& out, double v);

// A figure of the page: its caption; and a figure that says why its chart
// is missing.
void figureOpen(std::string& html, const std::string& caption);
void noChart(std::string& html, const std::string& caption, const std::string& why);

}  // namespace zarn
