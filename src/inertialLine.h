// Exact fixed-point rendering of the inertial data line.
//
// The line is the decoder's hot output, so it is formatted from the raw
// integers instead of through printf, yet byte for byte as printf prints
//   "Inertial Data  acc: %8.5f %8.5f %8.5f  quat: %8.5f %8.5f %8.5f %8.5f norm: %9.6f\n"
// with acc = raw / 65536.0, quat = raw / 16384.0 and the norm as a double,
// exact decimal ties rounded to even as glibc does.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest inertial line: three acc fields of 10 characters, four quat
// fields of 8, a norm of 9, and the fixed text.
constexpr size_t kMaxInertialLine = 128;

// acc raw value (signed 24-bit) as "%8.5f" of raw / 65536.0.
char* putAcc(char* out, int32_t raw);
// quat raw value (signed 16-bit) as "%8.5f" of raw / 16384.0.
char* putQuat(char* out, int16_t raw);
// A non-negative double below 1e12 as "%9.6f".
char* putNorm(char* out, double norm);
// The whole line, line end included; returns its length.
size_t formatInertialLine(char* out, const int32_t acc[3], const int16_t quat[4], double norm);
