#include "analysis/orientation.h"

#include <cmath>
#include <limits>

namespace zarn {

namespace {
constexpr double kDegrees = 180.0 / 3.14159265358979323846;
// sin(pitch) this close to +-1 is gimbal lock: below 0.01 degree from +-90.
constexpr double kLocked = 0.99999998;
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
    const double sinPitch = 2 * (w * y - z * x);
    Euler e;
    if (std::fabs(sinPitch) >= kLocked) {
        e.pitch = std::copysign(90.0, sinPitch);
        e.roll = 0.0;
        e.heading = 2 * std::atan2(z, w) * kDegrees;
    } else {
        e.pitch = std::asin(sinPitch) * kDegrees;
        e.roll = std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y)) * kDegrees;
        e.heading = std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z)) * kDegrees;
    }
    // To 0 up to 360: a heading from atan2 is within (-180, 180], one of
    // gimbal lock within (-360, 360].
    if (e.heading <= -180.0 || e.heading > 180.0) e.heading = std::fmod(e.heading, 360.0);
    if (e.heading < 0) e.heading += 360.0;
    if (e.heading >= 360.0) e.heading -= 360.0;
    if (e.roll <= -180.0) e.roll += 360.0;
    return e;
}

Euler millionthsOf(const Euler& e) {
    Euler m{std::rint(e.heading * 1e6), std::rint(e.pitch * 1e6), std::rint(e.roll * 1e6)};
    if (m.heading == 360e6) m.heading = 0;
    if (m.roll == -180e6) m.roll = 180e6;
    return m;
}

}  // namespace zarn
