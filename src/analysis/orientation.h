// Heading, pitch and roll from the recorder's orientation quaternion.
//
// The quaternion is (w, x, y, z), the scalar first, as the identity
// (1, 0, 0, 0) shows, in the axes of the recorder's own frame. It is
// normalised before converting (a record that passes the norm test may
// still be a little off 1). The angles are the aerospace Z-Y-X sequence:
// heading about z, then pitch about the new y, then roll about the newest
// x, in degrees: heading 0 to below 360, pitch -90 to 90, roll above -180
// to 180. At pitch +-90 (gimbal lock) heading and roll turn about the same
// axis; roll is then 0 and heading takes the whole turn.
#pragma once

#include <cstddef>

#include "decode/records.h"

namespace zarn {

struct Euler {
    double heading, pitch, roll;  // degrees
};

// NaN in all three for a quaternion of length 0 or one that is not finite.
Euler eulerFromQuaternion(double w, double x, double y, double z);
// The same from a quaternion whose length n is already known, computed as
// sqrt(((w * w + x * x) + y * y) + z * z) (as the decoder gives an inertial
// record's norm): the same angles without taking the root again.
Euler eulerFromQuaternion(double w, double x, double y, double z, double n);

// The angles as the exports write them, in whole millionths of a degree
// (rint(angle * 1e6)), kept within their ranges: a heading just below 360
// that rounds up to 360 becomes 0, a roll just above -180 that rounds down
// to -180 becomes 180. NaN stays NaN.
Euler millionthsOf(const Euler& e);

// millionthsOf(eulerFromQuaternion(...)) of the quaternions of `count`
// inertial records (with their norms as the lengths), the very same values,
// about three times as fast for the common case.
void millionthsOfMany(const Inertial* const* records, size_t count, Euler* out);

}  // namespace zarn
