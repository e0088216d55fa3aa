/*
 * Turns a window length into records per side, and a record's counts and its window's integer sum
 * into static, dynamic, ODBA and VeDBA values through the count-to-unit map.
 */
#include "analysis/dba.h"

#include <cmath>

namespace zarn {


size_t dbaHalfWindow(double windowS, uint16_t rate) {
    // Ties go to even: 1 s at 25 per second gives 12.5, so 12.
    const double half = std::nearbyint(windowS * rate / 2.0);
    // A NaN, zero or negative product gives 0, so the window is the record alone.
    if (!(half > 0)) return 0;
    return half >= static_cast<double>(kMaxDbaHalf) ? kMaxDbaHalf : static_cast<size_t>(half);
}

DbaValues dbaOf(const int32_t raw[3], const int64_t sum[3], uint64_t n, double scale, const AccTransform& t) {
    // In counts times n: exact integers (|raw| < 2^23, n < 2^18).
    const auto count = static_cast<int64_t>(n);
    double mean[3], dev[3];
    for (int j = 0; j < 3; ++j) {
        mean[j] = static_cast<double>(sum[j]) * scale;
        // raw * n - sum is n times raw minus the mean, kept whole until scaled by 1 / n.
        dev[j] = static_cast<double>(raw[j] * count - sum[j]) * scale;
    }
    DbaValues v;
    double odba = 0;
    for (int i = 0; i < 3; ++i) {
        double s = t.c[i], d = 0;
        for (int j = 0; j < 3; ++j) {
            s += t.m[i][j] * mean[j];
            d += t.m[i][j] * dev[j];
        }
        v.staticAcc[i] = dbaWhole(s * 1e6);
        v.dynamic[i] = dbaWhole(d * 1e6);
        odba += std::fabs(d);
    }
    v.odba = dbaWhole(odba * 1e6);
    v.vedba = vedbaOf(dev, t, false);
    return v;
}

}  // namespace zarn
