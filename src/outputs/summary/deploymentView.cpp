/*
 * Builds a summary of a deployment (its files, overall span, gaps between files, surface pressure
 * and dives) in three forms: name/value pairs, aligned plain text and JSON. deploymentLines
 * gathers the pairs, and deploymentText pads each name so the values line up. deploymentJson
 * writes the same facts under a "deployment" key, with nulls where something is unknown. Both
 * forms take their problem list from deploymentProblems. Dive figures come from d.dives, which may
 * be absent, and each listed dive passes through localDive with d.bases before it is shown.
 */
#include "outputs/summary/deploymentView.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "format/render.h"
#include "util/readable.h"

namespace zarn {

namespace {

// The text lists at most this many dives, while the JSON keeps up to kMaxDivesKept.
constexpr size_t kDivesShown = 10;

std::string utcIso(double t) {
    // renderUtc's return value is used as the number of characters it wrote into buf.
    char buf[kUtcTextSize];
    return std::string(buf, renderUtc(buf, t));
}

std::string settingText(double v) {
    char buf[64];
    // %g drops trailing zeros, so 30 prints as "30" and 1.5 as "1.5".
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The span of the deployment: its first file's first time to its last's last.
bool span(const Deployment& d, double& from, double& to) {
    bool any = false;
    for (const DeploymentFile& f : d.files) {
        // Untimed files are skipped, so `from` comes from the first timed file and `to` from the
        // last one met. With no timed file it returns false and leaves both unchanged.
        if (!f.timed) continue;
        if (!any) from = f.first;
        to = f.last;
        any = true;
    }
    return any;
}

const std::string& fileName(const Deployment& d, uint32_t file) {
    return d.files[file].path;
}

// The dives shown or listed: the first `n`, made the files' own.
template <class F>
void eachDive(const Deployment& d, size_t n, F&& f) {
    const DiveResults& r = d.dives->results();
    // Stops at n or at the end of the dives, whichever comes first.
    for (size_t i = 0; i < r.dives.size() && i < n; ++i) f(localDive(r.dives[i], d.bases));
}

}  // namespace

std::vector<std::string> deploymentProblems(const Deployment& d) {
    std::vector<std::string> wrong;
    // Uncertain depth is reported only when there is a surface pressure and an uncertainty note is
    // present.
    if (d.dives && d.dives->results().surfaceBar && !d.dives->results().surfaceUncertain.empty())
        wrong.push_back("no surface reading: depth uncertain");
    // Both a missing dive analysis and a failed one give "dives unknown".
    if (!d.dives || !d.dives->error().empty()) wrong.push_back("dives unknown");
    return wrong;
}

std::vector<std::pair<std::string, std::string>> deploymentLines(const Deployment& d) {
    std::vector<std::pair<std::string, std::string>> l;
    // The unit is read from the first file; with no files the unit text is left out, so the 0
    // never shows.
    const uint16_t unit = d.files.empty() ? 0 : d.files.front().unit;
    l.emplace_back("deployment", countedText(d.files.size(), "file", "files") +
                                     (d.files.empty() ? std::string() : " of unit " + std::to_string(unit)) +
                                     ", in the order of their start");
    for (size_t i = 0; i < d.files.size(); ++i) {
        const DeploymentFile& f = d.files[i];
        l.emplace_back("file " + std::to_string(i + 1),
                       renderText(f.path) + ", " +
                           (f.timed ? formatUtcPlain(f.first) + " to " + formatUtcPlain(f.last) : std::string("no time")) +
                           ", " + sizeText(f.bytes));
    }
    double from = 0, to = 0;
    // With no timed file the span reads "none".
    if (span(d, from, to))
        l.emplace_back("span", formatUtcPlain(from) + " to " + formatUtcPlain(to) + " (" + durationText(to - from) + ")");
    else
        l.emplace_back("span", "none");
    if (d.gaps.empty()) {
        l.emplace_back("gaps between files", "none");
    } else {
        std::string gaps;
        // Each gap gives its length, the file it follows and its start time, and gaps are joined
        // by "; ".
        for (const DeploymentGap& g : d.gaps)
            gaps += (gaps.empty() ? "" : "; ") + durationText(g.to - g.from) + " after " +
                    renderText(d.files[g.after].path) + " (" + formatUtcPlain(g.from) + ")";
        l.emplace_back("gaps between files", gaps);
    }
    // Without a dive analysis the lines end here, so no depth, dive or "problems" line is added.
    if (!d.dives) return l;
    const DiveOptions& o = d.dives->options();
    const DiveResults& r = d.dives->results();
    if (!r.surfaceBar) {
        l.emplace_back("depth", "none (no pressure readings)");
    } else {
        // The first case that holds wins: given; estimated but uncertain; estimated with a range
        // when the minimum and maximum differ; otherwise plainly estimated.
        const std::string basis =
            !r.surfaceEstimated ? "given"
            : !r.surfaceUncertain.empty()
                ? "estimated from the deployment; depth uncertain: " + r.surfaceUncertain
            : r.surfaceMin != r.surfaceMax ? "estimated through the deployment, from " + groupedFixed(r.surfaceMin, 3) +
                                                 " to " + groupedFixed(r.surfaceMax, 3) + " bar"
                                           : "estimated from the deployment";
        l.emplace_back("surface pressure", groupedFixed(*r.surfaceBar, 3) + " bar (" + basis + ")");
    }
    const std::string rule = "deeper than " + settingText(o.threshold) + " m for " + settingText(o.minSeconds) +
                             " s or more";
    // An analysis error takes precedence over the results, which are then not shown.
    if (!d.dives->error().empty()) {
        l.emplace_back("dives", "unknown (" + d.dives->error() + ")");
    } else if (r.count == 0) {
        l.emplace_back("dives", "none " + rule);
    } else {
        l.emplace_back("dives", groupedCount(r.count) + " (" + rule + "), " + groupedCount(d.divesAcross()) +
                                    " across files");
        l.emplace_back("deepest dive", groupedFixed(r.maxDepth, kDepthDecimals) + " m");
        l.emplace_back("time in dives", durationText(r.totalDiveTime));
        eachDive(d, kDivesShown, [&](const Dive& x) {
            std::string where = renderText(fileName(d, x.firstFile));
            if (x.lastFile != x.firstFile) where += " to " + renderText(fileName(d, x.lastFile));
            l.emplace_back("dive " + std::to_string(x.number),
                           formatUtcPlain(x.start) + ", " + durationText(x.duration) + " long, max " +
                               groupedFixed(x.maxDepth, kDepthDecimals) + " m, in " + where +
                               (x.cut ? ", cut by the start or end of the deployment" : ""));
        });
        // With 14 dives, 10 are listed and this line reads "the first 10, and" followed by 4 as
        // groupedCount renders it, then "more".
        if (r.count > kDivesShown)
            l.emplace_back("dives shown", "the first " + std::to_string(kDivesShown) + ", and " +
                                              groupedCount(r.count - kDivesShown) + " more");
    }
    const std::vector<std::string> wrong = deploymentProblems(d);
    std::string problems;
    for (const std::string& w : wrong) problems += (problems.empty() ? "" : "; ") + w;
    l.emplace_back("problems", problems.empty() ? "none" : problems);
    return l;
}

std::string deploymentText(const Deployment& d) {
    const auto lines = deploymentLines(d);
    size_t width = 0;
    // Each name is followed by ':' and width - size + 1 spaces. With "deployment" (10 characters)
    // as the longest name, "span:" gets 7 spaces, so both values start in column 12.
    for (const auto& [name, value] : lines) width = std::max(width, name.size());
    std::string out;
    for (const auto& [name, value] : lines) {
        out += name;
        out += ':';
        out.append(width - name.size() + 1, ' ');
        out += value;
        out += '\n';
    }
    return out;
}

SummaryJson deploymentJson(const Deployment& d) {
    SummaryJson j = SummaryJson::object();
    // The unit is null when there are no files.
    j["unit"] = d.files.empty() ? SummaryJson(nullptr) : SummaryJson(d.files.front().unit);
    SummaryJson files = SummaryJson::array();
    for (const DeploymentFile& f : d.files) {
        SummaryJson x = SummaryJson::object();
        x["file"] = f.path;
        x["start_utc"] = f.timed ? SummaryJson(utcIso(f.first)) : SummaryJson(nullptr);
        x["end_utc"] = f.timed ? SummaryJson(utcIso(f.last)) : SummaryJson(nullptr);
        x["bytes"] = f.bytes;
        files.push_back(std::move(x));
    }
    j["files"] = std::move(files);
    double from = 0, to = 0;
    // Uses the same timed-file span as the text, with span_s being its length in seconds.
    const bool any = span(d, from, to);
    j["start_utc"] = any ? SummaryJson(utcIso(from)) : SummaryJson(nullptr);
    j["end_utc"] = any ? SummaryJson(utcIso(to)) : SummaryJson(nullptr);
    j["span_s"] = any ? SummaryJson(to - from) : SummaryJson(nullptr);
    SummaryJson gaps = SummaryJson::array();
    for (const DeploymentGap& g : d.gaps) {
        SummaryJson x = SummaryJson::object();
        x["after_file"] = d.files[g.after].path;
        // The file after the gap is taken to be the next one in d.files.
        x["before_file"] = d.files[g.after + 1].path;
        x["from_utc"] = utcIso(g.from);
        x["to_utc"] = utcIso(g.to);
        x["seconds"] = g.to - g.from;
        gaps.push_back(std::move(x));
    }
    j["gaps"] = std::move(gaps);
    SummaryJson dives = SummaryJson::object();
    // With no dive analysis, "dives" stays an empty object.
    if (d.dives) {
        const DiveResults& r = d.dives->results();
        dives["surface_bar"] = r.surfaceBar ? SummaryJson(*r.surfaceBar) : SummaryJson(nullptr);
        dives["surface_bar_estimated"] = r.surfaceEstimated;
        dives["surface_bar_min"] = r.surfaceBar ? SummaryJson(r.surfaceMin) : SummaryJson(nullptr);
        dives["surface_bar_max"] = r.surfaceBar ? SummaryJson(r.surfaceMax) : SummaryJson(nullptr);
        dives["surface_uncertain"] = r.surfaceUncertain.empty() ? SummaryJson(nullptr) : SummaryJson(r.surfaceUncertain);
        // A failed analysis nulls the counts and totals, but the surface fields above are still
        // written.
        const bool known = d.dives->error().empty();
        dives["count"] = known ? SummaryJson(r.count) : SummaryJson(nullptr);
        dives["across_files"] = known ? SummaryJson(d.divesAcross()) : SummaryJson(nullptr);
        // The deepest depth is also null when there are no dives.
        dives["max_depth_m"] = known && r.count != 0 ? SummaryJson(r.maxDepth) : SummaryJson(nullptr);
        dives["total_dive_time_s"] = known ? SummaryJson(r.totalDiveTime) : SummaryJson(nullptr);
        SummaryJson list = SummaryJson::array();
        // The list holds diveJson's fields for up to kMaxDivesKept dives, each with the paths of
        // the first and last files it spans.
        eachDive(d, kMaxDivesKept, [&](const Dive& x) {
            SummaryJson row = diveJson(x);
            row["first_file"] = fileName(d, x.firstFile);
            row["last_file"] = fileName(d, x.lastFile);
            list.push_back(std::move(row));
        });
        dives["list"] = std::move(list);
    }
    j["dives"] = std::move(dives);
    SummaryJson problems = SummaryJson::array();
    // The same problem strings as the text's "problems" line, here as an array that is empty when
    // there are none.
    for (const std::string& w : deploymentProblems(d)) problems.push_back(w);
    j["problems"] = std::move(problems);
    SummaryJson whole = SummaryJson::object();
    // Everything is nested under a single "deployment" key.
    whole["deployment"] = std::move(j);
    return whole;
}

}  // namespace zarn
