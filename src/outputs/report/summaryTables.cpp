#include "outputs/report/summaryTables.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "format/wireFormat.h"
#include "outputs/report/chart.h"
#include "outputs/report/html.h"
#include "util/numberFormat.h"
#include "util/readable.h"

namespace zarn {

namespace {

using Json = nlohmann::ordered_json;

// Index file names listed on the page; the JSON summary has them all, or
// the first kMaxIndexFiles.
constexpr size_t kMaxIndexNames = 30;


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
        if (key == "invalid_quaternions" && s.records[inertialRecord] != 0)
            text += " (" + groupedFixed(100.0 * static_cast<double>(n) / static_cast<double>(s.records[inertialRecord]), 2) + " %)";
        return text;
    }
    return exactText(v);
}

// A value's cell: the exact value in data-value, and where the value shown
// is rounded, in the title too (it shows when the pointer rests on it).
void cell(Html& h, const std::string& key, const std::string& exact, const std::string& shown) {
    h.element("td", {{"class", "v"}, {"data-key", key}, {"data-value", exact}, {"title", exact, shown != exact}}, shown);
}

void row(Html& h, const std::string& key, const Json& v, const RecordingSummary& s) {
    h.raw("<tr>").element("th", {{"scope", "row"}}, labelOf(key));
    cell(h, key, exactText(v), shownText(key, v, s));
    const char* unit = find(kUnits, std::size(kUnits), key);
    h.element("td", {{"class", "u"}}, unit != nullptr && !v.is_null() ? unit : "").raw("</tr>");
}

// A row of something the page works out, beside the summary's keys.
void plainRow(Html& h, const std::string& label, const std::string& value, const std::string& unit) {
    h.raw("<tr>").element("th", {{"scope", "row"}}, label);
    h.element("td", {{"class", "v"}}, value).element("td", {{"class", "u"}}, unit).raw("</tr>");
}

// The rows of one top-level key: an object's members one row each, or
// one row for a plain value or a missing object.
void keyRows(Html& h, const std::string& key, const Json& v, const RecordingSummary& s) {
    if (!v.is_object()) {
        row(h, key, v, s);
        return;
    }
    for (const auto& [sub, value] : v.items()) row(h, key + "." + sub, value, s);
}

void cardOpen(Html& h, const char* title) {
    h.raw("<table>").element("caption", title).raw("<tbody>");
}

void note(Html& h, const char* cls, const std::string& text) {
    h.element("p", {{"class", cls}}, text);
}

// A list of the summary's objects as a table, one row each, the columns the
// given members; nothing when the list is missing or empty.
// A time of the JSON summary ("2026-07-08T10:41:57.250000Z") as seconds
// since 1970, or nothing for any other text.
std::optional<double> jsonTime(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    int y = 0, mo = 0, d = 0, hh = 0, mm = 0;
    double ss = 0;
    char z = 0;
    if (std::sscanf(v.get<std::string>().c_str(), "%d-%d-%dT%d:%d:%lf%c", &y, &mo, &d, &hh, &mm, &ss, &z) != 7 || z != 'Z')
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                           std::chrono::day(static_cast<unsigned>(d))};
    if (!date.ok()) return std::nullopt;
    const auto days = std::chrono::sys_days(date).time_since_epoch().count();
    return static_cast<double>(days) * 86400 + hh * 3600 + mm * 60 + ss;
}

// The span of time a row of a list stands for, which the page's script
// zooms to when the row is clicked: a gap from the marker before it to the
// one after, a recording from its first marker (or its header) to the end
// of its last marker's second.
std::optional<std::pair<double, double>> rowSpan(const char* list, const Json& o) {
    if (std::strcmp(list, "gaps") == 0 && o.contains("after_utc") && o.contains("missing_seconds")) {
        const auto t = jsonTime(o["after_utc"]);
        if (t && o["missing_seconds"].is_number()) return std::pair{*t, *t + o["missing_seconds"].get<double>() + 1};
    }
    if (std::strcmp(list, "recordings") == 0) {
        // NaN where a time is missing or unreadable: no span then.
        const double none = std::numeric_limits<double>::quiet_NaN();
        double t0 = o.contains("first_marker_utc") ? jsonTime(o["first_marker_utc"]).value_or(none) : none;
        if (std::isnan(t0) && o.contains("start_utc")) t0 = jsonTime(o["start_utc"]).value_or(none);
        const double t1 = o.contains("last_marker_utc") ? jsonTime(o["last_marker_utc"]).value_or(none) : none;
        if (t1 >= t0) return std::pair{t0, t1 + 1};
    }
    return std::nullopt;
}

void objectTable(Html& h, const Json& j, const char* key, const char* caption,
                 const std::vector<std::pair<const char*, const char*>>& columns, const std::string& text) {
    if (!j.contains(key) || !j[key].is_array() || j[key].empty()) return;
    h.raw("<div class=\"full\">").open("table", {{"class", "list"}, {"data-list", key}}).element("caption", caption);
    h.raw("<thead><tr>");
    for (const auto& [member, title] : columns) h.element("th", title);
    h.raw("</tr></thead><tbody>");
    for (const Json& o : j[key]) {
        if (const auto span = rowSpan(key, o)) {
            std::string t0, t1;
            appendShortest(t0, span->first);
            appendShortest(t1, span->second);
            h.open("tr", {{"data-t0", t0}, {"data-t1", t1}});
        } else {
            h.raw("<tr>");
        }
        for (const auto& [member, title] : columns) {
            h.raw("<td>");
            if (o.contains(member)) {
                const Json& v = o[member];
                const std::string_view name = member;
                // Times as every table of the page prints them: to the second.
                const bool time = name.size() > 4 && name.substr(name.size() - 4) == "_utc";
                if (v.is_number_unsigned()) h.text(groupedCount(v.get<uint64_t>()));
                else if (const auto t = time ? jsonTime(v) : std::nullopt) h.text(utcText(*t));
                else if (v.is_string()) h.text(v.get<std::string>());
                else h.text(exactText(v));
            }
            h.raw("</td>");
        }
        h.raw("</tr>");
    }
    h.raw("</tbody></table>");
    if (!text.empty()) note(h, "note", text);
    h.raw("</div>");
}

// "The first 10 of 25." where a list keeps fewer than there are.
std::string firstOf(uint64_t kept, uint64_t all) {
    return all > kept ? "The first " + groupedCount(kept) + " of " + groupedCount(all) + "." : std::string();
}

// The verdict's reasons, the recordings, the implausible readings and the
// first gaps, each as a list of its own.
void listTables(Html& h, const Json& j) {
    if (j.contains("problems") && j["problems"].is_array() && !j["problems"].empty()) {
        h.raw("<div class=\"full\"><p class=\"cap\">Problems</p><ul class=\"problems\">");
        for (const Json& p : j["problems"]) h.element("li", {{"data-key", "problems"}}, exactText(p));
        h.raw("</ul></div>");
    }
    const uint64_t recordings = j.contains("recordings_total") ? j["recordings_total"].get<uint64_t>() : 0;
    if (recordings > 1) {
        objectTable(h, j, "recordings", "Recordings (each file header starts one)",
                    {{"offset", "header at byte"},
                     {"id", "unit ID"},
                     {"rate", "rate"},
                     {"start_utc", "start (UTC)"},
                     {"first_marker_utc", "first marker (UTC)"},
                     {"last_marker_utc", "last marker (UTC)"},
                     {"markers", "markers"},
                     {"inertial", "inertial"}},
                    j.contains("recordings") ? firstOf(j["recordings"].size(), recordings) : std::string());
    }
    objectTable(h, j, "implausible", "Implausible readings",
                {{"quantity", "quantity"}, {"count", "readings"}, {"min", "lowest"}, {"max", "highest"},
                 {"first_offset", "first at byte"}},
                "");
    objectTable(h, j, "gaps", "Gaps between markers",
                {{"after_utc", "after (UTC)"}, {"missing_seconds", "seconds missing"}, {"offset", "next marker at byte"}},
                j.contains("marker_gaps") && j.contains("gaps")
                    ? firstOf(j["gaps"].size(), j["marker_gaps"].get<uint64_t>())
                    : std::string());
}

// The summary's value ranges: per quantity its smallest and largest value.
void rangeTable(Html& h, const Json& j) {
    h.raw("<table class=\"ranges\"><caption>Value ranges</caption><thead><tr><th></th><th class=\"v\">min</th>"
          "<th class=\"v\">max</th><th>unit</th></tr></thead><tbody>");
    for (const RangeField& r : kRangeFields) {
        if (!j.contains(r.key)) continue;
        const Json& v = j[r.key];
        h.raw("<tr>").element("th", {{"scope", "row"}}, labelOf(r.key));
        if (v.is_object()) {
            for (const char* end : {"min", "max"}) {
                const std::string key = std::string(r.key) + "." + end;
                if (v.contains(end) && v[end].is_number()) cell(h, key, exactText(v[end]), rangeValueText(r, v[end].get<double>()));
                else cell(h, key, v.contains(end) ? exactText(v[end]) : "none", v.contains(end) ? exactText(v[end]) : "none");
            }
        } else {
            h.element("td", {{"class", "v"}, {"colspan", "2"}, {"data-key", r.key}}, exactText(v));
        }
        h.element("td", {{"class", "u"}}, pageUnit(r)).raw("</tr>");
    }
    h.raw("</tbody></table>");
}

// The index files named, the first kMaxIndexNames of them.
void indexFiles(Html& h, const Json& j) {
    if (!j.contains("index_files") || !j["index_files"].is_array()) return;
    const Json& files = j["index_files"];
    // The summary keeps the first names only; it counts them all.
    const uint64_t total = j.contains("index_files_total") ? j["index_files_total"].get<uint64_t>() : files.size();
    h.raw("<div class=\"full\">").element("p", {{"class", "cap"}}, "Index files: " + groupedCount(total));
    if (!files.empty()) {
        h.raw("<ol class=\"files\">");
        size_t n = 0;
        for (const Json& f : files) {
            if (n++ == kMaxIndexNames) break;
            h.element("li", {{"data-key", "index_files"}}, exactText(f));
        }
        h.raw("</ol>");
        if (total > kMaxIndexNames) {
            note(h, "note",
                 "and " + groupedCount(total - kMaxIndexNames) +
                     (total <= files.size() ? std::string(" more; the JSON summary lists all.")
                                            : " more; the JSON summary lists the first " + groupedCount(files.size()) + "."));
        }
    }
    h.raw("</div>");
}

// A setting as people read it: to two decimals at most, without trailing
// zeros ("1,025", "0.5", "1.25").
std::string settingText(double v) {
    std::string t = groupedFixed(v, 2);
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t;
}

// What counts as a dive: "deeper than 1 m for 10 s or more".
std::string diveRuleText(const DiveOptions& o) {
    return "deeper than " + settingText(o.threshold) + " m for " + settingText(o.minSeconds) + " s or more";
}

// Dives listed in the table, the first ones; the summary keeps more.
constexpr size_t kDivesListed = 50;

// A cell of a figure rounded for people, with the exact value shown when
// the pointer rests on it.
void roundedCell(Html& h, double v, const std::string& shown) {
    std::string exact;
    appendShortest(exact, v);
    h.element("td", {{"class", "v"}, {"title", exact, exact != shown}}, shown);
}

void textCell(Html& h, const std::string& text) {
    h.element("td", {{"class", "v"}}, text);
}

}  // namespace

std::string utcText(double t) {
    std::string s = formatUtcPlain(t);
    return s.substr(0, s.size() - 4);
}

std::string depthBasisText(const RecordingSummary::Dives& dv) {
    return groupedFixed(*dv.results.surfaceBar, kRangeFields[0].decimals) + " bar at the surface (" +
           (dv.results.surfaceEstimated ? "estimated from the recording" : "given") + "), water of " +
           settingText(dv.options.density) + " kg/m³";
}

void summarySection(std::string& out, const Json& j, const RecordingSummary& s) {
    Html h(out);
    h.raw("<section><h2>Summary</h2><div class=\"cards\">");
    // The summary's depth and dives are not among these tables (a list of up
    // to 1,000 dives is no card of figures).
    std::vector<std::string> placed = {"index_files", "problems", "recordings", "implausible", "gaps", "dives"};
    for (const RangeField& r : kRangeFields) placed.emplace_back(r.key);
    for (const Card& c : kCards) {
        cardOpen(h, c.title);
        for (const char* key : c.keys) {
            placed.emplace_back(key);
            if (j.contains(key)) keyRows(h, key, j[key], s);
            if (std::strcmp(key, "last_marker_utc") == 0) {
                if (const auto span = markerSpanSeconds(s))
                    plainRow(h, "marker span", durationText(static_cast<double>(*span)), "h:mm:ss, first to last");
            }
        }
        h.raw("</tbody></table>");
    }
    rangeTable(h, j);

    bool others = false;
    for (const auto& [key, value] : j.items()) {
        if (std::find(placed.begin(), placed.end(), key) != placed.end()) continue;
        if (!others) cardOpen(h, "More");
        others = true;
        keyRows(h, key, value, s);
    }
    if (others) h.raw("</tbody></table>");

    listTables(h, j);
    indexFiles(h, j);
    h.raw("</div></section>");
}

void divesSection(std::string& out, const RecordingSummary& s) {
    if (!s.dives) return;
    Html h(out);
    const RecordingSummary::Dives& dv = *s.dives;
    const DiveResults& r = dv.results;
    h.raw("<section id=\"dives\"><h2>Dives</h2>");
    if (!r.surfaceBar) {
        note(h, "none", "No pressure records in this file: no depth, and no dives.");
        h.raw("</section>");
        return;
    }
    if (r.count == 0) {
        note(h, "none", "No dives: the depth was never " + diveRuleText(dv.options) + ".");
        note(h, "note", "Depth below " + depthBasisText(dv) + ".");
        h.raw("</section>");
        return;
    }
    std::string deepest = groupedFixed(r.maxDepth, kDepthDecimals) + " m";
    for (const Dive& x : r.dives) {
        if (x.maxDepth == r.maxDepth) {
            deepest += " (dive " + groupedCount(x.number) + ")";
            break;
        }
    }
    note(h, "cap dives-total",
         countedText(r.count, "dive", "dives") + " · deepest " + deepest + " · total dive time " +
             durationText(r.totalDiveTime) + " (h:mm:ss)");
    h.raw("<table class=\"list dives\"><thead><tr>");
    for (const char* heading : {"dive", "start (UTC)", "duration (h:mm:ss)", "max depth (m)", "at (UTC)",
                                "bottom time (h:mm:ss)", "descent (m/s)", "ascent (m/s)"})
        h.element("th", {{"class", "v"}}, heading);
    h.raw("</tr></thead><tbody>");
    for (size_t i = 0; i < r.dives.size() && i < kDivesListed; ++i) {
        const Dive& x = r.dives[i];
        std::string t0, t1;
        appendShortest(t0, x.start);
        appendShortest(t1, x.end);
        h.open("tr", {{"data-t0", t0}, {"data-t1", t1}});
        textCell(h, groupedCount(x.number));
        textCell(h, utcText(x.start));
        roundedCell(h, x.duration, durationText(x.duration));
        roundedCell(h, x.maxDepth, groupedFixed(x.maxDepth, kDepthDecimals));
        textCell(h, utcText(x.maxDepthTime));
        roundedCell(h, x.bottomTime, durationText(x.bottomTime));
        roundedCell(h, x.descentRate, groupedFixed(x.descentRate, 2));
        roundedCell(h, x.ascentRate, groupedFixed(x.ascentRate, 2));
        h.raw("</tr>");
    }
    h.raw("</tbody></table>");
    const uint64_t listed = std::min<uint64_t>(r.dives.size(), kDivesListed);
    if (r.count > listed)
        note(h, "note dives-more",
             "and " + groupedCount(r.count - listed) +
                 " more (the CSV export's dives file and the NetCDF export's dives group list every one).");
    note(h, "note", "Depth below " + depthBasisText(dv) + "; a dive: " + diveRuleText(dv.options) + ".");
    h.raw("</section>");
}

}  // namespace zarn
