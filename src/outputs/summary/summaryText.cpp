// The renderings of a recording summary: the verdict, the readable block,
// the JSON object.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "format/render.h"
#include "outputs/summary/summary.h"
#include "schema/schema.h"
#include "util/numberFormat.h"
#include "util/readable.h"

namespace zarn {

namespace {

// ---------------------------------------------------------------------------
// Renderings

std::string utcIso(double t) {
    // Returns the text renderUtc writes, sized by the length it returns, so the buffer needs no
    // terminator; every UTC time in the JSON passes through here.
    char buf[kUtcTextSize];
    return std::string(buf, renderUtc(buf, t));
}

// A float held as a double, as the shortest decimal that reads back to the
// float: the JSON then shows 35.14875, not 35.148750305175781.
double asShortFloat(double v) {
    // putShortest returns the end of the digits it wrote, so the terminator goes there and strtod
    // then reads exactly those digits back as a double.
    char buf[kMaxShortest + 1];
    *putShortest(buf, static_cast<float>(v)) = '\0';
    return std::strtod(buf, nullptr);
}

// A range with no readings becomes JSON null rather than an object with meaningless min and max;
// float-sourced ranges are shortened, others go out as stored.
SummaryJson rangeJson(const ValueRange& r) {
    if (r.count == 0) return nullptr;
    SummaryJson j = SummaryJson::object();
    j["min"] = r.isFloat ? asShortFloat(r.min) : r.min;
    j["max"] = r.isFloat ? asShortFloat(r.max) : r.max;
    return j;
}

// Wraps an optional as its value or JSON null, so absent figures show as null keys instead of
// being left out of the object.
template <typename T>
SummaryJson orNull(const std::optional<T>& v) {
    return v ? SummaryJson(*v) : SummaryJson(nullptr);
}

// Gives each status the word used both in the JSON "status" key and at the head of the readable
// status line.
const char* statusText(SummaryStatus s) {
    switch (s) {
        case SummaryStatus::ok: return "ok";
        case SummaryStatus::openError: return "open error";
        case SummaryStatus::readError: return "read error";
    }
    return "ok";
}

// Reads the summary member that the field's member pointer names, so one table drives every range
// line; a range with no readings reads "none" rather than a bogus min and max.
std::string rangeText(const RecordingSummary& summary, const RangeField& f) {
    const ValueRange& r = summary.*f.range;
    if (r.count == 0) return "none";
    return groupedRange(r.min, r.max, f.decimals) + " " + f.unit;
}

// An err of 0 carries no errno, so it reads "unknown reason" rather than the strerror text for
// zero.
std::string reason(int err) {
    return err != 0 ? std::strerror(err) : "unknown reason";
}

}  // namespace

// Builds one object per dive with a key for each entry of diveFields(), in that order, so adding a
// field there adds it here with no change to this function.
SummaryJson diveJson(const Dive& d) {
    SummaryJson row = SummaryJson::object();
    for (const DiveField& f : diveFields()) {
        const FieldValue v = f.read(d);
        // The field type picks which member of the read value is used: instants become ISO UTC
        // text, the integer and flag types take the count, and every other type takes the real
        // value.
        switch (f.type) {
            case FieldType::instant: row[f.name] = utcIso(v.real); break;
            case FieldType::u16:
            case FieldType::u64:
            case FieldType::flag: row[f.name] = v.count; break;
            default: row[f.name] = v.real; break;
        }
    }
    return row;
}

namespace {

// The depth and dives of a summary, with the dives file's names and times;
// null when the run had no dive analysis.
SummaryJson divesJson(const RecordingSummary& s) {
    // The key is null when the run had no dive analysis, so readers can tell "not run" from "run
    // and found none".
    if (!s.dives) return nullptr;
    const DiveOptions& o = s.dives->options;
    const DiveResults& r = s.dives->results;
    SummaryJson j = SummaryJson::object();
    j["surface_bar"] = orNull(r.surfaceBar);
    j["surface_bar_estimated"] = r.surfaceEstimated;
    // The surface minimum and maximum are only meaningful once a surface pressure exists, so both
    // are null without one even if the fields hold numbers.
    j["surface_bar_min"] = r.surfaceBar ? SummaryJson(r.surfaceMin) : SummaryJson(nullptr);
    j["surface_bar_max"] = r.surfaceBar ? SummaryJson(r.surfaceMax) : SummaryJson(nullptr);
    j["surface_uncertain"] = r.surfaceUncertain.empty() ? SummaryJson(nullptr) : SummaryJson(r.surfaceUncertain);
    j["zoc_window_s"] = o.zocWindowS;
    j["density_kg_m3"] = o.density;
    j["threshold_m"] = o.threshold;
    j["min_seconds"] = o.minSeconds;
    // On a dive error the settings above are still written, so a reader sees what was asked for,
    // while count, depth and time are null and the list is an empty array rather than null.
    if (!s.dives->error.empty()) {
        // Not found: no count, no figures, and why.
        j["count"] = nullptr;
        j["max_depth_m"] = nullptr;
        j["total_dive_time_s"] = nullptr;
        j["list"] = SummaryJson::array();
        j["error"] = s.dives->error;
        return j;
    }
    j["count"] = r.count;
    // With no dives the deepest depth is null instead of whatever maxDepth holds, while the total
    // dive time is still written.
    j["max_depth_m"] = r.count != 0 ? SummaryJson(r.maxDepth) : SummaryJson(nullptr);
    j["total_dive_time_s"] = r.totalDiveTime;
    SummaryJson list = SummaryJson::array();
    for (const Dive& d : r.dives) list.push_back(diveJson(d));
    j["list"] = std::move(list);
    return j;
}

// "%g" of a setting given on the command line: 1025, 1.5, 0.25.
std::string settingText(double v) {
    // %g keeps settings short: 1025 prints as 1025, 0.25 as 0.25, and a very small value like
    // 0.00001 as 1e-05.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The readable lines of the depth and dives: the surface pressure, the
// dives found with the deepest and the time in all, then the first few
// dives one line each.
constexpr size_t kDivesShown = 10;

// Only called when s.dives is set. It stops early at the first thing that leaves no depth: not a
// recording, then no surface pressure, then a dive error, then no dives.
void diveLines(std::vector<std::pair<std::string, std::string>>& l, const RecordingSummary& s) {
    const DiveOptions& o = s.dives->options;
    const DiveResults& r = s.dives->results;
    // A file that is not a recording gets a single depth line and no surface or dive lines, since
    // any pressure in it was read by chance.
    if (r.notRecording) {
        l.emplace_back("depth", "none (not a recording)");
        return;
    }
    if (!r.surfaceBar) {
        l.emplace_back("depth", "none (no pressure readings)");
        return;
    }
    // The first matching case picks the basis: a given pressure says "given"; an estimate with an
    // uncertainty note quotes it; an estimate that drifted says, for example, "estimated through
    // the recording, from 1.010 to 1.015 bar"; otherwise a plain "estimated from the recording".
    std::string basis = !r.surfaceEstimated ? "given"
                        : !r.surfaceUncertain.empty()
                            ? "estimated from the recording; depth uncertain: " + r.surfaceUncertain
                        : r.surfaceMin != r.surfaceMax ? "estimated through the recording, from " +
                                                             groupedFixed(r.surfaceMin, 3) + " to " +
                                                             groupedFixed(r.surfaceMax, 3) + " bar"
                                                       : "estimated from the recording";
    l.emplace_back("surface pressure", groupedFixed(*r.surfaceBar, 3) + " bar (" + basis + "), water density " +
                                           settingText(o.density) + " kg/m3");
    const std::string rule = "deeper than " + settingText(o.threshold) + " m for " + settingText(o.minSeconds) +
                             " s or more";
    // The surface and rule lines are already added before this check, so a dive error still shows
    // the settings that were in force.
    if (!s.dives->error.empty()) {
        l.emplace_back("dives", "unknown (" + s.dives->error + ")");
        return;
    }
    if (r.count == 0) {
        l.emplace_back("dives", "none " + rule);
        return;
    }
    l.emplace_back("dives", groupedCount(r.count) + " (" + rule + ")");
    l.emplace_back("deepest dive", groupedFixed(r.maxDepth, kDepthDecimals) + " m");
    l.emplace_back("time in dives", durationText(r.totalDiveTime));
    // Lists at most kDivesShown dives, each with its start, length, depth, bottom time and rates;
    // a dive touching the start or end of the readings is marked as cut.
    for (size_t i = 0; i < r.dives.size() && i < kDivesShown; ++i) {
        const Dive& d = r.dives[i];
        l.emplace_back("dive " + std::to_string(d.number),
                       formatUtcPlain(d.start) + ", " + durationText(d.duration) + " long, max " +
                           groupedFixed(d.maxDepth, kDepthDecimals) + " m, bottom " + durationText(d.bottomTime) +
                           ", descent " + groupedFixed(d.descentRate, 3) + " m/s, ascent " +
                           groupedFixed(d.ascentRate, 3) + " m/s" + (d.cut ? ", cut by the start or end of the readings" : ""));
    }
    // The tail count uses r.count, not the list size: with 13 dives the loop shows 10 and this
    // line reads "the first 10, and 3 more".
    if (r.count > kDivesShown)
        l.emplace_back("dives shown", "the first " + std::to_string(kDivesShown) + ", and " +
                                          groupedCount(r.count - kDivesShown) + " more");
}

// The mean VeDBA of the whole recording, of each hour and of each dive; null
// when the run found no dynamic body acceleration.
SummaryJson dbaJson(const RecordingSummary& s) {
    // Null when the run had no VeDBA, matching the "dba" key only being added when s.dba is set.
    if (!s.dba) return nullptr;
    const DbaResults& r = s.dba->results;
    // A mean over zero records becomes null rather than a number computed from nothing; the hour,
    // dive and overall means all go through this lambda.
    const auto mean = [](const VedbaMean& m) { return m.records != 0 ? SummaryJson(m.mean) : SummaryJson(nullptr); };
    SummaryJson j = SummaryJson::object();
    j["window_s"] = s.dba->windowS;
    j["units"] = s.dba->units;
    j["records"] = r.all.records;
    j["mean_vedba"] = mean(r.all);
    SummaryJson hours = SummaryJson::array();
    // Every hour is written in full, unlike the readable lines, which stop at ten.
    for (const VedbaHour& h : r.hours)
        hours.push_back({{"start_utc", utcIso(h.start)}, {"records", h.vedba.records}, {"mean_vedba", mean(h.vedba)}});
    j["hours"] = std::move(hours);
    j["records_past_hours"] = r.recordsPastHours;
    SummaryJson dives = SummaryJson::array();
    for (const VedbaDive& d : r.dives)
        dives.push_back({{"number", d.number}, {"records", d.vedba.records}, {"mean_vedba", mean(d.vedba)}});
    j["dives"] = std::move(dives);
    j["error"] = r.error.empty() ? SummaryJson(nullptr) : SummaryJson(r.error);
    return j;
}

// The unit the readable lines give VeDBA in.
std::string dbaUnitText(const RecordingSummary& s) {
    // A units string of "1" marks an acceleration with no named unit, so the text names the unit
    // as the accelerometer's own instead of printing "1".
    return s.dba->units == "1" ? "in acc's unit" : s.dba->units;
}

// The readable lines of the mean VeDBA: of the recording, then of the first
// few hours and dives.
void dbaLines(std::vector<std::pair<std::string, std::string>>& l, const RecordingSummary& s) {
    // Only called when s.dba is set. Hours are listed before the dive check, so a dive error still
    // leaves the hourly means in the output.
    const DbaResults& r = s.dba->results;
    const std::string unit = dbaUnitText(s);
    const auto mean = [&](const VedbaMean& m) {
        return m.records == 0 ? std::string("none") : groupedFixed(m.mean, 4) + " " + unit;
    };
    l.emplace_back("mean VeDBA", mean(r.all) + " (window " + settingText(s.dba->windowS) + " s, " +
                                     groupedCount(r.all.records) + " records)");
    // Hours and dives are each capped at ten lines; only the hours get a "shown" line saying how
    // many exist in all.
    constexpr size_t kShown = 10;
    for (size_t i = 0; i < r.hours.size() && i < kShown; ++i)
        l.emplace_back("VeDBA hour " + formatUtcPlain(r.hours[i].start).substr(0, 16), mean(r.hours[i].vedba));
    if (r.hours.size() > kShown)
        l.emplace_back("VeDBA hours shown", "the first " + std::to_string(kShown) + " of " +
                                                groupedCount(r.hours.size()));
    // When dives could not be matched to VeDBA, one "unknown" line replaces the per-dive lines.
    if (!r.error.empty()) {
        l.emplace_back("VeDBA of dives", "unknown (" + r.error + ")");
        return;
    }
    for (size_t i = 0; i < r.dives.size() && i < kShown; ++i)
        l.emplace_back("VeDBA dive " + std::to_string(r.dives[i].number), mean(r.dives[i].vedba));
}

}  // namespace

// ---------------------------------------------------------------------------

const RangeField kRangeFields[7] = {
    {"pressure_bar", &RecordingSummary::pressureBar, "bar", 3, 2},
    {"batt_v", &RecordingSummary::battV, "V", 2, 0},
    {"vmodem_v", &RecordingSummary::vmodemV, "V", 2, 1},
    {"ext_bar", &RecordingSummary::extBar, "bar", 3, 2},
    {"int_psia", &RecordingSummary::intPsia, "psia", 2, 3},
    {"temp_degc", &RecordingSummary::tempDegC, "degC", 1, 4},
    {"hum_pct", &RecordingSummary::humPct, "%", 1, 5},
};

// Formats a single range value with the field's decimal count, the same rounding rangeText gives
// the range ends.
std::string rangeValueText(const RangeField& f, double v) {
    return groupedFixed(v, f.decimals);
}

// Counts both end markers, so a first marker of 100 and a last of 159 give 60 seconds; with either
// marker missing there is no span.
std::optional<int64_t> markerSpanSeconds(const RecordingSummary& s) {
    // No span where the last marker is before the first: never a negative one.
    if (!s.firstMarker || !s.lastMarker || *s.lastMarker < *s.firstMarker) return std::nullopt;
    // Both ends are widened to int64_t before subtracting, and the check above keeps the result at
    // 1 or more.
    return static_cast<int64_t>(*s.lastMarker) - static_cast<int64_t>(*s.firstMarker) + 1;
}

// What each quantity can physically be on this unit; a reading outside is
// damage (a corrupted word, a broken sensor), not a measurement.
//  - Pressure (and the system record's external pressure): from 0.5 bar,
//    below any air pressure at sea level or on a mountain lake, to 1100 bar,
//    the deepest ocean. The converter's lowest count reads -12.5 bar.
//  - Battery: at least 3 V, below which the unit cannot run to record it,
//    and below the divider's full scale (12.11 x 2.5 V = 30.275 V), which a
//    reading only reaches when the input is saturated.
//  - Modem supply: above 0 and below the same full scale.
//  - Internal pressure: the housing is sealed at about 14.7 psia; from 5 to
//    30 psia, outside which it has flooded, leaked or been crushed.
//  - Temperature: -5 to 60 degC, from the coldest sea water (about -2 degC)
//    to a unit left in the sun on deck.
//  - Relative humidity: 0 to 100 %.
//  - Header and marker times: 2000-01-01 to 2100-01-01 UTC.
const PlausibleRange kPlausibleRanges[kNumPlausible] = {
    {"pressure_bar", "pressure", "bar", 0.5, 1100.0, false, false},
    {"batt_v", "battery", "V", 3.0, 12.11 * 2.5, false, true},
    {"vmodem_v", "modem supply", "V", 0.0, 12.11 * 2.5, true, true},
    {"ext_bar", "ext. pressure (sys)", "bar", 0.5, 1100.0, false, false},
    {"int_psia", "int. pressure", "psia", 5.0, 30.0, false, false},
    {"temp_degc", "temperature", "degC", -5.0, 60.0, false, false},
    {"hum_pct", "humidity", "%", 0.0, 100.0, false, false},
    {"header_time", "header time", "", 946684800.0, 4102444800.0, false, true},
    {"marker_time", "marker time", "", 946684800.0, 4102444800.0, false, true},
};

// minOpen and maxOpen make a bound strict. For the battery, 3.0 passes at the closed lower bound,
// while 30.275 fails at the open upper one.
bool plausible(const PlausibleRange& r, double v) {
    return (r.minOpen ? v > r.min : v >= r.min) && (r.maxOpen ? v < r.max : v <= r.max);
}

// Any non-ok status counts as a recording here, so only a file read to its end is judged by its
// bytes; the last argument is true only when a first unknown offset exists and is 0.
bool looksLikeRecording(const RecordingSummary& s) {
    return !(s.status == SummaryStatus::ok &&
             !looksLikeRecordingBytes(s.bytes, s.unknownBytes, s.firstUnknownOffset == uint64_t{0}));
}

namespace {

// The surface level could not be found, or is not plausible.
bool depthUncertain(const RecordingSummary& s) {
    // True only when dives were analysed, a surface pressure exists and an uncertainty note was
    // recorded; without a surface pressure the depth is simply absent, not uncertain.
    return s.dives && s.dives->results.surfaceBar && !s.dives->results.surfaceUncertain.empty();
}

// Scans every plausibility slot, header and marker times included.
bool anyImplausible(const RecordingSummary& s) {
    for (const Implausible& i : s.implausible)
        if (i.count != 0) return true;
    return false;
}

}  // namespace

// Collects the problems in a fixed order, for the verdict and for the JSON "problems" list. An
// open error, an empty file and a non-recording each end the list early, because later checks
// would only report noise.
std::vector<std::string> summaryProblems(const RecordingSummary& s) {
    std::vector<std::string> wrong;
    if (s.status == SummaryStatus::openError) {
        wrong.push_back("the file could not be opened (" + reason(s.err) + ")");
        return wrong;
    }
    // A read error does not return: the bytes read before it are still checked, so the list can
    // hold both the error and what the partial data shows.
    if (s.status == SummaryStatus::readError)
        wrong.push_back("reading stopped after " + countedText(s.bytes, "byte", "bytes") + " (" + reason(s.err) + ")");
    // An empty file adds "empty file" only when the status is ok, since a read error has already
    // explained why nothing came in.
    if (s.bytes == 0) {
        if (s.status == SummaryStatus::ok) wrong.push_back("empty file");
        return wrong;
    }
    // A non-recording gets exactly two entries, the verdict and its share of unknown bytes, for
    // example "1,024 unknown bytes of 1,100".
    const bool recording = looksLikeRecording(s);
    if (!recording) {
        // Its markers and gaps are bytes read as records by chance: they are
        // not findings.
        wrong.push_back("not a ZARN recording");
        wrong.push_back(countedText(s.unknownBytes, "unknown byte", "unknown bytes") + " of " + groupedCount(s.bytes));
        return wrong;
    }
    if (!s.headerAtStart) wrong.push_back("no file header at the start");
    if (s.markerGaps != 0)
        wrong.push_back(countedText(s.markerGaps, "gap", "gaps") + " between markers, " +
                        countedText(s.missingSeconds, "second", "seconds") + " missing");
    if (s.duplicateMarkers != 0) wrong.push_back(countedText(s.duplicateMarkers, "duplicate marker", "duplicate markers"));
    if (s.backwardSteps != 0)
        wrong.push_back(countedText(s.backwardSteps, "backward step", "backward steps") + " between markers");
    // An absent off-rate counts as 0 here, so a recording without a header rate is not flagged for
    // rate.
    if (s.perSecond.offRate.value_or(0) != 0)
        wrong.push_back(countedText(*s.perSecond.offRate, "second", "seconds") + " off the header's rate");
    if (s.unknownBytes != 0) wrong.push_back(countedText(s.unknownBytes, "unknown byte", "unknown bytes"));
    if (s.badHeaderMs != 0)
        wrong.push_back(countedText(s.badHeaderMs, "file header", "file headers") + " with milliseconds above 999");
    // Follows the order of kPlausibleRanges and only lists quantities with at least one reading
    // outside their range.
    for (unsigned q = 0; q < kNumPlausible; ++q) {
        const Implausible& i = s.implausible[q];
        if (i.count != 0)
            wrong.push_back(groupedCount(i.count) + " implausible " + kPlausibleRanges[q].name +
                            (i.count == 1 ? " reading" : " readings"));
    }
    if (depthUncertain(s)) wrong.push_back("no surface reading: depth uncertain");
    // Picks the article from the record kind: "an" for inertial and index records, "a" for the
    // others.
    if (s.incomplete)
        wrong.push_back(std::string(s.incomplete->type == inertialRecord || s.incomplete->type == indexRecord ? "an " : "a ") +
                        kindName(s.incomplete->type) + " record cut off at the end");
    return wrong;
}

// Applies the same tests summaryProblems turns into text; the JSON "clean" key comes from here
// while the verdict comes from the problems list, so any new problem needs adding to both for the
// two to agree.
bool summaryClean(const RecordingSummary& s) {
    return s.status == SummaryStatus::ok && s.bytes != 0 && s.headerAtStart && s.unknownBytes == 0 &&
           !s.incomplete && s.markerGaps == 0 && s.duplicateMarkers == 0 && s.backwardSteps == 0 &&
           s.perSecond.offRate.value_or(0) == 0 && s.badHeaderMs == 0 && !anyImplausible(s) && !depthUncertain(s);
}

// Any problem makes the verdict "NOT CLEAN: " followed by the problems joined with "; "; otherwise
// it reads "clean", possibly with a recording count and notes that do not spoil cleanliness.
std::string summaryVerdict(const RecordingSummary& s) {
    const std::vector<std::string> wrong = summaryProblems(s);
    if (!wrong.empty()) {
        std::string v = "NOT CLEAN: ";
        // The separator goes before every problem but the first, so no trailing "; " is left.
        for (size_t i = 0; i < wrong.size(); ++i) v += (i ? "; " : "") + wrong[i];
        return v;
    }
    std::vector<std::string> notes;
    // A missing marker or differing header rates are remarks, not problems: they show in brackets
    // after "clean", as in "clean (but no second markers)".
    if (s.records[markerRecord] == 0) notes.push_back("no second markers");
    if (s.ratesDiffer) notes.push_back("headers with different rates");
    std::string v = "clean";
    // The recording count is only added when the file holds more than one.
    if (s.recordingsTotal > 1) v += ", " + groupedCount(s.recordingsTotal) + " recordings";
    if (!notes.empty()) {
        v += " (but ";
        for (size_t i = 0; i < notes.size(); ++i) v += (i ? "; " : "") + notes[i];
        v += ")";
    }
    return v;
}

// Builds the full JSON object. Most keys are always present, with null or empty values when their
// data is missing; dba, trimmed, calibration and attributes appear only when the run produced
// them.
SummaryJson summaryJson(const RecordingSummary& s) {
    SummaryJson j = SummaryJson::object();
    j["file"] = renderText(s.file);
    j["bytes"] = s.bytes;
    j["status"] = statusText(s.status);
    // Why the file could not be opened or read to its end; a file read
    // whole has no such key.
    if (s.status != SummaryStatus::ok) j["error"] = reason(s.err);
    SummaryJson recs = SummaryJson::object();
    // One count per record kind, keyed by kKindNames, so the key set follows the kind table.
    for (unsigned t = 0; t < kNumRecordTypes; ++t) recs[kKindNames[t]] = s.records[t];
    j["records"] = recs;
    j["unknown_bytes"] = s.unknownBytes;
    // Null when no unknown bytes were met, rather than a sentinel offset.
    j["first_unknown_offset"] = orNull(s.firstUnknownOffset);
    if (s.incomplete) {
        const SummaryIncomplete& c = *s.incomplete;
        j["incomplete"] = {{"type", c.type}, {"offset", c.offset}, {"have", c.have}, {"need", c.need}};
    } else {
        j["incomplete"] = nullptr;
    }
    // The header object is null when no file header was read; otherwise it holds the header fields
    // with its start as ISO UTC text.
    if (s.header) {
        const SummaryHeader& h = *s.header;
        j["header"] = {{"ver", h.ver},
                       {"id", h.id},
                       {"rate", h.rate},
                       {"start_utc", utcIso(h.start)},
                       {"duration_s", h.durationS}};
    } else {
        j["header"] = nullptr;
    }
    j["bad_header_ms"] = s.badHeaderMs;
    j["first_marker_utc"] = s.firstMarker ? SummaryJson(utcIso(*s.firstMarker)) : SummaryJson(nullptr);
    j["last_marker_utc"] = s.lastMarker ? SummaryJson(utcIso(*s.lastMarker)) : SummaryJson(nullptr);
    j["marker_gaps"] = s.markerGaps;
    j["missing_seconds"] = s.missingSeconds;
    j["duplicate_markers"] = s.duplicateMarkers;
    j["backward_steps"] = s.backwardSteps;
    // min, max and off_rate are null when they were not measured, while seconds is always a
    // number.
    j["per_second"] = {{"seconds", s.perSecond.seconds},
                       {"min", orNull(s.perSecond.min)},
                       {"max", orNull(s.perSecond.max)},
                       {"off_rate", orNull(s.perSecond.offRate)}};
    j["invalid_quaternions"] = s.invalidQuaternions;
    j["pressure_bar"] = rangeJson(s.pressureBar);
    j["batt_v"] = rangeJson(s.battV);
    j["vmodem_v"] = rangeJson(s.vmodemV);
    j["ext_bar"] = rangeJson(s.extBar);
    j["int_psia"] = rangeJson(s.intPsia);
    j["temp_degc"] = rangeJson(s.tempDegC);
    j["hum_pct"] = rangeJson(s.humPct);
    j["dives"] = divesJson(s);
    j["index_files"] = s.indexFiles;
    j["index_files_total"] = s.indexFilesTotal;
    j["clean"] = summaryClean(s);
    j["looks_like_recording"] = looksLikeRecording(s);
    j["problems"] = summaryProblems(s);
    j["epsilon"] = s.epsilon;
    SummaryJson recordings = SummaryJson::array();
    for (const SummaryRecording& r : s.recordings) {
        SummaryJson o = SummaryJson::object();
        o["offset"] = r.offset;
        o["id"] = r.id;
        o["rate"] = r.rate;
        o["start_utc"] = utcIso(r.start);
        o["first_marker_utc"] = r.firstMarker ? SummaryJson(utcIso(*r.firstMarker)) : SummaryJson(nullptr);
        o["last_marker_utc"] = r.lastMarker ? SummaryJson(utcIso(*r.lastMarker)) : SummaryJson(nullptr);
        o["markers"] = r.markers;
        o["inertial"] = r.inertial;
        recordings.push_back(std::move(o));
    }
    j["recordings"] = std::move(recordings);
    j["recordings_total"] = s.recordingsTotal;
    j["records_before_header"] = s.recordsBeforeHeader;
    SummaryJson implausible = SummaryJson::array();
    for (unsigned q = 0; q < kNumPlausible; ++q) {
        const Implausible& i = s.implausible[q];
        if (i.count == 0) continue;
        // Header and marker times are written as ISO UTC text; battery and modem supply go out as
        // stored doubles; every other quantity is shortened as a float.
        const bool time = q == plHeaderTime || q == plMarkerTime;
        SummaryJson o = SummaryJson::object();
        o["quantity"] = kPlausibleRanges[q].quantity;
        o["count"] = i.count;
        o["first_offset"] = i.firstOffset;
        o["min"] = time ? SummaryJson(utcIso(i.min)) : SummaryJson(q == plBatt || q == plVmodem ? i.min : asShortFloat(i.min));
        o["max"] = time ? SummaryJson(utcIso(i.max)) : SummaryJson(q == plBatt || q == plVmodem ? i.max : asShortFloat(i.max));
        implausible.push_back(std::move(o));
    }
    j["implausible"] = std::move(implausible);
    SummaryJson gaps = SummaryJson::array();
    // Not listed for a file that is not a recording: they are noise.
    for (size_t i = 0; looksLikeRecording(s) && i < s.events.gaps.size() && i < kMaxGapsListed; ++i) {
        const MarkerStep& g = s.events.gaps[i];
        gaps.push_back({{"after_utc", utcIso(g.earlier)},
                        {"missing_seconds", g.step - 1},
                        {"offset", g.offset}});
    }
    j["gaps"] = std::move(gaps);
    // Added only when VeDBA ran, unlike "dives", which is always present and null when not run.
    if (s.dba) j["dba"] = dbaJson(s);
    if (s.trim) {
        const auto bound = [](const std::optional<double>& t) { return t ? SummaryJson(utcIso(*t)) : SummaryJson(nullptr); };
        j["trimmed"] = {{"from_utc", bound(s.trim->from)},
                        {"to_utc", bound(s.trim->to)},
                        {"records_before", s.trim->before},
                        {"records_after", s.trim->after},
                        {"records_without_time", s.trim->noTime}};
    }
    if (s.calibration) {
        j["calibration"] = {{"file", renderText(s.calibration->file)},
                            {"sha256", s.calibration->sha256},
                            {"acc_unit", s.calibration->accUnit},
                            {"content", s.calibration->content}};
    }
    // Attributes are written as an object with one entry per stored pair, in the order
    // s.attributes iterates.
    if (!s.attributes.empty()) {
        SummaryJson a = SummaryJson::object();
        for (const auto& [key, value] : s.attributes) a[key] = value;
        j["attributes"] = std::move(a);
    }
    return j;
}


// Builds the plain time from the ISO text: the 'T' becomes a space and trailing zeros of the
// fraction are cut down to three digits, so ".500000" reads ".500" and ".123450" reads ".12345".
std::string formatUtcPlain(double t) {
    // From the ISO text: "YYYY-MM-DDThh:mm:ss.ffffffZ".
    std::string iso = utcIso(t);
    // The ISO text from utcIso is expected to hold a '.' before a six-digit fraction; this split
    // depends on that layout.
    const size_t dot = iso.find('.');
    std::string frac = iso.substr(dot + 1, 6);
    std::string text = iso.substr(0, dot);
    text[text.find('T')] = ' ';
    // A whole second drops the fraction entirely instead of printing ".000".
    if (frac != "000000") {
        while (frac.size() > 3 && frac.back() == '0') frac.pop_back();
        text += "." + frac;
    }
    return text + " UTC";
}

// Builds the name and value pairs in display order, ending with the verdict; summaryText aligns
// them. An open error stops after the status, since nothing was read.
std::vector<std::pair<std::string, std::string>> summaryLines(const RecordingSummary& s) {
    std::vector<std::pair<std::string, std::string>> l;
    l.emplace_back("file", renderText(s.file));
    if (s.status == SummaryStatus::ok) l.emplace_back("status", "ok");
    else l.emplace_back("status", std::string(statusText(s.status)) + ": " + reason(s.err));
    // Only an open error returns here; a read error still shows whatever was read before reading
    // stopped.
    if (s.status == SummaryStatus::openError) {
        // Nothing was read: there are no figures to show.
        l.emplace_back("verdict", summaryVerdict(s));
        return l;
    }
    l.emplace_back("size", sizeText(s.bytes));

    std::string recs;
    // The plurals are indexed by record type, so their order has to follow kKindNames:
    // kKindNames[1] pairs with "markers".
    static const char* const many[kNumRecordTypes] = {"headers", "markers", "inertial", "pressure", "index", "system"};
    for (unsigned t = 0; t < kNumRecordTypes; ++t) {
        if (s.records[t] == 0) continue;
        if (!recs.empty()) recs += ", ";
        recs += countedText(s.records[t], kKindNames[t], many[t]);
    }
    l.emplace_back("records", recs.empty() ? "none" : recs);

    if (s.header) {
        const SummaryHeader& h = *s.header;
        std::string text = "ver " + std::to_string(h.ver) + ", unit ID " + std::to_string(h.id) + ", rate " +
                           std::to_string(h.rate) + " per second";
        // When several headers were read, the line says the one shown is the latest of them and
        // whether their rates differ.
        if (s.records[headerRecord] > 1)
            text += " (the latest of " + groupedCount(s.records[headerRecord]) + (s.ratesDiffer ? "; rates differ)" : ")");
        l.emplace_back("header", text);
        l.emplace_back("header start", formatUtcPlain(h.start));
        l.emplace_back("header duration", durationText(h.durationS));
    } else {
        l.emplace_back("header", "none");
    }
    if (s.recordsBeforeHeader != 0)
        l.emplace_back("before any header", countedText(s.recordsBeforeHeader, "record", "records") + " (in no recording)");
    // Recordings are listed only when there is more than one, ten at most, each with its own
    // marker span or the reason it has none.
    if (s.recordingsTotal > 1) {
        l.emplace_back("recordings", groupedCount(s.recordingsTotal) + " (each file header starts one)");
        constexpr size_t kRecordingsShown = 10;
        for (size_t i = 0; i < s.recordings.size() && i < kRecordingsShown; ++i) {
            const SummaryRecording& r = s.recordings[i];
            std::string text = "unit ID " + std::to_string(r.id) + ", start " + formatUtcPlain(r.start) + ", ";
            // Dereferences lastMarker whenever firstMarker is set, so the two are expected to be
            // set together; the span is inclusive, computed as in markerSpanSeconds.
            if (r.firstMarker && *r.lastMarker >= *r.firstMarker)
                text += "marker span " + durationText(static_cast<double>(uint64_t{*r.lastMarker} - *r.firstMarker + 1));
            else if (r.firstMarker)
                text += "no marker span (the last marker is before the first)";
            else
                text += "no markers";
            l.emplace_back("recording " + std::to_string(i + 1), text);
        }
        if (s.recordingsTotal > kRecordingsShown)
            l.emplace_back("recordings shown", "the first " + std::to_string(kRecordingsShown));
    }

    // The last marker is read whenever the first is set, as in the per-recording lines above.
    if (s.firstMarker) {
        l.emplace_back("first marker", formatUtcPlain(*s.firstMarker));
        l.emplace_back("last marker", formatUtcPlain(*s.lastMarker));
        // A last marker before the first gives no span instead of wrapping round in the unsigned
        // subtraction.
        if (*s.lastMarker >= *s.firstMarker) {
            const uint64_t span = uint64_t{*s.lastMarker} - *s.firstMarker + 1;
            l.emplace_back("marker span", durationText(static_cast<double>(span)) + " (first to last, inclusive)");
        } else {
            l.emplace_back("marker span", "none (the last marker is before the first)");
        }
    } else {
        l.emplace_back("markers", "none");
    }
    // The gap, duplicate and backward-step counts are hidden for a non-recording, matching the
    // empty gaps array in the JSON.
    if (!looksLikeRecording(s)) {
        // Markers read by chance from bytes that are not a recording.
        l.emplace_back("marker steps", "not counted (not a ZARN recording)");
    } else {
        l.emplace_back("marker gaps", s.markerGaps == 0 ? std::string("none")
                                                        : groupedCount(s.markerGaps) + " (" +
                                                              countedText(s.missingSeconds, "second", "seconds") +
                                                              " missing)");
        l.emplace_back("duplicate markers",
                       s.duplicateMarkers == 0 ? std::string("none") : groupedCount(s.duplicateMarkers));
        l.emplace_back("backward steps", s.backwardSteps == 0 ? std::string("none") : groupedCount(s.backwardSteps));
    }

    const PerSecond& ps = s.perSecond;
    std::string rate;
    // No whole seconds means no intervals; otherwise min and max are dereferenced, so they are
    // expected to be set whenever seconds is nonzero.
    if (ps.seconds == 0) {
        rate = "no whole seconds (fewer than two markers)";
    } else {
        // With equal min and max only one number is shown, as in "50 inertial records in each of
        // 3,600 intervals between 3,601 markers".
        rate = groupedCount(*ps.min);
        if (*ps.max != *ps.min) rate += " to " + groupedCount(*ps.max);
        rate += " inertial records in each of " + countedText(ps.seconds, "interval", "intervals") + " between " +
                countedText(s.records[markerRecord], "marker", "markers");
        if (s.recordingsTotal > 1) rate += " (within each recording)";
        if (ps.offRate) rate += "; " + groupedCount(*ps.offRate) + " off the header's rate";
        else rate += "; no header rate to compare with";
    }
    l.emplace_back("per second", rate);

    std::string invalid = groupedCount(s.invalidQuaternions);
    // The percentage is added only when there are inertial records, so it never divides by zero: 5
    // invalid of 200 reads "5 of 200 (2.50 %)".
    if (s.records[inertialRecord] != 0) {
        invalid += " of " + groupedCount(s.records[inertialRecord]) + " (" +
                   groupedFixed(100.0 * static_cast<double>(s.invalidQuaternions) / static_cast<double>(s.records[inertialRecord]), 2) +
                   " %)";
    }
    // The tolerance is printed with %g, so an epsilon of 0.001 reads "norm outside 1 +- 0.001".
    char eps[64];
    std::snprintf(eps, sizeof eps, "%g", s.epsilon);
    l.emplace_back("invalid quaternions", invalid + ", norm outside 1 +- " + eps);

    // The unknown-bytes line dereferences firstUnknownOffset whenever the count is nonzero, so an
    // offset is expected to exist once any unknown byte is counted.
    if (s.unknownBytes == 0) {
        l.emplace_back("unknown bytes", "none");
    } else {
        l.emplace_back("unknown bytes", groupedCount(s.unknownBytes) + " in " +
                                            countedText(s.events.unknownRuns, "run", "runs") + ", the first at offset " +
                                            groupedCount(*s.firstUnknownOffset));
    }
    if (s.incomplete) {
        const SummaryIncomplete& c = *s.incomplete;
        l.emplace_back("cut-off record", std::string(kindName(c.type)) + " (type " + std::to_string(c.type) +
                                             ") at offset " + groupedCount(c.offset) + ": " + std::to_string(c.have) +
                                             " of " + std::to_string(c.need) + " bytes");
    } else {
        l.emplace_back("cut-off record", "none");
    }

    // These display names are matched to kRangeFields by position, so both arrays have to list the
    // quantities in the same order.
    const char* const rangeNames[std::size(kRangeFields)] = {
        "pressure", "battery", "modem supply", "ext. pressure (sys)", "int. pressure", "temperature", "humidity"};
    for (size_t i = 0; i < std::size(kRangeFields); ++i) l.emplace_back(rangeNames[i], rangeText(s, kRangeFields[i]));

    std::string odd;
    for (unsigned q = 0; q < kNumPlausible; ++q) {
        const Implausible& i = s.implausible[q];
        if (i.count == 0) continue;
        const PlausibleRange& r = kPlausibleRanges[q];
        const bool time = q == plHeaderTime || q == plMarkerTime;
        // Times are shown as plain UTC; other values are shown with %g and the range's unit, for
        // example "31.2 V".
        const auto value = [&](double v) {
            if (time) return formatUtcPlain(v);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", v);
            return std::string(buf) + " " + r.unit;
        };
        if (!odd.empty()) odd += "; ";
        odd += std::string(r.name) + " " + groupedCount(i.count) + " (" + value(i.min);
        // A single implausible value, or several equal ones, shows once rather than as "x to x".
        if (i.max != i.min) odd += " to " + value(i.max);
        odd += ", the first at offset " + groupedCount(i.firstOffset) + ")";
    }
    l.emplace_back("implausible", odd.empty() ? "none" : odd);

    constexpr size_t kNamesShown = 10;
    std::string names;
    // At most ten index file names are joined with ", "; the total is added only when it is
    // greater than ten.
    for (size_t i = 0; i < s.indexFiles.size() && i < kNamesShown; ++i) names += (i ? ", " : "") + s.indexFiles[i];
    if (s.indexFilesTotal > kNamesShown) names += ", ... (" + groupedCount(s.indexFilesTotal) + " in all)";
    l.emplace_back("index files", names.empty() ? "none" : names);

    // The dive and VeDBA sections come after the index files and only when those analyses ran;
    // each section's functions assume its data is present.
    if (s.dives) diveLines(l, s);
    if (s.dba) dbaLines(l, s);
    if (s.trim) {
        const auto bound = [](const std::optional<double>& t) { return t ? formatUtcPlain(*t) : std::string("-"); };
        l.emplace_back("trimmed", "kept " + bound(s.trim->from) + " to " + bound(s.trim->to) + "; cut " +
                                      groupedCount(s.trim->before) + " records before, " +
                                      groupedCount(s.trim->after) + " after, " + groupedCount(s.trim->noTime) +
                                      " without a time");
    }
    if (s.calibration)
        l.emplace_back("calibration", renderText(s.calibration->file) + " (SHA-256 " + s.calibration->sha256 + ")");
    for (const auto& [key, value] : s.attributes) l.emplace_back("attribute " + key, renderText(value));

    // The verdict is always the last line, whatever sections came before it.
    l.emplace_back("verdict", summaryVerdict(s));
    return l;
}

// Pads every name to the longest one: with "file" and "verdict" as the names, the width is 7, so
// "file:" is followed by 4 spaces and "verdict:" by 1.
std::string summaryText(const RecordingSummary& s) {
    const auto lines = summaryLines(s);
    size_t width = 0;
    for (const auto& [name, value] : lines) width = std::max(width, name.size());
    std::string out;
    for (const auto& [name, value] : lines) {
        out += name;
        out += ':';
        // The + 1 leaves at least one space even after the longest name.
        out.append(width - name.size() + 1, ' ');
        out += value;
        out += '\n';
    }
    return out;
}

}  // namespace zarn
