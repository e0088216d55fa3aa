#include "outputs/report/timeBuckets.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace zarn {

namespace {

// Bucket numbers of times beyond this are not kept (no record time comes
// near it; it keeps the conversion to an integer defined).
constexpr double kMaxBucketNumber = 4e18;

int64_t halfDown(int64_t k) {
    return k >= 0 ? k / 2 : -((1 - k) / 2);
}

// The buckets b may hold where they are `width` wide.
size_t heldAt(const TimeBuckets& b, double width) {
    return width < 1 ? b.subSecondCapacity : b.capacity;
}

// The buckets b may hold at its present width.
size_t held(const TimeBuckets& b) {
    return heldAt(b, b.width);
}

// Makes slots [0, need) exist (need at most what b may hold), 512 at a
// time, so that a recording's buckets are made (and their memory touched)
// as it goes. The memory for all is taken at the start: growing moves
// nothing.
void grow(TimeBuckets& b, size_t need) {
    if (b.counts.size() >= need) return;
    const size_t size = std::min(held(b), (need + 511) / 512 * 512);
    b.counts.resize(size, 0);
    for (std::vector<double>* a : {&b.mins, &b.maxs, &b.sums}) a->resize(size * b.values, 0.0);
    if (b.withTimes) b.times.resize(size, 0.0);
}

// Moves `n` slots of every per-slot array from slot `from` to slot `to`
// (the ranges may overlap).
void moveSlots(TimeBuckets& b, size_t from, size_t to, size_t n) {
    const size_t v = b.values;
    std::memmove(b.counts.data() + to, b.counts.data() + from, n * sizeof(uint64_t));
    for (std::vector<double>* a : {&b.mins, &b.maxs, &b.sums})
        std::memmove(a->data() + to * v, a->data() + from * v, n * v * sizeof(double));
    if (b.withTimes) std::memmove(b.times.data() + to, b.times.data() + from, n * sizeof(double));
}

// Marks slots [from, to) empty.
void clearSlots(TimeBuckets& b, size_t from, size_t to) {
    if (to > from) std::fill(b.counts.begin() + static_cast<ptrdiff_t>(from), b.counts.begin() + static_cast<ptrdiff_t>(to), 0);
}

// Moves the held buckets so that slot 0 holds bucket `first`; every held
// bucket must fit.
void moveTo(TimeBuckets& b, int64_t first) {
    const auto n = static_cast<size_t>(b.hi - b.lo + 1);
    const auto from = static_cast<size_t>(b.lo - b.first), to = static_cast<size_t>(b.lo - first);
    grow(b, to + n);
    moveSlots(b, from, to, n);
    // Clear what the held buckets no longer cover.
    if (to > from) clearSlots(b, from, to);
    else clearSlots(b, to + n, from + n);
    b.first = first;
    b.curStart = b.curEnd = 0;
}

// Doubles the bucket width, merging each pair of neighbouring buckets, in
// place: bucket k goes to slot halfDown(k) - halfDown(lo), never after the
// slot it came from, so going up from lo reads every slot before it is
// written over.
void coarsen(TimeBuckets& b) {
    const size_t v = b.values;
    const int64_t first = halfDown(b.lo);
    size_t cur = SIZE_MAX;  // the slot being filled
    for (int64_t k = b.lo; k <= b.hi; ++k) {
        const auto from = static_cast<size_t>(k - b.first);
        const auto to = static_cast<size_t>(halfDown(k) - first);
        const uint64_t count = b.counts[from];
        if (to != cur) {
            cur = to;
            b.counts[to] = 0;
        }
        if (count == 0) continue;
        // The odd bucket of a pair starts one old width after the merged one.
        const double shift = (k & 1) != 0 ? b.width * static_cast<double>(count) : 0.0;
        if (b.counts[to] == 0) {
            // A few values each: copied here, not by a call per slot.
            if (to != from) {
                for (size_t j = 0; j < v; ++j) {
                    b.mins[to * v + j] = b.mins[from * v + j];
                    b.maxs[to * v + j] = b.maxs[from * v + j];
                    b.sums[to * v + j] = b.sums[from * v + j];
                }
            }
            if (b.withTimes) b.times[to] = b.times[from] + shift;
        } else {
            for (size_t j = 0; j < v; ++j) {
                b.mins[to * v + j] = std::min(b.mins[to * v + j], b.mins[from * v + j]);
                b.maxs[to * v + j] = std::max(b.maxs[to * v + j], b.maxs[from * v + j]);
                b.sums[to * v + j] += b.sums[from * v + j];
            }
            if (b.withTimes) b.times[to] += b.times[from] + shift;
        }
        b.counts[to] += count;
    }
    // What lay beyond the merged buckets is stale.
    const auto used = static_cast<size_t>(halfDown(b.hi) - first + 1);
    clearSlots(b, used, static_cast<size_t>(b.hi - b.first + 1));
    b.first = first;
    b.lo = halfDown(b.lo);
    b.hi = halfDown(b.hi);
    b.width *= 2;
    b.perSecond /= 2;
    b.curStart = b.curEnd = 0;
}

}  // namespace

void bucketsReset(TimeBuckets& b, size_t values, size_t capacity, bool withTimes, double firstWidth,
                  size_t subSecondCapacity) {
    b.values = std::clamp<size_t>(values, 1, kMaxBucketValues);
    b.capacity = std::bit_ceil(std::max<size_t>(capacity, 2));
    b.subSecondCapacity = std::bit_ceil(std::clamp<size_t>(subSecondCapacity, 2, b.capacity));
    b.withTimes = withTimes;
    // A power of two, so that bucket bounds are exact.
    b.width = std::exp2(std::round(std::log2(firstWidth > 0 && firstWidth < 1e9 ? firstWidth : kFirstBucketWidth)));
    b.firstWidth = b.width;
    b.perSecond = 1 / b.width;
    b.first = 0;
    b.lo = 0;
    b.hi = -1;
    // Room for every bucket, taken (and so touched) only as buckets come.
    for (std::vector<double>* a : {&b.mins, &b.maxs, &b.sums, &b.times}) a->clear();
    b.counts.clear();
    b.counts.reserve(b.capacity);
    for (std::vector<double>* a : {&b.mins, &b.maxs, &b.sums}) a->reserve(b.capacity * b.values);
    if (withTimes) b.times.reserve(b.capacity);
    b.points = 0;
    b.firstTime = b.lastTime = 0;
    b.curStart = b.curEnd = 0;
    b.curSlot = 0;
}

namespace {

// std::floor of x as an integer, for |x| below kMaxBucketNumber, without a
// call into the maths library.
int64_t floorToInt(double x) {
    const auto i = static_cast<int64_t>(x);  // towards zero
    return static_cast<double>(i) > x ? i - 1 : i;
}

// The slot of the bucket of time t, making room for it first if needed.
size_t slotFor(TimeBuckets& b, double t) {
    int64_t k = floorToInt(t * b.perSecond);
    for (;;) {
        const auto n = static_cast<int64_t>(held(b));
        if (k >= b.first && k < b.first + n) break;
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
        k = floorToInt(t * b.perSecond);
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
    grow(b, b.curSlot + 1);
    return b.curSlot;
}

// The slot of the bucket of time t (held). The current bucket and the one
// after it, where the next point nearly always goes, are found without a
// division.
size_t slotOf(TimeBuckets& b, double t) {
    if (t >= b.curEnd && t < b.curEnd + b.width && b.curEnd > b.curStart && b.curSlot + 1 < b.counts.size()) {
        const int64_t k = b.first + static_cast<int64_t>(b.curSlot) + 1;
        b.hi = std::max(b.hi, k);
        b.curStart = b.curEnd;
        b.curEnd = static_cast<double>(k + 1) * b.width;
        ++b.curSlot;
    }
    return t >= b.curStart && t < b.curEnd ? b.curSlot : slotFor(b, t);
}

}  // namespace

void bucketsAddValues(TimeBuckets& b, double t, const double* v) {
    // Any value that is not finite makes the sum of the values times zero
    // not a number.
    double zero = t * 0.0;
    for (size_t j = 0; j < b.values; ++j) zero += v[j] * 0.0;
    if (zero != 0.0 || !(std::fabs(t * b.perSecond) < kMaxBucketNumber)) return;
    const size_t s = slotOf(b, t);
    double* mins = b.mins.data() + s * b.values;
    double* maxs = b.maxs.data() + s * b.values;
    double* sums = b.sums.data() + s * b.values;
    if (b.counts[s] == 0) {
        for (size_t j = 0; j < b.values; ++j) mins[j] = maxs[j] = sums[j] = v[j];
        if (b.withTimes) b.times[s] = t - b.curStart;
    } else {
        for (size_t j = 0; j < b.values; ++j) {
            mins[j] = v[j] < mins[j] ? v[j] : mins[j];
            maxs[j] = v[j] > maxs[j] ? v[j] : maxs[j];
            sums[j] += v[j];
        }
        if (b.withTimes) b.times[s] += t - b.curStart;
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

double bucketsWidthFor(const TimeBuckets& b, double tFirst, double tLast) {
    // The buckets widen (coarsen) while the points' bucket numbers span
    // more than they may hold at the present width (as slotFor does).
    double width = b.firstWidth, perSecond = 1 / b.firstWidth;
    for (;;) {
        const auto n = static_cast<int64_t>(heldAt(b, width));
        if (floorToInt(tLast * perSecond) - floorToInt(tFirst * perSecond) < n) return width;
        width *= 2;
        perSecond /= 2;
    }
}

bool bucketsBounds(double width, double t, double& start, double& end) {
    const double perSecond = 1 / width;
    if (!(std::fabs(t * perSecond) < kMaxBucketNumber)) return false;
    const int64_t k = floorToInt(t * perSecond);
    start = static_cast<double>(k) * width;
    end = static_cast<double>(k + 1) * width;
    return true;
}

void bucketsAddRun(TimeBuckets& b, uint64_t count, double tFirst, double tLast, const double* mins,
                   const double* maxs, const double* sums) {
    const size_t s = slotOf(b, tFirst);
    const size_t values = b.values;
    for (size_t j = 0; j < values; ++j) {
        double& m = b.mins[s * values + j];
        double& M = b.maxs[s * values + j];
        if (b.counts[s] == 0) {
            m = mins[j];
            M = maxs[j];
            b.sums[s * values + j] = sums[j];
        } else {
            m = std::min(m, mins[j]);
            M = std::max(M, maxs[j]);
            b.sums[s * values + j] += sums[j];
        }
    }
    b.counts[s] += count;
    if (b.points == 0) {
        b.firstTime = tFirst;
        b.lastTime = tLast;
    } else {
        b.firstTime = std::min(b.firstTime, tFirst);
        b.lastTime = std::max(b.lastTime, tLast);
    }
    b.points += count;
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
        c.sum += b.sums[s * b.values + which];
        c.count += b.counts[s];
    }
    return out;
}

}  // namespace zarn
