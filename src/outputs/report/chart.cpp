#include "outputs/report/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "decode/records.h"
#include "outputs/report/chartGeometry.h"
#include "util/numberFormat.h"

namespace zarn {

namespace {

using geometry::kFrameColour;
using geometry::kGridColour;
using geometry::kTextColour;
using geometry::kTimeSteps;

void appendNumber(std::string& out, const char* fmt, double v) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, fmt, v);
    if (n > 0) out.append(buf, static_cast<size_t>(std::min(n, static_cast<int>(sizeof buf) - 1)));
}

// Multiples of `step` from the first at or after lo to the last at or
// before hi (a little slack for rounding).
std::vector<double> multiples(double lo, double hi, double step) {
    std::vector<double> at;
    const double slack = step * 1e-9;
    for (double k = std::ceil((lo - slack) / step); k * step <= hi + slack && at.size() < 1000; ++k) at.push_back(k * step);
    return at;
}

// Decimals needed to tell ticks `step` apart.
int decimalsFor(double step) {
    if (!(step > 0) || step >= 1) return 0;
    return std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 9);
}

void text(std::string& svg, double x, double y, const char* anchor, const std::string& s, const char* extra = "") {
    svg += "<text x=\"";
    appendCoord(svg, x);
    svg += "\" y=\"";
    appendCoord(svg, y);
    svg += "\" text-anchor=\"";
    svg += anchor;
    svg += '"';
    svg += extra;
    svg += '>';
    appendEscaped(svg, s);
    svg += "</text>";
}

void line(std::string& svg, double x1, double y1, double x2, double y2, const char* colour) {
    svg += "<line x1=\"";
    appendCoord(svg, x1);
    svg += "\" y1=\"";
    appendCoord(svg, y1);
    svg += "\" x2=\"";
    appendCoord(svg, x2);
    svg += "\" y2=\"";
    appendCoord(svg, y2);
    svg += "\" stroke=\"";
    svg += colour;
    svg += "\"/>";
}

}  // namespace

double plotX(const Plot& p, double t) {
    return p.x + (t - p.t0) / (p.t1 - p.t0) * p.w;
}

double plotY(const Plot& p, double v) {
    const double f = (v - p.v0) / (p.v1 - p.v0);
    return p.downward ? p.y + f * p.h : p.y + p.h - f * p.h;
}

Ticks valueTicks(double lo, double hi, int maxTicks) {
    Ticks t;
    const double span = hi - lo;
    if (!(span > 0) || !std::isfinite(span) || maxTicks < 1) {
        t.at.push_back(lo);
        return t;
    }
    double mag = std::pow(10.0, std::floor(std::log10(span / maxTicks)));
    for (;; mag *= 10) {
        for (const double m : {1.0, 2.0, 5.0}) {
            if (span / (m * mag) <= maxTicks) {
                t.step = m * mag;
                t.at = multiples(lo, hi, t.step);
                return t;
            }
        }
    }
}

Ticks timeTicks(double t0, double t1, int maxTicks) {
    Ticks t;
    const double span = t1 - t0;
    t.step = kTimeSteps[std::size(kTimeSteps) - 1];
    for (const double s : kTimeSteps) {
        if (span / s <= maxTicks) {
            t.step = s;
            break;
        }
    }
    // Longer than the longest step allows: whole multiples of it.
    while (span / t.step > maxTicks) t.step *= 2;
    t.at = multiples(t0, t1, t.step);
    return t;
}

int valueTickRoom(double height) {
    return std::max(2, static_cast<int>(height / geometry::kValueTickPixels));
}

void setValueRange(Plot& p, double lo, double hi, double minSpan) {
    if (hi - lo < minSpan) {
        const double mid = lo / 2 + hi / 2;
        lo = mid - minSpan / 2;
        hi = mid + minSpan / 2;
    }
    if (!(hi > lo)) {
        const double pad = lo != 0 ? std::fabs(lo) * 0.05 : 1.0;
        lo -= pad;
        hi += pad;
    }
    const double step = valueTicks(lo, hi, valueTickRoom(p.h)).step;
    p.v0 = std::floor(lo / step + 1e-9) * step;
    p.v1 = std::ceil(hi / step - 1e-9) * step;
    if (!(p.v1 > p.v0)) p.v1 = p.v0 + step;
    p.vStep = step;
}

std::string valueLabel(double v, double step) {
    if (std::fabs(v) < step * 1e-6) v = 0;  // no "-0"
    std::string s;
    char fmt[8];
    std::snprintf(fmt, sizeof fmt, "%%.%df", decimalsFor(step));
    appendNumber(s, fmt, v);
    return s;
}

std::string timeLabel(double t, double step) {
    char utc[kUtcTextSize];
    const size_t n = renderUtc(utc, t);
    const std::string s(utc, n);  // "YYYY-MM-DDThh:mm:ss.ffffffZ"
    const size_t at = s.find('T');
    if (at == std::string::npos) return s;
    if (step >= 86400) return s.substr(0, at);
    if (step >= 60) return s.substr(at + 1, 5);
    const int decimals = decimalsFor(step);
    return s.substr(at + 1, decimals == 0 ? 8 : 9 + static_cast<size_t>(decimals));
}

std::string dateLabel(double t) {
    char utc[kUtcTextSize];
    const size_t n = renderUtc(utc, t);
    const std::string s(utc, n);
    return s.substr(0, s.find('T'));
}

void svgOpen(std::string& svg, const std::string& id, int height, const std::string& label, double t0, double t1) {
    const std::string width = std::to_string(geometry::kWidth), high = std::to_string(height);
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + width + " " + high + "\" width=\"" + width +
           "\" height=\"" + high + "\" role=\"img\" data-chart=\"";
    appendEscaped(svg, id);
    svg += "\" data-t0=\"";
    appendShortest(svg, t0);
    svg += "\" data-t1=\"";
    appendShortest(svg, t1);
    svg += "\" aria-label=\"";
    appendEscaped(svg, label);
    svg += "\">";
}

void svgClose(std::string& svg) {
    svg += "</svg>\n";
}

void drawValueAxis(std::string& svg, const Plot& p, const std::string& unit) {
    svg += "<g font-size=\"11\" fill=\"";
    svg += kTextColour;
    svg += "\">";
    Ticks vt;
    if (p.vStep > 0) {
        vt.step = p.vStep;
        vt.at = multiples(p.v0, p.v1, p.vStep);
    } else {
        vt = valueTicks(p.v0, p.v1, valueTickRoom(p.h));
    }
    for (const double v : vt.at) {
        const double y = plotY(p, v);
        line(svg, p.x, y, p.x + p.w, y, kGridColour);
        text(svg, p.x - 6, y + 4, "end", valueLabel(v, vt.step));
    }
    text(svg, p.x - 6, p.y - 10, "end", unit, " font-weight=\"bold\"");
    svg += "</g>";
}

void drawTimeAxis(std::string& svg, const Plot& p, bool timeLabels) {
    svg += "<g font-size=\"11\" fill=\"";
    svg += kTextColour;
    svg += "\">";
    const Ticks tt = timeTicks(p.t0, p.t1, std::max(2, static_cast<int>(p.w / geometry::kTimeTickPixels)));
    std::string lastDate;
    for (const double t : tt.at) {
        const double x = plotX(p, t);
        line(svg, x, p.y, x, p.y + p.h, kGridColour);
        if (!timeLabels) continue;
        line(svg, x, p.y + p.h, x, p.y + p.h + 4, kFrameColour);
        // A label that would run into the "UTC" at the left is left out.
        const std::string label = timeLabel(t, tt.step);
        if (x - textWidth(label) / 2 < p.x - 4) continue;
        text(svg, x, p.y + p.h + 16, "middle", label);
        const std::string date = dateLabel(t);
        if (tt.step < 86400 && date != lastDate) text(svg, x, p.y + p.h + 29, "middle", date);
        lastDate = date;
    }
    if (timeLabels) text(svg, p.x - 6, p.y + p.h + 16, "end", "UTC", " font-weight=\"bold\"");
    svg += "</g>";
}

void drawFrame(std::string& svg, const Plot& p) {
    svg += "<rect x=\"";
    appendCoord(svg, p.x);
    svg += "\" y=\"";
    appendCoord(svg, p.y);
    svg += "\" width=\"";
    appendCoord(svg, p.w);
    svg += "\" height=\"";
    appendCoord(svg, p.h);
    svg += "\" fill=\"none\" stroke=\"";
    svg += kFrameColour;
    svg += "\"/>";
}

void drawMinMaxSeries(std::string& svg, const Plot& p, const std::vector<Column>& cols, const char* colour,
                      double joinSeconds, bool dots, double opacity) {
    if (cols.empty()) return;
    const double colWidth = p.w / static_cast<double>(cols.size());
    const double colSeconds = (p.t1 - p.t0) / static_cast<double>(cols.size());
    std::string path, marks;
    size_t prev = 0;
    bool havePrev = false;
    double lastY = 0;
    for (size_t i = 0; i < cols.size(); ++i) {
        const Column& c = cols[i];
        if (c.count == 0) continue;
        const double x = p.x + (static_cast<double>(i) + 0.5) * colWidth;
        double yA = plotY(p, c.min), yB = plotY(p, c.max);
        const bool join = havePrev && static_cast<double>(i - prev - 1) * colSeconds <= joinSeconds;
        // Enter the column at the end nearer to where the line comes from.
        if (join && std::fabs(yB - lastY) < std::fabs(yA - lastY)) std::swap(yA, yB);
        path += join ? 'L' : 'M';
        appendCoord(path, x);
        path += ' ';
        appendCoord(path, yA);
        // A lone point still shows: a zero-length line with round caps.
        if (yB != yA || !join) {
            path += 'L';
            appendCoord(path, x);
            path += ' ';
            appendCoord(path, yB);
        }
        if (dots) {
            marks += "<circle cx=\"";
            appendCoord(marks, x);
            marks += "\" cy=\"";
            appendCoord(marks, (yA + yB) / 2);
            marks += "\" r=\"2.5\"/>";
        }
        lastY = yB;
        prev = i;
        havePrev = true;
    }
    svg += "<path fill=\"none\" stroke-width=\"1.2\" stroke-linecap=\"round\" stroke-linejoin=\"round\" stroke=\"";
    svg += colour;
    if (opacity < 1) {
        svg += "\" stroke-opacity=\"";
        appendNumber(svg, "%.2f", opacity);
    }
    svg += "\" d=\"";
    svg += path;
    svg += "\"/>";
    if (!marks.empty()) {
        svg += "<g fill=\"";
        svg += colour;
        svg += "\">";
        svg += marks;
        svg += "</g>";
    }
}

void drawEnvelope(std::string& svg, const Plot& p, const std::vector<Column>& cols, const char* colour,
                  double joinSeconds, double opacity) {
    if (cols.empty()) return;
    const double colWidth = p.w / static_cast<double>(cols.size());
    const double colSeconds = (p.t1 - p.t0) / static_cast<double>(cols.size());
    struct Edge {
        double x, bottom, top;
    };
    std::vector<Edge> run;
    std::string path;
    const auto flush = [&] {
        for (size_t k = 0; k < run.size(); ++k) {
            path += k == 0 ? 'M' : 'L';
            appendCoord(path, run[k].x);
            path += ' ';
            appendCoord(path, run[k].top);
        }
        for (size_t k = run.size(); k-- > 0;) {
            path += 'L';
            appendCoord(path, run[k].x);
            path += ' ';
            appendCoord(path, run[k].bottom);
        }
        if (!run.empty()) path += 'Z';
        run.clear();
    };
    size_t prev = 0;
    bool havePrev = false;
    for (size_t i = 0; i < cols.size(); ++i) {
        const Column& c = cols[i];
        if (c.count == 0) continue;
        if (havePrev && static_cast<double>(i - prev - 1) * colSeconds > joinSeconds) flush();
        const double y0 = plotY(p, c.min), y1 = plotY(p, c.max);
        const double top = std::min(y0, y1);
        run.push_back({p.x + (static_cast<double>(i) + 0.5) * colWidth, std::max({y0, y1, top + 1}), top});
        prev = i;
        havePrev = true;
    }
    flush();
    svg += "<path stroke-width=\"1\" stroke-linejoin=\"round\" fill=\"";
    svg += colour;
    svg += "\" stroke=\"";
    svg += colour;
    svg += "\" fill-opacity=\"";
    appendNumber(svg, "%.2f", opacity);
    svg += "\" stroke-opacity=\"";
    appendNumber(svg, "%.2f", opacity);
    svg += "\" d=\"";
    svg += path;
    svg += "\"/>";
}

void drawMeanLine(std::string& svg, const Plot& p, const std::vector<Column>& cols, const char* colour,
                  double joinSeconds) {
    if (cols.empty()) return;
    const double colWidth = p.w / static_cast<double>(cols.size());
    const double colSeconds = (p.t1 - p.t0) / static_cast<double>(cols.size());
    std::string path;
    size_t prev = 0;
    bool havePrev = false;
    for (size_t i = 0; i < cols.size(); ++i) {
        const Column& c = cols[i];
        if (c.count == 0) continue;
        const bool join = havePrev && static_cast<double>(i - prev - 1) * colSeconds <= joinSeconds;
        const double x = p.x + (static_cast<double>(i) + 0.5) * colWidth;
        const double y = plotY(p, c.sum / static_cast<double>(c.count));
        path += join ? 'L' : 'M';
        appendCoord(path, x);
        path += ' ';
        appendCoord(path, y);
        // A lone point still shows: a zero-length line with round caps.
        if (!join) {
            path += 'L';
            appendCoord(path, x);
            path += ' ';
            appendCoord(path, y);
        }
        prev = i;
        havePrev = true;
    }
    svg += "<path fill=\"none\" stroke-width=\"1.3\" stroke-linecap=\"round\" stroke-linejoin=\"round\" stroke=\"";
    svg += colour;
    svg += "\" d=\"";
    svg += path;
    svg += "\"/>";
}

double textWidth(const std::string& s) {
    return geometry::kCharWidth * static_cast<double>(s.size());
}

int legendRows(const std::vector<LegendEntry>& entries, double x, double maxX) {
    int rows = entries.empty() ? 0 : 1;
    const double x0 = x;
    for (const LegendEntry& e : entries) {
        const double w = 14 + textWidth(e.text);
        if (x != x0 && x + w > maxX) {
            x = x0;
            ++rows;
        }
        x += w + 18;
    }
    return rows;
}

void drawLegend(std::string& svg, double x, double y, const std::vector<LegendEntry>& entries, double maxX) {
    svg += "<g font-size=\"11\" fill=\"";
    svg += kTextColour;
    svg += "\">";
    const double x0 = x;
    for (const LegendEntry& e : entries) {
        const double w = 14 + textWidth(e.text);
        if (x != x0 && x + w > maxX) {
            x = x0;
            y += geometry::kLegendRow;
        }
        svg += "<rect x=\"";
        appendCoord(svg, x);
        svg += "\" y=\"";
        appendCoord(svg, y - 9);
        svg += "\" width=\"10\" height=\"10\" fill=\"";
        svg += e.colour;
        svg += "\"/>";
        text(svg, x + 14, y, "start", e.text);
        x += w + 18;
    }
    svg += "</g>";
}

void appendCoord(std::string& out, double v) {
    if (!std::isfinite(v)) v = 0;
    v = std::clamp(v, -1e6, 1e6);
    const double r = std::round(v * 10) / 10;
    // As printf's "%.0f" or "%.1f" would write it, faster: a page has
    // many thousands of coordinates.
    char buf[32];
    const char* end = putFixed(buf, r == 0 ? 0.0 : r, r == std::floor(r) ? 0 : 1, 0);
    out.append(buf, static_cast<size_t>(end - buf));
}

void appendShortest(std::string& out, double v) {
    char buf[kMaxShortest];
    out.append(buf, putShortest(buf, std::isfinite(v) ? v : 0.0));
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

}  // namespace zarn
