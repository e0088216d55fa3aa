#include "outputs/report/timeCharts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/dives.h"
#include "format/analog.h"
#include "outputs/report/chart.h"
#include "outputs/report/chartGeometry.h"
#include "outputs/report/html.h"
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

// Depth drawn from the pressure series: each value shown as
// (bar - level) * perBar, with the surface level of its time (the one
// surfaceBar, or interpolated in `level` where it moves through the
// recording), a linear map at each time that keeps the order of the values
// (so each column's extremes and mean map to the depth's), and each dive
// shaded as a band over its time.
struct DepthLook {
    double surfaceBar = 0, perBar = 0, density = 0;
    std::vector<std::pair<double, double>> level;  // (time, bar), in time order; empty: surfaceBar throughout
    std::vector<std::pair<double, double>> dives;  // start and end of each dive shaded

    // The level at time t, as the page's script finds it.
    double levelAt(double t) const {
        if (level.empty()) return surfaceBar;
        if (t <= level.front().first) return level.front().second;
        if (t >= level.back().first) return level.back().second;
        const auto next = std::lower_bound(level.begin(), level.end(), t,
                                           [](const std::pair<double, double>& k, double v) { return k.first < v; });
        const auto prev = next - 1;
        const double f = (t - prev->first) / (next->first - prev->first);
        return prev->second + (next->second - prev->second) * f;
    }
};

// One time chart: what the page's script needs to draw it for any window
// of time. A chart is one entry of this kind; the script knows no chart by
// name.
struct ChartLayout {
    std::string id;
    std::string label;  // the chart's text for readers that do not see it
    Group group;
    std::vector<SeriesLook> series;
    std::string unit;
    int decimals;    // of its values, as people read them (the summary's)
    double minSpan;  // the value axis spans at least this much
    int height;
    bool downward = false;  // larger values lower down
    bool envelope = false;  // each column's range drawn light, its mean over it
    bool norm = false;      // the quaternion norm: the valid band and the invalid records
    const DepthLook* depth = nullptr;  // its values are pressures drawn as depth
};

// A colour swatch and its text, under a chart.
struct KeyEntry {
    const char* colour;
    std::string text;
};

void keyLine(std::string& html, const std::vector<KeyEntry>& entries) {
    if (entries.empty()) return;
    html += "<p class=\"key\">";
    for (const KeyEntry& e : entries) {
        html += "<span><i style=\"background:";
        html += e.colour;
        html += "\"></i>";
        appendEscaped(html, e.text);
        html += "</span>";
    }
    html += "</p>";
}

void untimedNote(std::string& html, uint64_t n, const char* kind) {
    if (n == 0) return;
    html += "<p class=\"note\">" + countedText(n, std::string(kind).append(" record").c_str(),
                                               std::string(kind).append(" records").c_str()) +
            " came before any file header or second marker: without a time, " + (n == 1 ? "it is" : "they are") +
            " not drawn.</p>";
}

Json layoutJson(const ChartLayout& c) {
    Json series = Json::array();
    for (const SeriesLook& s : c.series) series.push_back({{"j", s.which}, {"name", s.name}, {"c", s.colour}});
    Json layout = {{"id", c.id},     {"g", static_cast<int>(c.group)}, {"ser", series},        {"unit", c.unit},
                   {"dec", c.decimals}, {"minSpan", c.minSpan},        {"h", c.height},         {"down", c.downward},
                   {"env", c.envelope}, {"norm", c.norm}};
    if (c.depth != nullptr) {
        Json dives = Json::array();
        for (const auto& [start, end] : c.depth->dives) dives.push_back({start, end});
        layout["depth"] = {{"surf", c.depth->surfaceBar}, {"perBar", c.depth->perBar}, {"dives", dives}, {"c", kDiveColour}};
        if (!c.depth->level.empty()) {
            Json level = Json::array();
            for (const auto& [t, bar] : c.depth->level) level.push_back({t, bar});
            layout["depth"]["lvl"] = level;
        }
    }
    return layout;
}

// The chart's element with the ranges of its series over the whole span,
// and its description for the script.
void emitChart(std::string& html, const ChartLayout& c, const TimeBuckets& b, const Span& span, Json& layouts) {
    std::vector<SeriesRange> ranges;
    for (const SeriesLook& s : c.series) {
        SeriesRange r;
        if (c.depth != nullptr) {
            const DepthLook& d = *c.depth;
            r = seriesRange(b, s.which, span.t0, span.t1, s.name,
                            [&d](double bar, double t) { return (bar - d.levelAt(t)) * d.perBar; });
            r.any = r.any && std::isfinite(r.lo) && std::isfinite(r.hi);
        } else {
            r = seriesRange(b, s.which, span.t0, span.t1, s.name);
        }
        ranges.push_back(r);
    }
    chartBox(html, c.id, c.label, span.t0, span.t1, ranges, c.decimals, c.unit);
    layouts.push_back(layoutJson(c));
}

// What one count is worth, times ten: the smallest span a value axis of
// that quantity shows, so that noise of a count or two stays small.
double minSpanOf(const RangeField& f) {
    return 10 * adcResolution(f.channel);
}

void pressureChart(std::string& html, const RecordingSummary& s, const PageSeries& d, const Span& span, Json& layouts) {
    const char* caption = "External pressure (larger values lower down, as depth)";
    if (s.records[pressureRecord] == 0) return noChart(html, "External pressure", "No pressure records in this file.");
    if (d.pressure.points == 0)
        return noChart(html, "External pressure", "No pressure record has a time: none can be drawn.");
    figureOpen(html, caption);
    const RangeField& f = kRangeFields[0];
    ChartLayout c{"pressure", caption, pressureGroup, {{0, "pressure", kLineColour}}, "bar", f.decimals, minSpanOf(f),
                  kMainHeight};
    c.downward = true;
    emitChart(html, c, d.pressure, span, layouts);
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
    look.level = dv.results.levelCurve;
    look.perBar = perBar;
    look.density = dv.options.density;
    look.dives.clear();
    for (const Dive& x : dv.results.dives) look.dives.emplace_back(x.start, x.end);

    figureOpen(html, caption);
    // Depth is as fine as the pressure it comes from: the axis spans at
    // least ten of the converter's counts, in metres.
    const RangeField& f = kRangeFields[0];
    ChartLayout c{"depth", "Depth below " + depthBasisText(dv), pressureGroup, {{0, "depth", kLineColour}}, "m",
                  kDepthDecimals, minSpanOf(f) * perBar, kTallHeight};
    c.downward = true;
    c.envelope = true;
    c.depth = &look;
    emitChart(html, c, d.pressure, span, layouts);
    std::string dives = countedText(dv.results.count, "dive", "dives");
    if (dv.results.count > look.dives.size()) dives += " (the first " + groupedCount(look.dives.size()) + " shaded)";
    keyLine(html, {{kLineColour, "depth below " + depthBasisText(dv)}, {kDiveColour, dives}});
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
    ChartLayout acc{"acc", "Acceleration", accGroup, {}, "no unit", 3, 10.0 / 65536, kTallHeight};
    for (size_t i = 0; i < 3; ++i) acc.series.push_back({i, "acc" + std::to_string(i), kAccColours[i]});
    acc.envelope = true;
    emitChart(html, acc, d.acc, span, layouts);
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
    ChartLayout norm{"norm", caption, normGroup, {{0, "valid", kLineColour}}, "norm", 3, 10.0 / 16384, kNormHeight};
    norm.envelope = true;
    norm.norm = true;
    const double eps = s.epsilon;
    normLook.lo = 1 - eps;
    normLook.hi = 1 + eps;
    normLook.band = std::isfinite(normLook.lo) && std::isfinite(normLook.hi) && normLook.hi >= normLook.lo;
    normLook.share = s.invalidQuaternions > kMaxInvalidDots || d.invalidPoints.size() > kMaxInvalidDots;
    normLook.invalid = &d.invalid;
    emitChart(html, norm, d.norm, span, layouts);
    char bandText[64];
    std::snprintf(bandText, sizeof bandText, "valid: 1 ± %g", eps);
    std::vector<KeyEntry> key = {{kLineColour, "norm of the valid records"}};
    if (normLook.band) key.push_back({kBandColour, bandText});
    std::string invalid = countedText(s.invalidQuaternions, "invalid record", "invalid records");
    if (s.records[inertialRecord] != 0 && s.invalidQuaternions != 0)
        invalid += " (" +
                   groupedFixed(100.0 * static_cast<double>(s.invalidQuaternions) / static_cast<double>(s.records[inertialRecord]), 2) +
                   " %)";
    if (normLook.share) invalid += ": their share below";
    key.push_back({kInvalidColour, invalid});
    keyLine(html, key);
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
    const ChartLayout strips[] = {
        {"supply", "supply voltages", systemGroup, {{0, "battery", kLineColour}, {1, "modem supply", kModemColour}}, "V",
         batt.decimals, minSpanOf(batt), kStripHeight},
        {"temp", "temperature", systemGroup, {{2, "temperature", kLineColour}}, "°C", temp.decimals, minSpanOf(temp),
         kStripHeight},
        {"hum", "humidity", systemGroup, {{3, "humidity", kLineColour}}, "%", hum.decimals, minSpanOf(hum), kStripHeight},
        {"psia", "internal pressure", systemGroup, {{4, "internal pressure", kLineColour}}, "psia", psia.decimals,
         minSpanOf(psia), kStripHeight},
    };
    for (const ChartLayout& c : strips) emitChart(html, c, d.system, span, layouts);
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
