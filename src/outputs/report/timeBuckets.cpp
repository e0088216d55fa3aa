#include "outputs/report/timeBuckets.h"

#include <algorithm>
#include <cmath>

namespace zarn {

namespace {

// Bucket numbers of times beyond this are not kept (no record time comes
// near it; it keeps the conversion to an integer defined).
constexpr double kMaxBucketNumber = 4e18;

int64_t halfDown(int64_t k) {
    return k >= 0 ? k / 2 : -((1 - k) / 2);
}

// Moves the held buckets so that slot 0 holds bucket `first`; every held
// bucket must fit.
void moveTo(TimeBuckets& b, int64_t first) {
    const size_t v = b.values;
    std::vector<uint64_t> counts(kBucketCount, 0);
    std::vector<double> mins(kBucketCount * v, 0.0), maxs(kBucketCount * v, 0.0);
    for (int64_t k = b.lo; k <= b.hi; ++k) {
        const auto from = static_cast<size_t>(k - b.first), to = static_cast<size_t>(k - first);
        counts[to] = b.counts[from];
        std::copy_n(b.mins.begin() + static_cast<ptrdiff_t>(from * v), v, mins.begin() + static_cast<ptrdiff_t>(to * v));
        std::copy_n(b.maxs.begin() + static_cast<ptrdiff_t>(from * v), v, maxs.begin() + static_cast<ptrdiff_t>(to * v));
    }
    b.counts.swap(counts);
    b.mins.swap(mins);
    b.maxs.swap(maxs);
    b.first = first;
    b.curStart = b.curEnd = 0;
}

// Doubles the bucket width, merging each pair of neighbouring buckets.
void coarsen(TimeBuckets& b) {
    const size_t v = b.values;
    const int64_t first = halfDown(b.lo);
    std::vector<uint64_t> counts(kBucketCount, 0);
    std::vector<double> mins(kBucketCount * v, 0.0), maxs(kBucketCount * v, 0.0);
    for (int64_t k = b.lo; k <= b.hi; ++k) {
        const auto from = static_cast<size_t>(k - b.first);
        if (b.counts[from] == 0) continue;
        const auto to = static_cast<size_t>(halfDown(k) - first);
        for (size_t j = 0; j < v; ++j) {
            const double lo = b.mins[from * v + j], hi = b.maxs[from * v + j];
            if (counts[to] == 0) {
                mins[to * v + j] = lo;
                maxs[to * v + j] = hi;
            } else {
                mins[to * v + j] = std::min(mins[to * v + j], lo);
                maxs[to * v + j] = std::max(maxs[to * v + j], hi);
            }
        }
        counts[to] += b.counts[from];
    }
    b.counts.swap(counts);
    b.mins.swap(mins);
    b.maxs.swap(maxs);
    b.first = first;
    b.lo = halfDown(b.lo);
    b.hi = halfDown(b.hi);
    b.width *= 2;
    b.perSecond /= 2;
    b.curStart = b.curEnd = 0;
}

}  // namespace

void bucketsReset(TimeBuckets& b, size_t values) {
    b.values = std::clamp<size_t>(values, 1, kMaxBucketValues);
    b.width = kFirstBucketWidth;
    b.perSecond = 1 / kFirstBucketWidth;
    b.first = 0;
    b.lo = 0;
    b.hi = -1;
    b.counts.assign(kBucketCount, 0);
    b.mins.assign(kBucketCount * b.values, 0.0);
    b.maxs.assign(kBucketCount * b.values, 0.0);
    b.points = 0;
    b.firstTime = b.lastTime = 0;
    b.curStart = b.curEnd = 0;
    b.curSlot = 0;
}

namespace {

// The slot of the bucket of time t, making room for it first if needed.
size_t slotFor(TimeBuckets& b, double t) {
    if (b.counts.empty()) bucketsReset(b, b.values);
    auto k = static_cast<int64_t>(std::floor(t * b.perSecond));
    const auto n = static_cast<int64_t>(kBucketCount);
    while (k < b.first || k >= b.first + n) {
        if (b.hi < b.lo) {
            b.first = k;
            break;
        }
        const int64_t lo = std::min(b.lo, k), hi = std::max(b.hi, k);
        if (hi - lo < n) {
            // Leave the free slots on the side the recording is heading to.
            moveTo(b, k < b.first ? hi - n + 1 : lo);
            break;
        }
        coarsen(b);
        k = static_cast<int64_t>(std::floor(t * b.perSecond));
    }
    if (b.hi < b.lo) {
        b.lo = b.hi = k;
    } else {
        b.lo = std::min(b.lo, k);
        b.hi = std::max(b.hi, k);
    }
    // Bucket k holds exactly the times t with floor(t * perSecond) == k:
    // perSecond is a power of two, so the bounds are exact.
    b.curStart = static_cast<double>(k) * b.width;
    b.curEnd = static_cast<double>(k + 1) * b.width;
    b.curSlot = static_cast<size_t>(k - b.first);
    return b.curSlot;
}

}  // namespace

void bucketsAddValues(TimeBuckets& b, double t, const double* v) {
    // Any value that is not finite makes the sum of the values times zero
    // not a number.
    double zero = t * 0.0;
    for (size_t j = 0; j < b.values; ++j) zero += v[j] * 0.0;
    if (zero != 0.0 || !(std::fabs(t * b.perSecond) < kMaxBucketNumber)) return;
    const size_t s = t >= b.curStart && t < b.curEnd ? b.curSlot : slotFor(b, t);
    double* mins = b.mins.data() + s * b.values;
    double* maxs = b.maxs.data() + s * b.values;
    if (b.counts[s] == 0) {
        for (size_t j = 0; j < b.values; ++j) mins[j] = maxs[j] = v[j];
    } else {
        for (size_t j = 0; j < b.values; ++j) {
            mins[j] = v[j] < mins[j] ? v[j] : mins[j];
            maxs[j] = v[j] > maxs[j] ? v[j] : maxs[j];
        }
    }
    ++b.counts[s];
    if (b.points == 0) {
        b.firstTime = b.lastTime = t;
    } else if (t < b.firstTime) {
        b.firstTime = t;
    } else if (t > b.lastTime) {
        b.lastTime = t;
    }
    ++b.points;
}

std::vector<Column> bucketsToColumns(const TimeBuckets& b, size_t which, double t0, double t1, size_t columns) {
    std::vector<Column> out(columns);
    if (columns == 0 || !(t1 > t0) || which >= b.values) return out;
    const double scale = static_cast<double>(columns) / (t1 - t0);
    const double last = static_cast<double>(columns - 1);
    for (int64_t k = b.lo; k <= b.hi; ++k) {
        const auto s = static_cast<size_t>(k - b.first);
        if (b.counts[s] == 0) continue;
        const double x = std::floor((static_cast<double>(k) * b.width - t0) * scale);
        Column& c = out[static_cast<size_t>(std::clamp(x, 0.0, last))];
        const double lo = b.mins[s * b.values + which], hi = b.maxs[s * b.values + which];
        if (c.count == 0) {
            c.min = lo;
            c.max = hi;
        } else {
            c.min = std::min(c.min, lo);
            c.max = std::max(c.max, hi);
        }
        c.count += b.counts[s];
    }
    return out;
}

}  // namespace zarn
