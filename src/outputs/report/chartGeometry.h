// The review page's charts: how many columns of data a chart shows, how
// high each is, and their colours. The program writes these into the
// page's chart descriptions; the page's script (zoom.js) draws with them.
#pragma once

#include <cstddef>

namespace zarn::geometry {

// A chart shows its window as this many columns of data at most: in each,
// the smallest, the largest and the mean value of that stretch of time.
constexpr size_t kColumns = 1000;

// The height of each kind of plot, in CSS pixels.
constexpr int kMainHeight = 190;    // pressure
constexpr int kTallHeight = 170;    // depth, acceleration
constexpr int kNormHeight = 130;    // quaternion norm
constexpr int kStripHeight = 64;    // each system quantity
constexpr int kShareHeight = 60;    // the share of invalid records
constexpr int kDamageRow = 20;      // one row of the damage strip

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
