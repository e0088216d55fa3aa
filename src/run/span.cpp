/*
 * Turns UTC date-time text into seconds since 1970 as a double. parseUtc checks the fixed-width
 * fields with digits and bounds the day of the month with leap. It converts the date to a day
 * count with daysFromCivil, then adds the time of day and any decimal fraction.
 */
#include "run/span.h"

#include <cstdint>

namespace zarn {

namespace {

// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the year before, so a leap day falls at the end of
    // the counted year.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Example 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080; 4 * 146097 + 135080 =
    // 719468, so the result is 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `n` digits at `at` as a number; false where they are not digits.
bool digits(const std::string& s, size_t at, size_t n, int64_t& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

bool parseUtc(const std::string& text, double& out) {
    std::string s = text;
    if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) s.pop_back();
    int64_t y, mo, d, h = 0, mi = 0, sec = 0;
    if (s.size() < 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d))
        return false;
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A leap day is accepted only in a leap year: 2024-02-29 passes, 2023-02-29 fails.
    if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && leap(y) ? 1 : 0)) return false;
    double fraction = 0;
    if (s.size() > 10) {
        if ((s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) || s.size() < 16 || s[13] != ':' ||
            !digits(s, 14, 2, mi))
            return false;
        size_t at = 16;
        if (s.size() > at) {
            if (s[at] != ':' || !digits(s, at + 1, 2, sec)) return false;
            at += 3;
            if (s.size() > at) {
                // Takes one to nine fraction digits, which fit in an int64_t.
                if (s[at] != '.' || s.size() == at + 1 || s.size() > at + 10) return false;
                int64_t whole = 0;
                if (!digits(s, at + 1, s.size() - at - 1, whole)) return false;
                double scale = 1;
                // ".25" gives whole 25 and scale 100, so the fraction is 0.25.
                for (size_t i = at + 1; i < s.size(); ++i) scale *= 10;
                fraction = static_cast<double>(whole) / scale;
            }
        }
        if (h > 23 || mi > 59 || sec > 59) return false;
    }
    // "1970-01-02T00:00:01" gives 1 * 86400 + 1 = 86401.
    out = static_cast<double>(daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                              h * 3600 + mi * 60 + sec) +
          fraction;
    return true;
}

}  // namespace zarn
