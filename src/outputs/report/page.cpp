#include "outputs/report/page.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "outputs/report/damageStrip.h"
#include "outputs/report/html.h"
#include "outputs/report/pageData.h"
#include "outputs/report/summaryTables.h"
#include "outputs/report/timeCharts.h"
#include "outputs/report/zoomScript.h"
#include "outputs/summary/summary.h"
#include "util/numberFormat.h"
#include "util/readable.h"

namespace zarn {

namespace {

using Json = nlohmann::ordered_json;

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
.chart{min-height:20px}
.chart .range{margin:0;font-size:11px;color:#333;text-align:right}
.key{font-size:12px;color:#333;margin:2px 0}
.key span{margin-right:16px;white-space:nowrap}
.key i{display:inline-block;width:10px;height:10px;margin-right:4px;vertical-align:-1px}
.u-legend{font-size:12px;text-align:left}
.u-legend .u-marker{width:10px;height:10px}
.u-legend th{font-weight:normal}
tr[data-t0],.jump{cursor:pointer}
tr[data-t0]:hover{background:#eef4fb}
.why{color:#8a4b00;font-weight:bold}
.note{font-size:12px;color:#555;margin:2px 0 6px}
.none{color:#555;font-style:italic;border:1px dashed #bbb;padding:6px 10px;margin:4px 0}
.zoom{position:sticky;top:0;background:#fff;z-index:1;font-size:12px;color:#444;margin:4px 0;padding:3px 0;border-bottom:1px solid #eee}
.zoom button{font:inherit;margin-left:8px}
footer{margin-top:16px;font-size:12px;color:#666}
@media print{body{max-width:none;margin:0}h2{break-after:avoid}.zoom{display:none}}
)";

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

void title(Html& h, const RecordingSummary& s, const PageSeries& d) {
    h.raw("<header>").element("h1", s.file);
    h.element("p", {{"class", "meta"}},
              (s.header ? "Unit ID " + std::to_string(s.header->id) : std::string("No file header")) + " · " +
                  spanText(s, d));
    h.open("p", {{"class", summaryClean(s) ? "verdict clean" : "verdict damaged"}})
        .text("Verdict: " + summaryVerdict(s))
        .raw("</p></header>\n");
}

// The times the charts show: those of the records, at least a second.
Span chartSpan(const PageSeries& d) {
    Span span{d.firstTime, d.lastTime};
    if (span.t1 - span.t0 < 1) {
        const double mid = (span.t0 + span.t1) / 2;
        span = {mid - 0.5, mid + 0.5};
        // No time before 1970 has a UTC text: a second around a time
        // within half a second of it starts there.
        if (span.t0 < 0) span = {0, 1};
    }
    return span;
}

}  // namespace

std::vector<std::string> renderPage(const RecordingSummary& s, const PageSeries& d) {
    // The series are packed on threads of their own from the start, while
    // the tables and the charts are made here; both only read the series.
    const Span span = chartSpan(d);
    std::optional<SeriesPacking> packing;
    if (d.anyTime) packing.emplace(d, span);
    // At most three pieces, made in place: a reference to one stays good.
    std::vector<std::string> page;
    page.reserve(3);
    page.emplace_back().reserve(size_t{1} << 19);
    Html h(page.back());
    h.raw("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>")
        .text(s.file)
        .raw(" · davore review</title>\n<style>")
        .raw(kStyle)
        .raw(kChartLibraryStyle)
        .raw("</style>\n</head>\n<body>\n");
    title(h, s, d);
    summarySection(h.out(), summaryJson(s), s);
    divesSection(h.out(), s);
    h.raw("\n<section id=\"charts\"><h2>Charts</h2>\n");
    if (!d.anyTime) {
        h.raw("<p class=\"none\">No record in this file has a time (none came after a file header or a second "
              "marker): nothing can be drawn on a time axis.</p>\n</section>\n");
    } else {
        Json layouts = Json::array(), damage = Json::array();
        h.raw("<noscript><p class=\"none\">The charts are drawn by the page's script: without script each says only "
              "the range of its values over the whole recording. The tables need no script.</p></noscript>\n");
        NormLook norm{};
        timeCharts(h.out(), s, d, span, layouts, norm);
        h.raw('\n');
        damageStrip(h.out(), s, span, damage);
        h.raw("\n</section>\n<script type=\"application/json\" id=\"series\">");
        PackedSeries packed = packing->get();
        appendSeriesJson(page, s, d, span, layouts, damage, norm, packed);
        // The page's script is inert text as far as the page goes: it holds
        // no "</script".
        Html(page.back())
            .raw("</script>\n<script>\n")
            .raw("/* uPlot " DAVORE_UPLOT_VERSION ", (c) 2022 Leon Sorokin, MIT licence */\n")
            .raw(kChartLibrary)
            .raw("\n")
            .raw(kZoomScript)
            .raw("</script>\n");
    }
    Html(page.back())
        .raw("<footer>Made by davore " DAVORE_VERSION
             ". Each chart shows, for every stretch of time, the smallest, the largest and the mean value of that stretch, "
             "so that no extreme is lost however long the recording. Charts drawn with uPlot (MIT licence).</footer>\n</body>\n</html>\n");
    return page;
}

}  // namespace zarn
