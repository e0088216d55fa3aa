// Where everything of the page's charts lies, and their colours: read by
// the C++ drawing, and by the page's script (zoom.js), which gets the
// layout's figures from the page's data and holds the rest as literals of
// its own; tests/js/zoom.test.js checks those against this file, so that
// the script redraws a chart as the program drew it.
#pragma once

#include <cstddef>

namespace zarn::geometry {

// Every chart is this wide, its plot at the same place, so that the time
// axes of all charts line up and one pixel column is one column of data.
constexpr int kWidth = 1100;
constexpr double kPlotX = 70;
constexpr size_t kColumns = 1000;
constexpr double kPlotTop = 24;      // room for the legend, the unit and the range
constexpr double kShareGap = 6;      // between the norm's plot and its share strip
constexpr double kShareHeight = 34;  // the strip of the share of invalid records
constexpr double kDamageRow = 16;    // one row of the damage strip
constexpr double kLegendRow = 16;    // one row of a legend

// Time steps a time axis may take, in seconds: parts of a second, round
// seconds, minutes and hours that divide a day, then whole days (the
// script's TIME_STEPS).
constexpr double kTimeSteps[] = {
    0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5,  //
    1, 2, 5, 10, 15, 30,                                 //
    60, 120, 300, 600, 900, 1800,                        //
    3600, 7200, 10800, 21600, 43200,                     //
    86400, 2 * 86400, 7 * 86400, 14 * 86400, 28 * 86400, 56 * 86400, 112 * 86400, 364 * 86400,
};
// Time labels about this many pixels apart; value labels at least this
// many.
constexpr int kTimeTickPixels = 90;
constexpr int kValueTickPixels = 30;
// About how wide one character of a label is drawn, in pixels.
constexpr double kCharWidth = 6.2;

// Axes and text.
constexpr const char* kGridColour = "#e3e3e3";
constexpr const char* kFrameColour = "#888";
constexpr const char* kTextColour = "#333";
// The three acceleration components, the other series, the quaternion
// band and invalid records, the dives.
constexpr const char* kAccColours[3] = {"#1f6fb4", "#e0701b", "#2a9d3c"};
constexpr const char* kLineColour = "#1f4e96";
constexpr const char* kModemColour = "#c2481b";
constexpr const char* kBandColour = "#b5e0b5";
constexpr const char* kInvalidColour = "#d01c1c";
constexpr const char* kDiveColour = "#cfe0f3";
// An envelope (each column's smallest to largest value) drawn this light,
// with the column's mean over it in full colour.
constexpr double kEnvelopeOpacity = 0.3;

}  // namespace zarn::geometry
