// Charts of the review page, drawn as SVG text: a plot area with its axes
// (UTC time across, values up or down, ticks at round steps, gridlines),
// series reduced to one minimum and maximum per pixel column, and legends.
// Every chart of the page is made of these few routines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "outputs/report/html.h"
#include "outputs/report/timeBuckets.h"

namespace zarn {

// A plot area inside an SVG drawing and the ranges its axes show.
struct Plot {
    double x = 0, y = 0, w = 0, h = 0;  // the area, in SVG pixels
    double t0 = 0, t1 = 1;              // times across, seconds since 1970, t0 < t1
    double v0 = 0, v1 = 1;              // values shown, v0 < v1
    double vStep = 0;                   // between value ticks; 0: chosen by the axis
    bool downward = false;              // larger values lower down, as a depth profile
};

double plotX(const Plot& p, double t);
double plotY(const Plot& p, double v);

// Round steps between at most about maxTicks ticks over [lo, hi], and the
// ticks themselves (multiples of the step inside the range).
struct Ticks {
    double step = 1;
    std::vector<double> at;
};
// Values: 1, 2 or 5 times a power of ten.
Ticks valueTicks(double lo, double hi, int maxTicks);
// Times: round seconds, minutes, hours or days, counted from midnight UTC.
Ticks timeTicks(double t0, double t1, int maxTicks);

// How many value ticks a plot this many pixels high has room for.
int valueTickRoom(double height);
// Sets the value range of p to show the values from lo to hi: opened up
// around their middle to at least minSpan (a quantity's precision, so that
// a flat channel looks flat), or when all values are equal, and widened to
// whole tick steps (p.vStep), so that both ends are labelled.
void setValueRange(Plot& p, double lo, double hi, double minSpan = 0);

// The text of a value tick, with as many decimals as the step needs.
std::string valueLabel(double v, double step);
// The text of a time tick: the time of day to the precision of the step
// ("hh:mm", "hh:mm:ss", "hh:mm:ss.s"), or the date for steps of days.
std::string timeLabel(double t, double step);
// "YYYY-MM-DD" of a time.
std::string dateLabel(double t);

// "<svg ...>" of a chart of the page, the page's width by `height` pixels,
// showing the times [t0, t1]; `label` is its text for readers that do not
// see it (escaped here).
void svgOpen(std::string& svg, const std::string& id, int height, const std::string& label, double t0, double t1);
void svgClose(std::string& svg);

// The axes of a plot: value gridlines with their tick labels and the unit
// at the top of the value axis; time gridlines with, when timeLabels is
// set, their labels under the plot (the date added under the first tick
// and where the day changes); and its frame.
void drawValueAxis(std::string& svg, const Plot& p, const std::string& unit);
void drawTimeAxis(std::string& svg, const Plot& p, bool timeLabels);
void drawFrame(std::string& svg, const Plot& p);

// One series reduced to columns (one per pixel across the plot): in each
// column a line from its minimum to its maximum, joined to the previous
// column that has points unless more than joinSeconds of time lie between
// them. With dots, each column's points are also marked by a dot, for
// series too sparse for a line to show where the points are.
// opacity below 1 draws the lines lighter: an envelope under its mean.
void drawMinMaxSeries(std::string& svg, const Plot& p, const std::vector<Column>& cols, const char* colour,
                      double joinSeconds, bool dots, double opacity = 1);
// An envelope: the band from each column's smallest to its largest value
// (at least a pixel high), filled light over runs of columns joined as
// drawMinMaxSeries joins them.
void drawEnvelope(std::string& svg, const Plot& p, const std::vector<Column>& cols, const char* colour,
                  double joinSeconds, double opacity);
// The mean of each column's points, as a line joined as drawMinMaxSeries
// joins its columns.
void drawMeanLine(std::string& svg, const Plot& p, const std::vector<Column>& cols, const char* colour,
                  double joinSeconds);

struct LegendEntry {
    const char* colour;
    std::string text;
};
// Colour swatches and their texts in a row from (x, y), y the baseline,
// going on in another row geometry::kLegendRow pixels lower where one
// would pass maxX.
void drawLegend(std::string& svg, double x, double y, const std::vector<LegendEntry>& entries, double maxX);
// The rows drawLegend takes for these entries.
int legendRows(const std::vector<LegendEntry>& entries, double x, double maxX);
// About how wide a text of this many characters is drawn, in pixels.
double textWidth(const std::string& text);

// A number with one decimal, for coordinates.
void appendCoord(std::string& out, double v);
// A value in the shortest form that reads back to it exactly (0 for one
// that is not finite).
void appendShortest(std::string& out, double v);

// A figure of the page: its caption; and a figure that says why its chart
// is missing.
void figureOpen(std::string& html, const std::string& caption);
void noChart(std::string& html, const std::string& caption, const std::string& why);

}  // namespace zarn
