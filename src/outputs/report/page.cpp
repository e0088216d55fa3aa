#include "outputs/report/page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include <nlohmann/json.hpp>

#include "decode/records.h"
#include "outputs/report/chart.h"
#include "outputs/summary/summary.h"

namespace zarn {

namespace {

// Every chart is this wide, its plot at the same place, so that the time
// axes of all charts line up and one pixel column is one column of data.
constexpr int kWidth = 1100;
constexpr double kPlotX = 70;
constexpr size_t kColumns = 1000;

// Index file names listed on the page; the JSON summary has them all, or
// the first kMaxIndexFiles.
constexpr size_t kMaxIndexNames = 30;

const char* const kStyle = R"(
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",sans-serif;color:#222;max-width:1100px;margin:16px auto;padding:0 12px}
h1{font-size:20px;margin:0 0 2px;overflow-wrap:anywhere}
h2{font-size:16px;margin:18px 0 6px;border-bottom:1px solid #ccc}
.meta{margin:0;color:#444}
.verdict{font-weight:bold;padding:6px 10px;margin:8px 0;border-left:5px solid}
.clean{background:#e8f5e9;border-color:#2e7d32}
.damaged{background:#fdecea;border-color:#c62828}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(400px,1fr));gap:10px 28px;align-items:start}
.full{grid-column:1/-1}
.cap{font-weight:bold;margin:0;padding:2px 0;font-size:13px}
table{border-collapse:collapse;width:100%;font-size:13px}
caption{text-align:left;font-weight:bold;padding:2px 0}
th,td{padding:1px 6px;border-bottom:1px solid #eee;text-align:left;vertical-align:top;font-weight:normal}
th.v{text-align:right}
.ranges td{white-space:nowrap}
thead th{color:#666}
.v{text-align:right;font-variant-numeric:tabular-nums;overflow-wrap:anywhere}
table.full td,table.full th{padding:1px 12px 1px 6px}
ol.files{columns:6 120px;font-size:12px;margin:0;padding-left:28px}
figure{margin:10px 0 4px;break-inside:avoid}
figcaption{font-weight:bold;font-size:13px}
svg{max-width:100%;height:auto;display:block}
.note{font-size:12px;color:#555;margin:2px 0 6px}
.none{color:#555;font-style:italic;border:1px dashed #bbb;padding:6px 10px;margin:4px 0}
footer{margin-top:16px;font-size:12px;color:#666}
@media print{body{max-width:none;margin:0}h2{break-after:avoid}}
)";

// Colours: the three acceleration components, the other series, the
// quaternion band and invalid records, the damage kinds.
const char* const kAccColours[3] = {"#1f6fb4", "#e0701b", "#2a9d3c"};
constexpr const char* kLineColour = "#1f4e96";
constexpr const char* kModemColour = "#c2481b";
constexpr const char* kBandColour = "#b5e0b5";
constexpr const char* kInvalidColour = "#d01c1c";

// ---------------------------------------------------------------------------
// The summary table

struct Label {
    const char* key;  // top-level key, or "key.sub"
    const char* text;
};

const Label kLabels[] = {
    {"file", "file"},
    {"bytes", "bytes read"},
    {"status", "status"},
    {"clean", "clean"},
    {"records.header", "file headers"},
    {"records.marker", "second markers"},
    {"records.inertial", "inertial"},
    {"records.pressure", "pressure"},
    {"records.index", "index"},
    {"records.system", "system"},
    {"invalid_quaternions", "invalid quaternions"},
    {"unknown_bytes", "unknown bytes"},
    {"first_unknown_offset", "first unknown byte at"},
    {"incomplete", "cut-off record"},
    {"incomplete.type", "cut-off record type"},
    {"incomplete.offset", "cut-off record at"},
    {"incomplete.have", "cut-off record bytes"},
    {"incomplete.need", "bytes it needs"},
    {"marker_gaps", "marker gaps"},
    {"missing_seconds", "missing seconds"},
    {"duplicate_markers", "duplicate markers"},
    {"backward_steps", "backward steps"},
    {"header", "file header"},
    {"header.ver", "version"},
    {"header.id", "unit ID"},
    {"header.rate", "rate (records/s)"},
    {"header.start_utc", "start"},
    {"header.duration_s", "duration (s)"},
    {"first_marker_utc", "first second marker"},
    {"last_marker_utc", "last second marker"},
    {"per_second.seconds", "seconds counted"},
    {"per_second.min", "fewest in a second"},
    {"per_second.max", "most in a second"},
    {"per_second.off_rate", "off-rate seconds"},
    {"pressure_bar", "external pressure"},
    {"batt_v", "battery"},
    {"vmodem_v", "modem supply"},
    {"ext_bar", "ext. pressure (system)"},
    {"int_psia", "internal pressure"},
    {"temp_degc", "temperature"},
    {"hum_pct", "humidity"},
};

struct Card {
    const char* title;
    std::vector<const char*> keys;  // top-level keys, in order
};

// Where each key of the JSON summary goes; keys found nowhere here go to
// a last card of their own, so that the table shows every number.
const Card kCards[] = {
    {"File", {"file", "status", "bytes", "clean"}},
    {"Latest file header", {"header"}},
    {"Complete records", {"records", "invalid_quaternions"}},
    {"Time", {"first_marker_utc", "last_marker_utc", "per_second"}},
    {"Damage",
     {"unknown_bytes", "first_unknown_offset", "incomplete", "marker_gaps", "missing_seconds", "duplicate_markers",
      "backward_steps"}},
};

struct RangeKey {
    const char* key;
    const char* unit;
};
const RangeKey kRanges[] = {
    {"pressure_bar", "bar"}, {"batt_v", "V"},       {"vmodem_v", "V"},  {"ext_bar", "bar"},
    {"int_psia", "psia"},    {"temp_degc", "°C"}, {"hum_pct", "%"},
};

std::string labelOf(const std::string& key) {
    for (const Label& l : kLabels)
        if (key == l.key) return l.text;
    std::string s = key;
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

// A leaf value as the page shows it: numbers exactly as the JSON prints
// them, strings as themselves, null as "none", booleans as "yes" / "no".
std::string valueText(const SummaryJson& v) {
    if (v.is_null()) return "none";
    if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
    if (v.is_string()) return v.get<std::string>();
    return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void row(std::string& html, const std::string& key, const std::string& label, const SummaryJson& v) {
    html += "<tr><th scope=\"row\">";
    appendEscaped(html, label);
    html += "</th><td class=\"v\" data-key=\"";
    appendEscaped(html, key);
    html += "\">";
    appendEscaped(html, valueText(v));
    html += "</td></tr>";
}

// The rows of one top-level key: an object's members one row each, or
// one row for a plain value or a missing object.
void keyRows(std::string& html, const std::string& key, const SummaryJson& v) {
    if (!v.is_object()) {
        row(html, key, labelOf(key), v);
        return;
    }
    for (const auto& [sub, value] : v.items()) {
        const std::string path = key + "." + sub;
        row(html, path, labelOf(path), value);
    }
}

void cardOpen(std::string& html, const char* title) {
    html += "<table><caption>";
    appendEscaped(html, title);
    html += "</caption><tbody>";
}

void summaryTables(std::string& html, const SummaryJson& j) {
    html += "<section><h2>Summary</h2><div class=\"cards\">";
    std::vector<std::string> placed = {"index_files"};
    for (const RangeKey& r : kRanges) placed.emplace_back(r.key);
    for (const Card& c : kCards) {
        cardOpen(html, c.title);
        for (const char* key : c.keys) {
            placed.emplace_back(key);
            if (j.contains(key)) keyRows(html, key, j[key]);
        }
        html += "</tbody></table>";
    }

    html += "<table class=\"ranges\"><caption>Value ranges</caption><thead><tr><th></th><th class=\"v\">min</th>"
            "<th class=\"v\">max</th><th>unit</th></tr></thead><tbody>";
    for (const RangeKey& r : kRanges) {
        if (!j.contains(r.key)) continue;
        const SummaryJson& v = j[r.key];
        html += "<tr><th scope=\"row\">";
        appendEscaped(html, labelOf(r.key));
        html += "</th>";
        if (v.is_object()) {
            for (const char* end : {"min", "max"}) {
                html += "<td class=\"v\" data-key=\"";
                html += r.key;
                html += '.';
                html += end;
                html += "\">";
                appendEscaped(html, v.contains(end) ? valueText(v[end]) : "none");
                html += "</td>";
            }
        } else {
            html += "<td class=\"v\" colspan=\"2\" data-key=\"";
            html += r.key;
            html += "\">";
            appendEscaped(html, valueText(v));
            html += "</td>";
        }
        html += "<td>";
        html += r.unit;
        html += "</td></tr>";
    }
    html += "</tbody></table>";

    bool others = false;
    for (const auto& [key, value] : j.items()) {
        if (std::find(placed.begin(), placed.end(), key) != placed.end()) continue;
        if (!others) cardOpen(html, "More");
        others = true;
        keyRows(html, key, value);
    }
    if (others) html += "</tbody></table>";

    if (j.contains("index_files") && j["index_files"].is_array()) {
        const SummaryJson& files = j["index_files"];
        // The summary keeps the first names only; it counts them all.
        const uint64_t total = j.contains("index_files_total") ? j["index_files_total"].get<uint64_t>() : files.size();
        char head[128];
        std::snprintf(head, sizeof head, "<div class=\"full\"><p class=\"cap\">Index files: %llu</p>",
                      static_cast<unsigned long long>(total));
        html += head;
        if (!files.empty()) {
            html += "<ol class=\"files\">";
            size_t n = 0;
            for (const SummaryJson& f : files) {
                if (n++ == kMaxIndexNames) break;
                html += "<li data-key=\"index_files\">";
                appendEscaped(html, valueText(f));
                html += "</li>";
            }
            html += "</ol>";
            if (total > kMaxIndexNames) {
                if (total <= files.size())
                    std::snprintf(head, sizeof head, "<p class=\"note\">and %llu more; the JSON summary lists all.</p>",
                                  static_cast<unsigned long long>(total - kMaxIndexNames));
                else
                    std::snprintf(head, sizeof head,
                                  "<p class=\"note\">and %llu more; the JSON summary lists the first %zu.</p>",
                                  static_cast<unsigned long long>(total - kMaxIndexNames), files.size());
                html += head;
            }
        }
        html += "</div>";
    }
    html += "</div>";

    html += "</section>";
}

// ---------------------------------------------------------------------------
// Charts

struct Span {
    double t0, t1;
};

// One series ready to draw: its columns and how it is drawn.
struct Drawn {
    const char* colour;
    std::string name;
    std::vector<Column> cols;
    double joinSeconds;
    bool dots;
};

Drawn reduce(const TimeBuckets& b, size_t which, const Span& span, const char* colour, std::string name) {
    Drawn d{colour, std::move(name), bucketsToColumns(b, which, span.t0, span.t1, kColumns), 0, false};
    // Points are joined by a line; a pause of more than three times their
    // mean spacing breaks it.
    if (b.points > 1) d.joinSeconds = 3 * (b.lastTime - b.firstTime) / static_cast<double>(b.points - 1);
    const auto filled = std::count_if(d.cols.begin(), d.cols.end(), [](const Column& c) { return c.count != 0; });
    d.dots = static_cast<size_t>(filled) * 8 < kColumns;
    return d;
}

struct ChartLook {
    std::string caption;
    std::string unit;
    double plotHeight;
    bool downward = false;
    bool timeLabels = true;
};

constexpr double kPlotTop = 24;  // room for the legend and the unit

Plot plotFor(const ChartLook& look, const Span& span) {
    Plot p;
    p.x = kPlotX;
    p.y = kPlotTop;
    p.w = static_cast<double>(kColumns);
    p.h = look.plotHeight;
    p.t0 = span.t0;
    p.t1 = span.t1;
    p.downward = look.downward;
    return p;
}

int svgHeight(const Plot& p, bool timeLabels) {
    return static_cast<int>(p.y + p.h + (timeLabels ? 36 : 8));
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

// The drawing of one chart: axes, `under` (a band), the series, `over`
// (marks that must not be hidden) and the legend. The value range covers
// every drawn column and [lo, hi] when `withRange` is set.
template <typename Under, typename Over>
void drawChart(std::string& html, const ChartLook& look, const Span& span, const std::vector<Drawn>& series,
               const std::vector<LegendEntry>& legend, bool withRange, double lo, double hi, Under under,
               Over over) {
    bool any = withRange;
    for (const Drawn& d : series) {
        for (const Column& c : d.cols) {
            if (c.count == 0) continue;
            lo = any ? std::min(lo, c.min) : c.min;
            hi = any ? std::max(hi, c.max) : c.max;
            any = true;
        }
    }
    Plot p = plotFor(look, span);
    if (any) setValueRange(p, lo, hi);
    svgOpen(html, kWidth, svgHeight(p, look.timeLabels), look.caption);
    drawAxes(html, p, look.unit, look.timeLabels);
    under(p);
    for (const Drawn& d : series) drawMinMaxSeries(html, p, d.cols, d.colour, d.joinSeconds, d.dots);
    over(p);
    drawLegend(html, p.x, 14, legend, p.x + p.w);
    svgClose(html);
}

void nothing(const Plot&) {}

std::vector<LegendEntry> legendOf(const std::vector<Drawn>& series) {
    std::vector<LegendEntry> l;
    for (const Drawn& d : series) l.push_back({d.colour, d.name});
    return l;
}

void untimedNote(std::string& html, uint64_t n, const char* kind) {
    if (n == 0) return;
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "<p class=\"note\">%llu %s record%s came before any file header or second marker: "
                  "without a time, %s not drawn.</p>",
                  static_cast<unsigned long long>(n), kind, n == 1 ? "" : "s", n == 1 ? "it is" : "they are");
    html += buf;
}

std::string counted(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void pressureChart(std::string& html, const RecordingSummary& s, const PageSeries& d, const Span& span) {
    const char* caption = "External pressure (larger values lower down, as depth)";
    if (s.records[pressureRcd] == 0) return noChart(html, "External pressure", "No pressure records in this file.");
    if (d.pressure.points == 0)
        return noChart(html, "External pressure", "No pressure record has a time: none can be drawn.");
    figureOpen(html, caption);
    drawChart(html, ChartLook{caption, "bar", 190, true, true}, span,
              {reduce(d.pressure, 0, span, kLineColour, "bar")}, {}, false, 0, 0, nothing, nothing);
    untimedNote(html, d.untimed[pressureRcd], "pressure");
    html += "</figure>";
}

void inertialCharts(std::string& html, const RecordingSummary& s, const PageSeries& d, const Span& span) {
    if (s.records[dataRcd] == 0) {
        noChart(html, "Acceleration", "No inertial records in this file.");
        noChart(html, "Quaternion norm", "No inertial records in this file.");
        return;
    }
    if (d.inertial.points == 0) {
        noChart(html, "Acceleration and quaternion norm", "No inertial record has a time: none can be drawn.");
        return;
    }
    // The log format gives acceleration no physical unit: the axis says so
    // rather than guess one.
    figureOpen(html, "Acceleration");
    std::vector<Drawn> acc;
    for (size_t i = 0; i < 3; ++i) acc.push_back(reduce(d.inertial, i, span, kAccColours[i], "acc" + std::to_string(i)));
    drawChart(html, ChartLook{"Acceleration", "no unit", 170, false, true}, span, acc, legendOf(acc), false, 0, 0,
              nothing, nothing);
    html += "<p class=\"note\">The log format gives acceleration no physical unit: the values are the recorder's "
            "own (its raw counts / 65536).</p>";
    untimedNote(html, d.untimed[dataRcd], "inertial");
    html += "</figure>";

    // The norm with the band of valid records; invalid records marked in
    // red where they are, so that a single one shows on any length.
    const char* caption = "Quaternion norm";
    figureOpen(html, caption);
    const std::vector<Drawn> norm = {reduce(d.inertial, 3, span, kLineColour, "norm")};
    const std::vector<Column> invalid = bucketsToColumns(d.invalid, 0, span.t0, span.t1, kColumns);
    const double eps = s.epsilon;
    const double lo = 1 - eps, hi = 1 + eps;
    const bool band = std::isfinite(lo) && std::isfinite(hi) && hi >= lo;
    char bandText[64];
    std::snprintf(bandText, sizeof bandText, "valid: 1 ± %g", eps);
    std::vector<LegendEntry> legend = {{kLineColour, "norm"}};
    if (band) legend.push_back({kBandColour, bandText});
    legend.push_back({kInvalidColour, counted(s.invalidQuaternions, "invalid record", "invalid records")});
    drawChart(
        html, ChartLook{caption, "norm", 130, false, true}, span, norm, legend, band, lo, hi,
        [&](const Plot& p) {
            if (!band) return;
            const double yHi = plotY(p, hi), yLo = plotY(p, lo);
            html += "<rect x=\"";
            appendCoord(html, p.x);
            html += "\" y=\"";
            appendCoord(html, yHi);
            html += "\" width=\"";
            appendCoord(html, p.w);
            html += "\" height=\"";
            appendCoord(html, std::max(yLo - yHi, 1.0));
            html += "\" fill=\"";
            html += kBandColour;
            html += "\"/>";
        },
        [&](const Plot& p) {
            html += "<g fill=\"";
            html += kInvalidColour;
            html += "\">";
            const double colWidth = p.w / static_cast<double>(kColumns);
            for (size_t i = 0; i < invalid.size(); ++i) {
                const Column& c = invalid[i];
                if (c.count == 0) continue;
                const double x = p.x + (static_cast<double>(i) + 0.5) * colWidth;
                for (const double v : {c.min, c.max}) {
                    html += "<circle cx=\"";
                    appendCoord(html, x);
                    html += "\" cy=\"";
                    appendCoord(html, plotY(p, v));
                    html += "\" r=\"2.5\"/>";
                    if (c.max == c.min) break;
                }
            }
            html += "</g>";
        });
    html += "</figure>";
}

void systemCharts(std::string& html, const RecordingSummary& s, const PageSeries& d, const Span& span) {
    const char* caption = "System records";
    if (s.records[sysRcd] == 0) return noChart(html, caption, "No system records in this file.");
    if (d.system.points == 0) return noChart(html, caption, "No system record has a time: none can be drawn.");
    figureOpen(html, caption);
    struct Strip {
        const char* unit;
        std::vector<Drawn> series;
    };
    const Strip strips[] = {
        {"V",
         {reduce(d.system, 0, span, kLineColour, "battery"), reduce(d.system, 1, span, kModemColour, "modem supply")}},
        {"°C", {reduce(d.system, 2, span, kLineColour, "temperature")}},
        {"%", {reduce(d.system, 3, span, kLineColour, "humidity")}},
        {"psia", {reduce(d.system, 4, span, kLineColour, "internal pressure")}},
    };
    for (size_t i = 0; i < std::size(strips); ++i) {
        const Strip& st = strips[i];
        const bool last = i + 1 == std::size(strips);
        const ChartLook look{st.series.size() == 1 ? st.series[0].name : "supply voltages", st.unit, 64, false, last};
        drawChart(html, look, span, st.series, legendOf(st.series), false, 0, 0, nothing, nothing);
    }
    untimedNote(html, d.untimed[sysRcd], "system");
    html += "</figure>";
}

// The damage strip: one row per kind of damage, marked where it happened.
struct DamageRow {
    const char* colour;
    const char* label;  // beside the row
    std::string legend;
    std::vector<bool> cols;
};

void markSpan(DamageRow& row, const Span& span, double a, double b) {
    const double scale = static_cast<double>(kColumns) / (span.t1 - span.t0);
    const double last = static_cast<double>(kColumns - 1);
    const auto c0 = static_cast<size_t>(std::clamp(std::floor((std::min(a, b) - span.t0) * scale), 0.0, last));
    const auto c1 = static_cast<size_t>(std::clamp(std::floor((std::max(a, b) - span.t0) * scale), 0.0, last));
    for (size_t c = c0; c <= c1; ++c) row.cols[c] = true;
}

std::string firstDrawn(size_t kept, uint64_t all) {
    return kept < all ? " (first " + std::to_string(kept) + " drawn)" : "";
}

void damageStrip(std::string& html, const RecordingSummary& s, const Span& span) {
    const SummaryEvents& e = s.events;
    std::vector<DamageRow> rows(5);
    for (DamageRow& r : rows) r.cols.assign(kColumns, false);
    uint64_t untimed = 0;

    DamageRow& gaps = rows[0];
    gaps.colour = "#e377c2";
    gaps.label = "gaps";
    gaps.legend = "missing seconds: " + std::to_string(s.missingSeconds) + " in " +
                  counted(s.markerGaps, "gap", "gaps") + firstDrawn(e.gaps.size(), s.markerGaps);
    for (const MarkerStep& m : e.gaps)
        markSpan(gaps, span, m.earlier, static_cast<double>(m.earlier) + static_cast<double>(m.step));

    DamageRow& steps = rows[1];
    steps.colour = "#8e44ad";
    steps.label = "markers";
    const uint64_t badSteps = s.duplicateMarkers + s.backwardSteps;
    steps.legend = "duplicate or backward markers: " + std::to_string(s.duplicateMarkers) + " + " +
                   std::to_string(s.backwardSteps) +
                   firstDrawn(e.duplicates.size() + e.backward.size(), badSteps);
    for (const auto* list : {&e.duplicates, &e.backward})
        for (const MarkerStep& m : *list) markSpan(steps, span, m.earlier, m.earlier);

    DamageRow& rate = rows[2];
    rate.colour = "#f0a000";
    rate.label = "off-rate";
    rate.legend = s.perSecond.offRate ? "off-rate seconds: " + std::to_string(*s.perSecond.offRate) +
                                            firstDrawn(e.offRate.size(), *s.perSecond.offRate)
                                      : std::string("off-rate seconds: no rate to check against");
    for (const OffRateSecond& o : e.offRate) markSpan(rate, span, o.start, static_cast<double>(o.start) + 1);

    DamageRow& unknown = rows[3];
    unknown.colour = "#7a4b2a";
    unknown.label = "unknown";
    unknown.legend = "unknown bytes: " + std::to_string(s.unknownBytes) + " in " +
                     counted(e.unknownRuns, "run", "runs") + firstDrawn(e.unknown.size(), e.unknownRuns);
    for (const UnknownRun& u : e.unknown) {
        if (u.hasTime) markSpan(unknown, span, u.time, u.time);
        else ++untimed;
    }

    DamageRow& cut = rows[4];
    cut.colour = "#111111";
    cut.label = "cut off";
    cut.legend = s.incomplete ? "cut-off record: type " + std::to_string(s.incomplete->type) + ", " +
                                    std::to_string(s.incomplete->have) + " of " + std::to_string(s.incomplete->need) +
                                    " bytes"
                              : std::string("cut-off record: none");
    if (s.incomplete) {
        if (s.incomplete->hasTime) markSpan(cut, span, s.incomplete->time, s.incomplete->time);
        else ++untimed;
    }

    const char* caption = "Damage";
    figureOpen(html, caption);
    constexpr double kRow = 16;
    Plot p = plotFor(ChartLook{caption, "", kRow * static_cast<double>(rows.size()), false, true}, span);
    std::vector<LegendEntry> legend;
    for (const DamageRow& r : rows) legend.push_back({r.colour, r.legend});
    p.y += kLegendRow * (legendRows(legend, p.x, p.x + p.w) - 1);
    svgOpen(html, kWidth, svgHeight(p, true), caption);
    drawTimeAxis(html, p, true);
    html += "<g font-size=\"11\" fill=\"#333\">";
    for (size_t i = 0; i < rows.size(); ++i) {
        const DamageRow& r = rows[i];
        const double y = p.y + kRow * static_cast<double>(i);
        html += "<text x=\"";
        appendCoord(html, p.x - 6);
        html += "\" y=\"";
        appendCoord(html, y + 12);
        html += "\" text-anchor=\"end\">";
        html += r.label;
        html += "</text>";
        if (i != 0) {
            html += "<line stroke=\"#e3e3e3\" x1=\"";
            appendCoord(html, p.x);
            html += "\" x2=\"";
            appendCoord(html, p.x + p.w);
            html += "\" y1=\"";
            appendCoord(html, y);
            html += "\" y2=\"";
            appendCoord(html, y);
            html += "\"/>";
        }
    }
    html += "</g>";
    // Runs of marked columns as bars, at least two pixels wide.
    for (size_t i = 0; i < rows.size(); ++i) {
        const DamageRow& r = rows[i];
        html += "<g fill=\"";
        html += r.colour;
        html += "\">";
        for (size_t c = 0; c < kColumns;) {
            if (!r.cols[c]) {
                ++c;
                continue;
            }
            size_t end = c;
            while (end < kColumns && r.cols[end]) ++end;
            const double w = std::max(2.0, static_cast<double>(end - c));
            html += "<rect x=\"";
            appendCoord(html, std::min(p.x + static_cast<double>(c), p.x + p.w - w));
            html += "\" y=\"";
            appendCoord(html, p.y + kRow * static_cast<double>(i) + 2);
            html += "\" width=\"";
            appendCoord(html, w);
            html += "\" height=\"";
            appendCoord(html, kRow - 4);
            html += "\"/>";
            c = end;
        }
        html += "</g>";
    }
    drawFrame(html, p);
    drawLegend(html, p.x, 14, legend, p.x + p.w);
    svgClose(html);
    if (untimed != 0) {
        html += "<p class=\"note\">" + counted(untimed, "damage event", "damage events") +
                " came before any time was known and " + (untimed == 1 ? "is" : "are") + " not drawn.</p>";
    }
    html += "</figure>";
}

void title(std::string& html, const RecordingSummary& s, const PageSeries& d) {
    html += "<header><h1>";
    appendEscaped(html, s.file);
    html += "</h1><p class=\"meta\">";
    std::string meta = s.header ? "Unit ID " + std::to_string(s.header->id) : std::string("No file header");
    if (d.anyTime) {
        meta += " · " + formatUtcPlain(d.firstTime) + " to " + formatUtcPlain(d.lastTime) + " · " +
                formatDuration(d.lastTime - d.firstTime);
    } else {
        meta += " · no record has a time";
    }
    appendEscaped(html, meta);
    html += "</p><p class=\"verdict ";
    html += summaryClean(s) ? "clean" : "damaged";
    html += "\">Verdict: ";
    appendEscaped(html, summaryVerdict(s));
    html += "</p></header>\n";
}

}  // namespace

void pageSeriesReset(PageSeries& d) {
    bucketsReset(d.inertial, 4);
    bucketsReset(d.invalid, 1);
    bucketsReset(d.pressure, 1);
    bucketsReset(d.system, 5);
    for (uint64_t& n : d.untimed) n = 0;
    d.anyTime = false;
    d.firstTime = d.lastTime = 0;
}

void pageSeriesAdd(PageSeries& d, const Record& r) {
    if (!r.hasTime) {
        ++d.untimed[r.type];
        return;
    }
    if (!d.anyTime) {
        d.anyTime = true;
        d.firstTime = d.lastTime = r.time;
    } else if (r.time < d.firstTime) {
        d.firstTime = r.time;
    } else if (r.time > d.lastTime) {
        d.lastTime = r.time;
    }
    switch (r.type) {
        case dataRcd: {
            const Inertial& x = r.data;
            const double v[4] = {x.acc[0], x.acc[1], x.acc[2], x.norm};
            bucketsAdd(d.inertial, r.time, v);
            if (!x.valid) bucketsAdd(d.invalid, r.time, x.norm);
            break;
        }
        case pressureRcd: {
            const double bar[1] = {static_cast<double>(r.press.bar)};
            bucketsAdd(d.pressure, r.time, bar);
            break;
        }
        case sysRcd: {
            const SysRcd& y = r.sys;
            const double v[5] = {y.batt, y.vmodem, static_cast<double>(y.tempC), static_cast<double>(y.humPct),
                                 static_cast<double>(y.intPsia)};
            bucketsAdd(d.system, r.time, v);
            break;
        }
        default: break;
    }
}

std::string renderPage(const RecordingSummary& s, const PageSeries& d) {
    std::string html;
    html.reserve(size_t{1} << 18);
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    appendEscaped(html, s.file);
    html += " · davore review</title>\n<style>";
    html += kStyle;
    html += "</style>\n</head>\n<body>\n";
    title(html, s, d);
    summaryTables(html, summaryJson(s));
    html += "\n<section><h2>Charts</h2>\n";
    if (!d.anyTime) {
        html += "<p class=\"none\">No record in this file has a time (none came after a file header or a second "
                "marker): nothing can be drawn on a time axis.</p>";
    } else {
        Span span{d.firstTime, d.lastTime};
        if (span.t1 - span.t0 < 1) {
            const double mid = (span.t0 + span.t1) / 2;
            span = {mid - 0.5, mid + 0.5};
        }
        pressureChart(html, s, d, span);
        html += '\n';
        inertialCharts(html, s, d, span);
        html += '\n';
        systemCharts(html, s, d, span);
        html += '\n';
        damageStrip(html, s, span);
    }
    html += "\n</section>\n<footer>Made by davore " DAVORE_VERSION
            ". Each chart shows, in every pixel column, the smallest and the largest value of that stretch of time, "
            "so that no extreme is lost however long the recording.</footer>\n</body>\n</html>\n";
    return html;
}

}  // namespace zarn
