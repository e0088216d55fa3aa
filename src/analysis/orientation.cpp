#include "analysis/orientation.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace zarn {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = 180.0 / kPi;
// sin(pitch) this close to +-1 is gimbal lock: below 0.01 degree from +-90.
constexpr double kLocked = 0.99999998;

// The values the three angles come from, of the normalised quaternion
// (w, x, y, z) / n: sin(pitch), and the two sides whose arc tangent is the
// roll and the heading.
struct Sides {
    double sinPitch, rollY, rollX, headingY, headingX;
};
Sides sidesOf(double w, double x, double y, double z) {
    return {2 * (w * y - z * x), 2 * (w * x + y * z), 1 - 2 * (x * x + y * y), 2 * (w * z + x * y),
            1 - 2 * (y * y + z * z)};
}

// Heading to 0 up to 360 (from atan2 it is within (-180, 180], in gimbal
// lock within (-360, 360]), roll to above -180.
Euler inRange(Euler e) {
    if (e.heading <= -180.0 || e.heading > 180.0) e.heading = std::fmod(e.heading, 360.0);
    if (e.heading < 0) e.heading += 360.0;
    if (e.heading >= 360.0) e.heading -= 360.0;
    if (e.roll <= -180.0) e.roll += 360.0;
    return e;
}
}  // namespace

Euler eulerFromQuaternion(double w, double x, double y, double z) {
    return eulerFromQuaternion(w, x, y, z, std::sqrt(w * w + x * x + y * y + z * z));
}

Euler eulerFromQuaternion(double w, double x, double y, double z, double n) {
    if (!(n > 0) || !std::isfinite(n)) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan, nan};
    }
    w /= n;
    x /= n;
    y /= n;
    z /= n;
    const Sides s = sidesOf(w, x, y, z);
    Euler e;
    if (std::fabs(s.sinPitch) >= kLocked) {
        e.pitch = std::copysign(90.0, s.sinPitch);
        e.roll = 0.0;
        e.heading = 2 * std::atan2(z, w) * kDegrees;
    } else {
        e.pitch = std::asin(s.sinPitch) * kDegrees;
        e.roll = std::atan2(s.rollY, s.rollX) * kDegrees;
        e.heading = std::atan2(s.headingY, s.headingX) * kDegrees;
    }
    return inRange(e);
}

namespace {
// Angles rounded to millionths, a heading of 360 made 0 and a roll of -180
// made 180.
Euler inRangeMillionths(Euler m) {
    if (m.heading == 360e6) m.heading = 0;
    if (m.roll == -180e6) m.roll = 180e6;
    return m;
}
}  // namespace

Euler millionthsOf(const Euler& e) {
    return inRangeMillionths({std::rint(e.heading * 1e6), std::rint(e.pitch * 1e6), std::rint(e.roll * 1e6)});
}

namespace {
// The terms of arctan u = u (1 - u^2/3 + u^4/5 - ...), highest first: for
// |u| up to tan 15 degrees the terms left out are below 2e-15.
constexpr double kArcTanTerms[] = {-1.0 / 23, 1.0 / 21, -1.0 / 19, 1.0 / 17, -1.0 / 15, 1.0 / 13,
                                   -1.0 / 11, 1.0 / 9,  -1.0 / 7,  1.0 / 5,  -1.0 / 3,  1.0};
constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kTan15 = 0.2679491924311227;  // 2 - sqrt(3)

// Two doubles side by side, and the masks of comparing them: the compiler
// does each operation on both at once where the processor can.
using Pair = double __attribute__((vector_size(16)));
using PairMask = int64_t __attribute__((vector_size(16)));

inline Pair splat(double v) { return Pair{v, v}; }
inline Pair select(PairMask m, Pair a, Pair b) {
    return reinterpret_cast<Pair>((reinterpret_cast<PairMask>(a) & m) | (reinterpret_cast<PairMask>(b) & ~m));
}
constexpr int64_t kSignBit = std::numeric_limits<int64_t>::min();

// atan2(y, x) of two pairs to within some 1e-15 radian, without branches:
// the smaller side over the larger is in [0, 1]; above tan 15 degrees it is
// turned back by 30 degrees (the tangent of a difference); the series gives
// the rest, and the octant is put back. NaN for two zero sides.
Pair nearArcTan2(Pair y, Pair x) {
    const PairMask sign = PairMask{kSignBit, kSignBit};
    const Pair ax = reinterpret_cast<Pair>(reinterpret_cast<PairMask>(x) & ~sign);
    const Pair ay = reinterpret_cast<Pair>(reinterpret_cast<PairMask>(y) & ~sign);
    const PairMask steep = ay > ax;
    const Pair small = select(steep, ax, ay), large = select(steep, ay, ax);
    // t = small / large, and the tangent of its angle less 30 degrees,
    // (t sqrt 3 - 1) / (t + sqrt 3), with one division each.
    const Pair t = small / large;
    const PairMask far = t > splat(kTan15);
    const Pair u = select(far, (small * splat(kSqrt3) - large) / (small + large * splat(kSqrt3)), t);
    // The series in u^2, in four independent parts of three terms.
    const Pair u2 = u * u, u4 = u2 * u2, u6 = u4 * u2, u12 = u6 * u6;
    const double* c = kArcTanTerms;
    auto part = [&](int i) { return (splat(c[i]) * u2 + splat(c[i + 1])) * u2 + splat(c[i + 2]); };
    const Pair sum = (part(0) * u6 + part(3)) * u12 + (part(6) * u6 + part(9));
    Pair r = u * sum + select(far, splat(kPi / 6), splat(0.0));
    r = select(steep, splat(kPi / 2) - r, r);
    r = select(x < splat(0.0), splat(kPi) - r, r);
    return reinterpret_cast<Pair>(reinterpret_cast<PairMask>(r) | (reinterpret_cast<PairMask>(y) & sign));
}

// How close (in millionths of a degree) an angle near the arc tangents may
// come to half a millionth, and (in degrees) to where the ranges wrap, for
// its rounding to be decided by them: their difference from the maths
// library's is below 1e-12 degree, far inside both.
constexpr double kTieMargin = 1e-4;
constexpr double kWrapMargin = 1e-9;

}  // namespace

void millionthsOfMany(const Inertial* const* records, size_t count, Euler* out) {
    // Eight at a time, two to a pair (the last one again to fill the eight),
    // in the very operations of eulerFromQuaternion up to the arc tangents;
    // each step for all eight before the next, so that they overlap.
    constexpr size_t kPairs = 4;
    for (size_t at = 0; at < count; at += 2 * kPairs) {
        const size_t lanes = std::min(2 * kPairs, count - at);
        auto lane = [&](size_t i) -> const Inertial& { return *records[at + std::min(i, lanes - 1)]; };
        Pair sinPitch[kPairs], sides[3][2][kPairs], angles[3][kPairs];
        for (size_t k = 0; k < kPairs; ++k) {
            const Inertial &d0 = lane(2 * k), &d1 = lane(2 * k + 1);
            const Pair n{d0.norm, d1.norm};
            const Pair w = Pair{d0.quat[0], d1.quat[0]} / n, x = Pair{d0.quat[1], d1.quat[1]} / n;
            const Pair y = Pair{d0.quat[2], d1.quat[2]} / n, z = Pair{d0.quat[3], d1.quat[3]} / n;
            const Pair one = splat(1.0), two = splat(2.0);
            sinPitch[k] = two * (w * y - z * x);
            const Pair cos2 = (one - sinPitch[k]) * (one + sinPitch[k]);
            sides[0][0][k] = two * (w * z + x * y);
            sides[0][1][k] = one - two * (y * y + z * z);
            sides[1][0][k] = sinPitch[k];
            sides[1][1][k] = Pair{std::sqrt(cos2[0]), std::sqrt(cos2[1])};
            sides[2][0][k] = two * (w * x + y * z);
            sides[2][1][k] = one - two * (x * x + y * y);
        }
        for (size_t a = 0; a < 3; ++a)
            for (size_t k = 0; k < kPairs; ++k) angles[a][k] = nearArcTan2(sides[a][0][k], sides[a][1][k]) * splat(kDegrees);
        for (size_t i = 0; i < lanes; ++i) {
            const Inertial& d = lane(i);
            const size_t k = i / 2, j = i % 2;
            const Euler near{angles[0][k][j], angles[1][k][j], angles[2][k][j]};
            // Where the maths library's angles could round or wrap otherwise
            // (or the quaternion is not an ordinary one), they decide.
            const bool ordinary = d.norm > 0 && std::isfinite(d.norm) && std::fabs(sinPitch[k][j]) < kLocked &&
                                  std::fabs(near.heading) > kWrapMargin && std::fabs(near.heading) < 180 - kWrapMargin &&
                                  std::fabs(near.roll) < 180 - kWrapMargin;
            const Euler e = inRange(near);
            const Euler m{e.heading * 1e6, e.pitch * 1e6, e.roll * 1e6};
            const Euler r{std::rint(m.heading), std::rint(m.pitch), std::rint(m.roll)};
            constexpr double kClear = 0.5 - kTieMargin;
            out[at + i] = ordinary && std::fabs(m.heading - r.heading) < kClear && std::fabs(m.pitch - r.pitch) < kClear &&
                                  std::fabs(m.roll - r.roll) < kClear
                              ? inRangeMillionths(r)
                              : millionthsOf(eulerFromQuaternion(d.quat[0], d.quat[1], d.quat[2], d.quat[3], d.norm));
        }
    }
}

}  // namespace zarn
