#include "analysis/dives.h"

#include <algorithm>
#include <cmath>

#include "format/analog.h"

namespace zarn {

namespace {

constexpr double kBand = 0.05;          // bar above the 1st percentile
constexpr double kBottomShare = 0.8;    // of the maximum depth
constexpr uint16_t kPressureChannel = 2;

}  // namespace

double depthFromBar(double bar, double surfaceBar, double density) {
    return (bar - surfaceBar) * 100000.0 / (density * kGravity);
}

float depthOfBar(float bar, double surfaceBar, double density) {
    return static_cast<float>(depthFromBar(static_cast<double>(bar), surfaceBar, density));
}

// The histogram is made when the first pressure reading comes, and cleared
// only after an input that had some: a run over files without pressure
// records (or a short one) never touches its 256 kB.
DiveAnalysis::DiveAnalysis(const DiveOptions& options) : opt_(options) {}

void DiveAnalysis::begin(const InputFile&) {
    if (readings_ != 0) std::fill(counts_.begin(), counts_.end(), 0u);
    readings_ = 0;
    series_.release();
    res_ = DiveResults();
}

void DiveAnalysis::openError(const InputFile& in, int) {
    begin(in);
}

void DiveAnalysis::record(const Record& r) {
    if (r.type != pressureRcd) return;
    if (counts_.empty()) counts_.assign(65536, 0);
    ++counts_[r.press.counts];
    ++readings_;
    if (r.hasTime) series_.push_back(Reading{r.time, r.press.bar, r.offset});
}

bool DiveAnalysis::end(const InputFile&, const FileEnd&) {
    if (opt_.surfaceBar) {
        res_.surfaceBar = opt_.surfaceBar;
    } else if (readings_ != 0) {
        // The 1st percentile: the lowest count with at least 1 % of the
        // readings at or below it (at least one reading).
        const uint64_t want = std::max<uint64_t>(1, (readings_ + 99) / 100);
        uint64_t seen = 0;
        unsigned low = 0;
        for (; low < 65536; ++low) {
            seen += counts_[low];
            if (seen >= want) break;
        }
        // The median of the readings within the band above it.
        const double lowBar = adcEngValue(kPressureChannel, static_cast<uint16_t>(low));
        uint64_t inBand = 0;
        unsigned high = low;
        for (unsigned c = low; c < 65536 && adcEngValue(kPressureChannel, static_cast<uint16_t>(c)) <= lowBar + kBand; ++c) {
            inBand += counts_[c];
            high = c;
        }
        uint64_t half = 0;
        unsigned median = low;
        for (unsigned c = low; c <= high; ++c) {
            half += counts_[c];
            if (2 * half >= inBand) {
                median = c;
                break;
            }
        }
        res_.surfaceBar = static_cast<double>(adcEngValue(kPressureChannel, static_cast<uint16_t>(median)));
        res_.surfaceEstimated = true;
    }
    if (res_.surfaceBar) findDives();
    series_.release();
    return true;
}

void DiveAnalysis::findDives() {
    const double surface = *res_.surfaceBar;
    auto depthOf = [&](const Reading& r) { return depthFromBar(static_cast<double>(r.bar), surface, opt_.density); };
    const size_t n = series_.size();
    size_t i = 0;
    while (i < n) {
        if (!(depthOf(series_[i]) > opt_.threshold)) {
            ++i;
            continue;
        }
        // A dive from reading i to reading j - 1; j is back at the surface
        // (or past the end).
        size_t j = i;
        size_t deepest = i;
        while (j < n && depthOf(series_[j]) > opt_.threshold) {
            if (depthOf(series_[j]) > depthOf(series_[deepest])) deepest = j;
            ++j;
        }
        const size_t last = j - 1;
        const size_t endAt = j < n ? j : last;
        Dive d;
        d.start = series_[i].time;
        d.end = series_[endAt].time;
        d.duration = d.end - d.start;
        if (d.duration >= opt_.minSeconds) {
            d.maxDepth = depthOf(series_[deepest]);
            d.maxDepthTime = series_[deepest].time;
            size_t bottomFirst = deepest, bottomLast = deepest;
            for (size_t k = i; k <= last; ++k) {
                if (depthOf(series_[k]) > kBottomShare * d.maxDepth) {
                    bottomFirst = std::min(bottomFirst, k);
                    bottomLast = std::max(bottomLast, k);
                }
            }
            d.bottomTime = series_[bottomLast].time - series_[bottomFirst].time;
            const double down = series_[bottomFirst].time - d.start;
            const double up = d.end - series_[bottomLast].time;
            d.descentRate = down > 0 ? (depthOf(series_[bottomFirst]) - opt_.threshold) / down : 0.0;
            d.ascentRate = up > 0 ? (depthOf(series_[bottomLast]) - opt_.threshold) / up : 0.0;
            d.firstOffset = series_[i].offset;
            d.lastOffset = series_[last].offset;
            d.number = ++res_.count;
            res_.maxDepth = std::max(res_.maxDepth, d.maxDepth);
            res_.totalDiveTime += d.duration;
            if (res_.dives.size() < kMaxDivesKept) res_.dives.push_back(d);
            else if (opt_.keepAll) res_.moreDives.push_back(d);
        }
        i = j;
    }
}

}  // namespace zarn
