#include "outputs/report/damageStrip.h"

#include <algorithm>
#include <cmath>

#include "outputs/report/chart.h"
#include "outputs/report/chartGeometry.h"
#include "util/numberFormat.h"
#include "util/readable.h"

namespace zarn {

namespace {

using Json = nlohmann::ordered_json;
using namespace geometry;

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
    svgOpen(html, "damage", static_cast<int>(p.y + p.h + 36), caption, span.t0, span.t1);
    html += "<g class=\"legend\">";
    drawLegend(html, p.x, 14, legend, p.x + p.w);
    html += "<g font-size=\"11\" fill=\"";
    html += kTextColour;
    html += "\">";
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
        html += "<line stroke=\"";
        html += kGridColour;
        html += "\" x1=\"";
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

}  // namespace zarn
