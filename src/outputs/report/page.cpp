#include "outputs/report/page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>

#include <nlohmann/json.hpp>

#include "decode/records.h"
#include "format/analog.h"
#include "outputs/report/chart.h"
#include "outputs/report/zoomData.h"
#include "outputs/report/zoomScript.h"
#include "outputs/summary/summary.h"
#include "util/compress.h"
#include "util/numberFormat.h"
#include "util/readable.h"

namespace zarn {

namespace {

using Json = nlohmann::ordered_json;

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
.u{color:#555;width:1%;white-space:nowrap}
ol.files{display:grid;grid-template-columns:repeat(auto-fill,minmax(150px,1fr));gap:1px 16px;font-size:12px;margin:0;padding:0;list-style-position:inside}
ol.files li{overflow-wrap:anywhere;min-width:0}
figure{margin:10px 0 4px;break-inside:avoid}
figcaption{font-weight:bold;font-size:13px}
svg{max-width:100%;height:auto;display:block}
.note{font-size:12px;color:#555;margin:2px 0 6px}
.none{color:#555;font-style:italic;border:1px dashed #bbb;padding:6px 10px;margin:4px 0}
.zoom{position:sticky;top:0;background:#fff;z-index:1;font-size:12px;color:#444;margin:4px 0;padding:3px 0;border-bottom:1px solid #eee}
.zoom button{font:inherit;margin-left:8px}
svg.zoomable{cursor:crosshair;user-select:none}
footer{margin-top:16px;font-size:12px;color:#666}
@media print{body{max-width:none;margin:0}h2{break-after:avoid}.zoom{display:none}}
)";

// Colours: the three acceleration components, the other series, the
// quaternion band and invalid records, the damage kinds.
const char* const kAccColours[3] = {"#1f6fb4", "#e0701b", "#2a9d3c"};
constexpr const char* kLineColour = "#1f4e96";
constexpr const char* kModemColour = "#c2481b";
constexpr const char* kBandColour = "#b5e0b5";
constexpr const char* kInvalidColour = "#d01c1c";
constexpr const char* kDiveColour = "#cfe0f3";
// An envelope (each column's smallest to largest value) drawn this light,
// with the column's mean over it in full colour.
constexpr double kEnvelopeOpacity = 0.3;

// ---------------------------------------------------------------------------
// The summary tables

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
    {"incomplete.have", "cut-off record holds"},
    {"incomplete.need", "record length"},
    {"marker_gaps", "marker gaps"},
    {"missing_seconds", "missing seconds"},
    {"duplicate_markers", "duplicate markers"},
    {"backward_steps", "backward steps"},
    {"bad_header_ms", "headers with milliseconds above 999"},
    {"index_files_total", "index records named"},
    {"header", "file header"},
    {"header.ver", "version"},
    {"header.id", "unit ID"},
    {"header.rate", "rate"},
    {"header.start_utc", "start"},
    {"header.duration_s", "duration"},
    {"first_marker_utc", "first second marker"},
    {"last_marker_utc", "last second marker"},
    {"per_second.seconds", "intervals between markers"},
    {"per_second.min", "fewest in an interval"},
    {"per_second.max", "most in an interval"},
    {"per_second.off_rate", "off-rate intervals"},
    {"looks_like_recording", "a recording"},
    {"epsilon", "quaternion tolerance"},
    {"recordings_total", "recordings"},
    {"records_before_header", "records before any header"},
    {"pressure_bar", "external pressure"},
    {"batt_v", "battery"},
    {"vmodem_v", "modem supply"},
    {"ext_bar", "ext. pressure (system)"},
    {"int_psia", "internal pressure"},
    {"temp_degc", "temperature"},
    {"hum_pct", "humidity"},
};

// The unit each count or length is shown with.
const Label kUnits[] = {
    {"bytes", "bytes"},
    {"records.header", "records"},
    {"records.marker", "records"},
    {"records.inertial", "records"},
    {"records.pressure", "records"},
    {"records.index", "records"},
    {"records.system", "records"},
    {"invalid_quaternions", "records"},
    {"unknown_bytes", "bytes"},
    {"first_unknown_offset", "bytes into the file"},
    {"incomplete.offset", "bytes into the file"},
    {"incomplete.have", "bytes"},
    {"incomplete.need", "bytes"},
    {"marker_gaps", "gaps"},
    {"missing_seconds", "s"},
    {"duplicate_markers", "markers"},
    {"backward_steps", "steps"},
    {"bad_header_ms", "headers"},
    {"index_files_total", "names"},
    {"header.rate", "records/s"},
    {"header.start_utc", "UTC"},
    {"header.duration_s", "h:mm:ss"},
    {"first_marker_utc", "UTC"},
    {"last_marker_utc", "UTC"},
    {"per_second.seconds", "intervals"},
    {"per_second.min", "records"},
    {"per_second.max", "records"},
    {"per_second.off_rate", "intervals"},
    {"epsilon", "off a norm of 1"},
    {"recordings_total", "recordings"},
    {"records_before_header", "records"},
};

struct Card {
    const char* title;
    std::vector<const char*> keys;  // top-level keys, in order
};

// Where each key of the JSON summary goes; keys found nowhere here go to
// a last card of their own, so that the table shows every number.
const Card kCards[] = {
    {"File", {"file", "status", "bytes", "clean", "looks_like_recording", "recordings_total", "records_before_header"}},
    {"Latest file header", {"header"}},
    {"Complete records", {"records", "invalid_quaternions", "epsilon"}},
    {"Time", {"first_marker_utc", "last_marker_utc", "per_second"}},
    {"Damage",
     {"unknown_bytes", "first_unknown_offset", "incomplete", "marker_gaps", "missing_seconds", "duplicate_markers",
      "backward_steps", "bad_header_ms"}},
};

// The units the page writes for the summary's value ranges.
const char* pageUnit(const RangeField& f) {
    return std::strcmp(f.unit, "degC") == 0 ? "°C" : f.unit;
}

const char* find(const Label* table, size_t n, const std::string& key) {
    for (size_t i = 0; i < n; ++i)
        if (key == table[i].key) return table[i].text;
    return nullptr;
}

std::string labelOf(const std::string& key) {
    if (const char* l = find(kLabels, std::size(kLabels), key)) return l;
    std::string s = key;
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

// A leaf value exactly as the JSON summary has it: numbers as the JSON
// prints them, strings as themselves, null as "none", booleans as "yes" /
// "no".
std::string exactText(const Json& v) {
    if (v.is_null()) return "none";
    if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
    if (v.is_string()) return v.get<std::string>();
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// "2026-12-17 23:51:32" (the unit, UTC, goes beside it).
std::string utcText(double t) {
    std::string s = formatUtcPlain(t);
    return s.substr(0, s.size() - 4);
}

// A value as people read it: counts grouped, times and durations as the
// readable summary writes them. Anything else as exactText.
std::string shownText(const std::string& key, const Json& v, const RecordingSummary& s) {
    if (v.is_null() || v.is_boolean() || v.is_string()) {
        if ((key == "header.start_utc") && s.header) return utcText(s.header->start);
        if (key == "first_marker_utc" && s.firstMarker) return utcText(*s.firstMarker);
        if (key == "last_marker_utc" && s.lastMarker) return utcText(*s.lastMarker);
        return exactText(v);
    }
    if (key == "header.duration_s" && s.header) return durationText(s.header->durationS);
    if (key == "incomplete.type" && v.is_number_unsigned())
        return exactText(v) + " (" + kindName(static_cast<uint8_t>(v.get<unsigned>())) + ")";
    if (v.is_number_unsigned()) {
        const auto n = v.get<uint64_t>();
        std::string text = groupedCount(n);
        if (key == "bytes") {
            const std::string size = sizeText(n);
            const size_t open = size.find(" (");
            if (open != std::string::npos) text += size.substr(open);
        }
        if (key == "invalid_quaternions" && s.records[dataRcd] != 0)
            text += " (" + groupedFixed(100.0 * static_cast<double>(n) / static_cast<double>(s.records[dataRcd]), 2) + " %)";
        return text;
    }
    return exactText(v);
}

void cell(std::string& html, const std::string& key, const std::string& exact, const std::string& shown) {
    html += "<td class=\"v\" data-key=\"";
    appendEscaped(html, key);
    html += "\" data-value=\"";
    appendEscaped(html, exact);
    if (shown != exact) {
        // The exact value shows when the pointer rests on the rounded one.
        html += "\" title=\"";
        appendEscaped(html, exact);
    }
    html += "\">";
    appendEscaped(html, shown);
    html += "</td>";
}

void row(std::string& html, const std::string& key, const Json& v, const RecordingSummary& s) {
    html += "<tr><th scope=\"row\">";
    appendEscaped(html, labelOf(key));
    html += "</th>";
    cell(html, key, exactText(v), shownText(key, v, s));
    html += "<td class=\"u\">";
    if (const char* unit = find(kUnits, std::size(kUnits), key); unit != nullptr && !v.is_null()) html += unit;
    html += "</td></tr>";
}

// A row of something the page works out, beside the summary's keys.
void plainRow(std::string& html, const std::string& label, const std::string& value, const std::string& unit) {
    html += "<tr><th scope=\"row\">";
    appendEscaped(html, label);
    html += "</th><td class=\"v\">";
    appendEscaped(html, value);
    html += "</td><td class=\"u\">";
    appendEscaped(html, unit);
    html += "</td></tr>";
}

// The rows of one top-level key: an object's members one row each, or
// one row for a plain value or a missing object.
void keyRows(std::string& html, const std::string& key, const Json& v, const RecordingSummary& s) {
    if (!v.is_object()) {
        row(html, key, v, s);
        return;
    }
    for (const auto& [sub, value] : v.items()) row(html, key + "." + sub, value, s);
}

void cardOpen(std::string& html, const char* title) {
    html += "<table><caption>";
    appendEscaped(html, title);
    html += "</caption><tbody>";
}

// A list of the summary's objects as a table, one row each, the columns the
// given members; nothing when the list is missing or empty.
void objectTable(std::string& html, const Json& j, const char* key, const char* caption,
                 const std::vector<std::pair<const char*, const char*>>& columns, const std::string& note) {
    if (!j.contains(key) || !j[key].is_array() || j[key].empty()) return;
    html += "<div class=\"full\"><table class=\"list\" data-list=\"";
    html += key;
    html += "\"><caption>";
    appendEscaped(html, caption);
    html += "</caption><thead><tr>";
    for (const auto& [member, title] : columns) {
        html += "<th>";
        appendEscaped(html, title);
        html += "</th>";
    }
    html += "</tr></thead><tbody>";
    for (const Json& o : j[key]) {
        html += "<tr>";
        for (const auto& [member, title] : columns) {
            html += "<td>";
            if (o.contains(member)) {
                const Json& v = o[member];
                if (v.is_number_unsigned()) appendEscaped(html, groupedCount(v.get<uint64_t>()));
                else if (v.is_string()) appendEscaped(html, v.get<std::string>());
                else appendEscaped(html, exactText(v));
            }
            html += "</td>";
        }
        html += "</tr>";
    }
    html += "</tbody></table>";
    if (!note.empty()) {
        html += "<p class=\"note\">";
        appendEscaped(html, note);
        html += "</p>";
    }
    html += "</div>";
}

// The verdict's reasons, the recordings, the implausible readings and the
// first gaps, each as a list of its own.
void listTables(std::string& html, const Json& j) {
    if (j.contains("problems") && j["problems"].is_array() && !j["problems"].empty()) {
        html += "<div class=\"full\"><p class=\"cap\">Problems</p><ul class=\"problems\">";
        for (const Json& p : j["problems"]) {
            html += "<li data-key=\"problems\">";
            appendEscaped(html, exactText(p));
            html += "</li>";
        }
        html += "</ul></div>";
    }
    const uint64_t recordings = j.contains("recordings_total") ? j["recordings_total"].get<uint64_t>() : 0;
    if (recordings > 1) {
        const size_t kept = j["recordings"].size();
        objectTable(html, j, "recordings", "Recordings (each file header starts one)",
                    {{"offset", "header at byte"},
                     {"id", "unit ID"},
                     {"rate", "rate"},
                     {"start_utc", "start (UTC)"},
                     {"first_marker_utc", "first marker (UTC)"},
                     {"last_marker_utc", "last marker (UTC)"},
                     {"markers", "markers"},
                     {"inertial", "inertial"}},
                    recordings > kept ? "The first " + groupedCount(kept) + " of " + groupedCount(recordings) + "."
                                      : std::string());
    }
    objectTable(html, j, "implausible", "Implausible readings",
                {{"quantity", "quantity"}, {"count", "readings"}, {"min", "lowest"}, {"max", "highest"},
                 {"first_offset", "first at byte"}},
                "");
    objectTable(html, j, "gaps", "Gaps between markers",
                {{"after_utc", "after (UTC)"}, {"missing_seconds", "seconds missing"}, {"offset", "next marker at byte"}},
                j.contains("marker_gaps") && j["marker_gaps"].get<uint64_t>() > j["gaps"].size()
                    ? "The first " + groupedCount(j["gaps"].size()) + " of " +
                          groupedCount(j["marker_gaps"].get<uint64_t>()) + "."
                    : std::string());
}

void summaryTables(std::string& html, const Json& j, const RecordingSummary& s) {
    html += "<section><h2>Summary</h2><div class=\"cards\">";
    // The summary's depth and dives are not among these tables (a list of up
    // to 1,000 dives is no card of figures).
    std::vector<std::string> placed = {"index_files", "problems", "recordings", "implausible", "gaps", "dives"};
    for (const RangeField& r : kRangeFields) placed.emplace_back(r.key);
    for (const Card& c : kCards) {
        cardOpen(html, c.title);
        for (const char* key : c.keys) {
            placed.emplace_back(key);
            if (j.contains(key)) keyRows(html, key, j[key], s);
            if (std::strcmp(key, "last_marker_utc") == 0) {
                if (const auto span = markerSpanSeconds(s))
                    plainRow(html, "marker span", durationText(static_cast<double>(*span)), "h:mm:ss, first to last");
            }
        }
        html += "</tbody></table>";
    }

    html += "<table class=\"ranges\"><caption>Value ranges</caption><thead><tr><th></th><th class=\"v\">min</th>"
            "<th class=\"v\">max</th><th>unit</th></tr></thead><tbody>";
    for (const RangeField& r : kRangeFields) {
        if (!j.contains(r.key)) continue;
        const Json& v = j[r.key];
        html += "<tr><th scope=\"row\">";
        appendEscaped(html, labelOf(r.key));
        html += "</th>";
        if (v.is_object()) {
            for (const char* end : {"min", "max"}) {
                const std::string key = std::string(r.key) + "." + end;
                if (v.contains(end) && v[end].is_number()) cell(html, key, exactText(v[end]), rangeValueText(r, v[end].get<double>()));
                else cell(html, key, v.contains(end) ? exactText(v[end]) : "none", v.contains(end) ? exactText(v[end]) : "none");
            }
        } else {
            html += "<td class=\"v\" colspan=\"2\" data-key=\"";
            html += r.key;
            html += "\">";
            appendEscaped(html, exactText(v));
            html += "</td>";
        }
        html += "<td class=\"u\">";
        html += pageUnit(r);
        html += "</td></tr>";
    }
    html += "</tbody></table>";

    bool others = false;
    for (const auto& [key, value] : j.items()) {
        if (std::find(placed.begin(), placed.end(), key) != placed.end()) continue;
        if (!others) cardOpen(html, "More");
        others = true;
        keyRows(html, key, value, s);
    }
    if (others) html += "</tbody></table>";

    listTables(html, j);

    if (j.contains("index_files") && j["index_files"].is_array()) {
        const Json& files = j["index_files"];
        // The summary keeps the first names only; it counts them all.
        const uint64_t total = j.contains("index_files_total") ? j["index_files_total"].get<uint64_t>() : files.size();
        html += "<div class=\"full\"><p class=\"cap\">Index files: " + groupedCount(total) + "</p>";
        if (!files.empty()) {
            html += "<ol class=\"files\">";
            size_t n = 0;
            for (const Json& f : files) {
                if (n++ == kMaxIndexNames) break;
                html += "<li data-key=\"index_files\">";
                appendEscaped(html, exactText(f));
                html += "</li>";
            }
            html += "</ol>";
            if (total > kMaxIndexNames) {
                html += "<p class=\"note\">and " + groupedCount(total - kMaxIndexNames) +
                        (total <= files.size() ? std::string(" more; the JSON summary lists all.</p>")
                                               : " more; the JSON summary lists the first " +
                                                     groupedCount(files.size()) + ".</p>");
            }
        }
        html += "</div>";
    }
    html += "</div>";

    html += "</section>";
}

// ---------------------------------------------------------------------------
// Dives

// A setting as people read it: to two decimals at most, without trailing
// zeros ("1,025", "0.5", "1.25").
std::string settingText(double v) {
    std::string t = groupedFixed(v, 2);
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t;
}

// Where the depth is measured from: "1.013 bar at the surface (estimated
// from the recording), water of 1,025 kg/m³".
std::string depthBasisText(const RecordingSummary::Dives& dv) {
    return groupedFixed(*dv.results.surfaceBar, kRangeFields[0].decimals) + " bar at the surface (" +
           (dv.results.surfaceEstimated ? "estimated from the recording" : "given") + "), water of " +
           settingText(dv.options.density) + " kg/m³";
}

// What counts as a dive: "deeper than 1 m for 10 s or more".
std::string diveRuleText(const DiveOptions& o) {
    return "deeper than " + settingText(o.threshold) + " m for " + settingText(o.minSeconds) + " s or more";
}

// Dives listed in the table, the first ones; the summary keeps more.
constexpr size_t kDivesListed = 50;

// A cell of a figure rounded for people, with the exact value shown when
// the pointer rests on it.
void roundedCell(std::string& html, double v, const std::string& shown) {
    char buf[kMaxShortest];
    const std::string exact(buf, putShortest(buf, std::isfinite(v) ? v : 0.0));
    html += "<td class=\"v\"";
    if (exact != shown) {
        html += " title=\"";
        appendEscaped(html, exact);
        html += '"';
    }
    html += '>';
    appendEscaped(html, shown);
    html += "</td>";
}

void textCell(std::string& html, const std::string& text) {
    html += "<td class=\"v\">";
    appendEscaped(html, text);
    html += "</td>";
}

void noteLine(std::string& html, const char* cls, const std::string& text) {
    html += "<p class=\"";
    html += cls;
    html += "\">";
    appendEscaped(html, text);
    html += "</p>";
}

// The dives the summary found: a line with their count, the deepest and
// the time spent in them, then a table of the first kDivesListed; or a
// sentence saying why there are none.
void divesSection(std::string& html, const RecordingSummary& s) {
    if (!s.dives) return;
    const RecordingSummary::Dives& dv = *s.dives;
    const DiveResults& r = dv.results;
    html += "<section id=\"dives\"><h2>Dives</h2>";
    if (!r.surfaceBar) {
        noteLine(html, "none", "No pressure records in this file: no depth, and no dives.");
        html += "</section>";
        return;
    }
    if (r.count == 0) {
        noteLine(html, "none", "No dives: the depth was never " + diveRuleText(dv.options) + ".");
        noteLine(html, "note", "Depth below " + depthBasisText(dv) + ".");
        html += "</section>";
        return;
    }
    std::string deepest = groupedFixed(r.maxDepth, 2) + " m";
    for (const Dive& x : r.dives) {
        if (x.maxDepth == r.maxDepth) {
            deepest += " (dive " + groupedCount(x.number) + ")";
            break;
        }
    }
    noteLine(html, "cap dives-total",
             countedText(r.count, "dive", "dives") + " · deepest " + deepest + " · total dive time " +
                 durationText(r.totalDiveTime) + " (h:mm:ss)");
    html += "<table class=\"list dives\"><thead><tr>";
    for (const char* heading : {"dive", "start (UTC)", "duration (h:mm:ss)", "max depth (m)", "at (UTC)",
                                "bottom time (h:mm:ss)", "descent (m/s)", "ascent (m/s)"}) {
        html += "<th class=\"v\">";
        appendEscaped(html, heading);
        html += "</th>";
    }
    html += "</tr></thead><tbody>";
    for (size_t i = 0; i < r.dives.size() && i < kDivesListed; ++i) {
        const Dive& x = r.dives[i];
        html += "<tr>";
        textCell(html, groupedCount(x.number));
        textCell(html, utcText(x.start));
        roundedCell(html, x.duration, durationText(x.duration));
        roundedCell(html, x.maxDepth, groupedFixed(x.maxDepth, 2));
        textCell(html, utcText(x.maxDepthTime));
        roundedCell(html, x.bottomTime, durationText(x.bottomTime));
        roundedCell(html, x.descentRate, groupedFixed(x.descentRate, 2));
        roundedCell(html, x.ascentRate, groupedFixed(x.ascentRate, 2));
        html += "</tr>";
    }
    html += "</tbody></table>";
    const uint64_t listed = std::min<uint64_t>(r.dives.size(), kDivesListed);
    if (r.count > listed)
        noteLine(html, "note dives-more",
                 "and " + groupedCount(r.count - listed) +
                     " more (the CSV export's dives file and the NetCDF export's dives group list every one).");
    noteLine(html, "note", "Depth below " + depthBasisText(dv) + "; a dive: " + diveRuleText(dv.options) + ".");
    html += "</section>";
}

// ---------------------------------------------------------------------------
// Charts

struct Span {
    double t0, t1;
};

// The groups of series, in the order the page carries them for its script.
enum Group { accGroup = 0, pressureGroup = 1, systemGroup = 2, invalidGroup = 3, normGroup = 4 };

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

// The quaternion norm's extras.
struct NormLook {
    bool band;
    double lo, hi;  // the valid band
    bool share;     // invalid records as a share per column, not one by one
    const TimeBuckets* invalid;
};

constexpr double kPlotTop = 24;      // room for the legend, the unit and the range
constexpr double kShareGap = 6;      // between the norm's plot and its share strip
constexpr double kShareHeight = 34;  // the strip of the share of invalid records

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

void untimedNote(std::string& html, uint64_t n, const char* kind) {
    if (n == 0) return;
    html += "<p class=\"note\">" + countedText(n, std::string(kind).append(" record").c_str(),
                                               std::string(kind).append(" records").c_str()) +
            " came before any file header or second marker: without a time, " + (n == 1 ? "it is" : "they are") +
            " not drawn.</p>";
}

// A value in the shortest form that reads back to it exactly.
void appendShortest(std::string& out, double v) {
    char buf[kMaxShortest];
    out.append(buf, putShortest(buf, std::isfinite(v) ? v : 0.0));
}

void svgChartOpen(std::string& html, const std::string& id, int height, const std::string& label, const Span& span) {
    html += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
            std::to_string(height) + "\" width=\"" + std::to_string(kWidth) + "\" height=\"" + std::to_string(height) +
            "\" role=\"img\" data-chart=\"" + id + "\" data-t0=\"";
    appendShortest(html, span.t0);
    html += "\" data-t1=\"";
    appendShortest(html, span.t1);
    html += "\" aria-label=\"";
    appendEscaped(html, label);
    html += "\">";
}

// The range of the values in view, right-aligned above the plot: per
// series "lo to hi" rounded as people read them, the exact ends in its
// data-min and data-max.
void rangeText(std::string& html, const Plot& p, const ChartLayout& c, const std::vector<std::vector<Column>>& cols) {
    html += "<text class=\"range\" x=\"";
    appendCoord(html, p.x + p.w);
    html += "\" y=\"14\" text-anchor=\"end\" font-size=\"11\" fill=\"#333\" data-v0=\"";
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
    html += "<g font-size=\"11\" fill=\"#333\"><text x=\"";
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
    svgChartOpen(html, c.id, static_cast<int>(bottom + (c.timeLabels ? 36 : 8)), c.label, span);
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
    if (s.records[pressureRcd] == 0) return noChart(html, "External pressure", "No pressure records in this file.");
    if (d.pressure.points == 0)
        return noChart(html, "External pressure", "No pressure record has a time: none can be drawn.");
    figureOpen(html, caption);
    const RangeField& f = kRangeFields[0];
    ChartLayout c{"pressure", caption, pressureGroup, {{0, "pressure", kLineColour}}, "bar", f.decimals, minSpanOf(f), 190};
    c.downward = true;
    drawChart(html, c, d.pressure, span, legendOf(c), nullptr, nullptr);
    layouts.push_back(layoutJson(c));
    untimedNote(html, d.untimed[pressureRcd], "pressure");
    html += "</figure>";
}

// Depth in metres, drawn downward from the surface, from the pressure
// buckets already gathered for the pressure chart (no work per record),
// with each dive the summary keeps shaded over its time.
void depthChart(std::string& html, const RecordingSummary& s, const PageSeries& d, const Span& span, Json& layouts,
                DepthLook& look) {
    const char* caption = "Depth (dives shaded)";
    if (s.records[pressureRcd] == 0) return noChart(html, "Depth", "No pressure records in this file: no depth.");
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
    if (s.records[dataRcd] == 0) {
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
    untimedNote(html, d.untimed[dataRcd], "inertial");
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
    if (s.records[dataRcd] != 0 && s.invalidQuaternions != 0)
        invalid += " (" +
                   groupedFixed(100.0 * static_cast<double>(s.invalidQuaternions) / static_cast<double>(s.records[dataRcd]), 2) +
                   " %)";
    if (normLook.share) invalid += ": their share below";
    legend.push_back({kInvalidColour, invalid});
    drawChart(html, norm, d.norm, span, legend, &normLook, normLook.share ? nullptr : &d.invalidPoints);
    layouts.push_back(layoutJson(norm));
    html += "</figure>";
}

void systemCharts(std::string& html, const RecordingSummary& s, const PageSeries& d, const Span& span, Json& layouts) {
    const char* caption = "System records";
    if (s.records[sysRcd] == 0) return noChart(html, caption, "No system records in this file.");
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
    untimedNote(html, d.untimed[sysRcd], "system");
    html += "</figure>";
}

// The damage strip: one row per kind of damage, marked where it happened.
struct DamageRow {
    const char* colour;
    const char* label;  // beside the row
    std::string legend;
    std::vector<std::pair<double, double>> spans;  // times marked
};

std::string firstDrawn(size_t kept, uint64_t all) {
    return kept < all ? " (first " + groupedCount(kept) + " drawn)" : "";
}

constexpr double kDamageRow = 16;

void damageStrip(std::string& html, const RecordingSummary& s, const Span& span, Json& rowsJson) {
    const SummaryEvents& e = s.events;
    std::vector<DamageRow> rows(5);
    uint64_t untimed = 0;

    DamageRow& gaps = rows[0];
    gaps.colour = "#e377c2";
    gaps.label = "gaps";
    gaps.legend = "missing seconds: " + groupedCount(s.missingSeconds) + " in " +
                  countedText(s.markerGaps, "gap", "gaps") + firstDrawn(e.gaps.size(), s.markerGaps);
    for (const MarkerStep& m : e.gaps)
        gaps.spans.emplace_back(m.earlier, static_cast<double>(m.earlier) + static_cast<double>(m.step));

    DamageRow& steps = rows[1];
    steps.colour = "#8e44ad";
    steps.label = "markers";
    const uint64_t badSteps = s.duplicateMarkers + s.backwardSteps;
    steps.legend = "duplicate or backward markers: " + groupedCount(s.duplicateMarkers) + " + " +
                   groupedCount(s.backwardSteps) + firstDrawn(e.duplicates.size() + e.backward.size(), badSteps);
    for (const auto* list : {&e.duplicates, &e.backward})
        for (const MarkerStep& m : *list) steps.spans.emplace_back(m.earlier, m.earlier);

    DamageRow& rate = rows[2];
    rate.colour = "#f0a000";
    rate.label = "off-rate";
    rate.legend = s.perSecond.offRate ? "off-rate seconds: " + groupedCount(*s.perSecond.offRate) +
                                            firstDrawn(e.offRate.size(), *s.perSecond.offRate)
                                      : std::string("off-rate seconds: no rate to check against");
    for (const OffRateSecond& o : e.offRate) rate.spans.emplace_back(o.start, static_cast<double>(o.start) + 1);

    DamageRow& unknown = rows[3];
    unknown.colour = "#7a4b2a";
    unknown.label = "unknown";
    unknown.legend = "unknown bytes: " + groupedCount(s.unknownBytes) + " in " +
                     countedText(e.unknownRuns, "run", "runs") + firstDrawn(e.unknown.size(), e.unknownRuns);
    for (const UnknownRun& u : e.unknown) {
        if (u.hasTime) unknown.spans.emplace_back(u.time, u.time);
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
        if (s.incomplete->hasTime) cut.spans.emplace_back(s.incomplete->time, s.incomplete->time);
        else ++untimed;
    }

    const char* caption = "Damage";
    figureOpen(html, caption);
    Plot p;
    p.x = kPlotX;
    p.y = kPlotTop;
    p.w = static_cast<double>(kColumns);
    p.h = kDamageRow * static_cast<double>(rows.size());
    p.t0 = span.t0;
    p.t1 = span.t1;
    std::vector<LegendEntry> legend;
    for (const DamageRow& r : rows) legend.push_back({r.colour, r.legend});
    p.y += kLegendRow * (legendRows(legend, p.x, p.x + p.w) - 1);
    svgChartOpen(html, "damage", static_cast<int>(p.y + p.h + 36), caption, span);
    html += "<g class=\"legend\">";
    drawLegend(html, p.x, 14, legend, p.x + p.w);
    html += "<g font-size=\"11\" fill=\"#333\">";
    for (size_t i = 0; i < rows.size(); ++i) {
        const double y = p.y + kDamageRow * static_cast<double>(i);
        html += "<text x=\"";
        appendCoord(html, p.x - 6);
        html += "\" y=\"";
        appendCoord(html, y + 12);
        html += "\" text-anchor=\"end\">";
        html += rows[i].label;
        html += "</text>";
    }
    html += "</g></g><g class=\"view\">";
    drawTimeAxis(html, p, true);
    for (size_t i = 1; i < rows.size(); ++i) {
        const double y = p.y + kDamageRow * static_cast<double>(i);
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
    // Runs of marked columns as bars, at least two pixels wide.
    const double scale = static_cast<double>(kColumns) / (span.t1 - span.t0);
    const double last = static_cast<double>(kColumns - 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        const DamageRow& r = rows[i];
        std::vector<bool> marked(kColumns, false);
        Json spans = Json::array();
        for (const auto& [a, b] : r.spans) {
            spans.push_back({a, b});
            const auto c0 = static_cast<size_t>(std::clamp(std::floor((std::min(a, b) - span.t0) * scale), 0.0, last));
            const auto c1 = static_cast<size_t>(std::clamp(std::floor((std::max(a, b) - span.t0) * scale), 0.0, last));
            for (size_t c = c0; c <= c1; ++c) marked[c] = true;
        }
        rowsJson.push_back({{"c", r.colour}, {"s", spans}});
        html += "<g fill=\"";
        html += r.colour;
        html += "\">";
        for (size_t c = 0; c < kColumns;) {
            if (!marked[c]) {
                ++c;
                continue;
            }
            size_t end = c;
            while (end < kColumns && marked[end]) ++end;
            const double w = std::max(2.0, static_cast<double>(end - c));
            html += "<rect x=\"";
            appendCoord(html, std::min(p.x + static_cast<double>(c), p.x + p.w - w));
            html += "\" y=\"";
            appendCoord(html, p.y + kDamageRow * static_cast<double>(i) + 2);
            html += "\" width=\"";
            appendCoord(html, w);
            html += "\" height=\"";
            appendCoord(html, kDamageRow - 4);
            html += "\"/>";
            c = end;
        }
        html += "</g>";
    }
    drawFrame(html, p);
    html += "</g>";
    svgClose(html);
    if (untimed != 0) {
        html += "<p class=\"note\">" + countedText(untimed, "damage event", "damage events") +
                " came before any time was known and " + (untimed == 1 ? "is" : "are") + " not drawn.</p>";
    }
    html += "</figure>";
}

// The time the recording covers: from the first second marker to the end
// of the last one's second, as the readable summary's marker span counts
// it; without markers, from the first to the last record with a time.
std::string spanText(const RecordingSummary& s, const PageSeries& d) {
    if (const auto seconds = markerSpanSeconds(s)) {
        const double start = *s.firstMarker, end = static_cast<double>(*s.lastMarker) + 1;
        return formatUtcPlain(start) + " to " + formatUtcPlain(end) + " · " +
               durationText(static_cast<double>(*seconds));
    }
    if (!d.anyTime) return "no record has a time";
    return formatUtcPlain(d.firstTime) + " to " + formatUtcPlain(d.lastTime) + " · " +
           durationText(d.lastTime - d.firstTime);
}

void title(std::string& html, const RecordingSummary& s, const PageSeries& d) {
    html += "<header><h1>";
    appendEscaped(html, s.file);
    html += "</h1><p class=\"meta\">";
    const std::string meta =
        (s.header ? "Unit ID " + std::to_string(s.header->id) : std::string("No file header")) + " · " + spanText(s, d);
    appendEscaped(html, meta);
    html += "</p><p class=\"verdict ";
    html += summaryClean(s) ? "clean" : "damaged";
    html += "\">Verdict: ";
    appendEscaped(html, summaryVerdict(s));
    html += "</p></header>\n";
}

// The series for the script, the chart descriptions and the damage, as
// one JSON object appended to html; the series packed and compressed
// inside it, as base64. It is inert data as far as the page goes: "<"
// never appears in it, so it cannot end its element.
// The series packed for the script: their description, and their data
// compressed.
struct Packed {
    Json groups;
    std::string base64;  // the data, compressed, as base64
};

Packed packSeries(const PageSeries& d, const Span& span) {
    // The acceleration's group, about half of the data, is packed here, the
    // other groups on a thread of their own; each half's parts are
    // compressed on a thread of their own as soon as they are complete, and
    // the second half's stream joined to the first's.
    ZoomParts halves[2];
    const auto compress = [](ZoomParts& parts, ZlibWriter& z) {
        size_t kept = 0;  // the first part not yet released
        for (size_t i = 0; const std::string* part = parts.wait(i); ++i) {
            z.add(*part);
            if (part->empty()) continue;
            // Every part before this one is written now: their memory can
            // serve the parts still to be made.
            for (; kept < i; ++kept) parts.release(kept);
        }
    };
    std::future<ZlibWriter> second = std::async(std::launch::async, [&halves, &compress] {
        ZlibWriter z(false);
        compress(halves[1], z);
        return z;
    });
    std::future<std::string> data = std::async(std::launch::async, [&halves, &compress, &second] {
        ZlibWriter z;
        compress(halves[0], z);
        z.join(second.get());
        // As base64 here too, while the page's other data is made.
        return z.finishBase64();
    });
    struct Closer {
        ZoomParts& parts;
        ~Closer() { parts.close(); }  // also when packing fails, so that the compressing thread ends
    };
    Closer closeFirst{halves[0]};
    const double columnSeconds = (span.t1 - span.t0) / static_cast<double>(kColumns);
    // Invalid records count for their share; their norms, where drawn,
    // are in the list. The norm's values need no finer steps than a
    // quarter of what one step of the quaternion's components changes it.
    std::future<nlohmann::ordered_json> others = std::async(std::launch::async, [&d, &halves, columnSeconds] {
        Closer closeSecond{halves[1]};
        return packZoomGroups({{&d.pressure}, {&d.system}, {&d.invalid, false}, {&d.norm, true, {1.0 / 65536}}},
                              columnSeconds, halves[1]);
    });
    Packed p;
    p.groups = packZoomGroups({{&d.acc}}, columnSeconds, halves[0]);
    halves[0].close();
    for (auto& group : others.get()) p.groups.push_back(std::move(group));
    p.base64 = data.get();
    return p;
}

// The JSON object is appended to html up to the series' data, which goes
// in a piece of its own (it is most of the page), and its end starts the
// piece after.
void appendZoomJson(std::vector<std::string>& page, const RecordingSummary& s, const PageSeries& d, const Span& span,
                    const Json& charts, const Json& damage, const NormLook& norm, Packed& packed) {
    std::string& html = page.back();
    const Json& groups = packed.groups;
    Json invalid = nullptr;
    if (!norm.share) {
        invalid = Json::array();
        for (const InvalidPoint& x : d.invalidPoints) invalid.push_back({x.time, x.norm});
    }
    Json j = {{"t0", span.t0},
              {"t1", span.t1},
              {"x", kPlotX},
              {"w", kColumns},
              {"top", kPlotTop},
              {"band", norm.band ? Json::array({norm.lo, norm.hi}) : Json(nullptr)},
              {"share", norm.share},
              {"shareGap", kShareGap},
              {"shareH", kShareHeight},
              {"envOpacity", kEnvelopeOpacity},
              {"bandC", kBandColour},
              {"invalidC", kInvalidColour},
              {"invalid", invalid},
              {"groups", groups},
              {"charts", charts},
              {"damage", damage},
              {"damageRow", kDamageRow},
              {"epsilon", s.epsilon},
              {"data", ""}};
    std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    size_t at = 0;
    while ((at = text.find('<', at)) != std::string::npos) text.replace(at, 1, "\\u003c");
    // The data is base64, which needs no escaping: it goes between the
    // quotes that end the text.
    html.append(text, 0, text.size() - 2);
    page.push_back(std::move(packed.base64));
    page.emplace_back(text, text.size() - 2, 2);
}

}  // namespace

// Buckets start at a quarter of a second: finer would cost merges for the
// many inertial records a second, and a quarter of a second is as close as
// the page's script zooms into them. Pressure records come once a second,
// at whole seconds, and keep their times.
constexpr double kInertialFirstWidth = 1.0 / 4;

SeriesAdder::~SeriesAdder() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        wake_.notify_one();
    }
    thread_.join();
}

void SeriesAdder::submit(PageSeries* d) {
    if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
    std::unique_lock<std::mutex> lock(mutex_);
    series_ = d;
    ++queued_;
    if (sleeping_ && queued_ - added_ >= kWakeAfter) wake_.notify_one();
    if (queued_ - added_ < kBatches) return;
    // The ring is full: the next batch to fill is the one being added.
    if (sleeping_) wake_.notify_one();
    waiting_ = true;
    finished_.wait(lock, [this] { return queued_ - added_ < kBatches; });
    waiting_ = false;
}

void SeriesAdder::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (added_ != queued_) {
        if (sleeping_) wake_.notify_one();
        waiting_ = true;
        finished_.wait(lock, [this] { return added_ == queued_; });
        waiting_ = false;
    }
    queued_ = added_ = 0;
}

namespace {

// Adds a batch to d's buckets, and empties it.
void addBatch(SeriesBatch& b, PageSeries& d) {
    for (const InertialRun& u : b.runs) {
        const double first = std::min(u.validFirst, u.invalidFirst), last = std::max(u.validLast, u.invalidLast);
        bucketsAddRun(d.acc, u.valid + u.invalid, first, last, u.lo, u.hi, u.sum);
        if (u.valid != 0) bucketsAddRun(d.norm, u.valid, u.validFirst, u.validLast, &u.lo[3], &u.hi[3], &u.sum[3]);
    }
    for (const InvalidPoint& p : b.invalid) {
        bucketsAdd(d.invalid, p.time, p.norm);
        if (d.invalidPoints.size() <= kMaxInvalidDots) d.invalidPoints.push_back(p);
    }
    for (const PressurePoint& p : b.pressure) bucketsAdd(d.pressure, p.time, p.bar);
    for (const SystemPoint& p : b.system) bucketsAdd(d.system, p.time, p.v);
    b.runs.clear();
    b.invalid.clear();
    b.pressure.clear();
    b.system.clear();
}

}  // namespace

void SeriesAdder::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (added_ == queued_) {
            if (quit_) return;
            sleeping_ = true;
            wake_.wait(lock);
            sleeping_ = false;
            continue;
        }
        SeriesBatch& b = series_->batches[added_ % kBatches];
        lock.unlock();
        addBatch(b, *series_);
        lock.lock();
        ++added_;
        if (waiting_) finished_.notify_one();
    }
}

namespace {

// Hands the batch being filled to the helper once one of its kinds is full
// (or, with `now`, whatever it holds).
void handOver(PageSeries& d, bool now = false) {
    SeriesBatch& b = *d.filling;
    const size_t most = std::max({b.runs.size(), b.invalid.size(), b.pressure.size(), b.system.size()});
    if (most < kBatchEntries && !(now && most != 0)) return;
    d.adder.submit(&d);
    const auto next = static_cast<size_t>(d.filling - d.batches) + 1;
    d.filling = &d.batches[next == kBatches ? 0 : next];
}

// Ends the present stretch: hands it on, and notes its valid records'
// times.
void closeRun(PageSeries& d) {
    InertialRun& u = d.run;
    if (u.valid + u.invalid != 0) {
        d.filling->runs.push_back(u);
        handOver(d);
    }
    if (u.valid != 0) {
        d.validFirst = d.anyValid ? std::min(d.validFirst, u.validFirst) : u.validFirst;
        d.validLast = d.anyValid ? std::max(d.validLast, u.validLast) : u.validLast;
        d.anyValid = true;
    }
    u = InertialRun{};
}

// Starts a stretch at time t: the bucket of t at the width the norm's
// buckets have come to for the valid records so far (the acceleration's,
// which hold more, are as wide or wider; both only widen, and their
// widths are powers of two, so the stretch lies within one bucket of
// each). False when t is beyond what buckets hold.
bool openRun(PageSeries& d, double t) {
    InertialRun& u = d.run;
    const double width = d.anyValid ? bucketsWidthFor(d.norm, d.validFirst, d.validLast) : d.norm.firstWidth;
    if (!bucketsBounds(width, t, u.start, u.end)) return false;
    for (size_t j = 0; j < 4; ++j) {
        u.lo[j] = HUGE_VAL;
        u.hi[j] = -HUGE_VAL;
    }
    u.validFirst = u.invalidFirst = HUGE_VAL;
    u.validLast = u.invalidLast = -HUGE_VAL;
    return true;
}

// An inertial record that is invalid or outside the present stretch.
void addInertial(PageSeries& d, const Inertial& x, double t) {
    InertialRun& u = d.run;
    if (!(t >= u.start && t < u.end)) {
        closeRun(d);
        // One whose time no bucket holds (far beyond any recording's) is
        // left out.
        if (!openRun(d, t)) return;
    }
    if (x.valid) return inertialRunAdd(u, x, t);
    for (size_t j = 0; j < 3; ++j) {
        u.lo[j] = std::min(x.acc[j], u.lo[j]);
        u.hi[j] = std::max(x.acc[j], u.hi[j]);
        u.sum[j] += x.acc[j];
    }
    u.invalidFirst = std::min(t, u.invalidFirst);
    u.invalidLast = std::max(t, u.invalidLast);
    ++u.invalid;
    d.filling->invalid.push_back({t, x.norm});
    handOver(d);
}

}  // namespace

void pageSeriesReset(PageSeries& d) {
    d.adder.wait();
    bucketsReset(d.acc, 3, kSeriesBuckets, false, kInertialFirstWidth, kZoomFineBuckets);
    bucketsReset(d.norm, 1, kSeriesBuckets, false, kInertialFirstWidth, kZoomFineBuckets);
    bucketsReset(d.invalid, 1, kSeriesBuckets, true, kInertialFirstWidth, kZoomFineBuckets);
    bucketsReset(d.pressure, 1, kSeriesBuckets, true, kInertialFirstWidth, kZoomFineBuckets);
    bucketsReset(d.system, 5, kBucketCount, true);
    d.invalidPoints.clear();
    for (uint64_t& n : d.untimed) n = 0;
    d.anyTime = false;
    d.firstTime = d.lastTime = 0;
    d.run = InertialRun{};
    d.anyValid = false;
    d.validFirst = d.validLast = 0;
    for (SeriesBatch& b : d.batches) {
        b.runs.clear();
        b.invalid.clear();
        b.pressure.clear();
        b.system.clear();
        b.runs.reserve(kBatchEntries);
    }
    d.filling = &d.batches[0];
}

// Out of line, so that the inline path of inertial records needs no more
// than it uses.
[[gnu::noinline]] void pageSeriesAddOther(PageSeries& d, const Record& r) {
    if (!r.hasTime) {
        ++d.untimed[r.type];
        return;
    }
    if (r.type == dataRcd) return addInertial(d, r.data, r.time);
    // The times of inertial records are those of the acceleration's
    // buckets, taken at the end (pageSeriesFinish).
    if (!d.anyTime) {
        d.anyTime = true;
        d.firstTime = d.lastTime = r.time;
    } else if (r.time < d.firstTime) {
        d.firstTime = r.time;
    } else if (r.time > d.lastTime) {
        d.lastTime = r.time;
    }
    switch (r.type) {
        case pressureRcd:
            d.filling->pressure.push_back({r.time, static_cast<double>(r.press.bar)});
            handOver(d);
            break;
        case sysRcd: {
            const SysRcd& y = r.sys;
            d.filling->system.push_back({r.time,
                                         {y.batt, y.vmodem, static_cast<double>(y.tempC),
                                          static_cast<double>(y.humPct), static_cast<double>(y.intPsia)}});
            handOver(d);
            break;
        }
        default: break;
    }
}

void pageSeriesFinish(PageSeries& d) {
    closeRun(d);
    handOver(d, true);
    d.adder.wait();
    d.filling = &d.batches[0];
    const TimeBuckets& a = d.acc;
    if (a.points == 0) return;
    d.firstTime = d.anyTime ? std::min(d.firstTime, a.firstTime) : a.firstTime;
    d.lastTime = d.anyTime ? std::max(d.lastTime, a.lastTime) : a.lastTime;
    d.anyTime = true;
}

std::vector<std::string> renderPage(const RecordingSummary& s, const PageSeries& d) {
    // At most three pieces, made in place: a reference to one stays good.
    std::vector<std::string> page;
    page.reserve(3);
    page.emplace_back().reserve(size_t{1} << 19);
    std::string* text = &page.back();  // the piece being written
    std::string& html = *text;
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    appendEscaped(html, s.file);
    html += " · davore review</title>\n<style>";
    html += kStyle;
    html += "</style>\n</head>\n<body>\n";
    title(html, s, d);
    summaryTables(html, summaryJson(s), s);
    divesSection(html, s);
    html += "\n<section id=\"charts\"><h2>Charts</h2>\n";
    if (!d.anyTime) {
        html += "<p class=\"none\">No record in this file has a time (none came after a file header or a second "
                "marker): nothing can be drawn on a time axis.</p>\n</section>\n";
    } else {
        Span span{d.firstTime, d.lastTime};
        if (span.t1 - span.t0 < 1) {
            const double mid = (span.t0 + span.t1) / 2;
            span = {mid - 0.5, mid + 0.5};
            // No time before 1970 has a UTC text: a second around a time
            // within half a second of it starts there.
            if (span.t0 < 0) span = {0, 1};
        }
        // The series are packed on a thread of their own while the charts
        // are drawn here; both only read the series.
        std::future<Packed> packed = std::async(std::launch::async, [&d, span] { return packSeries(d, span); });
        Json layouts = Json::array(), damage = Json::array();
        NormLook norm{};
        pressureChart(html, s, d, span, layouts);
        html += '\n';
        DepthLook depth;
        depthChart(html, s, d, span, layouts, depth);
        html += '\n';
        inertialCharts(html, s, d, span, layouts, norm);
        html += '\n';
        systemCharts(html, s, d, span, layouts);
        html += '\n';
        damageStrip(html, s, span, damage);
        html += "\n</section>\n";
        html += "<script type=\"application/json\" id=\"series\">";
        Packed p = packed.get();
        appendZoomJson(page, s, d, span, layouts, damage, norm, p);
        text = &page.back();
        *text += "</script>\n<script>";
        *text += kZoomScript;
        *text += "</script>\n";
    }
    *text += "<footer>Made by davore " DAVORE_VERSION
             ". Each chart shows, in every pixel column, the smallest and the largest value of that stretch of time, "
             "so that no extreme is lost however long the recording.</footer>\n</body>\n</html>\n";
    return page;
}

}  // namespace zarn
