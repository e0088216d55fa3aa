/*
 * Builds the review page's damage figure from a recording summary. It fills five rows in a fixed
 * order (gaps, markers, off-rate, unknown bytes, cut-off record), each with a colour, a label, a
 * legend and the time spans to mark. The legends become the figure's key as HTML text. Each row's
 * spans go into rowsJson in the same order, for the page's script to draw inside an empty chart
 * box. Events with no known time are counted instead of drawn and reported in a note.
 */
#include "outputs/report/damageStrip.h"

#include <algorithm>

#include "outputs/report/chart.h"
#include "outputs/report/html.h"
#include "util/numberFormat.h"
#include "util/readable.h"

namespace zarn {

namespace {

using Json = nlohmann::ordered_json;

// The damage strip: one row per kind of damage, marked where it happened.
struct DamageRow {
    const char* colour;
    const char* label;  // beside the row
    std::string legend;
    std::vector<std::pair<double, double>> spans;  // times marked
};

// The summary's event lists may hold fewer events than its totals. With 500 kept out of 1200, this
// gives " (first 500 drawn)", and an empty string when every event was kept.
std::string firstDrawn(size_t kept, uint64_t all) {
    return kept < all ? " (first " + groupedCount(kept) + " drawn)" : "";
}

}  // namespace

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
    // Duplicate and backward markers share one row as zero-width marks at the earlier marker, and
    // the "first drawn" note compares their combined kept count with their combined total.
    for (const auto* list : {&e.duplicates, &e.backward})
        for (const MarkerStep& m : *list) steps.spans.emplace_back(m.earlier, m.earlier);

    DamageRow& rate = rows[2];
    rate.colour = "#f0a000";
    rate.label = "off-rate";
    // Without a rate to check against, the legend says so and has no "first drawn" note.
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
        // Unknown runs without a time add to `untimed` instead of a mark.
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
        // The cut-off record, when there is one, gets a single mark at its time if it has one.
        if (s.incomplete->hasTime) cut.spans.emplace_back(s.incomplete->time, s.incomplete->time);
        else ++untimed;
    }

    const char* caption = "Damage";
    figureOpen(html, caption);
    // The rows are drawn by the page's script; their legends are text here.
    html += "<p class=\"key\">";
    for (const DamageRow& r : rows) {
        html += "<span><i style=\"background:";
        html += r.colour;
        html += "\"></i>";
        appendEscaped(html, r.legend);
        html += "</span>";
        Json spans = Json::array();
        // Each span is written low end first, so a reversed pair still reaches the script as
        // start, end.
        for (const auto& [a, b] : r.spans) spans.push_back({std::min(a, b), std::max(a, b)});
        rowsJson.push_back({{"c", r.colour}, {"label", r.label}, {"s", spans}});
    }
    html += "</p>";
    // No ranges are passed, so the box carries only the window's times and no range text.
    chartBox(html, "damage", caption, span.t0, span.t1, {}, 0, "no unit");
    if (untimed != 0) {
        // The verb follows the count: one untimed event takes "is", two or more take "are".
        html += "<p class=\"note\">" + countedText(untimed, "damage event", "damage events") +
                " came before any time was known and " + (untimed == 1 ? "is" : "are") + " not drawn.</p>";
    }
    html += "</figure>";
}

}  // namespace zarn
