#include "inertialLine.h"

#include <bit>
#include <cstring>

namespace {

// Writes the decimal number (neg ? -1 : 1) * scaled / 10^decimals with
// exactly `decimals` fraction digits, right-aligned in `width` characters
// (wider numbers are never cut).
char* putScaled(char* out, bool neg, uint64_t scaled, int decimals, int width) {
    char tmp[32];
    char* p = tmp + sizeof tmp;
    for (int i = 0; i < decimals; ++i) {
        *--p = static_cast<char>('0' + scaled % 10);
        scaled /= 10;
    }
    *--p = '.';
    do {
        *--p = static_cast<char>('0' + scaled % 10);
        scaled /= 10;
    } while (scaled != 0);
    if (neg) *--p = '-';
    const int len = static_cast<int>(tmp + sizeof tmp - p);
    for (int i = len; i < width; ++i) *out++ = ' ';
    std::memcpy(out, p, static_cast<size_t>(len));
    return out + len;
}

// round(n / 2^shift), exact ties to even.
uint64_t roundShift(uint64_t n, int shift) {
    const uint64_t q = n >> shift;
    const uint64_t r = n & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    return (r > half || (r == half && (q & 1))) ? q + 1 : q;
}

}  // namespace

// raw / 65536 in hundred-thousandths is raw * 100000 / 65536 = raw * 3125 / 2048.
char* putAcc(char* out, int32_t raw) {
    const bool neg = raw < 0;
    const uint64_t mag = neg ? static_cast<uint64_t>(-static_cast<int64_t>(raw)) : static_cast<uint64_t>(raw);
    return putScaled(out, neg, roundShift(mag * 3125, 11), 5, 8);
}

// raw / 16384 in hundred-thousandths is raw * 3125 / 512.
char* putQuat(char* out, int16_t raw) {
    const bool neg = raw < 0;
    const uint64_t mag = neg ? static_cast<uint64_t>(-static_cast<int32_t>(raw)) : static_cast<uint64_t>(raw);
    return putScaled(out, neg, roundShift(mag * 3125, 9), 5, 8);
}

// The double is m * 2^e exactly; its millionths are m * 10^6 * 2^e, rounded
// from the exact 128-bit product, so ties and near-ties come out as printf's.
char* putNorm(char* out, double norm) {
    const uint64_t bits = std::bit_cast<uint64_t>(norm);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    int e = -1074;
    if (biased != 0) {
        m |= uint64_t{1} << 52;
        e = biased - 1075;
    }
    uint64_t scaled = 0;
    if (e >= 0) {
        scaled = (m << e) * 1000000;  // integers below 1e12 only
    } else if (e > -100) {            // else below 2^-46: rounds to 0
        __extension__ using u128 = unsigned __int128;
        const u128 p = static_cast<u128>(m) * 1000000;
        const int shift = -e;
        const u128 q = p >> shift;
        const u128 r = p & ((static_cast<u128>(1) << shift) - 1);
        const u128 half = static_cast<u128>(1) << (shift - 1);
        scaled = static_cast<uint64_t>(q);
        if (r > half || (r == half && (scaled & 1))) ++scaled;
    }
    return putScaled(out, false, scaled, 6, 9);
}

size_t formatInertialLine(char* out, const int32_t acc[3], const int16_t quat[4], double norm) {
    char* p = out;
    auto put = [&p](const char* text, size_t n) {
        std::memcpy(p, text, n);
        p += n;
    };
    put("Inertial Data  acc: ", 20);
    p = putAcc(p, acc[0]);
    *p++ = ' ';
    p = putAcc(p, acc[1]);
    *p++ = ' ';
    p = putAcc(p, acc[2]);
    put("  quat: ", 8);
    for (int j = 0; j < 4; ++j) {
        p = putQuat(p, quat[j]);
        *p++ = ' ';
    }
    put("norm: ", 6);
    p = putNorm(p, norm);
    *p++ = '\n';
    return static_cast<size_t>(p - out);
}
