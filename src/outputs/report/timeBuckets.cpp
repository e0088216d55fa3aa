#include "outputs/report/timeBuckets.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cfloat>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarn {

namespace {

// Bucket numbers of times beyond this are not kept (no record time comes
// near it; it keeps the conversion to an integer defined).
constexpr double kMaxBucketNumber = 4e18;

int64_t halfDown(int64_t k) {
    return k >= 0 ? k / 2 : -((1 - k) / 2);
}

// Makes slots [0, need) exist (need at most the capacity), growing by
// doubling so that a recording's buckets are made as it goes.
void grow(TimeBuckets& b, size_t need) {
    if (b.counts.size() >= need) return;
    const size_t size = std::min(b.capacity, std::max({need, 2 * b.counts.size(), size_t{256}}));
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

void bucketsReset(TimeBuckets& b, size_t values, size_t capacity, bool withTimes, double firstWidth) {
    b.values = std::clamp<size_t>(values, 1, kMaxBucketValues);
    b.capacity = std::bit_ceil(std::max<size_t>(capacity, 2));
    b.withTimes = withTimes;
    // A power of two, so that bucket bounds are exact.
    b.width = std::exp2(std::round(std::log2(firstWidth > 0 && firstWidth < 1e9 ? firstWidth : kFirstBucketWidth)));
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
    const auto n = static_cast<int64_t>(b.capacity);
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

namespace {

struct MinMaxSum {
    double min, max, sum;
};

// The smallest and largest of x[from..to) (to > from), and the sum of
// x[k] - offset. Four of each, so that the comparisons and sums of
// neighbouring values do not wait for each other: x[k] goes to the
// (k - from) % 4th, the last (to - from) % 4 to the first, and the four
// sums are added in pairs. Where the processor has SSE2 (every x86-64),
// the four are two pairs in two registers, worked out two at a time with
// the same operations and so to the same values: MINPD and MAXPD give the
// second operand unless the first is below (above) it, as y < lo ? y : lo
// does.
MinMaxSum reduce(const double* x, size_t from, size_t to, double offset) {
    double lo0 = x[from], lo1 = lo0, lo2 = lo0, lo3 = lo0;
    double hi0 = lo0, hi1 = lo0, hi2 = lo0, hi3 = lo0;
    double sum0 = 0, sum1 = 0, sum2 = 0, sum3 = 0;
    size_t k = from;
#if defined(__SSE2__)
    if (k + 4 <= to) {
        __m128d loA = _mm_set1_pd(lo0), loB = loA, hiA = loA, hiB = loA;
        __m128d sumA = _mm_setzero_pd(), sumB = sumA;
        const __m128d off = _mm_set1_pd(offset);
        for (; k + 4 <= to; k += 4) {
            const __m128d yA = _mm_loadu_pd(x + k), yB = _mm_loadu_pd(x + k + 2);
            loA = _mm_min_pd(yA, loA);
            loB = _mm_min_pd(yB, loB);
            hiA = _mm_max_pd(yA, hiA);
            hiB = _mm_max_pd(yB, hiB);
            sumA = _mm_add_pd(sumA, _mm_sub_pd(yA, off));
            sumB = _mm_add_pd(sumB, _mm_sub_pd(yB, off));
        }
        // Each register's two lanes back into the two partials they hold.
        auto split = [](__m128d v, double& first, double& second) {
            first = _mm_cvtsd_f64(v);
            second = _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
        };
        split(loA, lo0, lo1);
        split(loB, lo2, lo3);
        split(hiA, hi0, hi1);
        split(hiB, hi2, hi3);
        split(sumA, sum0, sum1);
        split(sumB, sum2, sum3);
    }
#endif
    for (; k + 4 <= to; k += 4) {
        const double y0 = x[k], y1 = x[k + 1], y2 = x[k + 2], y3 = x[k + 3];
        lo0 = y0 < lo0 ? y0 : lo0;
        lo1 = y1 < lo1 ? y1 : lo1;
        lo2 = y2 < lo2 ? y2 : lo2;
        lo3 = y3 < lo3 ? y3 : lo3;
        hi0 = y0 > hi0 ? y0 : hi0;
        hi1 = y1 > hi1 ? y1 : hi1;
        hi2 = y2 > hi2 ? y2 : hi2;
        hi3 = y3 > hi3 ? y3 : hi3;
        sum0 += y0 - offset;
        sum1 += y1 - offset;
        sum2 += y2 - offset;
        sum3 += y3 - offset;
    }
    for (; k < to; ++k) {
        lo0 = x[k] < lo0 ? x[k] : lo0;
        hi0 = x[k] > hi0 ? x[k] : hi0;
        sum0 += x[k] - offset;
    }
    return {std::min(std::min(lo0, lo1), std::min(lo2, lo3)), std::max(std::max(hi0, hi1), std::max(hi2, hi3)),
            (sum0 + sum1) + (sum2 + sum3)};
}

}  // namespace

void bucketsAddMany(TimeBuckets& b, size_t n, const double* t, const double* const* v) {
    const size_t values = b.values;
    size_t i = 0;
    while (i < n) {
        const double t0 = t[i];
        // Points that are not finite, or whose bucket must be found or made
        // first, go one by one; but the bucket after the current one, where
        // the next run nearly always starts, is found here.
        bool finite = std::fabs(t0 * b.perSecond) < kMaxBucketNumber;
        for (size_t j = 0; j < values; ++j) finite = finite && std::fabs(v[j][i]) <= DBL_MAX;
        if (finite && t0 >= b.curEnd && t0 < b.curEnd + b.width && b.curEnd > b.curStart &&
            b.curSlot + 1 < b.counts.size()) {
            const int64_t k = b.first + static_cast<int64_t>(b.curSlot) + 1;
            b.hi = std::max(b.hi, k);
            b.curStart = b.curEnd;
            b.curEnd = static_cast<double>(k + 1) * b.width;
            ++b.curSlot;
        }
        if (!finite || !(t0 >= b.curStart && t0 < b.curEnd)) {
            double one[kMaxBucketValues];
            for (size_t j = 0; j < values; ++j) one[j] = v[j][i];
            bucketsAddValues(b, t0, one);
            ++i;
            continue;
        }
        // The run of points in the current bucket.
        const double start = b.curStart, end = b.curEnd;
        size_t e = i + 1;
        double tLo = t0, tHi = t0;
        for (; e < n && t[e] >= start && t[e] < end; ++e) {
            tLo = t[e] < tLo ? t[e] : tLo;
            tHi = t[e] > tHi ? t[e] : tHi;
        }
        const double tSum = b.withTimes ? reduce(t, i, e, start).sum : 0.0;
        MinMaxSum r[kMaxBucketValues];
        bool finiteRun = true;
        for (size_t j = 0; j < values; ++j) {
            r[j] = reduce(v[j], i, e, 0.0);
            finiteRun = finiteRun && std::fabs(r[j].sum) <= DBL_MAX;
        }
        // A value that is not finite (or sums beyond the largest double):
        // the run goes point by point, which leaves such values out.
        if (!finiteRun) {
            for (; i < e; ++i) {
                double one[kMaxBucketValues];
                for (size_t j = 0; j < values; ++j) one[j] = v[j][i];
                bucketsAddValues(b, t[i], one);
            }
            continue;
        }
        const size_t s = b.curSlot;
        for (size_t j = 0; j < values; ++j) {
            double& m = b.mins[s * values + j];
            double& M = b.maxs[s * values + j];
            if (b.counts[s] == 0) {
                m = r[j].min;
                M = r[j].max;
                b.sums[s * values + j] = r[j].sum;
            } else {
                m = std::min(m, r[j].min);
                M = std::max(M, r[j].max);
                b.sums[s * values + j] += r[j].sum;
            }
        }
        if (b.withTimes) b.times[s] = b.counts[s] == 0 ? tSum : b.times[s] + tSum;
        const auto count = static_cast<uint64_t>(e - i);
        b.counts[s] += count;
        if (b.points == 0) {
            b.firstTime = tLo;
            b.lastTime = tHi;
        } else {
            b.firstTime = std::min(b.firstTime, tLo);
            b.lastTime = std::max(b.lastTime, tHi);
        }
        b.points += count;
        i = e;
    }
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
