// Unit tests: big-endian readers, date breakdown, analog conversion, and the
// inertial line formatter proven against the C library's printf.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "decode/records.h"
#include "format/analog.h"
#include "format/render.h"
#include "util/numberFormat.h"
#include "util/writer.h"

using namespace zarn;

namespace {

// ---------------------------------------------------------------------------
// Readers

TEST(Readers, BigEndianWordsAndLongs) {
    struct Row {
        uint8_t bytes[4];
        uint16_t word;
        uint32_t longValue;
    };
    const Row rows[] = {
        {{0x12, 0x34, 0x56, 0x78}, 0x1234, 0x12345678u},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFFFFFFu},
        {{0x00, 0x00, 0x00, 0x00}, 0, 0},
        {{0x80, 0x00, 0x00, 0x01}, 0x8000, 0x80000001u},
        {{0x00, 0xFF, 0x01, 0x00}, 0x00FF, 0x00FF0100u},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(getMotWord(r.bytes), r.word);
        EXPECT_EQ(getMotLong(r.bytes), r.longValue);
        // Widened, a long never turns negative.
        EXPECT_EQ(static_cast<int64_t>(getMotLong(r.bytes)), static_cast<int64_t>(r.longValue));
    }
}

TEST(Readers, ReadInRecordOrder) {
    const uint8_t rec[] = {0xAA, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0x02, 0x03};
    RecordCursor s{rec};
    EXPECT_EQ(readByte(s), 0xAA);
    EXPECT_EQ(readWord(s), 0x1234);
    EXPECT_EQ(readLong(s), 0xFFFFFFFEu);
    const uint8_t* block = readBlock(s, 3);
    EXPECT_EQ(block, rec + 7);
    EXPECT_EQ(s.cur, rec + 10);
}

TEST(Readers, RecordLengths) {
    const uint8_t expected[] = {18, 6, 18, 4, 32, 18};
    for (unsigned t = 0; t < kNumRecordTypes; ++t) EXPECT_EQ(rcdLen[t], expected[t]) << "type " << t;
}

// ---------------------------------------------------------------------------
// Dates

std::string render(uint32_t secs) {
    char buf[20];
    renderDateTime(buf, breakDownUtc(secs));
    return buf;
}

TEST(Dates, KnownInstants) {
    const std::pair<uint32_t, const char*> rows[] = {
        {0, "01/01/1970 00:00:00"},
        {1600000000, "09/13/2020 12:26:40"},
        {0x7FFFFFFF, "01/19/2038 03:14:07"},
        {0x80000000u, "01/19/2038 03:14:08"},
        {0xFFFFFFFFu, "02/07/2106 06:28:15"},
        {951782400, "02/29/2000 00:00:00"},   // leap day of a year divisible by 400
        {4107456000u, "02/28/2100 00:00:00"},  // 2100 is no leap year
        {4107542400u, "03/01/2100 00:00:00"},
        {68255999, "02/29/1972 23:59:59"},
    };
    for (const auto& [secs, text] : rows) EXPECT_EQ(render(secs), text) << secs;
}

TEST(Dates, AgreeWithGmtimeOverTheWholeRange) {
    // The platform's 64-bit gmtime covers every unsigned 32-bit value.
    for (uint64_t v = 0; v <= 0xFFFFFFFFu; v += 86399 * 7 + 13) {
        const std::time_t t = static_cast<std::time_t>(v);
        std::tm tm{};
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        const CivilTime c = breakDownUtc(static_cast<uint32_t>(v));
        ASSERT_EQ(c.year, tm.tm_year + 1900) << v;
        ASSERT_EQ(c.month, tm.tm_mon + 1) << v;
        ASSERT_EQ(c.day, tm.tm_mday) << v;
        ASSERT_EQ(c.hour, tm.tm_hour) << v;
        ASSERT_EQ(c.minute, tm.tm_min) << v;
        ASSERT_EQ(c.second, tm.tm_sec) << v;
        char ref[80];
        std::snprintf(ref, sizeof ref, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
        ASSERT_EQ(render(static_cast<uint32_t>(v)), ref) << v;
    }
}

// ---------------------------------------------------------------------------
// Analog conversion

TEST(AnalogConversion, ChannelsAndCounts) {
    struct Row {
        uint16_t channel;
        uint16_t counts;
        float value;
        const char* units;
    };
    const Row rows[] = {
        {0, 0, 0.0f, "Batt Volts"},
        {1, 32768, static_cast<float>(1.25 * static_cast<double>(12.11f)), "Batt Volts"},
        {2, 0, -12.5f, "bar"},
        {2, 32768, 50.0f, "bar"},
        {2, 65535, static_cast<float>(2.4999618530273438 * 50.0 - 12.5), "bar"},
        {3, 0, -12.5f, "psia"},
        {3, 32768, 50.0f, "psia"},
        {4, 0, -50.0f, "degC"},
        {4, 32768, 75.0f, "degC"},
        {5, 0, -23.82f, "%"},
        {5, 32768, 35.14875f, "%"},
        {6, 32768, 1.25f, "Volts"},
        {6, 65535, 2.4999618530273438f, "Volts"},
        {7, 32768, 1.25f, "Volts"},
        {100, 65535, 2.4999618530273438f, "Volts"},
        {65535, 0, 0.0f, "Volts"},
    };
    for (const Row& r : rows) {
        const char* units = nullptr;
        EXPECT_EQ(adcEngValue(r.channel, r.counts, &units), r.value) << r.channel << " " << r.counts;
        EXPECT_STREQ(units, r.units) << r.channel;
        EXPECT_EQ(adcEngValue(r.channel, r.counts), r.value);
    }
    // 65535 counts on the pressure channel: 112.49809 to single precision.
    EXPECT_NEAR(adcEngValue(2, 65535), 112.49809f, 1e-5f);
    // The label is the table's own text, not a copy.
    const char* units = nullptr;
    adcEngValue(5, 1, &units);
    EXPECT_EQ(units, adConv[5].units);
}

TEST(AnalogConversion, CountsToVolts) {
    EXPECT_EQ(countsToVolts(0), 0.0);
    EXPECT_EQ(countsToVolts(32768), 1.25);
    EXPECT_EQ(countsToVolts(65535), 2.4999618530273438);
}

// ---------------------------------------------------------------------------
// Inertial line formatting, against printf

std::string viaPrintf(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

template <typename F>
std::string viaFormatter(F put) {
    char buf[64];
    char* end = put(buf);
    return std::string(buf, static_cast<size_t>(end - buf));
}

TEST(InertialFormat, EveryAccValueMatchesPrintf) {
    char mine[32];
    char ref[32];
    for (int32_t v = -(1 << 23); v < (1 << 23); ++v) {
        const size_t n = static_cast<size_t>(putAcc(mine, v) - mine);
        const int m = std::snprintf(ref, sizeof ref, "%8.5f", v / 65536.0);
        if (n != static_cast<size_t>(m) || std::memcmp(mine, ref, n) != 0)
            FAIL() << "acc raw " << v << ": got '" << std::string(mine, n) << "', printf '" << ref << "'";
    }
}

TEST(InertialFormat, EveryQuatValueMatchesPrintf) {
    for (int32_t v = -32768; v < 32768; ++v) {
        const auto raw = static_cast<int16_t>(v);
        ASSERT_EQ(viaFormatter([raw](char* b) { return putQuat(b, raw); }), viaPrintf("%8.5f", raw / 16384.0))
            << "quat raw " << v;
    }
}

TEST(InertialFormat, TiesRoundToEven) {
    // 1024 / 65536 = 0.015625 exactly: the tie goes to the even digit.
    EXPECT_EQ(viaFormatter([](char* b) { return putAcc(b, 1024); }), " 0.01562");
    EXPECT_EQ(viaFormatter([](char* b) { return putAcc(b, 3072); }), " 0.04688");
    EXPECT_EQ(viaFormatter([](char* b) { return putAcc(b, -(1 << 23)); }), "-128.00000");
    EXPECT_EQ(viaFormatter([](char* b) { return putAcc(b, (1 << 23) - 1); }), "127.99998");
    EXPECT_EQ(viaFormatter([](char* b) { return putAcc(b, -1); }), "-0.00002");
    EXPECT_EQ(viaFormatter([](char* b) { return putQuat(b, -32768); }), "-2.00000");
    // quat (128, 0, 0, 0): norm exactly 0.0078125.
    EXPECT_EQ(viaFormatter([](char* b) { return putNorm(b, 0.0078125); }), " 0.007812");
    EXPECT_EQ(viaFormatter([](char* b) { return putNorm(b, 384 / 16384.0); }), " 0.023438");
}

// The norm of raw quaternion components is sqrt(S / 2^28) for the integer
// S = sum of their squares: every square and every partial sum is exact.
double normOfSum(uint64_t sum) {
    return std::sqrt(static_cast<double>(sum) / 268435456.0);
}

void expectNormMatches(uint64_t sum) {
    const double norm = normOfSum(sum);
    char mine[32];
    char ref[32];
    const size_t n = static_cast<size_t>(putNorm(mine, norm) - mine);
    std::snprintf(ref, sizeof ref, "%9.6f", norm);
    ASSERT_EQ(std::string(mine, n), ref) << "sum of squares " << sum;
}

TEST(InertialFormat, NormMatchesPrintf) {
    // A value 2e-11 units from a tie.
    expectNormMatches(1884393061);
    EXPECT_EQ(viaFormatter([](char* b) { return putNorm(b, normOfSum(1884393061)); }), " 2.649512");
    // Exact roots, where the exact ties are (odd multiples of 128).
    for (uint64_t t = 0; t <= 65536; ++t) expectNormMatches(t * t);
    // Every small sum, and a large random sample of the whole range.
    for (uint64_t s = 0; s < (1u << 22); ++s) expectNormMatches(s);
    std::mt19937_64 rng(20261212);
    std::uniform_int_distribution<uint64_t> anySum(0, uint64_t{4} << 30);
    for (int i = 0; i < 4000000; ++i) expectNormMatches(anySum(rng));
    // Neighbours of exact roots, the nearest non-ties there are.
    for (uint64_t t = 128; t <= 65536; t += 256)
        for (int64_t d = -3; d <= 3; ++d) expectNormMatches(static_cast<uint64_t>(static_cast<int64_t>(t * t) + d));
}

TEST(FixedFormat, AnalogValuesMatchPrintf) {
    // Every count, in every way the pressure and system lines print one:
    // volts, the supply voltages, and each channel's value.
    char mine[64];
    char ref[64];
    const auto check = [&](double v, int decimals, int width) {
        char fmt[16];
        std::snprintf(fmt, sizeof fmt, "%%%d.%df", width, decimals);
        std::snprintf(ref, sizeof ref, fmt, v);
        return std::string(mine, putFixed(mine, v, decimals, width)) == ref;
    };
    for (uint32_t c = 0; c <= 65535; ++c) {
        const auto counts = static_cast<uint16_t>(c);
        ASSERT_TRUE(check(countsToVolts(counts), 3, 5)) << c;
        ASSERT_TRUE(check(counts * 12.11 * 2.5 / 65536, 2, 5)) << c;
        for (uint16_t channel = 0; channel <= 6; ++channel) {
            const double value = adcEngValue(channel, counts);
            for (int decimals = 1; decimals <= 3; ++decimals)
                ASSERT_TRUE(check(value, decimals, 3 + decimals)) << c << " channel " << channel;
        }
    }
}

TEST(FixedFormat, AnyDoubleMatchesPrintf) {
    std::mt19937_64 rng(99);
    std::uniform_int_distribution<int> exponent(-40, 29);
    std::uniform_real_distribution<double> mantissa(-2.0, 2.0);
    char mine[64];
    char ref[64];
    char fmt[16];
    for (int i = 0; i < 2000000; ++i) {
        const double v = std::ldexp(mantissa(rng), exponent(rng));
        const int decimals = i % 10, width = i % 13;
        std::snprintf(fmt, sizeof fmt, "%%%d.%df", width, decimals);
        std::snprintf(ref, sizeof ref, fmt, v);
        ASSERT_EQ(std::string(mine, putFixed(mine, v, decimals, width)), ref) << fmt << " of " << v;
    }
    // Zero of either sign, a tie, and values of the smallest sizes.
    EXPECT_EQ(std::string(mine, putFixed(mine, 0.0, 3, 6)), " 0.000");
    EXPECT_EQ(std::string(mine, putFixed(mine, -0.0, 3, 6)), "-0.000");
    EXPECT_EQ(std::string(mine, putFixed(mine, -0.0004, 3, 6)), "-0.000");
    EXPECT_EQ(std::string(mine, putFixed(mine, 0.0625, 3, 5)), "0.062");
    EXPECT_EQ(std::string(mine, putFixed(mine, 2.5, 0, 1)), "2");
    EXPECT_EQ(std::string(mine, putFixed(mine, 5e-324, 9, 1)), "0.000000000");
    EXPECT_EQ(std::string(mine, putFixed(mine, 999999999.5, 0, 1)), "1000000000");
}

TEST(FixedFormat, UnsignedMatchesPrintf) {
    std::vector<uint64_t> values = {0, 9, 10, 99, 100, 4294967296, 100000000, 10000000000000001u,
                                    1234567800000000u, 99999999, 999999999999999999u, UINT64_MAX};
    // Every count of digits, at its edges, and values with zeros inside.
    for (uint64_t p = 1; p <= UINT64_MAX / 10; p *= 10) {
        values.insert(values.end(), {p - 1, p, p + 1, p * 10 - 1, p * 5 + 7});
    }
    std::mt19937_64 rng(11);
    for (int i = 0; i < 100000; ++i) values.push_back(rng() >> (rng() % 64));
    for (uint64_t v : values) {
        char mine[32];
        char ref[32];
        std::snprintf(ref, sizeof ref, "%llu", static_cast<unsigned long long>(v));
        ASSERT_EQ(std::string(mine, putUnsigned(mine, v)), ref);
        std::snprintf(ref, sizeof ref, "%llu.%06llu", static_cast<unsigned long long>(v / 1000000),
                      static_cast<unsigned long long>(v % 1000000));
        ASSERT_EQ(std::string(mine, putMillionths(mine, v)), ref);
    }
}

// The UTC text made once per second equals the one made whole, whatever
// order the times come in: forward many to a second, back, across days and
// years, and where the microseconds round up into the next second.
TEST(Renderings, UtcKeptPerSecondEqualsUtcMadeWhole) {
    std::vector<double> times;
    for (int i = 0; i < 300; ++i) times.push_back(1600000000.0 + i * 0.01);
    times.insert(times.end(), {1600000000.9999996, 1600000001.0, 1600000000.9999994, 86399.9999999, 86400.0, 0.0,
                               946684799.5, 946684800.25, 4294967295.999, 1600000000.0, 1599999999.0000004});
    UtcRenderer kept;
    for (double t : times) {
        char a[kUtcTextSize], b[kUtcTextSize];
        const size_t na = kept.render(a, t), nb = renderUtc(b, t);
        ASSERT_EQ(std::string(a, na), std::string(b, nb)) << std::setprecision(17) << t;
    }
}

TEST(InertialFormat, WholeLineMatchesPrintf) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> accDist(-(1 << 23), (1 << 23) - 1);
    std::uniform_int_distribution<int32_t> quatDist(-32768, 32767);
    char mine[kMaxInertialLine];
    char ref[256];
    for (int i = 0; i < 200000; ++i) {
        int32_t acc[3];
        int16_t quat[4];
        double q[4];
        for (int32_t& a : acc) a = accDist(rng);
        for (int j = 0; j < 4; ++j) {
            quat[j] = static_cast<int16_t>(quatDist(rng) >> (i % 3 == 0 ? 0 : 1));
            q[j] = quat[j] / 16384.0;
        }
        const double norm = std::sqrt(((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3]);
        const size_t n = formatInertialLine(mine, acc, quat, norm);
        ASSERT_LE(n, kMaxInertialLine);
        std::snprintf(ref, sizeof ref,
                      "Inertial Data  acc: %8.5f %8.5f %8.5f  quat: %8.5f %8.5f %8.5f %8.5f norm: %9.6f\n",
                      acc[0] / 65536.0, acc[1] / 65536.0, acc[2] / 65536.0, q[0], q[1], q[2], q[3], norm);
        ASSERT_EQ(std::string(mine, n), ref);
    }
    // The widest line there is.
    const int32_t acc[3] = {-(1 << 23), -(1 << 23), -(1 << 23)};
    const int16_t quat[4] = {-32768, -32768, -32768, -32768};
    EXPECT_LE(formatInertialLine(mine, acc, quat, 4.0), kMaxInertialLine);
}

}  // namespace

namespace {

// The fast writer of acc and quat values gives, for every raw value there
// is, the very text of the general shortest writer on the decoded double.
TEST(ShortestText, BinaryFractionsEqualTheGeneralWriter) {
    char fast[kMaxShortest], general[kMaxShortest];
    auto check = [&](int32_t raw, int fracBits) {
        const char* end = putShortestBinaryFraction(fast, raw, fracBits);
        const char* gend = putShortest(general, std::ldexp(static_cast<double>(raw), -fracBits));
        const std::string a(static_cast<const char*>(fast), end), b(static_cast<const char*>(general), gend);
        if (a != b) ADD_FAILURE() << raw << "/2^" << fracBits << ": " << a << " vs " << b;
        return a == b;
    };
    for (int32_t q = -32768; q <= 32767; ++q)
        if (!check(q, 14)) return;
    for (int32_t a = -(1 << 23); a < (1 << 23); ++a)
        if (!check(a, 16)) return;
    // Other scales, and values beyond 24 bits (written by the general
    // writer): a sample of every int32 range, the extremes included.
    std::mt19937 rng(16);
    for (int i = 0; i < 2000000; ++i) {
        const auto raw = static_cast<int32_t>(rng() >> (rng() % 32));
        if (!check(i % 2 == 0 ? raw : -raw, static_cast<int>(rng() % 17))) return;
    }
    for (int fracBits = 0; fracBits <= 16; ++fracBits)
        for (int32_t raw : {INT32_MIN, INT32_MIN + 1, INT32_MAX, (1 << 24) - 1, 1 << 24, -(1 << 24), 0, 1, -1})
            if (!check(raw, fracBits)) return;
}

// The number writers stay within the room they promise, whatever they
// write in blocks past the number's end.
TEST(ShortestText, WritesStayWithinTheirRoom) {
    char buf[96];
    auto within = [&](size_t room, auto put) {
        std::memset(buf, '#', sizeof buf);
        put(buf);
        for (size_t i = room; i < sizeof buf; ++i)
            if (buf[i] != '#') return false;
        return true;
    };
    std::mt19937_64 rng(5);
    for (int i = 0; i < 200000; ++i) {
        const double v = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 64)) * (i % 2 ? -1 : 1);
        ASSERT_TRUE(within(kMaxShortest, [&](char* p) { putShortest(p, v); })) << v;
        const auto raw = static_cast<int32_t>(rng());
        ASSERT_TRUE(within(kMaxShortest, [&](char* p) { putShortestBinaryFraction(p, raw, 16); })) << raw;
        ASSERT_TRUE(within(kMaxShortest, [&](char* p) { putShortestBinaryFraction(p, raw >> 8, 16); })) << raw;
        const uint64_t n = rng() >> (rng() % 64);
        ASSERT_TRUE(within(kMaxUnsigned, [&](char* p) { putUnsigned(p, n); })) << n;
        ASSERT_TRUE(within(kMaxUnsigned + 9, [&](char* p) { putMillionths(p, n); })) << n;
    }
    ASSERT_TRUE(within(kMaxUnsigned, [&](char* p) { putUnsigned(p, UINT64_MAX); }));
    ASSERT_TRUE(within(kMaxUnsigned + 9, [&](char* p) { putMillionths(p, UINT64_MAX); }));
}

// Shortest text reads back to the same value, and is plain notation.
TEST(ShortestText, ReadsBackExactly) {
    const double doubles[] = {0.0, 1600000000.5, 1797551492.04, 0.0000152587890625, 1e-300, 1e300, -12.5, 0.1};
    for (double v : doubles) {
        char buf[kMaxShortest + 1];
        *putShortest(buf, v) = '\0';
        EXPECT_EQ(std::strtod(buf, nullptr), v) << buf;
    }
    const float floats[] = {1.0116577f, -23.82f, 112.49809f, 0.0f};
    for (float v : floats) {
        char buf[kMaxShortest + 1];
        *putShortest(buf, v) = '\0';
        EXPECT_EQ(std::strtof(buf, nullptr), v) << buf;
    }
    char buf[kMaxShortest + 1];
    *putShortest(buf, 1600000000.0) = '\0';
    EXPECT_STREQ(buf, "1600000000");
    *putShortest(buf, 0.0000152587890625) = '\0';
    EXPECT_STREQ(buf, "0.0000152587890625");
}

}  // namespace

namespace {

// The text putShortest must give for v, made without it, from the C
// library's correctly rounded printf and strtod (strtof for a float): the
// fewest significant digits whose nearest decimal reads back to v (when n
// digits do, any more do too, so the count is found by halving), written in
// plain notation; an integer too large to have a fraction (2^53 and up for a
// double, 2^24 for a float) exactly as it is, as the plain text with the
// fewest digits after the point, none, and of those the nearest; in
// scientific notation, as "%.*e" gives it, where the plain text would be
// longer than kMaxShortest bytes.
template <typename T>
std::string shortestOracle(T v) {
    if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v == 0) return std::signbit(v) ? "-0" : "0";
    const auto readsBack = [v](const char* text) {
        if constexpr (std::is_same_v<T, float>)
            return std::strtof(text, nullptr) == v;
        else
            return std::strtod(text, nullptr) == v;
    };
    char sci[64];
    const auto nearest = [&](int digits) {
        std::snprintf(sci, sizeof sci, "%.*e", digits - 1, static_cast<double>(v));
        return readsBack(sci);
    };
    int lo = 1, hi = std::numeric_limits<T>::max_digits10;  // hi digits always read back
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (nearest(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    nearest(lo);
    std::string plain;
    if (std::fabs(static_cast<double>(v)) >= std::ldexp(1.0, std::numeric_limits<T>::digits)) {
        char whole[400];
        std::snprintf(whole, sizeof whole, "%.0f", static_cast<double>(v));
        plain = whole;
    } else {
        // sci is [-]d[.ddd]e(+|-)xx: the digits, and the first one's power of ten.
        std::string digits;
        const char* p = sci + (v < 0 ? 1 : 0);
        for (; *p != 'e'; ++p)
            if (*p != '.') digits += *p;
        const int exponent = std::atoi(p + 1), n = static_cast<int>(digits.size());
        if (v < 0) plain = "-";
        if (exponent < 0)
            plain += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
        else if (exponent >= n - 1)
            plain += digits + std::string(static_cast<size_t>(exponent - (n - 1)), '0');
        else
            plain += digits.substr(0, static_cast<size_t>(exponent + 1)) + "." +
                     digits.substr(static_cast<size_t>(exponent + 1));
    }
    return plain.size() <= kMaxShortest ? plain : std::string(sci);
}

template <typename T>
std::string shortestText(T v) {
    char buf[kMaxShortest];
    return std::string(buf, static_cast<size_t>(putShortest(buf, v) - buf));
}

// The text of a table of doubles and floats, as the writer gives it and
// always has (the texts are its own, each read back to its value): zeros,
// not-a-number and infinities, subnormals and the extremes, integers around
// 2^53 and 2^24 and beyond (written exactly), both sides of where plain
// text stops fitting in kMaxShortest bytes, powers of two and of ten, and
// the values the exports write. The oracle gives each of them too.
TEST(ShortestText, TableOfValuesKeepsItsText) {
    const char* const doubles[] = {
        "0", "-0", "nan", "-nan", "inf", "-inf", "5e-324", "-5e-324", "2.225073858507201e-308",
        "2.2250738585072014e-308", "1.7976931348623157e+308", "-1.7976931348623157e+308", "1e+300", "1e-300",
        "-1e-300", "1e+308", "1e-308", "10000000000000000000000", "99999999999999991611392",
        "1000000000000000000000", "9007199254740992", "9007199254740991", "9007199254740994", "4503599627370496",
        "4503599627370495.5", "1152921504606846976", "123456789012345680", "18446744073709551616", "0.1", "0.2",
        "0.3", "0.3333333333333333", "0.6666666666666666", "-0.3333333333333333", "0.01", "0.009999999999999998",
        "1000000000000000", "999999999999999.9", "10000000000000000", "100000000000000000",
        "100000000000000004384584304507619735463404765184", "1e+48", "-1e+47",
        "-9999999999999999931398190359470212947659194368", "99999999999999984102174700855949311516153479168",
        "0.000000000000000000000000000000000000000000001", "1.5e-46",
        "0.0000000000000000000000000000000000000000000001", "-0.000000000000000000000000000000000000000000001",
        "0.0000000000000000000000000000000000000000000012", "0.0000000000000000000000000000000000000000000125",
        "0.00000000000000000000000000000000000000000001", "123456.789", "1797551492.04", "1600000000",
        "1600000000.5", "1600000000.9999995", "4294967295.999", "0.0000152587890625", "1.0000000000000002",
        "0.9999999999999999", "1", "-1", "2", "10", "100", "12.5", "-12.5", "0.00005", "0.00001", "0.0000001",
        "0.00000000015", "0.30000000000000004", "0.00000000000000005551115123125783", "2.5e-323",
        "0.00006103515625", "0.000030517578125", "299792458", "602214075999999987023872",
        "0.000000000000000000000000000000000662607015", "0.0000000000000000001602176634", "0.0004619598388671875",
        "65535", "16777216", "16777217", "4294967296", "1000000000", "10000000000", "123000000000000000000", "0.5",
        "0.25", "0.125", "0.7999999999999999", "3.141592653589793", "2.718281828459045", "0.00000000000000000001",
        "100000000000000000000", "99.99999999999999", "9.5", "0.95", "0.095", "7.82878265628505e-295",
        "1.240520129162012e-265", "1.9656826079092814e-236", "3.11474842221799e-207", "4.935515883730707e-178",
        "7.820637090558988e-149", "1.2392294127517818e-119", "1.9636373861190906e-90", "3.111507638930571e-61",
        "4.930380657631324e-32", "0.0078125", "1237940039285380274899124224", "1.9615942923083377e+56",
        "3.1082702275611665e+85", "4.92525077454931e+114", "7.804371375789981e+143", "1.2366520073655227e+173",
        "1.959553324262937e+202", "3.105036184601418e+231", "4.9201262289254483e+260", "7.79625120912e+289",
        "0.000000000000000000000001", "0.000000000000000000001", "0.000000000000000001", "0.000000000000001",
        "0.000000000001", "0.000000001", "0.000001", "0.001", "1000", "1000000", "1000000000000",
        "1000000000000000000", "999999999999999983222784"};
    const char* const floats[] = {
        "0", "-0", "nan", "-nan", "inf", "-inf", "0.000000000000000000000000000000000000000000001",
        "-0.000000000000000000000000000000000000000000001", "0.000000000000000000000000000000000000011754944",
        "340282346638528859811704183484516925440", "-340282346638528859811704183484516925440",
        "1000000015047466219876688855040", "0.000000000000000000000000000001", "10000000000", "99999997952",
        "16777216", "16777218", "33554436", "0.1", "0.2", "0.3", "0.33333334", "1.0116577", "-23.82", "112.49809",
        "0.000000000000000000000000000000000000000000015", "0.00000000000000000000000000000000000001", "14.8",
        "12.01", "35.05", "1", "2.5", "0.00001", "123456.79", "0.000000000000000000000000000000000000000000007",
        "0.0001", "65504"};
    for (const char* text : doubles) {
        const double v = std::strtod(text, nullptr);
        EXPECT_EQ(shortestText(v), text);
        EXPECT_EQ(shortestOracle(v), text);
    }
    for (const char* text : floats) {
        const float v = std::strtof(text, nullptr);
        EXPECT_EQ(shortestText(v), text);
        EXPECT_EQ(shortestOracle(v), text);
    }
}

// The writer gives the oracle's text for the values the exports write
// (times, norms, volts, acc and quat), for random bit patterns, binary
// fractions and short decimals: doubles, and floats (the summary's).
TEST(ShortestText, RandomValuesMatchTheOracle) {
    long mismatches = 0;
    const auto check = [&](auto v) {
        const std::string got = shortestText(v), want = shortestOracle(v);
        if (got != want && ++mismatches <= 10)
            ADD_FAILURE() << std::hexfloat << v << ": " << got << " vs " << want;
    };
    for (uint32_t base : {0u, 1600000000u, 1797551492u, 4294967295u})
        for (unsigned rate : {1u, 3u, 7u, 25u, 50u, 100u, 128u, 200u, 1000u, 65535u})
            for (unsigned sample = 0; sample < 2 * rate && sample < 5000; ++sample)
                check(base + static_cast<double>(sample) / rate);
    for (int counts = 0; counts < 65536; counts += 7) {
        check(countsToVolts(static_cast<uint16_t>(counts)));
        check(static_cast<float>(counts * 12.11 * 2.5 / 65536));
    }
    std::mt19937_64 rng(2024);
    // A decimal of 1 to `digits` significant digits times a power of ten
    // from -powers to powers, either sign, as strtod or strtof reads it.
    const auto decimal = [&](int digits, int powers) {
        uint64_t limit = 1;
        for (int k = 1 + static_cast<int>(rng() % static_cast<uint64_t>(digits)); k > 0; --k) limit *= 10;
        char text[64];
        std::snprintf(text, sizeof text, "%s%llue%d", rng() % 2 ? "-" : "", static_cast<unsigned long long>(rng() % limit),
                      static_cast<int>(rng() % static_cast<uint64_t>(2 * powers + 1)) - powers);
        return std::string(text);
    };
    for (int i = 0; i < 200000; ++i) {
        const auto q = [&] { return static_cast<int16_t>(rng()) / 16384.0; };
        const double a = q(), b = q(), c = q(), d = q();
        check(std::sqrt(((a * a + b * b) + c * c) + d * d));
        check(std::bit_cast<double>(rng()));
        check(std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80)));
        check(std::strtod(decimal(17, 320).c_str(), nullptr));
        check(std::strtod(decimal(17, 25).c_str(), nullptr));
        check(std::bit_cast<float>(static_cast<uint32_t>(rng())));
        check(std::strtof(decimal(9, 45).c_str(), nullptr));
        check(std::strtof(decimal(9, 12).c_str(), nullptr));
        check(static_cast<float>(std::ldexp(static_cast<double>(rng() >> 40), -static_cast<int>(rng() % 40))));
    }
    EXPECT_EQ(mismatches, 0);
}

// ---------------------------------------------------------------------------
// The writer

// That the temporary file f holds exactly `expected`; closes it.
void expectHolds(FILE* f, const std::string& expected) {
    std::rewind(f);
    std::string got(expected.size() + 1, '\0');
    got.resize(std::fread(got.data(), 1, got.size(), f));
    std::fclose(f);
    EXPECT_TRUE(got == expected) << got.size() << " bytes, expected " << expected.size();
}

// Text longer than the writer's buffer goes out whole and in order, after
// what was buffered before it and before what comes after.
TEST(Writer, TextLongerThanItsBufferKeepsItsPlace) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::string expected = "first line\n";
    std::string big(3u << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    {
        Writer w(f);
        w.write("first line\n");
        w.write(big);
        expected += big;
        w.printf("%s %d\n", "last", 3);
        expected += "last 3\n";
        ASSERT_TRUE(w.flush());
    }
    expectHolds(f, expected);
}

// A writer that holds its bytes in memory keeps every one, in order, however
// they come (lines built in place, small and large texts, printf, flushes)
// and however far its buffer has to grow; cleared, it starts afresh.
TEST(Writer, HeldInMemoryKeepsEveryByte) {
    Writer w;
    w.holdInMemory();
    std::string expected;
    std::mt19937 rng(5);
    for (int round = 0; round < 2; ++round) {
        expected.clear();
        while (expected.size() < (5u << 20)) {
            std::string piece(rng() % 4 == 0 ? rng() % (3u << 20) : rng() % 300, static_cast<char>('a' + rng() % 26));
            switch (rng() % 4) {
                case 0: w.write(piece); break;
                case 1: {
                    piece.resize(std::min<size_t>(piece.size(), Writer::kMaxReserve));
                    std::memcpy(w.reserve(piece.size()), piece.data(), piece.size());
                    w.commit(piece.size());
                    break;
                }
                case 2: w.printf("%s|", piece.c_str()); piece += '|'; break;
                default: ASSERT_TRUE(w.flush()); piece.clear(); break;
            }
            expected += piece;
        }
        ASSERT_TRUE(w.held() == expected) << w.held().size() << " bytes, expected " << expected.size();
        w.clearHeld();
        EXPECT_EQ(w.held().size(), 0u);
    }
}

// With the disk's writing started early, the file still gets every byte in
// order, written in pieces of every size across the blocks handed on; on
// something that is not a regular file (a pipe) it is no error.
TEST(Writer, EarlyWritebackKeepsTheBytes) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::string expected;
    {
        Writer w(f);
        w.startWritebackEarly();
        std::mt19937 rng(3);
        std::string piece;
        while (expected.size() < 3 * Writer::kWritebackBlock + 12345) {
            piece.assign(rng() % (3u << 20), static_cast<char>('a' + expected.size() % 26));
            w.write(piece);
            expected += piece;
            if (rng() % 4 == 0) {
                ASSERT_TRUE(w.flush());
            }
        }
        ASSERT_TRUE(w.flush());
    }
    expectHolds(f, expected);
#ifndef _WIN32
    FILE* pipe = popen("cat >/dev/null", "w");
    ASSERT_NE(pipe, nullptr);
    {
        Writer w(pipe);
        w.startWritebackEarly();
        const std::string big(Writer::kWritebackBlock + 1, 'x');
        for (int i = 0; i < 3; ++i) w.write(big);
        EXPECT_TRUE(w.flush()) << std::strerror(w.error());
    }
    EXPECT_EQ(pclose(pipe), 0);
#endif
}

// A rendered name shows valid UTF-8 as it is and everything that could act
// on a terminal, or is not UTF-8, as \xHH; the backslash doubled, so that
// every name reads back to its bytes.
TEST(Renderings, TextOfNames) {
    const std::pair<std::string, std::string> rows[] = {
        {"dive.zrn", "dive.zrn"},
        {"deep dive \xC3\xA9t\xC3\xA9.zrn", "deep dive \xC3\xA9t\xC3\xA9.zrn"},
        {"a\\b", "a\\\\b"},
        {"\x1B]0;x\x07", "\\x1B]0;x\\x07"},
        {"\x7F\xC2\x9B\xC2\xA0", "\\x7F\\xC2\\x9B\xC2\xA0"},  // DEL and C1 CSI escaped, NBSP kept
        {"\xFF\xC3(\xE2\x82", "\\xFF\\xC3(\\xE2\\x82"},    // not UTF-8: byte by byte
        {"\xED\xA0\x80\xC0\xAF", "\\xED\\xA0\\x80\\xC0\\xAF"},  // a surrogate, an overlong form
        {"\xF0\x9F\x90\xA0", "\xF0\x9F\x90\xA0"},               // four bytes
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const auto& [name, shown] : rows) EXPECT_EQ(renderText(name), shown) << name;
}

}  // namespace
