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
void coarser(const Level& in, size_t v, int shift, Level& out) {
    out.width = std::ldexp(in.width, shift);
    const size_t n = in.n;
    if (n == 0) {
        out.n = 0;
        return;
    }
    // No more buckets than the numbers their first and last fall in span.
    out.reserve(std::min(n, static_cast<size_t>((in.k[n - 1] >> shift) - (in.k[0] >> shift)) + 1), v);
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        const int64_t k = in.k[i] >> shift;  // rounds down, negative numbers too
        const double after = static_cast<double>(in.k[i] - (k << shift)) * in.width * static_cast<double>(in.count[i]);
        if (m == 0 || out.k[m - 1] != k) {
            out.k[m] = k;
            out.count[m] = in.count[i];
            out.time[m] = in.time[i] + after;
            for (size_t j = 0; j < v; ++j) {
                out.min[m * v + j] = in.min[i * v + j];
                out.max[m * v + j] = in.max[i * v + j];
                out.sum[m * v + j] = in.sum[i * v + j];
            }
            ++m;
            continue;
        }
        const size_t o = m - 1;
        for (size_t j = 0; j < v; ++j) {
            out.min[o * v + j] = std::min(out.min[o * v + j], in.min[i * v + j]);
            out.max[o * v + j] = std::max(out.max[o * v + j], in.max[i * v + j]);
            out.sum[o * v + j] += in.sum[i * v + j];
        }
        out.time[o] += in.time[i] + after;
        out.count[o] += in.count[i];
    }
    out.n = m;
}

// Appends n values of `bytes` bytes each, delta coded and split into byte
// planes. Planes of some size get a part of their own, so that each gets
// its own Huffman codes; small ones share one.
void putArray(ZoomParts& parts, const uint32_t* a, size_t n, int bytes) {
    const uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    std::string planes[4];
    for (int p = 0; p < bytes; ++p) planes[p].resize(n);
    char* const out0 = planes[0].data();
    char* const out1 = bytes > 1 ? planes[1].data() : nullptr;
    char* const out2 = bytes > 2 ? planes[2].data() : nullptr;
    char* const out3 = bytes > 3 ? planes[3].data() : nullptr;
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
    for (int p = 0; p < bytes; ++p) parts.add(std::move(planes[p]));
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

}  // namespace

void ZoomParts::add(std::string plane) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (parts_.empty() || parts_.back().size() >= 4096 || plane.size() >= 4096) {
        parts_.push_back(std::move(plane));
        if (parts_.size() > 1) added_.notify_all();  // the part before is complete
    } else {
        parts_.back() += plane;
    }
}

void ZoomParts::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    added_.notify_all();
}

const std::string* ZoomParts::wait(size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    added_.wait(lock, [&] { return closed_ || parts_.size() > i + 1; });
    return i < parts_.size() ? &parts_[i] : nullptr;
}

nlohmann::ordered_json packZoomGroups(const std::vector<ZoomGroup>& groups, double columnSeconds,
                                      ZoomParts& parts) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    // Two levels, the one being packed and the next coarser one, whose
    // arrays serve every group in turn.
    Level levelA, levelB;
    std::vector<uint32_t> a, qmin, qmax;
    for (const ZoomGroup& g : groups) {
        const TimeBuckets& b = *g.buckets;
        const size_t values = b.values;
        // Buckets finer than a second are merged while the level would hold
        // more than 65536 of them.
        const double span = b.hi >= b.lo ? static_cast<double>(b.hi - b.lo + 1) * b.width : 0.0;
        int shift = 0;
        while (std::ldexp(b.width, shift) < 1 && span / std::ldexp(b.width, shift) > 65536) ++shift;
        Level* level = &levelA;
        Level* next = &levelB;
        finest(b, shift, *level);
        nlohmann::ordered_json group = {{"w", level->width}, {"times", b.withTimes}};
        // Each series' least value and step.
        std::vector<double> lo(values, 0.0), step(values, 0.0);
        nlohmann::ordered_json series = nlohmann::ordered_json::array();
        for (size_t j = 0; g.values && j < values; ++j) {
            double least = 0, hi = 0;
            const double* const mins = level->min.data();
            const double* const maxs = level->max.data();
            for (size_t i = 0; i < level->n; ++i) {
                least = i == 0 ? mins[j] : std::min(least, mins[i * values + j]);
                hi = i == 0 ? maxs[j] : std::max(hi, maxs[i * values + j]);
            }
            lo[j] = least;
            step[j] = std::max((hi - lo[j]) / 65535, j < g.steps.size() ? g.steps[j] : 0.0);
            series.push_back({{"lo", lo[j]}, {"step", step[j]}});
        }
        group["ser"] = series;
        nlohmann::ordered_json levels = nlohmann::ordered_json::array();
        for (;;) {
            const Level& l = *level;
            const size_t n = l.n;
            const double width = l.width;
            bool one = true;
            for (size_t i = 0; i < n; ++i) one = one && l.count[i] == 1;
            levels.push_back({{"k0", n != 0 ? l.k[0] : 0}, {"n", n}, {"one", one}});
            a.resize(n);
            for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint32_t>(l.k[i] - l.k[0]);
            putArray(parts, a.data(), n, 4);
            for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint32_t>(std::min<uint64_t>(l.count[i], UINT32_MAX));
            putArray(parts, a.data(), n, 4);
            if (b.withTimes) {
                for (size_t i = 0; i < n; ++i) {
                    const double share = l.time[i] / static_cast<double>(l.count[i]) / width;
                    a[i] = static_cast<uint32_t>(roundedWithin(share * 65536, -1, 65535.0));
                }
                putArray(parts, a.data(), n, 2);
            }
            for (size_t j = 0; g.values && j < values; ++j) {
                if (one) {
                    for (size_t i = 0; i < n; ++i) a[i] = quantize(l.sum[i * values + j], lo[j], step[j], 0);
                    putArray(parts, a.data(), n, 2);
                    continue;
                }
                // The extremes rounded outwards, so that the true ones lie
                // within what is drawn.
                qmin.resize(n);
                qmax.resize(n);
                for (size_t i = 0; i < n; ++i) qmin[i] = quantize(l.min[i * values + j], lo[j], step[j], -1);
                putArray(parts, qmin.data(), n, 2);
                for (size_t i = 0; i < n; ++i) qmax[i] = quantize(l.max[i * values + j], lo[j], step[j], 1);
                putArray(parts, qmax.data(), n, 2);
                for (size_t i = 0; i < n; ++i) {
                    const double mean = l.sum[i * values + j] / static_cast<double>(l.count[i]);
                    const double at = step[j] > 0 ? (mean - lo[j]) / step[j] : 0.0;
                    const double way = qmax[i] > qmin[i] ? (at - qmin[i]) / (qmax[i] - qmin[i]) : 0.0;
                    a[i] = static_cast<uint32_t>(roundedWithin(way * 255, 0, 255.0));
                }
                putArray(parts, a.data(), n, 1);
            }
            if (n <= 1 || width * 8 > columnSeconds) break;
            coarser(l, values, 3, *next);
            std::swap(level, next);
        }
        group["lv"] = levels;
        out.push_back(group);
    }
    return out;
}

}  // namespace zarn
