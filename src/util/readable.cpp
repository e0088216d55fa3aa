/*
 * Turns numbers into text for people: the decimal text from std::to_string or snprintf's "%.*f"
 * gets the digits before its point grouped in threes by groupDigits, and the size and duration
 * texts build on that.
 */
#include "util/readable.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace zarn {

namespace {

// Puts a comma between every three digits of the leading run of digits of
// `digits` (after an optional sign).
std::string groupDigits(const std::string& digits) {
    size_t start = digits.empty() || digits[0] != '-' ? 0 : 1;
    size_t end = start;
    while (end < digits.size() && digits[end] >= '0' && digits[end] <= '9') ++end;
    std::string out = digits.substr(0, start);
    for (size_t i = start; i < end; ++i) {
        // A comma goes before each digit that has a multiple of three digits from it to the end of
        // the run. For "1234567", end is 7, so the digits at 1 and 4 get one: "1,234,567". The
        // sign, point and decimals are kept as they are.
        if (i != start && (end - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    out.append(digits, end, std::string::npos);
    return out;
}

}  // namespace

std::string groupedCount(uint64_t v) {
    return groupDigits(std::to_string(v));
}

std::string countedText(uint64_t n, const char* one, const char* many) {
    return groupedCount(n) + " " + (n == 1 ? one : many);
}

std::string groupedFixed(double v, int decimals) {
    char buf[400];  // the largest double has 309 digits before the point
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return groupDigits(buf);
}

std::string groupedRange(double lo, double hi, int decimals) {
    std::string s = groupedFixed(lo, decimals);
    const std::string top = groupedFixed(hi, decimals);
    // Compares the rounded texts, not the values: 11.996 and 12.004 at two decimals both give
    // "12.00", so it is written once.
    if (top != s) s += " to " + top;
    return s;
}

std::string sizeText(uint64_t bytes) {
    std::string s = countedText(bytes, "byte", "bytes");
    const char* units[] = {"kB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes);
    if (v < 1000) return s;
    int u = -1;
    // Stops at TB however large the count. For 138172 bytes the loop runs once, leaving v at
    // 138.172 and u at 0, which prints "138.2 kB".
    while (v >= 1000 && u < 3) {
        v /= 1000;
        ++u;
    }
    char scaled[32];
    std::snprintf(scaled, sizeof scaled, "%.1f", v);
    return s + " (" + scaled + " " + units[u] + ")";
}

std::string durationText(double seconds) {
    std::string sign;
    if (seconds < 0) {
        sign = "-";
        seconds = -seconds;
    }
    // NaN fails this test, and 1.8e19 or more would not fit a uint64_t; both print as 0:00:00.
    if (!(seconds < 1.8e19)) seconds = 0;  // not a number, or beyond any count of seconds
    const auto whole = static_cast<uint64_t>(seconds);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%" PRIu64 ":%02u:%02u", whole / 3600, static_cast<unsigned>(whole / 60 % 60),
                  static_cast<unsigned>(whole % 60));
    return sign + buf;
}

}  // namespace zarn
