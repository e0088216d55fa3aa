#include "util/numberFormat.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace zarn {

namespace {

// Powers of ten, 10^0 to 10^19: all that fit in 64 bits.
constexpr uint64_t kPow10[20] = {1,
                                    10,
                                    100,
                                    1000,
                                    10000,
                                    100000,
                                    1000000,
                                    10000000,
                                    100000000,
                                    1000000000,
                                    10000000000,
                                    100000000000,
                                    1000000000000,
                                    10000000000000,
                                    100000000000000,
                                    1000000000000000,
                                    10000000000000000,
                                    100000000000000000,
                                    1000000000000000000,
                                    10000000000000000000u};

int countDigits(uint64_t v) {
    // 1233 / 4096 is just above log10(2): the digits of 2^(bits-1) or one fewer.
    const uint64_t w = v | 1;  // 0 has one digit too
    const int t = static_cast<int>((std::bit_width(w) * 1233u) >> 12);
    return t + (w >= kPow10[t] ? 1 : 0);
}

// The eight decimal digits of v (below 10^8), leading zeros included, one
// to a byte, the first digit in the lowest byte: four lanes of two digits
// split with multiplications instead of divisions (v * 10486 >> 20 is
// v / 100 below 43699, v * 103 >> 10 is v / 10 below 179).
[[gnu::always_inline]] inline uint64_t eightDigitValues(uint32_t v) {
    const uint64_t halves = (v / 10000) | (static_cast<uint64_t>(v % 10000) << 32);
    const uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Fu;
    const uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
    const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Fu;
    return tens | ((pairs - tens * 10) << 8);
}

constexpr uint64_t kAsciiZeros = 0x3030303030303030u;

// The eight bytes of v at p, lowest first: one store.
inline void storeBytes(char* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) {
        uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i) swapped |= ((v >> (8 * i)) & 0xFF) << (56 - 8 * i);
        v = swapped;
    }
    std::memcpy(p, &v, 8);
}

// Eight digits of v (below 10^8), leading zeros included, at p.
inline void putEightDigits(char* p, uint32_t v) {
    storeBytes(p, eightDigitValues(v) + kAsciiZeros);
}

// The digits of w, no leading zeros ("0" for 0), in whole blocks of eight
// bytes: writes up to 7 bytes past them, at most 20 bytes in all. Only
// stores, so that nothing written is read back while still in the store
// buffer.
inline char* putDigitBlocks(char* out, uint64_t w) {
    if (w < 10) {
        *out = static_cast<char>('0' + w);
        return out + 1;
    }
    auto putFirst = [&](uint64_t first) {
        const int n = countDigits(first);
        storeBytes(out, (eightDigitValues(static_cast<uint32_t>(first)) + kAsciiZeros) >> (8 * (8 - n)));
        out += n;
    };
    auto putEight = [&](uint64_t eight) {
        storeBytes(out, eightDigitValues(static_cast<uint32_t>(eight)) + kAsciiZeros);
        out += 8;
    };
    if (w < 100000000) {
        putFirst(w);
    } else if (w < 10000000000000000u) {
        const uint64_t high = w / 100000000;
        putFirst(high);
        putEight(w - high * 100000000);
    } else {
        const uint64_t top = w / 10000000000000000u, rest = w - top * 10000000000000000u;
        const uint64_t middle = rest / 100000000;
        putFirst(top);
        putEight(middle);
        putEight(rest - middle * 100000000);
    }
    return out;
}

// The decimal digits of v (no leading zeros; "0" for 0), of which there
// are `digits`, written back to front: eight at a time while more remain.
char* putDigits(char* out, uint64_t v, int digits) {
    char* const end = out + digits;
    char* p = end;
    while (v >= 100000000) {
        p -= 8;
        putEightDigits(p, static_cast<uint32_t>(v % 100000000));
        v /= 100000000;
    }
    while (v >= 100) {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10)
        std::memcpy(p - 2, kDigitPairs + 2 * v, 2);
    else
        p[-1] = static_cast<char>('0' + v);
    return end;
}

// Writes (neg ? "-" : "") + scaled / 10^Decimals with exactly Decimals
// fraction digits, right-aligned in `width` (at most 16) characters. The
// number of decimals is fixed at compile time so that every division is by
// a constant; the padding is one fixed-size store of spaces that the number
// then overwrites, which is why callers leave room for 16 bytes.
template <int Decimals>
char* putScaled(char* out, bool neg, uint64_t scaled, int width) {
    constexpr uint64_t unit = kPow10[Decimals];
    const uint64_t whole = scaled / unit;
    uint64_t frac = scaled % unit;
    const int wholeDigits = countDigits(whole);
    const int len = (neg ? 1 : 0) + wholeDigits + (Decimals > 0 ? 1 + Decimals : 0);
    std::memcpy(out, "                ", 16);
    if (width > len) out += width - len;
    if (neg) *out++ = '-';
    out = putDigits(out, whole, wholeDigits);
    if constexpr (Decimals > 0) {
        *out++ = '.';
        char* p = out + Decimals;  // fraction digits, last first
        for (int i = 0; i < Decimals / 2; ++i) {
            p -= 2;
            std::memcpy(p, kDigitPairs + 2 * (frac % 100), 2);
            frac /= 100;
        }
        if constexpr (Decimals % 2 != 0) out[0] = static_cast<char>('0' + frac);
        out += Decimals;
    }
    return out;
}

// round(n / 2^shift) for shift >= 1, exact ties to even.
uint64_t roundShift(uint64_t n, int shift) {
    const uint64_t q = n >> shift;
    const uint64_t r = n & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    return (r > half || (r == half && (q & 1))) ? q + 1 : q;
}

// |v| is m * 2^e exactly; |v| * 10^Decimals is m * 10^Decimals * 2^e, which
// is rounded from the exact 128-bit product, so that ties and near-ties come
// out as printf's.
template <int Decimals>
uint64_t scaleExactly(double v) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    int e = -1074;
    if (biased != 0) {
        m |= uint64_t{1} << 52;
        e = biased - 1075;
    }
    constexpr uint64_t unit = kPow10[Decimals];
    uint64_t scaled = 0;
    if (e >= 0) {
        scaled = (m << e) * unit;  // an integer; below 1e9 by contract
    } else if (e > -118) {          // else below 2^-65: rounds to 0
        __extension__ using u128 = unsigned __int128;
        const u128 p = static_cast<u128>(m) * unit;
        const int shift = -e;
        const u128 q = p >> shift;
        const u128 r = p & ((static_cast<u128>(1) << shift) - 1);
        const u128 half = static_cast<u128>(1) << (shift - 1);
        scaled = static_cast<uint64_t>(q);
        if (r > half || (r == half && (scaled & 1))) ++scaled;
    }
    return scaled;
}

template <int Decimals>
char* putFixedT(char* out, double v, int width) {
    return putScaled<Decimals>(out, std::signbit(v), scaleExactly<Decimals>(v), width);
}

}  // namespace

char* putFixed(char* out, double v, int decimals, int width) {
    switch (decimals) {
        case 0: return putFixedT<0>(out, v, width);
        case 1: return putFixedT<1>(out, v, width);
        case 2: return putFixedT<2>(out, v, width);
        case 3: return putFixedT<3>(out, v, width);
        case 4: return putFixedT<4>(out, v, width);
        case 5: return putFixedT<5>(out, v, width);
        case 6: return putFixedT<6>(out, v, width);
        case 7: return putFixedT<7>(out, v, width);
        case 8: return putFixedT<8>(out, v, width);
        default: return putFixedT<9>(out, v, width);
    }
}

namespace {

// "%8.5f" of scaled / 100000 (below 10^8), negated when `neg`: the acc and
// quat fields. Signs and widths vary from record to record, so the digits
// are placed without branches: the field is first filled with spaces, and a
// character that a narrower number does not have is written to a sink.
inline char* putField85(char* out, bool neg, uint32_t scaled) {
    const uint32_t whole = scaled / 100000;  // 0 to 999
    const uint32_t frac = scaled - whole * 100000;
    const uint32_t hi = frac / 1000;  // first two fraction digits
    const uint32_t lo = frac - hi * 1000;
    const uint32_t mid = lo / 10;  // next two
    const uint32_t tens = whole / 10;
    const int wholeDigits = whole >= 100 ? 3 : whole >= 10 ? 2 : 1;
    const int len = (neg ? 1 : 0) + wholeDigits + 6;
    const int n = len > 8 ? len : 8;
    char sink[1];
    std::memcpy(out, "                ", 16);
    char* const end = out + n;
    end[-1] = static_cast<char>('0' + lo - mid * 10);
    std::memcpy(end - 3, kDigitPairs + 2 * mid, 2);
    std::memcpy(end - 5, kDigitPairs + 2 * hi, 2);
    end[-6] = '.';
    end[-7] = static_cast<char>('0' + whole - tens * 10);
    *(wholeDigits >= 2 ? end - 8 : sink) = static_cast<char>('0' + tens % 10);
    *(wholeDigits == 3 ? end - 9 : sink) = static_cast<char>('0' + whole / 100);
    *(neg ? end - 7 - wholeDigits : sink) = '-';
    return end;
}

// "%9.6f" of scaled / 1000000: the norm field, with a short path for the
// norms there are (below 10).
inline char* putField96(char* out, uint64_t scaled) {
    if (scaled >= 10000000) return putScaled<6>(out, false, scaled, 9);
    const auto v = static_cast<uint32_t>(scaled);
    const uint32_t whole = v / 1000000;
    const uint32_t frac = v - whole * 1000000;
    const uint32_t a = frac / 10000;
    const uint32_t rest = frac - a * 10000;
    const uint32_t b = rest / 100;
    out[0] = ' ';
    out[1] = static_cast<char>('0' + whole);
    out[2] = '.';
    std::memcpy(out + 3, kDigitPairs + 2 * a, 2);
    std::memcpy(out + 5, kDigitPairs + 2 * b, 2);
    std::memcpy(out + 7, kDigitPairs + 2 * (rest - b * 100), 2);
    return out + 9;
}

}  // namespace

// raw / 65536 in hundred-thousandths is raw * 100000 / 65536 = raw * 3125 / 2048.
char* putAcc(char* out, int32_t raw) {
    const bool neg = raw < 0;
    const uint64_t mag = neg ? static_cast<uint64_t>(-static_cast<int64_t>(raw)) : static_cast<uint64_t>(raw);
    return putField85(out, neg, static_cast<uint32_t>(roundShift(mag * 3125, 11)));
}

// raw / 16384 in hundred-thousandths is raw * 3125 / 512.
char* putQuat(char* out, int16_t raw) {
    const bool neg = raw < 0;
    const uint64_t mag = neg ? static_cast<uint64_t>(-static_cast<int32_t>(raw)) : static_cast<uint64_t>(raw);
    return putField85(out, neg, static_cast<uint32_t>(roundShift(mag * 3125, 9)));
}

char* putNorm(char* out, double norm) {
    return putField96(out, scaleExactly<6>(norm));
}

char* putUnsigned(char* out, uint64_t v) {
    return putDigitBlocks(out, v);
}



size_t formatInertialLine(char* out, const int32_t acc[3], const int16_t quat[4], double norm) {
    char* p = out;
    std::memcpy(p, "Inertial Data  acc: ", 20);
    p = putAcc(p + 20, acc[0]);
    *p++ = ' ';
    p = putAcc(p, acc[1]);
    *p++ = ' ';
    p = putAcc(p, acc[2]);
    std::memcpy(p, "  quat: ", 8);
    p += 8;
    for (int j = 0; j < 4; ++j) {
        p = putQuat(p, quat[j]);
        *p++ = ' ';
    }
    std::memcpy(p, "norm: ", 6);
    p = putNorm(p + 6, norm);
    *p++ = '\n';
    return static_cast<size_t>(p - out);
}

// The shortest decimal text that reads back to v: shortest round trip, as
// std::to_chars gives it (libstdc++ finds the digits with the Ryu
// algorithm). Plain notation reads best in a table: chars_format::fixed
// gives the plain text with the fewest digits after the point that reads
// back, the nearest to v of those, so that an integer of 2^53 or more (none
// after the point) is written exactly. The general form, the shorter of
// plain and scientific ("1e+48", "1.5e-46"), is for the magnitudes whose
// plain text does not fit in kMaxShortest bytes.
template <typename T>
char* putShortestOf(char* out, T v) {
    const auto fixed = std::to_chars(out, out + kMaxShortest, v, std::chars_format::fixed);
    if (fixed.ec == std::errc()) return fixed.ptr;
    return std::to_chars(out, out + kMaxShortest, v).ptr;
}

char* putShortest(char* out, double v) {
    return putShortestOf(out, v);
}

char* putShortest(char* out, float v) {
    return putShortestOf(out, v);
}

namespace {

constexpr uint64_t kPow5[17] = {1,         5,         25,         125,         625,          3125,
                                15625,     78125,     390625,     1953125,     9765625,      48828125,
                                244140625, 1220703125, 6103515625, 30517578125, 152587890625};

// [-]whole[.fraction]: whole below 1000, and of the 16 fraction digits in
// `sixteen` (leading zeros included) the first `digits` (when none, no
// point either). Writes up to 21 bytes, past the number's end.
inline char* putWholeAndFraction(char* out, bool neg, uint32_t whole, uint64_t sixteen, int digits) {
    *out = '-';
    out += neg ? 1 : 0;
    if (whole < 10) {
        *out++ = static_cast<char>('0' + whole);
    } else {  // the whole number's three digits, the last ones of which are kept
        const uint32_t hundreds = whole / 100, rest = whole - hundreds * 100, tens = rest / 10;
        const int wholeDigits = whole >= 100 ? 3 : 2;
        const uint32_t three = (hundreds | tens << 8 | (rest - tens * 10) << 16) + 0x303030u;
        const uint32_t kept = three >> (8 * (3 - wholeDigits));
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(kept >> (8 * i));
        out += wholeDigits;
    }
    out[0] = '.';
    const uint64_t high = sixteen / 100000000;
    putEightDigits(out + 1, static_cast<uint32_t>(high));
    putEightDigits(out + 9, static_cast<uint32_t>(sixteen - high * 100000000));
    return out + (digits != 0 ? digits + 1 : 0);
}

// Whether the decimal nearest to x (in units of 10^-16) in whole units of
// 10^E, c units, reads back to x / 10^16 = mag / 2^16: when it lies within
// half a unit in the last place of that double, 5^16 / 2^shift with shift =
// 54 - bit_width(mag) (the boundary included: mag's mantissa is even).
// Exact ties round to an even c.
template <int E>
bool nearestReadsBackAt(uint64_t x, int shift, uint64_t& c) {
    constexpr uint64_t unit = kPow10[E];
    const uint64_t q = x / unit;
    const uint64_t r = x - q * unit;
    const bool up = 2 * r > unit || (2 * r == unit && (q & 1) != 0);
    c = up ? q + 1 : q;
    const uint64_t diff = up ? unit - r : r;
    return (diff << shift) <= kPow5[16];
}

bool nearestReadsBackAt(int e, uint64_t x, int shift, uint64_t& c) {
    switch (e) {
        case 0: return nearestReadsBackAt<0>(x, shift, c);
        case 1: return nearestReadsBackAt<1>(x, shift, c);
        case 2: return nearestReadsBackAt<2>(x, shift, c);
        case 3: return nearestReadsBackAt<3>(x, shift, c);
        default: return nearestReadsBackAt<4>(x, shift, c);
    }
}

// The shortest text of mag / 2^16 (mag below 2^24) whose exact decimal has
// more than 15 significant digits, worked out in 64-bit integers on the
// exact decimal x = mag * 5^16 (the value in units of 10^-16, 16 to 19
// digits). If any decimal of n significant digits reads back, the nearest
// one does. Sixteen digits are tried first: if they fail, no shorter decimal
// reads back either, and seventeen always do; if they end in a zero, the
// shorter decimal is theirs; otherwise fifteen are tried too, since a
// shorter decimal may read back while a nearer sixteen-digit one does as
// well.
char* putLongSixteenths(char* out, bool neg, uint64_t mag) {
    const uint64_t x = mag * kPow5[16];
    const int d = countDigits(x);
    const int shift = 54 - static_cast<int>(std::bit_width(mag));
    int e = d - 16;  // sixteen significant digits: units of 10^e
    uint64_t c;
    if (!nearestReadsBackAt(e, x, shift, c)) {
        e = d - 17;
        if (!nearestReadsBackAt(e, x, shift, c)) {  // never: seventeen digits always read back
            const double v = std::ldexp(static_cast<double>(mag), -16);
            return putShortest(out, neg ? -v : v);
        }
    } else if (c % 10 != 0) {
        uint64_t c15;
        if (nearestReadsBackAt(e + 1, x, shift, c15)) {
            c = c15;
            ++e;
        }
    }
    int zeros = e;  // the fixed-point value c * 10^e ends in these zero digits
    for (; c % 10 == 0 && zeros < 16; c /= 10) ++zeros;
    const uint64_t fixed = c * kPow10[zeros];
    const uint64_t whole = fixed / 10000000000000000u;
    return putWholeAndFraction(out, neg, static_cast<uint32_t>(whole), fixed - whole * 10000000000000000u,
                               zeros < 16 ? 16 - zeros : 0);
}

}  // namespace

// raw / 2^fracBits is mag / 2^16 with mag = |raw| * 2^(16 - fracBits), whose
// exact decimal is mag * 5^16 / 10^16: the whole part and 16 fraction
// digits, of which 16 - t are not trailing zeros when the fraction is
// (odd * 2^t) / 2^16. When the exact decimal has at most 15 significant
// digits it is the shortest text that reads back to the value (two
// decimals of 15 or fewer significant digits never read as the same
// double); longer ones are rounded to the shortest that reads back.
char* putShortestBinaryFraction(char* out, int32_t raw, int fracBits) {
    const bool neg = raw < 0;
    const uint64_t mag = (neg ? static_cast<uint64_t>(-static_cast<int64_t>(raw)) : static_cast<uint64_t>(raw))
                         << (16 - fracBits);
    if (mag >= (uint64_t{1} << 24)) return putShortest(out, std::ldexp(static_cast<double>(raw), -fracBits));
    const uint64_t fraction = mag & 0xFFFF;
    const int t = fraction != 0 ? std::countr_zero(fraction) : 16;
    // The exact decimal without its trailing zeros: at most 15 digits?
    if ((mag >> t) * kPow5[16 - t] < kPow10[15]) [[likely]]
        return putWholeAndFraction(out, neg, static_cast<uint32_t>(mag >> 16), fraction * kPow5[16], 16 - t);
    return putLongSixteenths(out, neg, mag);
}

}  // namespace zarn
