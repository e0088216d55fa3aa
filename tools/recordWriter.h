// Builds ZARN record streams byte by byte: one function per record type
// appends that record, big-endian, to a byte string. Used by the recording
// generator and by the tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace zarnbuild {

using Bytes = std::string;

inline void putU8(Bytes& b, unsigned v) {
    b.push_back(static_cast<char>(v & 0xFF));
}
inline void putU16(Bytes& b, unsigned v) {
    putU8(b, v >> 8);
    putU8(b, v);
}
inline void putU24(Bytes& b, uint32_t v) {
    putU8(b, v >> 16);
    putU8(b, v >> 8);
    putU8(b, v);
}
inline void putU32(Bytes& b, uint32_t v) {
    putU16(b, v >> 16);
    putU16(b, v & 0xFFFF);
}

// Type 0, 18 bytes.
inline Bytes& fileHdr(Bytes& b, unsigned ver, unsigned id, unsigned rate, uint32_t start, unsigned ms, uint32_t dur) {
    putU8(b, 0);
    putU8(b, 0);
    putU16(b, ver);
    putU16(b, id);
    putU16(b, rate);
    putU32(b, start);
    putU16(b, ms);
    putU32(b, dur);
    return b;
}

// Type 1, 6 bytes.
inline Bytes& secMarker(Bytes& b, uint32_t time) {
    putU8(b, 1);
    putU8(b, 0);
    putU32(b, time);
    return b;
}

// Type 2, 18 bytes: acc as signed 24-bit raw values (1/65536 units),
// quat as signed 16-bit raw values (1/16384 units).
inline Bytes& inertial(Bytes& b, int32_t ax, int32_t ay, int32_t az, int q0, int q1, int q2, int q3) {
    putU8(b, 2);
    for (int32_t a : {ax, ay, az}) putU24(b, static_cast<uint32_t>(a) & 0xFFFFFF);
    for (int q : {q0, q1, q2, q3}) putU16(b, static_cast<unsigned>(q) & 0xFFFF);
    return b;
}

// Type 3, 4 bytes.
inline Bytes& pressure(Bytes& b, unsigned counts) {
    putU8(b, 3);
    putU8(b, 0);
    putU16(b, counts);
    return b;
}

// Type 4, 32 bytes; the name fills the 16-byte field, zero padded.
inline Bytes& indexRecord(Bytes& b, uint32_t time, unsigned ms, uint32_t dur, uint32_t maxRaw, const std::string& name) {
    putU8(b, 4);
    putU8(b, 0);
    putU32(b, time);
    putU16(b, ms);
    putU32(b, dur);
    putU32(b, maxRaw);
    for (size_t i = 0; i < 16; ++i) putU8(b, i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    return b;
}

// Type 5, 18 bytes: Batt, Vmodem, ExtPress, IntPress, Temp, Hum counts.
inline Bytes& systemRecord(Bytes& b, uint32_t time, unsigned batt, unsigned vmodem, unsigned extPress, unsigned intPress,
                     unsigned temp, unsigned hum) {
    putU8(b, 5);
    putU8(b, 0);
    putU32(b, time);
    for (unsigned w : {batt, vmodem, extPress, intPress, temp, hum}) putU16(b, w);
    return b;
}

// The same records, each as a byte string of its own.
inline Bytes fileHdr(unsigned ver, unsigned id, unsigned rate, uint32_t start, unsigned ms, uint32_t dur) {
    Bytes b;
    return fileHdr(b, ver, id, rate, start, ms, dur);
}
inline Bytes secMarker(uint32_t time) {
    Bytes b;
    return secMarker(b, time);
}
inline Bytes inertial(int32_t ax, int32_t ay, int32_t az, int q0, int q1, int q2, int q3) {
    Bytes b;
    return inertial(b, ax, ay, az, q0, q1, q2, q3);
}
inline Bytes pressure(unsigned counts) {
    Bytes b;
    return pressure(b, counts);
}
inline Bytes indexRecord(uint32_t time, unsigned ms, uint32_t dur, uint32_t maxRaw, const std::string& name) {
    Bytes b;
    return indexRecord(b, time, ms, dur, maxRaw, name);
}
inline Bytes systemRecord(uint32_t time, unsigned batt, unsigned vmodem, unsigned extPress, unsigned intPress, unsigned temp,
                    unsigned hum) {
    Bytes b;
    return systemRecord(b, time, batt, vmodem, extPress, intPress, temp, hum);
}

// Streams put together: records one after the other, a record repeated,
// and bytes given one by one.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b += p;
    return b;
}
inline Bytes repeat(const Bytes& b, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out += b;
    return out;
}
inline Bytes raw(std::initializer_list<int> bytes) {
    Bytes b;
    for (int v : bytes) putU8(b, static_cast<unsigned>(v));
    return b;
}

}  // namespace zarnbuild
