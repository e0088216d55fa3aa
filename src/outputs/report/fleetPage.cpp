/*
 * Builds the overview page of many recordings. renderFleetLine turns each FleetRow into one table
 * row and a clean flag, and renderFleetPage wraps the rows in a page with the failures first. Each
 * number cell carries a data-v sort key so the page's script compares numbers, not text. Cells
 * with no figure get the key -1. The page needs only each line's html and flag, so rows rendered
 * separately can make one page.
 */
#include "outputs/report/fleetPage.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <numeric>

#include "analysis/dives.h"
#include "outputs/report/html.h"
#include "outputs/report/summaryTables.h"
#include "util/readable.h"

namespace zarn {

namespace {

// The good and bad row classes are set in renderFleetLine; the aria-sort arrows follow the
// attribute that kScript sets on the clicked heading.
const char* const kStyle = R"(
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",sans-serif;color:#222;max-width:1300px;margin:16px auto;padding:0 12px}
h1{font-size:20px;margin:0 0 4px}
p.meta{margin:0 0 10px;color:#444}
table{border-collapse:collapse;width:100%;font-size:13px}
th,td{padding:3px 8px;border-bottom:1px solid #e4e4e4;text-align:left;vertical-align:top}
th{background:#f4f4f4;cursor:pointer;user-select:none;white-space:nowrap}
th:after{content:" \2195";color:#aaa}
th[aria-sort=ascending]:after{content:" \2191";color:#333}
th[aria-sort=descending]:after{content:" \2193";color:#333}
td.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
tr.bad td:first-child{border-left:5px solid #c62828}
tr.good td:first-child{border-left:5px solid #2e7d32}
td.verdict{overflow-wrap:anywhere}
.bad .verdict{color:#a01616}
footer{margin-top:14px;font-size:12px;color:#666}
)";

// Sorts the table by the clicked column: by each cell's data-v when it has
// one (numbers), else by its text; a second click reverses the order.
const char* const kScript = R"(
document.querySelectorAll("th").forEach(function (th, col) {
  th.addEventListener("click", function () {
    var body = document.querySelector("tbody"), rows = Array.from(body.rows);
    var down = th.getAttribute("aria-sort") === "ascending";
    document.querySelectorAll("th").forEach(function (h) { h.removeAttribute("aria-sort"); });
    th.setAttribute("aria-sort", down ? "descending" : "ascending");
    function key(r) { var c = r.cells[col], v = c.getAttribute("data-v"); return v === null ? c.textContent : parseFloat(v); }
    rows.sort(function (a, b) { var x = key(a), y = key(b); var o = x < y ? -1 : x > y ? 1 : 0; return down ? -o : o; });
    rows.forEach(function (r) { body.appendChild(r); });
  });
});
)";

// Seventeen significant digits are enough for a double to round-trip, so the script's parseFloat
// of the key gives back the same value the cell was made from.
std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// A cell; with a sort key when the text is not one.
void cell(std::string& html, const std::string& text, const char* cls = nullptr, const std::string* key = nullptr) {
    // A null class or key yields an empty value, but its Attr is marked not shown, so no empty
    // attribute is written.
    const std::string_view classes = cls != nullptr ? cls : "", sortKey = key != nullptr ? *key : std::string_view();
    Html(html).element("td", {{"class", classes, cls != nullptr}, {"data-v", sortKey, key != nullptr}}, text);
}

// The page file's name as a link: every byte but the unreserved ones
// percent-encoded.
std::string linkTo(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The name is encoded together with its ".html" suffix: "a b" becomes "a%20b.html", and each
    // byte of a multi-byte UTF-8 character is encoded on its own, as in "é" to "%C3%A9".
    for (const char ch : name + ".html") {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The dives of a recording: how many, the deepest and the time in all,
// rounded as the summary rounds them; "none" without pressure readings (or
// without the dive analysis), "unknown" where they could not be found.
// Such rows sort below every recording with a figure.
void diveCells(std::string& html, const RecordingSummary& s) {
    const std::string below = "-1";
    // The checks run in order: no dive analysis or no surface pressure gives "none" even when an
    // error is set; only after that does a non-empty error give "unknown".
    const char* missing = !s.dives || !s.dives->results.surfaceBar ? "none" : !s.dives->error.empty() ? "unknown" : nullptr;
    if (missing != nullptr) {
        for (int i = 0; i < 3; ++i) cell(html, missing, "n", &below);
        return;
    }
    const DiveResults& r = s.dives->results;
    const std::string count = std::to_string(r.count);
    cell(html, groupedCount(r.count), "n", &count);
    // With no dives there is no deepest figure, so that cell alone falls back to "none" with the
    // low key.
    if (r.count != 0) {
        const std::string deepest = number(r.maxDepth);
        cell(html, groupedFixed(r.maxDepth, kDepthDecimals), "n", &deepest);
    } else {
        cell(html, "none", "n", &below);
    }
    const std::string time = number(r.totalDiveTime);
    cell(html, durationText(r.totalDiveTime), "n", &time);
}

}  // namespace

FleetLine renderFleetLine(const FleetRow& r) {
    const RecordingSummary& s = r.summary;
    FleetLine line;
    // The flag decides both the row's colour class here and its place on the page.
    line.clean = summaryClean(s);
    std::string& html = line.html;
    html += line.clean ? "<tr class=\"good\">" : "<tr class=\"bad\">";
    Html h(html);
    h.raw("<td>");
    // A link is only written when the review page exists; otherwise the name is plain escaped
    // text.
    if (r.pageWritten) h.element("a", {{"href", linkTo(r.name)}}, r.name);
    else h.text(r.name);
    h.raw("</td>");
    if (s.header) {
        const std::string id = std::to_string(s.header->id);
        cell(html, id, "n", &id);
        const std::string start = number(s.header->start);
        cell(html, utcText(s.header->start), nullptr, &start);
    } else {
        const std::string none = "-1";
        cell(html, "none", "n", &none);
        cell(html, "none", nullptr, &none);
    }
    if (s.firstMarker && s.lastMarker) {
        // The last marker's own second is counted: markers 100 and 159 give a span of 60 seconds.
        // Converting to double before subtracting keeps the difference signed.
        const double span = static_cast<double>(*s.lastMarker) - static_cast<double>(*s.firstMarker) + 1;
        const std::string key = number(span);
        cell(html, durationText(span), "n", &key);
    } else {
        const std::string none = "-1";
        cell(html, "none", "n", &none);
    }
    uint64_t records = 0;
    for (uint64_t n : s.records) records += n;
    const std::string key = std::to_string(records);
    std::string grouped;
    // A comma goes before each digit with a multiple of three digits after it: "1234567" becomes
    // "1,234,567". The key keeps the plain digits for sorting.
    for (size_t k = 0; k < key.size(); ++k) {
        if (k != 0 && (key.size() - k) % 3 == 0) grouped += ',';
        grouped += key[k];
    }
    cell(html, grouped, "n", &key);
    diveCells(html, s);
    // The verdict has no key, so the script sorts this column by its text.
    cell(html, summaryVerdict(s), "verdict");
    html += "</tr>\n";
    return line;
}

std::string renderFleetPage(const std::vector<FleetLine>& lines) {
    // The lines are sorted through an index vector, so the lines themselves are never copied or
    // moved.
    std::vector<size_t> order(lines.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Failures first, then in the order given.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return !lines[a].clean && lines[b].clean; });
    size_t bad = 0;
    for (const FleetLine& l : lines) bad += l.clean ? 0 : 1;

    std::string html;
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>davore: " + std::to_string(lines.size()) + " recordings</title>\n<style>";
    html += kStyle;
    html += "</style>\n</head>\n<body>\n<h1>" + std::to_string(lines.size()) + " recordings</h1>\n<p class=\"meta\">";
    // The count is singular only for exactly one: "1 is", "0 are", "3 are".
    html += std::to_string(bad) + (bad == 1 ? " is" : " are") + " not clean and listed first. Click a column's heading to sort by it.</p>\n";
    html += "<table>\n<thead><tr><th scope=\"col\">name</th><th scope=\"col\">unit ID</th><th scope=\"col\">start (UTC)</th>"
            "<th scope=\"col\">span</th><th scope=\"col\">records</th><th scope=\"col\">dives</th>"
            "<th scope=\"col\">deepest (m)</th><th scope=\"col\">time in dives</th><th scope=\"col\">verdict</th></tr></thead>\n"
            "<tbody>\n";
    // Rows are written in the sorted order; the script can reorder them later.
    for (size_t i : order) html += lines[i].html;
    html += "</tbody>\n</table>\n<footer>Made by davore " DAVORE_VERSION
            ". Each name links to the recording's own review page.</footer>\n<script>";
    html += kScript;
    html += "</script>\n</body>\n</html>\n";
    return html;
}

// Renders every row on this thread, then builds the page from those lines.
std::string renderFleetPage(const std::vector<FleetRow>& rows) {
    std::vector<FleetLine> lines;
    lines.reserve(rows.size());
    for (const FleetRow& r : rows) lines.push_back(renderFleetLine(r));
    return renderFleetPage(lines);
}

}  // namespace zarn
