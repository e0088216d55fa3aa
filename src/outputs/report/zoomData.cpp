#include "outputs/report/zoomData.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zarn {

namespace {

// The occupied buckets of one level, as columns; per series values at
// [i * values + j]. Its arrays are sized once and kept between levels.
struct Level {
    double width = 0;
    size_t n = 0;  // buckets
    std::vector<int64_t> k;
    std::vector<uint64_t> count;
    std::vector<double> time;  // the points' times summed, after the bucket's start
    std::vector<double> min, max, sum;

    int64_t bucket(size_t i) const { return k[i]; }
    uint64_t points(size_t i) const { return count[i]; }
    double times(size_t i) const { return time[i]; }
    // Series j of bucket i, of v.
    double least(size_t i, size_t j, size_t v) const { return min[i * v + j]; }
    double most(size_t i, size_t j, size_t v) const { return max[i * v + j]; }
    double total(size_t i, size_t j, size_t v) const { return sum[i * v + j]; }

    // Room for at least n buckets of v series.
    void reserve(size_t buckets, size_t v) {
        if (k.size() >= buckets && min.size() >= buckets * v) return;
        k.resize(buckets);
        count.resize(buckets);
        time.resize(buckets);
        min.resize(buckets * v);
        max.resize(buckets * v);
        sum.resize(buckets * v);
    }
};

// The finest level where it merges no buckets: the occupied ones, read
// where they lie (what finest() would copy, with the same arithmetic).
struct BucketsLevel {
    const TimeBuckets& b;
    const uint32_t* slot;  // of each occupied bucket, in order
    size_t n;
    double width;

    int64_t bucket(size_t i) const { return b.first + static_cast<int64_t>(slot[i]); }
    uint64_t points(size_t i) const { return b.counts[slot[i]]; }
    // As finest() adds the share of the buckets merged before this one: none.
    double times(size_t i) const { return b.withTimes ? b.times[slot[i]] + 0.0 : 0.0; }
    double least(size_t i, size_t j, size_t v) const { return b.mins[slot[i] * v + j]; }
    double most(size_t i, size_t j, size_t v) const { return b.maxs[slot[i] * v + j]; }
    double total(size_t i, size_t j, size_t v) const { return b.sums[slot[i] * v + j]; }
};

// The buckets of b, each 2^shift of them merged into one, into l.
void finest(const TimeBuckets& b, int shift, Level& l) {
    l.width = std::ldexp(b.width, shift);
    l.n = 0;
    const size_t v = b.values;
    if (b.hi < b.lo) return;
    l.reserve((static_cast<size_t>(b.hi - b.lo) >> shift) + 2, v);
    int64_t* const lk = l.k.data();
    uint64_t* const lcount = l.count.data();
    double* const ltime = l.time.data();
    double *const lmin = l.min.data(), *const lmax = l.max.data(), *const lsum = l.sum.data();
    size_t n = 0;
    for (int64_t k = b.lo; k <= b.hi; ++k) {
        const auto s = static_cast<size_t>(k - b.first);
        const uint64_t c = b.counts[s];
        if (c == 0) continue;
        const int64_t to = k >> shift;  // rounds down, negative numbers too
        const double after = static_cast<double>(k - (to << shift)) * b.width * static_cast<double>(c);
        const double time = b.withTimes ? b.times[s] + after : 0.0;
        const double* const bmin = b.mins.data() + s * v;
        const double* const bmax = b.maxs.data() + s * v;
        const double* const bsum = b.sums.data() + s * v;
        if (n == 0 || lk[n - 1] != to) {
            lk[n] = to;
            lcount[n] = c;
            ltime[n] = time;
            for (size_t j = 0; j < v; ++j) {
                lmin[n * v + j] = bmin[j];
                lmax[n * v + j] = bmax[j];
                lsum[n * v + j] = bsum[j];
            }
            ++n;
            continue;
        }
        const size_t o = n - 1;
        for (size_t j = 0; j < v; ++j) {
            lmin[o * v + j] = std::min(lmin[o * v + j], bmin[j]);
            lmax[o * v + j] = std::max(lmax[o * v + j], bmax[j]);
            lsum[o * v + j] += bsum[j];
        }
        ltime[o] += time;
        lcount[o] += c;
    }
    l.n = n;
}

// The level of buckets 2^shift times as wide, into out.
template <class L>
void coarser(const L& in, size_t n, size_t v, int shift, Level& out) {
    out.width = std::ldexp(in.width, shift);
    out.n = 0;
    if (n == 0) return;
    // No more buckets than the numbers their first and last fall in span.
    out.reserve(std::min(n, static_cast<size_t>((in.bucket(n - 1) >> shift) - (in.bucket(0) >> shift)) + 1), v);
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        const int64_t from = in.bucket(i);
        const int64_t k = from >> shift;  // rounds down, negative numbers too
        const uint64_t c = in.points(i);
        const double after = static_cast<double>(from - (k << shift)) * in.width * static_cast<double>(c);
        if (m == 0 || out.k[m - 1] != k) {
            out.k[m] = k;
            out.count[m] = c;
            out.time[m] = in.times(i) + after;
            for (size_t j = 0; j < v; ++j) {
                out.min[m * v + j] = in.least(i, j, v);
                out.max[m * v + j] = in.most(i, j, v);
                out.sum[m * v + j] = in.total(i, j, v);
            }
            ++m;
            continue;
        }
        const size_t o = m - 1;
        for (size_t j = 0; j < v; ++j) {
            out.min[o * v + j] = std::min(out.min[o * v + j], in.least(i, j, v));
            out.max[o * v + j] = std::max(out.max[o * v + j], in.most(i, j, v));
            out.sum[o * v + j] += in.total(i, j, v);
        }
        out.time[o] += in.times(i) + after;
        out.count[o] += c;
    }
    out.n = m;
}

// Appends n values of `bytes` bytes each, delta coded and split into byte
// planes, low byte first.
void putArray(PlaneSink& sink, const uint32_t* a, size_t n, int bytes) {
    const uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    char* const out0 = sink.room(n * static_cast<size_t>(bytes));
    char* const out1 = bytes > 1 ? out0 + n : nullptr;
    char* const out2 = bytes > 2 ? out0 + 2 * n : nullptr;
    char* const out3 = bytes > 3 ? out0 + 3 * n : nullptr;
    uint32_t prev = 0;
    switch (bytes) {
        case 1:
            for (size_t i = 0; i < n; ++i) {
                out0[i] = static_cast<char>((a[i] - prev) & mask);
                prev = a[i];
            }
            break;
        case 2:
            for (size_t i = 0; i < n; ++i) {
                const uint32_t d = (a[i] - prev) & mask;
                prev = a[i];
                out0[i] = static_cast<char>(d & 0xFF);
                out1[i] = static_cast<char>((d >> 8) & 0xFF);
            }
            break;
        default:
            for (size_t i = 0; i < n; ++i) {
                const uint32_t d = (a[i] - prev) & mask;
                prev = a[i];
                out0[i] = static_cast<char>(d & 0xFF);
                out1[i] = static_cast<char>((d >> 8) & 0xFF);
                out2[i] = static_cast<char>((d >> 16) & 0xFF);
                if (out3 != nullptr) out3[i] = static_cast<char>((d >> 24) & 0xFF);
            }
            break;
    }
}

// floor (rounding < 0), ceil (> 0) or round (0, halves away from zero) of
// x, kept within [0, top], as std::floor, std::ceil and std::round and then
// std::clamp give it.
double roundedWithinSlowly(double x, int rounding, double top) {
    const double q = rounding < 0 ? std::floor(x) : rounding > 0 ? std::ceil(x) : std::round(x);
    return std::clamp(q, 0.0, top);
}

// The same, without a call into the maths library for an x in range, as
// nearly all are: its whole part converts to an integer and back exactly.
inline double roundedWithin(double x, int rounding, double top) {
    if (!(x >= 0 && x < 4503599627370496.0)) return roundedWithinSlowly(x, rounding, top);  // 2^52
    // Without branches on the value: the fraction's share is unforeseeable.
    const auto t = static_cast<double>(static_cast<int64_t>(x));
    const bool up = rounding > 0 ? t < x : rounding == 0 && x - t >= 0.5;
    const double q = t + static_cast<double>(up);
    return q > top ? top : q;
}

inline uint32_t quantize(double v, double lo, double step, int rounding) {
    const double x = step > 0 ? (v - lo) / step : 0.0;
    return static_cast<uint32_t>(roundedWithin(x, rounding, 65535.0));
}

// What packing a group needs besides its levels.
struct GroupPacking {
    const ZoomGroup& g;
    size_t values;
    bool withTimes;
    std::vector<double> lo, step;  // each series' least value and step
    std::vector<uint32_t> a, qmin, qmax;
};

// Each series' least value and step, from the finest level, as its
// description.
template <class L>
nlohmann::ordered_json seriesSteps(const L& l, size_t n, GroupPacking& p) {
    const size_t values = p.values;
    p.lo.assign(values, 0.0);
    p.step.assign(values, 0.0);
    nlohmann::ordered_json series = nlohmann::ordered_json::array();
    for (size_t j = 0; p.g.values && j < values; ++j) {
        double least = 0, hi = 0;
        for (size_t i = 0; i < n; ++i) {
            least = i == 0 ? l.least(0, j, values) : std::min(least, l.least(i, j, values));
            hi = i == 0 ? l.most(0, j, values) : std::max(hi, l.most(i, j, values));
        }
        p.lo[j] = least;
        p.step[j] = std::max((hi - least) / 65535, j < p.g.steps.size() ? p.g.steps[j] : 0.0);
        series.push_back({{"lo", p.lo[j]}, {"step", p.step[j]}});
    }
    return series;
}

// One level's arrays, added to planes; its description added to levels.
template <class L>
void putLevel(const L& l, size_t n, GroupPacking& p, PlaneSink& planes, nlohmann::ordered_json& levels) {
    const size_t values = p.values;
    const double width = l.width;
    bool one = true;
    for (size_t i = 0; i < n; ++i) one = one && l.points(i) == 1;
    levels.push_back({{"k0", n != 0 ? l.bucket(0) : 0}, {"n", n}, {"one", one}});
    std::vector<uint32_t>& a = p.a;
    a.resize(n);
    for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint32_t>(l.bucket(i) - l.bucket(0));
    putArray(planes, a.data(), n, 4);
    for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint32_t>(std::min<uint64_t>(l.points(i), UINT32_MAX));
    putArray(planes, a.data(), n, 4);
    if (p.withTimes) {
        for (size_t i = 0; i < n; ++i) {
            const double share = l.times(i) / static_cast<double>(l.points(i)) / width;
            a[i] = static_cast<uint32_t>(roundedWithin(share * 65536, -1, 65535.0));
        }
        putArray(planes, a.data(), n, 2);
    }
    for (size_t j = 0; p.g.values && j < values; ++j) {
        const double lo = p.lo[j], step = p.step[j];
        if (one) {
            for (size_t i = 0; i < n; ++i) a[i] = quantize(l.total(i, j, values), lo, step, 0);
            putArray(planes, a.data(), n, 2);
            continue;
        }
        // The extremes rounded outwards, so that the true ones lie
        // within what is drawn.
        std::vector<uint32_t>& qmin = p.qmin;
        std::vector<uint32_t>& qmax = p.qmax;
        qmin.resize(n);
        qmax.resize(n);
        for (size_t i = 0; i < n; ++i) qmin[i] = quantize(l.least(i, j, values), lo, step, -1);
        putArray(planes, qmin.data(), n, 2);
        for (size_t i = 0; i < n; ++i) qmax[i] = quantize(l.most(i, j, values), lo, step, 1);
        putArray(planes, qmax.data(), n, 2);
        for (size_t i = 0; i < n; ++i) {
            const double mean = l.total(i, j, values) / static_cast<double>(l.points(i));
            const double at = step > 0 ? (mean - lo) / step : 0.0;
            const double way = qmax[i] > qmin[i] ? (at - qmin[i]) / (qmax[i] - qmin[i]) : 0.0;
            a[i] = static_cast<uint32_t>(roundedWithin(way * 255, 0, 255.0));
        }
        putArray(planes, a.data(), n, 1);
    }
}

}  // namespace

nlohmann::ordered_json packZoomGroups(const std::vector<ZoomGroup>& groups, double columnSeconds,
                                      PlaneSink& planes) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    // The finest level where it merges buckets, and two more: the one being
    // packed and the next coarser one; their arrays serve every group in
    // turn.
    Level fine, levelA, levelB;
    std::vector<uint32_t> slots;
    for (const ZoomGroup& g : groups) {
        const TimeBuckets& b = *g.buckets;
        GroupPacking p{g, b.values, b.withTimes, {}, {}, {}, {}, {}};
        // Buckets finer than a second are merged while the level would hold
        // more than 65536 of them.
        const double span = b.hi >= b.lo ? static_cast<double>(b.hi - b.lo + 1) * b.width : 0.0;
        int shift = 0;
        while (std::ldexp(b.width, shift) < 1 && span / std::ldexp(b.width, shift) > static_cast<double>(kZoomFineBuckets)) ++shift;
        nlohmann::ordered_json levels = nlohmann::ordered_json::array();
        nlohmann::ordered_json group;
        // Packs the level l of n buckets and those coarser than it.
        const auto packFrom = [&](const auto& l, size_t n) {
            group = {{"w", l.width}, {"times", b.withTimes}};
            group["ser"] = seriesSteps(l, n, p);
            putLevel(l, n, p, planes, levels);
            if (n <= 1 || l.width * 8 > columnSeconds) return;
            Level* level = &levelA;
            Level* next = &levelB;
            coarser(l, n, p.values, 3, *level);
            for (;;) {
                putLevel(*level, level->n, p, planes, levels);
                if (level->n <= 1 || level->width * 8 > columnSeconds) return;
                coarser(*level, level->n, p.values, 3, *next);
                std::swap(level, next);
            }
        };
        if (shift == 0) {
            // The finest level is the buckets as they are.
            slots.clear();
            for (int64_t k = b.lo; k <= b.hi; ++k) {
                const auto s = static_cast<uint32_t>(k - b.first);
                if (b.counts[s] != 0) slots.push_back(s);
            }
            packFrom(BucketsLevel{b, slots.data(), slots.size(), b.width}, slots.size());
        } else {
            finest(b, shift, fine);
            packFrom(fine, fine.n);
        }
        group["lv"] = levels;
        out.push_back(group);
    }
    return out;
}

}  // namespace zarn
