/*
 * Turns times and raw text into printable output: UTC seconds become calendar dates, "MM/DD/YYYY
 * hh:mm:ss" strings or ISO-8601 UTC strings with microseconds, and byte strings become escaped
 * text. DayCache and UtcRenderer keep the last day's date or the last second's rendered prefix, so
 * records within the same day or second redo only the cheap part. A backslash in the output always
 * starts an escape: literal backslashes are doubled, and bytes that are controls or not valid
 * UTF-8 become \xHH.
 */
#include "format/render.h"

#include <cmath>
#include <cstring>

#include "util/numberFormat.h"

namespace zarn {

// Howard Hinnant's civil_from_days ("chrono-Compatible Low-Level Date
// Algorithms", 2013), for days from 1970-01-01 on: counting in 400-year
// eras that start on 1 March 0000, whose days repeat the same calendar.
CivilDate civilFromDays(uint64_t days) {
    // Day 0 traces as z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which gives day 1,
    // month 1 and year 369 + 1600 + 1 = 1970.
    const uint64_t z = days + 719468;
    const uint64_t era = z / 146097;
    const uint64_t doe = z - era * 146097;                                       // day of era
    const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // year of era
    const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // day of year, from March
    const uint64_t mp = (5 * doy + 2) / 153;                                     // month, from March
    CivilDate d;
    d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February fall in the year after the one counted from March, hence the added 1.
    d.year = static_cast<int64_t>(yoe + era * 400) + (d.month <= 2 ? 1 : 0);
    return d;
}

namespace {

// The time of `rest` seconds into the day `d`.
CivilTime atSecondOfDay(const CivilDate& d, uint32_t rest) {
    CivilTime t;
    t.year = static_cast<int>(d.year);
    t.month = d.month;
    t.day = d.day;
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

}  // namespace

CivilTime breakDownUtc(uint32_t secs) {
    return atSecondOfDay(civilFromDays(secs / 86400), secs % 86400);
}

CivilTime DayCache::breakDown(uint32_t secs) {
    const uint32_t days = secs / 86400;
    // Only a new day reruns civilFromDays; times within the same day reuse the cached date.
    if (days != days_) {
        date_ = civilFromDays(days);
        days_ = days;
    }
    return atSecondOfDay(date_, secs % 86400);
}

// "%02d/%02d/%04d %02d:%02d:%02d" of a time from breakDownUtc, whose fields
// always fit their widths (years 1970 to 2106).
void renderDateTime(char* out, const CivilTime& t) {
    auto two = [](char* p, int v) { return putTwoDigits(p, static_cast<unsigned>(v)); };
    char* p = two(out, t.month);
    *p++ = '/';
    p = two(p, t.day);
    *p++ = '/';
    // The year is written as its century and its last two digits, each two wide: 1970 gives "19"
    // then "70".
    p = two(two(p, t.year / 100), t.year % 100);
    *p++ = ' ';
    p = two(p, t.hour);
    *p++ = ':';
    p = two(p, t.minute);
    *p++ = ':';
    p = two(p, t.second);
    *p = '\0';
}

namespace {

// The whole second and the microseconds of t, rounded as renderUtc shows them.
int64_t splitMicros(double t, double& whole) {
    whole = std::floor(t);
    // Rounding can reach a full second: 5.9999996 gives 999999.6, which rounds to 1000000, so the
    // time becomes 6 s and 0 microseconds instead of a seven-digit fraction.
    auto micros = static_cast<int64_t>(std::nearbyint((t - whole) * 1e6));
    if (micros >= 1000000) {
        whole += 1;
        micros -= 1000000;
    }
    return micros;
}

}  // namespace

size_t UtcRenderer::render(char* out, double t) {
    double whole;
    const int64_t micros = splitMicros(t, whole);
    const auto secs = static_cast<int64_t>(whole);
    if (secs != second_) {
        // The microseconds of a whole second are the 7 characters "000000Z"; dropping them keeps
        // the prefix up to and including the dot, and each call appends its own digits after it.
        prefixLen_ = renderUtc(prefix_, whole) - 7;  // without "ffffffZ"
        second_ = secs;
    }
    std::memcpy(out, prefix_, prefixLen_);
    char* p = out + prefixLen_;
    p = putTwoDigits(p, static_cast<unsigned>(micros / 10000));
    p = putTwoDigits(p, static_cast<unsigned>(micros / 100 % 100));
    p = putTwoDigits(p, static_cast<unsigned>(micros % 100));
    *p++ = 'Z';
    *p = '\0';
    return static_cast<size_t>(p - out);
}

size_t renderUtc(char* out, double t) {
    double whole;
    const int64_t micros = splitMicros(t, whole);
    const auto secs = static_cast<int64_t>(whole);
    const int64_t rest = secs % 86400;
    const CivilDate date = civilFromDays(static_cast<uint64_t>(secs / 86400));
    const int64_t year = date.year;

    auto two = [](char* p, int64_t v) { return putTwoDigits(p, static_cast<unsigned>(v)); };
    char* p = out;
    // A year of 10000 or more prints its full century count, so the year is never cut to four
    // digits.
    if (year >= 10000) p = putUnsigned(p, static_cast<uint64_t>(year / 100));
    else p = two(p, year / 100);
    p = two(p, year % 100);
    *p++ = '-';
    p = two(p, date.month);
    *p++ = '-';
    p = two(p, date.day);
    *p++ = 'T';
    p = two(p, rest / 3600);
    *p++ = ':';
    p = two(p, rest / 60 % 60);
    *p++ = ':';
    p = two(p, rest % 60);
    *p++ = '.';
    p = two(p, micros / 10000);
    p = two(p, micros / 100 % 100);
    p = two(p, micros % 100);
    *p++ = 'Z';
    *p = '\0';
    return static_cast<size_t>(p - out);
}

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

// The length of the valid UTF-8 sequence at the start of `s` (shortest form,
// no surrogates, at most U+10FFFF), or 0.
size_t utf8Length(const uint8_t* s, size_t n) {
    const uint8_t b = s[0];
    size_t len;
    uint32_t cp;
    // Lead bytes 0x80 to 0xC1 and above 0xF4 fall through to rejection, which rules out stray
    // continuation bytes and overlong two-byte forms.
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid.
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3Fu);
    }
    // Rejects longer forms than needed and surrogates: E0 80 80 decodes to 0 and ED A0 80 to
    // 0xD800, and both are refused, while E2 82 AC gives 0x20AC and length 3.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return len;
}
}  // namespace

std::string renderText(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        const size_t len = utf8Length(s + i, n - i);
        // C1 controls U+0080 to U+009F arrive as C2 80 to C2 9F and are escaped byte by byte, so
        // U+0085 becomes "\xC2\x85".
        const bool control = len == 1 ? (s[i] < 0x20 || s[i] == 0x7F) : len == 2 && s[i] == 0xC2 && s[i + 1] < 0xA0;
        if (len == 0 || control) {
            // Every byte of it on its own.
            const size_t count = len == 0 ? 1 : len;
            for (size_t k = 0; k < count; ++k) {
                out += "\\x";
                out += kHex[s[i + k] >> 4];
                out += kHex[s[i + k] & 15];
            }
            // After an invalid byte only that byte is skipped, so a valid sequence right after it
            // is still kept.
            i += count;
        } else if (s[i] == '\\') {
            out += "\\\\";
            ++i;
        } else {
            out.append(text.data() + i, len);
            i += len;
        }
    }
    return out;
}

size_t renderName(const uint8_t field[16], char* out) {
    static constexpr const char* hex = kHex;
    char* p = out;
    // At most 16 bytes, ending early at a zero byte; each byte adds up to four characters, so the
    // result is at most 64 characters before the terminating zero.
    for (int i = 0; i < 16 && field[i] != 0; ++i) {
        const uint8_t b = field[i];
        if (b == '\\') {
            *p++ = '\\';
            *p++ = '\\';
        } else if (b >= 0x20 && b <= 0x7E) {
            *p++ = static_cast<char>(b);
        } else {
            *p++ = '\\';
            *p++ = 'x';
            *p++ = hex[b >> 4];
            *p++ = hex[b & 15];
        }
    }
    *p = '\0';
    return static_cast<size_t>(p - out);
}

}  // namespace zarn
