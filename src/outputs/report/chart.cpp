/*
 * Turns bucketed series into the review page's chart markup. seriesRange reduces a series to its
 * smallest and largest value over the same columns the page's script draws, optionally through a
 * mapping of value and time. chartBox writes the chart element with its time window and the range
 * text built from those ranges. Callers open the figure with figureOpen, add the chart, and close
 * the figure themselves; noChart writes a whole figure that only says why there is no chart.
 */
#include "outputs/report/chart.h"

#include <algorithm>
#include <cmath>

#include "outputs/report/chartGeometry.h"
#include "outputs/report/html.h"
#include "util/numberFormat.h"
#include "util/readable.h"

namespace zarn {

SeriesRange seriesRange(const TimeBuckets& b, size_t which, double t0, double t1, const std::string& name) {
    SeriesRange r{name};
    for (const Column& col : bucketsToColumns(b, which, t0, t1, geometry::kColumns)) {
        // Empty columns are skipped; when every column is empty, `any` stays false and lo and hi
        // stay 0.
        if (col.count == 0) continue;
        r.lo = r.any ? std::min(r.lo, col.min) : col.min;
        r.hi = r.any ? std::max(r.hi, col.max) : col.max;
        r.any = true;
    }
    return r;
}

SeriesRange seriesRange(const TimeBuckets& b, size_t which, double t0, double t1, const std::string& name,
                        const std::function<double(double, double)>& map) {
    SeriesRange r{name};
    const std::vector<Column> cols = bucketsToColumns(b, which, t0, t1, geometry::kColumns);
    // Each column spans an equal share of the window: from 0 to 1000 over 1000 columns, the width
    // is 1, so column 3's middle is at 3.5.
    const double width = (t1 - t0) / static_cast<double>(cols.size());
    for (size_t i = 0; i < cols.size(); ++i) {
        const Column& col = cols[i];
        if (col.count == 0) continue;
        const double t = t0 + (static_cast<double>(i) + 0.5) * width;
        const double a = map(col.min, t), z = map(col.max, t);
        // The mapping may reverse the order of values. With map(v, t) = -v, a column from 2 to 5
        // gives a = -2 and z = -5, so lo is -5 and hi is -2.
        const double lo = std::min(a, z), hi = std::max(a, z);
        r.lo = r.any ? std::min(r.lo, lo) : lo;
        r.hi = r.any ? std::max(r.hi, hi) : hi;
        r.any = true;
    }
    return r;
}

void chartBox(std::string& html, const std::string& id, const std::string& label, double t0, double t1,
              const std::vector<SeriesRange>& ranges, int decimals, const std::string& unit) {
    html += "<div class=\"chart\" role=\"img\" data-chart=\"";
    appendEscaped(html, id);
    html += "\" aria-label=\"";
    appendEscaped(html, label);
    html += "\" data-t0=\"";
    appendShortest(html, t0);
    html += "\" data-t1=\"";
    appendShortest(html, t1);
    html += "\">";
    // With no ranges, the element holds only its data attributes and no range text, as the damage
    // strip uses it.
    if (ranges.empty()) {
        html += "</div>";
        return;
    }
    html += "<p class=\"range\">";
    bool any = false;
    for (const SeriesRange& r : ranges) {
        // Series without values are left out, and the separator goes only between series that are
        // shown.
        if (!r.any) continue;
        if (any) html += " · ";
        any = true;
        html += "<span data-series=\"";
        appendEscaped(html, r.name);
        html += "\" data-min=\"";
        appendShortest(html, r.lo);
        html += "\" data-max=\"";
        appendShortest(html, r.hi);
        html += "\">";
        // The name prefix depends on how many ranges were given, including those without values.
        if (ranges.size() > 1) appendEscaped(html, r.name + " ");
        appendEscaped(html, groupedRange(r.lo, r.hi, decimals));
        html += "</span>";
    }
    // The unit "no unit" suppresses the unit text.
    if (!any) html += "no values in view";
    else if (unit != "no unit") appendEscaped(html, " " + unit);
    html += "</p></div>";
}

void appendShortest(std::string& out, double v) {
    char buf[kMaxShortest];
    // Non-finite values are written as 0, so the data attributes always hold a number.
    out.append(buf, putShortest(buf, std::isfinite(v) ? v : 0.0));
}

void figureOpen(std::string& html, const std::string& caption) {
    html += "<figure><figcaption>";
    appendEscaped(html, caption);
    html += "</figcaption>";
}

void noChart(std::string& html, const std::string& caption, const std::string& why) {
    figureOpen(html, caption);
    html += "<p class=\"none\">";
    appendEscaped(html, why);
    html += "</p></figure>";
}

}  // namespace zarn
