#include "outputs/report/zoomData.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zarn {

namespace {

// The occupied buckets of one level, as columns; per series values at
// [i * values + j].
struct Level {
    double width = 0;
    std::vector<int64_t> k;
    std::vector<uint64_t> count;
    std::vector<double> time;  // the points' times summed, after the bucket's start
    std::vector<double> min, max, sum;
};

// The buckets of b, each 2^shift of them merged into one.
Level finest(const TimeBuckets& b, int shift) {
    Level l;
    l.width = std::ldexp(b.width, shift);
    const size_t v = b.values;
    for (int64_t k = b.lo; k <= b.hi; ++k) {
        const auto s = static_cast<size_t>(k - b.first);
        if (b.counts[s] == 0) continue;
        const int64_t to = k >> shift;  // rounds down, negative numbers too
        const double after = static_cast<double>(k - (to << shift)) * b.width * static_cast<double>(b.counts[s]);
        const double time = b.withTimes ? b.times[s] + after : 0.0;
        if (l.k.empty() || l.k.back() != to) {
            l.k.push_back(to);
            l.count.push_back(b.counts[s]);
            l.time.push_back(time);
            for (size_t j = 0; j < v; ++j) {
                l.min.push_back(b.mins[s * v + j]);
                l.max.push_back(b.maxs[s * v + j]);
                l.sum.push_back(b.sums[s * v + j]);
            }
            continue;
        }
        const size_t o = l.k.size() - 1;
        for (size_t j = 0; j < v; ++j) {
            l.min[o * v + j] = std::min(l.min[o * v + j], b.mins[s * v + j]);
            l.max[o * v + j] = std::max(l.max[o * v + j], b.maxs[s * v + j]);
            l.sum[o * v + j] += b.sums[s * v + j];
        }
        l.time[o] += time;
        l.count[o] += b.counts[s];
    }
    return l;
}

// The level of buckets 2^shift times as wide.
Level coarser(const Level& in, size_t v, int shift) {
    Level out;
    out.width = std::ldexp(in.width, shift);
    const size_t n = in.k.size();
    out.k.reserve(n);
    out.count.reserve(n);
    out.time.reserve(n);
    out.min.reserve(n * v);
    out.max.reserve(n * v);
    out.sum.reserve(n * v);
    for (size_t i = 0; i < n; ++i) {
        const int64_t k = in.k[i] >> shift;  // rounds down, negative numbers too
        const double after = static_cast<double>(in.k[i] - (k << shift)) * in.width * static_cast<double>(in.count[i]);
        if (out.k.empty() || out.k.back() != k) {
            out.k.push_back(k);
            out.count.push_back(in.count[i]);
            out.time.push_back(in.time[i] + after);
            for (size_t j = 0; j < v; ++j) {
                out.min.push_back(in.min[i * v + j]);
                out.max.push_back(in.max[i * v + j]);
                out.sum.push_back(in.sum[i * v + j]);
            }
            continue;
        }
        const size_t o = out.k.size() - 1;
        for (size_t j = 0; j < v; ++j) {
            out.min[o * v + j] = std::min(out.min[o * v + j], in.min[i * v + j]);
            out.max[o * v + j] = std::max(out.max[o * v + j], in.max[i * v + j]);
            out.sum[o * v + j] += in.sum[i * v + j];
        }
        out.time[o] += in.time[i] + after;
        out.count[o] += in.count[i];
    }
    return out;
}

// Appends n values of `bytes` bytes each, delta coded and split into byte
// planes. Planes of some size get a part of their own, so that each gets
// its own Huffman codes; small ones share one.
void putArray(ZoomParts& parts, const std::vector<uint32_t>& a, int bytes) {
    const uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    std::vector<uint32_t> d(a.size());
    uint32_t prev = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        d[i] = (a[i] - prev) & mask;
        prev = a[i];
    }
    for (int p = 0; p < bytes; ++p) {
        std::string plane(a.size(), '\0');
        for (size_t i = 0; i < a.size(); ++i) plane[i] = static_cast<char>((d[i] >> (8 * p)) & 0xFF);
        parts.add(std::move(plane));
    }
}

uint32_t quantize(double v, double lo, double step, int rounding) {
    const double x = step > 0 ? (v - lo) / step : 0.0;
    const double q = rounding < 0 ? std::floor(x) : rounding > 0 ? std::ceil(x) : std::round(x);
    return static_cast<uint32_t>(std::clamp(q, 0.0, 65535.0));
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
    for (const ZoomGroup& g : groups) {
        const TimeBuckets& b = *g.buckets;
        const size_t values = b.values;
        // Buckets finer than a second are merged while the level would hold
        // more than 65536 of them.
        const double span = b.hi >= b.lo ? static_cast<double>(b.hi - b.lo + 1) * b.width : 0.0;
        int shift = 0;
        while (std::ldexp(b.width, shift) < 1 && span / std::ldexp(b.width, shift) > 65536) ++shift;
        Level level = finest(b, shift);
        nlohmann::ordered_json group = {{"w", level.width}, {"times", b.withTimes}};
        // Each series' least value and step.
        std::vector<double> lo(values, 0.0), step(values, 0.0);
        nlohmann::ordered_json series = nlohmann::ordered_json::array();
        for (size_t j = 0; g.values && j < values; ++j) {
            double hi = 0;
            for (size_t i = 0; i < level.k.size(); ++i) {
                lo[j] = i == 0 ? level.min[j] : std::min(lo[j], level.min[i * values + j]);
                hi = i == 0 ? level.max[j] : std::max(hi, level.max[i * values + j]);
            }
            step[j] = std::max((hi - lo[j]) / 65535, j < g.steps.size() ? g.steps[j] : 0.0);
            series.push_back({{"lo", lo[j]}, {"step", step[j]}});
        }
        group["ser"] = series;
        nlohmann::ordered_json levels = nlohmann::ordered_json::array();
        std::vector<uint32_t> qmin, qmax;
        for (;;) {
            const size_t n = level.k.size();
            const double width = level.width;
            bool one = true;
            for (const uint64_t c : level.count) one = one && c == 1;
            levels.push_back({{"k0", n != 0 ? level.k[0] : 0}, {"n", n}, {"one", one}});
            std::vector<uint32_t> a(n);
            for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint32_t>(level.k[i] - level.k[0]);
            putArray(parts, a, 4);
            for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint32_t>(std::min<uint64_t>(level.count[i], UINT32_MAX));
            putArray(parts, a, 4);
            if (b.withTimes) {
                for (size_t i = 0; i < n; ++i) {
                    const double share = level.time[i] / static_cast<double>(level.count[i]) / width;
                    a[i] = static_cast<uint32_t>(std::clamp(std::floor(share * 65536), 0.0, 65535.0));
                }
                putArray(parts, a, 2);
            }
            for (size_t j = 0; g.values && j < values; ++j) {
                if (one) {
                    for (size_t i = 0; i < n; ++i) a[i] = quantize(level.sum[i * values + j], lo[j], step[j], 0);
                    putArray(parts, a, 2);
                    continue;
                }
                // The extremes rounded outwards, so that the true ones lie
                // within what is drawn.
                qmin.resize(n);
                qmax.resize(n);
                for (size_t i = 0; i < n; ++i) qmin[i] = quantize(level.min[i * values + j], lo[j], step[j], -1);
                putArray(parts, qmin, 2);
                for (size_t i = 0; i < n; ++i) qmax[i] = quantize(level.max[i * values + j], lo[j], step[j], 1);
                putArray(parts, qmax, 2);
                for (size_t i = 0; i < n; ++i) {
                    const double mean = level.sum[i * values + j] / static_cast<double>(level.count[i]);
                    const double at = step[j] > 0 ? (mean - lo[j]) / step[j] : 0.0;
                    const double way = qmax[i] > qmin[i] ? (at - qmin[i]) / (qmax[i] - qmin[i]) : 0.0;
                    a[i] = static_cast<uint32_t>(std::clamp(std::round(way * 255), 0.0, 255.0));
                }
                putArray(parts, a, 1);
            }
            if (n <= 1 || width * 8 > columnSeconds) break;
            level = coarser(level, values, 3);
        }
        group["lv"] = levels;
        out.push_back(group);
    }
    return out;
}

}  // namespace zarn
