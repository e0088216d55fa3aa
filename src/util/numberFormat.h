// Exact number rendering for the lines the decoder prints most often.
//
// The inertial line, and the count, second-marker and pressure lines of the
// default mode, are formatted here instead of through printf, yet byte for
// byte as printf prints them: fixed-point values are rounded from their exact
// binary value, exact decimal ties to even, as glibc does. For example the
// inertial line equals
//   "Inertial Data  acc: %8.5f %8.5f %8.5f  quat: %8.5f %8.5f %8.5f %8.5f norm: %9.6f\n"
// with acc = raw / 65536.0, quat = raw / 16384.0 and the norm as a double.
// Numbers wider than their field are never cut, only padded when narrower.
//
// Each put function writes at `out` and returns the end of what it wrote.
// The fixed-point ones pad with one 16-byte store of spaces, so they may
// write up to 16 bytes from `out` even when the number is shorter: give them
// that much room.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zarn {

// Longest inertial line: three acc fields of 10 characters, four quat
// fields of 8, a norm of 9, and the fixed text.
// Room to give formatInertialLine: the line and the put functions' scratch.
constexpr size_t kMaxInertialLine = 128;

// "%*.*f" of a finite double whose magnitude is below 1e9, with 0 to 9
// decimals, right-aligned in `width` (at most 16) characters.
char* putFixed(char* out, double v, int decimals, int width);
// "%8.5f" of raw / 65536.0 for a signed 24-bit raw acc value.
char* putAcc(char* out, int32_t raw);
// "%8.5f" of raw / 16384.0 for a signed 16-bit raw quat value.
char* putQuat(char* out, int16_t raw);
// "%9.6f" of a norm (a non-negative double below 1e9).
char* putNorm(char* out, double norm);
// "%lu" of an unsigned 64-bit value. Writes in blocks of eight bytes, up
// to 7 past the number's end, and at most kMaxUnsigned bytes in all.
constexpr size_t kMaxUnsigned = 20;
char* putUnsigned(char* out, uint64_t v);
// The two digits of 0 to 99, in order.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// "%02u" of a value from 0 to 99.
inline char* putTwoDigits(char* out, unsigned v) {
    std::memcpy(out, kDigitPairs + 2 * v, 2);
    return out + 2;
}
// "000." to "999.", four bytes each: three digits and the point after them,
// to write a number below 1000 and its point in one store.
inline constexpr auto kDigitTriples = [] {
    std::array<char, 4000> t{};
    for (size_t i = 0; i < 1000; ++i) {
        t[4 * i] = static_cast<char>('0' + i / 100);
        t[4 * i + 1] = static_cast<char>('0' + i / 10 % 10);
        t[4 * i + 2] = static_cast<char>('0' + i % 10);
        t[4 * i + 3] = '.';
    }
    return t;
}();

// v / 10^6 with six decimals ("%lu.%06lu" of v / 10^6 and v % 10^6):
// writes up to 7 bytes past the text, at most kMaxUnsigned + 9 bytes in all.
inline char* putMillionths(char* out, uint64_t v) {
    const uint64_t whole = v / 1000000;
    const auto fraction = static_cast<uint32_t>(v - whole * 1000000);
    if (whole < 1000) {
        // The last n digits of its entry, then the point (and two bytes
        // of the next entry, written over below).
        const auto n = 1 + (whole >= 10 ? 1u : 0u) + (whole >= 100 ? 1u : 0u);
        std::memcpy(out, kDigitTriples.data() + 4 * whole + 3 - n, 4);
        out += n + 1;
    } else {
        out = putUnsigned(out, whole);
        *out++ = '.';
    }
    const uint32_t high = fraction / 1000;
    std::memcpy(out, kDigitTriples.data() + 4 * high, 4);
    std::memcpy(out + 3, kDigitTriples.data() + 4 * (fraction - high * 1000), 4);
    return out + 6;
}

// The whole inertial line, line end included; returns its length.
size_t formatInertialLine(char* out, const int32_t acc[3], const int16_t quat[4], double norm);

// The shortest decimal text that reads back to exactly v (as a double, or
// as a float for the float overload), as std::to_chars writes it: in plain
// notation ("0.0000152587890625", "1600000000", "-0", "nan", "-inf") unless
// that would be longer than kMaxShortest bytes, else in the shorter of
// plain and scientific notation ("1e+48", "-1.5e-46"); writes at most
// kMaxShortest bytes.
constexpr size_t kMaxShortest = 48;
char* putShortest(char* out, double v);
char* putShortest(char* out, float v);
// putShortest of raw / 2^fracBits (fracBits 0 to 16), written faster where
// |raw| * 2^(16 - fracBits) is below 2^24: the acc (raw / 2^16, 24 bits)
// and quat (raw / 2^14, 16 bits) values, from their exact decimal.
char* putShortestBinaryFraction(char* out, int32_t raw, int fracBits);

}  // namespace zarn
