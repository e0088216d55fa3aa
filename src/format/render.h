// Renderings of the stream's fields that every output shares: dates and
// times from counts of seconds since 1970-01-01 UTC, and the index record's
// file name made safe to show anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarn {

// The proleptic Gregorian date of a count of days since 1970-01-01.
struct CivilDate {
    int64_t year;
    int month, day;
};
CivilDate civilFromDays(uint64_t days);

// Date and time of a 32-bit count of seconds since 1970-01-01 UTC, taken
// unsigned, so that 0x80000000 and above are dates from 2038 on.
struct CivilTime {
    int year, month, day, hour, minute, second;
};
CivilTime breakDownUtc(uint32_t secs);
// The same, remembering the date of the last day it broke down: records come
// in time order, so the next is nearly always of the same day.
class DayCache {
public:
    CivilTime breakDown(uint32_t secs);

private:
    uint32_t days_ = UINT32_MAX;  // no 32-bit time is that many days
    CivilDate date_{};
};
// Writes "MM/DD/YYYY hh:mm:ss" and a terminating zero; needs 20 bytes.
void renderDateTime(char* out, const CivilTime& t);

// "YYYY-MM-DDThh:mm:ss.ffffffZ" of a time in seconds since 1970-01-01 UTC,
// rounded to the microsecond; writes a terminating zero and returns the
// length. Times from 0 to beyond the year 2106 are rendered.
size_t renderUtc(char* out, double t);
constexpr size_t kUtcTextSize = 40;

// renderUtc, for times that mostly come many to a second: the text up to
// the second is made once for each second and kept.
class UtcRenderer {
public:
    size_t render(char* out, double t);

private:
    int64_t second_ = -1;
    char prefix_[kUtcTextSize] = {};  // "YYYY-MM-DDThh:mm:ss."
    size_t prefixLen_ = 0;
};

// Longest rendering of the 16-byte file field: every byte as "\xHH".
constexpr size_t kMaxNameText = 16 * 4;
// Writes the file field of an index record so that it can be shown anywhere:
// it ends at its first zero byte or after 16 bytes; bytes 0x20 to 0x7E stand
// for themselves except the backslash, written "\\"; every other byte is
// written "\x" and two upper-case hex digits. Returns the text's length;
// `out` needs kMaxNameText + 1 bytes.
size_t renderName(const uint8_t field[16], char* out);

// A name of the user's (an input's path, an option's value) made safe to
// show on a terminal or in JSON, and reversible: valid UTF-8 stands for
// itself, except the control characters (U+0000 to U+001F, U+007F to
// U+009F); every other byte, and every byte of those, is written "\x" and
// two upper-case hex digits, and the backslash "\\" (as renderName does).
std::string renderText(std::string_view text);

}  // namespace zarn
