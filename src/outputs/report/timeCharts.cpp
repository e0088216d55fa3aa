#include "outputs/report/timeCharts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/dives.h"
#include "format/analog.h"
#include "outputs/report/chart.h"
#include "outputs/report/chartGeometry.h"
#include "outputs/report/summaryTables.h"
#include "util/numberFormat.h"
#include "util/readable.h"

namespace zarn {

namespace {

using Json = nlohmann::ordered_json;
using namespace geometry;

// One series of a chart: which value of its group, its name and colour.
struct SeriesLook {
    size_t which;
    std::string name;
    const char* colour;
};

// A chart of depth drawn from the pressure series: each value shown as
// depthFromBar(bar, surfaceBar, density), a linear map that keeps the order
// of the values (so each column's extremes and mean map to the depth's),
// the value axis always reaching the surface (0 m), and each dive shaded
// as a band over its time.
struct DepthLook {
    double surfaceBar = 0, density = 0;
    std::vector<std::pair<double, double>> dives;  // start and end of each dive shaded
};

// One time chart, as drawn here and as the page's script redraws it for
// another stretch of time.
struct ChartLayout {
    std::string id;
    std::string label;  // the drawing's text for readers that do not see it
    Group group;
    std::vector<SeriesLook> series;
    std::string unit;
    int decimals;      // of its values, as people read them
    double minSpan;    // the value axis spans at least this much
    double plotHeight;
    bool downward = false;
    bool timeLabels = true;
    bool envelope = false;  // each column's range drawn light, its mean over it
    bool norm = false;      // the quaternion norm: the valid band and the invalid records
    const DepthLook* depth = nullptr;  // its values are pressures drawn as depth
};

Plot plotFor(const ChartLayout& c, const Span& span) {
    Plot p;
    p.x = kPlotX;
    p.y = kPlotTop;
    p.w = static_cast<double>(kColumns);
    p.h = c.plotHeight;
    p.t0 = span.t0;
    p.t1 = span.t1;
    p.downward = c.downward;
    return p;
}

void untimedNote(std::string& html, uint64_t n, const char* kind) {
    if (n == 0) return;
    html += "<p class=\"note\">" + countedText(n, std::string(kind).append(" record").c_str(),
                                               std::string(kind).append(" records").c_str()) +
            " came before any file header or second marker: without a time, " + (n == 1 ? "it is" : "they are") +
            " not drawn.</p>";
}

// The range of the values in view, right-aligned above the plot: per
// series "lo to hi" rounded as people read them, the exact ends in its
// data-min and data-max.
void rangeText(std::string& html, const Plot& p, const ChartLayout& c, const std::vector<std::vector<Column>>& cols) {
    html += "<text class=\"range\" x=\"";
    appendCoord(html, p.x + p.w);
    html += "\" y=\"14\" text-anchor=\"end\" font-size=\"11\" fill=\"";
    html += kTextColour;
    html += "\" data-v0=\"";
    appendShortest(html, p.v0);
    html += "\" data-v1=\"";
    appendShortest(html, p.v1);
    html += "\">";
    bool any = false;
    for (size_t i = 0; i < c.series.size(); ++i) {
        double lo = 0, hi = 0;
        bool have = false;
        for (const Column& col : cols[i]) {
            if (col.count == 0) continue;
            lo = have ? std::min(lo, col.min) : col.min;
            hi = have ? std::max(hi, col.max) : col.max;
            have = true;
        }
        if (!have) continue;
        if (any) html += " · ";
        any = true;
        html += "<tspan data-series=\"";
        appendEscaped(html, c.series[i].name);
        html += "\" data-min=\"";
        appendShortest(html, lo);
        html += "\" data-max=\"";
        appendShortest(html, hi);
        html += "\">";
        if (c.series.size() > 1) appendEscaped(html, c.series[i].name + " ");
        appendEscaped(html, groupedRange(lo, hi, c.decimals));
        html += "</tspan>";
    }
    if (!any) html += "no values in view";
    else if (c.unit != "no unit") appendEscaped(html, " " + c.unit);
    html += "</text>";
}

// Under the norm's plot: per column, the share of its records that are
// invalid (sum / count of each column), as a bar; the strip's scale runs
// to the largest share.
void shareStrip(std::string& html, const Plot& p, const std::vector<Column>& counts, double largest) {
    Plot s = p;
    s.y = p.y + p.h + kShareGap;
    s.h = kShareHeight;
    drawTimeAxis(html, s, true);
    html += "<g font-size=\"11\" fill=\"";
    html += kTextColour;
    html += "\"><text x=\"";
    appendCoord(html, s.x - 6);
    html += "\" y=\"";
    appendCoord(html, s.y + 10);
    html += "\" text-anchor=\"end\">";
    appendEscaped(html, groupedFixed(largest * 100, largest * 100 < 10 ? 1 : 0) + " %");
    html += "</text><text x=\"";
    appendCoord(html, s.x - 6);
    html += "\" y=\"";
    appendCoord(html, s.y + s.h);
    html += "\" text-anchor=\"end\">invalid</text></g><g fill=\"";
    html += kInvalidColour;
    html += "\">";
    const double colWidth = s.w / static_cast<double>(counts.size());
    for (size_t i = 0; i < counts.size(); ++i) {
        const Column& c = counts[i];
        if (c.count == 0 || c.sum <= 0 || !(largest > 0)) continue;
        const double h = std::max(1.0, c.sum / static_cast<double>(c.count) / largest * s.h);
        html += "<rect x=\"";
        appendCoord(html, s.x + static_cast<double>(i) * colWidth);
        html += "\" y=\"";
        appendCoord(html, s.y + s.h - h);
        html += "\" width=\"";
        appendCoord(html, std::max(1.0, colWidth));
        html += "\" height=\"";
        appendCoord(html, h);
        html += "\"/>";
    }
    html += "</g>";
    drawFrame(html, s);
}

// The share of invalid records of the column that has most of them.
double largestShare(const std::vector<Column>& counts) {
    double largest = 0;
    for (const Column& c : counts)
        if (c.count != 0) largest = std::max(largest, c.sum / static_cast<double>(c.count));
    return largest;
}

// Pressure columns as depth below the surface, in metres. The map is
// linear and increasing, so a column's smallest and largest pressure give
// its smallest and largest depth, and its sum the sum of its depths. A
// column whose depth is not a finite number (a surface pressure or density
// far out of any real range) is left out, as a point that is not finite is.
void columnsToDepth(std::vector<Column>& cols, const DepthLook& d) {
    for (Column& col : cols) {
        if (col.count == 0) continue;
        const auto n = static_cast<double>(col.count);
        col.min = depthFromBar(col.min, d.surfaceBar, d.density);
        col.max = depthFromBar(col.max, d.surfaceBar, d.density);
        col.sum = depthFromBar(col.sum / n, d.surfaceBar, d.density) * n;
        if (!std::isfinite(col.min) || !std::isfinite(col.max) || !std::isfinite(col.sum)) col = Column{};
    }
}

// Each dive in view as a light band over its time, the plot's height, at
// least a pixel wide; under the series.
void diveBands(std::string& html, const Plot& p, const std::vector<std::pair<double, double>>& dives) {
    html += "<g class=\"dives\" fill=\"";
    html += kDiveColour;
    html += "\">";
    for (const auto& [start, end] : dives) {
        if (end < p.t0 || start > p.t1) continue;
        const double x0 = std::max(p.x, plotX(p, start)), x1 = std::min(p.x + p.w, plotX(p, end));
        const double w = std::max(1.0, x1 - x0);
        html += "<rect x=\"";
        appendCoord(html, std::min(x0, p.x + p.w - w));
        html += "\" y=\"";
        appendCoord(html, p.y);
        html += "\" width=\"";
        appendCoord(html, w);
        html += "\" height=\"";
        appendCoord(html, p.h);
        html += "\"/>";
    }
    html += "</g>";
}

// One chart: legend (kept when the script redraws), and in its view group
// the axes, the series, the norm's band and invalid records, and the
// range of the values in view.
void drawChart(std::string& html, const ChartLayout& c, const TimeBuckets& b, const Span& span,
               const std::vector<LegendEntry>& legend, const NormLook* norm, const std::vector<InvalidPoint>* dots) {
    std::vector<std::vector<Column>> cols;
    for (const SeriesLook& s : c.series) cols.push_back(bucketsToColumns(b, s.which, span.t0, span.t1, kColumns));
    if (c.depth != nullptr)
        for (auto& series : cols) columnsToDepth(series, *c.depth);
    bool any = false;
    double lo = 0, hi = 0;
    if (norm != nullptr && norm->band) {
        lo = norm->lo;
        hi = norm->hi;
        any = true;
    }
    // Invalid records drawn one by one are in the value range too.
    std::vector<Column> invalidCols;
    if (norm != nullptr) invalidCols = bucketsToColumns(*norm->invalid, 0, span.t0, span.t1, kColumns);
    if (norm != nullptr && !norm->share) {
        for (const Column& col : invalidCols) {
            if (col.count == 0) continue;
            lo = any ? std::min(lo, col.min) : col.min;
            hi = any ? std::max(hi, col.max) : col.max;
            any = true;
        }
    }
    for (const auto& series : cols) {
        for (const Column& col : series) {
            if (col.count == 0) continue;
            lo = any ? std::min(lo, col.min) : col.min;
            hi = any ? std::max(hi, col.max) : col.max;
            any = true;
        }
    }
    // A depth profile is seen from the surface (0 m) down. Readings less
    // than the axis' minimum span above the surface are the sensor's noise
    // around the surface pressure: they are drawn at the surface rather than
    // open the axis a whole step above it; further above, the axis shows
    // them (a surface pressure given too high, say).
    if (any && c.depth != nullptr) {
        lo = lo > -c.minSpan ? 0.0 : lo;
        hi = std::max({hi, 0.0, lo + c.minSpan});
    }
    Plot p = plotFor(c, span);
    if (any) setValueRange(p, lo, hi, c.minSpan);
    std::vector<std::vector<Column>> drawn;
    if (c.depth != nullptr) {
        drawn = cols;
        for (auto& series : drawn) {
            for (Column& col : series) {
                col.min = std::max(col.min, p.v0);
                col.max = std::max(col.max, p.v0);
                col.sum = std::max(col.sum, p.v0 * static_cast<double>(col.count));
            }
        }
    }
    const std::vector<std::vector<Column>>& shown = c.depth != nullptr ? drawn : cols;
    const bool share = norm != nullptr && norm->share;
    const double bottom = share ? p.y + p.h + kShareGap + kShareHeight : p.y + p.h;
    svgOpen(html, c.id, static_cast<int>(bottom + (c.timeLabels ? 36 : 8)), c.label, span.t0, span.t1);
    html += "<g class=\"legend\">";
    drawLegend(html, p.x, 14, legend, p.x + p.w);
    html += "</g><g class=\"view\">";
    drawValueAxis(html, p, c.unit);
    drawTimeAxis(html, p, c.timeLabels && !share);
    if (norm != nullptr && norm->band) {
        const double yHi = plotY(p, norm->hi), yLo = plotY(p, norm->lo);
        html += "<rect x=\"";
        appendCoord(html, p.x);
        html += "\" y=\"";
        appendCoord(html, std::min(yHi, yLo));
        html += "\" width=\"";
        appendCoord(html, p.w);
        html += "\" height=\"";
        appendCoord(html, std::max(std::fabs(yLo - yHi), 1.0));
        html += "\" fill=\"";
        html += kBandColour;
        html += "\"/>";
    }
    if (c.depth != nullptr) diveBands(html, p, c.depth->dives);
    // Points are joined by a line; a pause of more than three times their
    // mean spacing breaks it.
    const double join = b.points > 1 ? 3 * (b.lastTime - b.firstTime) / static_cast<double>(b.points - 1) : 0;
    for (size_t i = 0; i < c.series.size(); ++i) {
        const auto filled = std::count_if(shown[i].begin(), shown[i].end(), [](const Column& col) { return col.count != 0; });
        const bool sparse = static_cast<size_t>(filled) * 8 < kColumns;
        if (c.envelope) drawEnvelope(html, p, shown[i], c.series[i].colour, join, kEnvelopeOpacity);
        else drawMinMaxSeries(html, p, shown[i], c.series[i].colour, join, sparse);
    }
    if (c.envelope)
        for (size_t i = 0; i < c.series.size(); ++i) drawMeanLine(html, p, shown[i], c.series[i].colour, join);
    if (dots != nullptr) {
        html += "<g fill=\"";
        html += kInvalidColour;
        html += "\">";
        for (const InvalidPoint& x : *dots) {
            if (x.time < span.t0 || x.time > span.t1) continue;
            html += "<circle cx=\"";
            appendCoord(html, plotX(p, x.time));
            html += "\" cy=\"";
            appendCoord(html, plotY(p, std::clamp(x.norm, p.v0, p.v1)));
            html += "\" r=\"2.5\"/>";
        }
        html += "</g>";
    }
    if (share) {
        // Per column: invalid records / (valid + invalid records).
        std::vector<Column> shares = invalidCols;
        for (size_t i = 0; i < shares.size(); ++i) {
            shares[i].sum = static_cast<double>(shares[i].count);
            shares[i].count += cols[0][i].count;
        }
        shareStrip(html, p, shares, largestShare(shares));
    }
    drawFrame(html, p);
    rangeText(html, p, c, cols);
    html += "</g>";
    svgClose(html);
}

std::vector<LegendEntry> legendOf(const ChartLayout& c) {
    std::vector<LegendEntry> l;
    if (c.series.size() > 1)
        for (const SeriesLook& s : c.series) l.push_back({s.colour, s.name});
    return l;
}

// What one count is worth, times ten: the smallest span a value axis of
// that quantity shows, so that noise of a count or two stays small.
double minSpanOf(const RangeField& f) {
    return 10 * adcResolution(f.channel);
}

Json layoutJson(const ChartLayout& c) {
    Json series = Json::array();
    for (const SeriesLook& s : c.series) series.push_back({{"j", s.which}, {"name", s.name}, {"c", s.colour}});
    Json layout = {{"id", c.id},   {"g", static_cast<int>(c.group)}, {"ser", series},          {"unit", c.unit},
                 {"dec", c.decimals}, {"minSpan", c.minSpan},     {"h", c.plotHeight},      {"down", c.downward},
                 {"labels", c.timeLabels}, {"env", c.envelope},   {"norm", c.norm}};
    if (c.depth != nullptr) {
        // The script maps pressure to depth as (bar - surf) * perBar.
        Json dives = Json::array();
        for (const auto& [start, end] : c.depth->dives) dives.push_back({start, end});
        layout["depth"] = {{"surf", c.depth->surfaceBar},
                         {"perBar", depthFromBar(1, 0, c.depth->density)},
                         {"dives", dives},
                         {"c", kDiveColour}};
    }
    return layout;
}

void pressureChart(std::string& html, const RecordingSummary& s, const PageSeries& d, const Span& span, Json& layouts) {
    const char* caption = "External pressure (larger values lower down, as depth)";
    if (s.records[pressureRecord] == 0) return noChart(html, "External pressure", "No pressure records in this file.");
    if (d.pressure.points == 0)
        return noChart(html, "External pressure", "No pressure record has a time: none can be drawn.");
    figureOpen(html, caption);
    const RangeField& f = kRangeFields[0];
    ChartLayout c{"pressure", caption, pressureGroup, {{0, "pressure", kLineColour}}, "bar", f.decimals, minSpanOf(f), 190};
    c.downward = true;
    drawChart(html, c, d.pressure, span, legendOf(c), nullptr, nullptr);
    layouts.push_back(layoutJson(c));
    untimedNote(html, d.untimed[pressureRecord], "pressure");
    html += "</figure>";
}

// Depth in metres, drawn downward from the surface, from the pressure
// buckets already gathered for the pressure chart (no work per record),
// with each dive the summary keeps shaded over its time.
void depthChart(std::string& html, const RecordingSummary& s, const PageSeries& d, const Span& span, Json& layouts,
                DepthLook& look) {
    const char* caption = "Depth (dives shaded)";
    if (s.records[pressureRecord] == 0) return noChart(html, "Depth", "No pressure records in this file: no depth.");
    if (d.pressure.points == 0) return noChart(html, "Depth", "No pressure record has a time: no depth can be drawn.");
    if (!s.dives || !s.dives->results.surfaceBar)
        return noChart(html, "Depth", "No surface pressure to measure the depth from.");
    const RecordingSummary::Dives& dv = *s.dives;
    const double perBar = depthFromBar(1, 0, dv.options.density);
    if (!std::isfinite(*dv.results.surfaceBar) || !std::isfinite(perBar) || !(perBar > 0))
        return noChart(html, "Depth", "The depth cannot be worked out at this surface pressure and density.");
    look.surfaceBar = *dv.results.surfaceBar;
    look.density = dv.options.density;
    look.dives.clear();
    for (const Dive& x : dv.results.dives) look.dives.emplace_back(x.start, x.end);

    figureOpen(html, caption);
    // Depth is as fine as the pressure it comes from: the axis spans at
    // least ten of the converter's counts, in metres.
    const RangeField& f = kRangeFields[0];
    ChartLayout c{"depth", "Depth below " + depthBasisText(dv), pressureGroup, {{0, "depth", kLineColour}}, "m", 2,
                minSpanOf(f) * perBar, 170};
    c.downward = true;
    c.envelope = true;
    c.depth = &look;
    std::string dives = countedText(dv.results.count, "dive", "dives");
    if (dv.results.count > look.dives.size()) dives += " (the first " + groupedCount(look.dives.size()) + " shaded)";
    const std::vector<LegendEntry> legend = {{kLineColour, "depth below " + depthBasisText(dv)},
                                             {kDiveColour, dives}};
    drawChart(html, c, d.pressure, span, legend, nullptr, nullptr);
    layouts.push_back(layoutJson(c));
    html += "<p class=\"note\">Depth = (pressure − surface pressure) × 100,000 / (density × 9.80665), in "
            "metres. Light: the shallowest to the deepest of each stretch of time; line: their mean.</p>";
    html += "</figure>";
}

void inertialCharts(std::string& html, const RecordingSummary& s, const PageSeries& d, const Span& span, Json& layouts,
                    NormLook& normLook) {
    if (s.records[inertialRecord] == 0) {
        noChart(html, "Acceleration", "No inertial records in this file.");
        noChart(html, "Quaternion norm", "No inertial records in this file.");
        return;
    }
    if (d.acc.points == 0) {
        noChart(html, "Acceleration and quaternion norm", "No inertial record has a time: none can be drawn.");
        return;
    }
    // The log format gives acceleration no physical unit: the axis says so
    // rather than guess one. Values are raw counts / 65536.
    figureOpen(html, "Acceleration");
    ChartLayout acc{"acc", "Acceleration", accGroup, {}, "no unit", 3, 10.0 / 65536, 170};
    for (size_t i = 0; i < 3; ++i) acc.series.push_back({i, "acc" + std::to_string(i), kAccColours[i]});
    acc.envelope = true;
    drawChart(html, acc, d.acc, span, legendOf(acc), nullptr, nullptr);
    layouts.push_back(layoutJson(acc));
    html += "<p class=\"note\">Light: the smallest to the largest value of each stretch of time; line: their mean. "
            "The log format gives acceleration no physical unit: the values are the recorder's own (its raw counts "
            "/ 65536).</p>";
    untimedNote(html, d.untimed[inertialRecord], "inertial");
    html += "</figure>";

    // The norm with the band of valid records; invalid records marked in
    // red where they are while they are few, as their share of each
    // stretch of time when there are many.
    const char* caption = "Quaternion norm";
    figureOpen(html, caption);
    ChartLayout norm{"norm", caption, normGroup, {{0, "valid", kLineColour}}, "norm", 3, 10.0 / 16384, 130};
    norm.envelope = true;
    norm.norm = true;
    const double eps = s.epsilon;
    normLook.lo = 1 - eps;
    normLook.hi = 1 + eps;
    normLook.band = std::isfinite(normLook.lo) && std::isfinite(normLook.hi) && normLook.hi >= normLook.lo;
    normLook.share = s.invalidQuaternions > kMaxInvalidDots || d.invalidPoints.size() > kMaxInvalidDots;
    normLook.invalid = &d.invalid;
    norm.timeLabels = true;
    char bandText[64];
    std::snprintf(bandText, sizeof bandText, "valid: 1 ± %g", eps);
    std::vector<LegendEntry> legend = {{kLineColour, "norm of the valid records"}};
    if (normLook.band) legend.push_back({kBandColour, bandText});
    std::string invalid = countedText(s.invalidQuaternions, "invalid record", "invalid records");
    if (s.records[inertialRecord] != 0 && s.invalidQuaternions != 0)
        invalid += " (" +
                   groupedFixed(100.0 * static_cast<double>(s.invalidQuaternions) / static_cast<double>(s.records[inertialRecord]), 2) +
                   " %)";
    if (normLook.share) invalid += ": their share below";
    legend.push_back({kInvalidColour, invalid});
    drawChart(html, norm, d.norm, span, legend, &normLook, normLook.share ? nullptr : &d.invalidPoints);
    layouts.push_back(layoutJson(norm));
    html += "</figure>";
}

void systemCharts(std::string& html, const RecordingSummary& s, const PageSeries& d, const Span& span, Json& layouts) {
    const char* caption = "System records";
    if (s.records[systemRecord] == 0) return noChart(html, caption, "No system records in this file.");
    if (d.system.points == 0) return noChart(html, caption, "No system record has a time: none can be drawn.");
    figureOpen(html, caption);
    // The system series, in the order they are gathered: batt, vmodem, temp,
    // hum, int psia; each rounded and spanned as its summary range.
    const RangeField& batt = kRangeFields[1];
    const RangeField& temp = kRangeFields[5];
    const RangeField& hum = kRangeFields[6];
    const RangeField& psia = kRangeFields[4];
    std::vector<ChartLayout> strips = {
        {"supply", "supply voltages", systemGroup, {{0, "battery", kLineColour}, {1, "modem supply", kModemColour}}, "V",
         batt.decimals, minSpanOf(batt), 64},
        {"temp", "temperature", systemGroup, {{2, "temperature", kLineColour}}, "°C", temp.decimals, minSpanOf(temp), 64},
        {"hum", "humidity", systemGroup, {{3, "humidity", kLineColour}}, "%", hum.decimals, minSpanOf(hum), 64},
        {"psia", "internal pressure", systemGroup, {{4, "internal pressure", kLineColour}}, "psia", psia.decimals,
         minSpanOf(psia), 64},
    };
    for (size_t i = 0; i < strips.size(); ++i) {
        ChartLayout& c = strips[i];
        c.timeLabels = i + 1 == strips.size();
        std::vector<LegendEntry> legend = legendOf(c);
        if (legend.empty()) legend.push_back({c.series[0].colour, c.series[0].name});
        drawChart(html, c, d.system, span, legend, nullptr, nullptr);
        layouts.push_back(layoutJson(c));
    }
    untimedNote(html, d.untimed[systemRecord], "system");
    html += "</figure>";
}

}  // namespace

void timeCharts(std::string& html, const RecordingSummary& s, const PageSeries& d, const Span& span, Json& layouts,
                NormLook& norm) {
    pressureChart(html, s, d, span, layouts);
    html += '\n';
    DepthLook depth;
    depthChart(html, s, d, span, layouts, depth);
    html += '\n';
    inertialCharts(html, s, d, span, layouts, norm);
    html += '\n';
    systemCharts(html, s, d, span, layouts);
}

}  // namespace zarn
