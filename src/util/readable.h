// Figures for people: counts with their digits grouped, values rounded to
// a fixed number of decimals, sizes and durations. The readable summary and
// the review page show every figure through these, so that the same value
// reads the same in both.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

// "1,234,567"
std::string groupedCount(uint64_t v);
// "3 markers", "1 marker", "1,200 markers"
std::string countedText(uint64_t n, const char* one, const char* many);
// v rounded to `decimals` decimals as printf's "%.*f" does, the digits of
// its whole part grouped in threes: "14.79", "-0.020", "1,013.250".
std::string groupedFixed(double v, int decimals);
// "14.79 to 14.80" of a range of values rounded to `decimals` decimals; the
// rounded value once when both ends round to it: "12.00".
std::string groupedRange(double lo, double hi, int decimals);
// "138,172 bytes (138.2 kB)"; below 1000 bytes the count alone.
std::string sizeText(uint64_t bytes);
// "h:mm:ss" of a duration in seconds, rounded down to the second ("-" sign
// when negative): "0:05:00", "24:00:00".
std::string durationText(double seconds);

}  // namespace zarn
