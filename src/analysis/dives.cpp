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
    series_.clear();
    res_ = DiveResults();
    error_.clear();
}

void DiveAnalysis::openError(const InputFile& in, int) {
    begin(in);
}

void DiveAnalysis::record(const Record& r) {
    if (r.type != pressureRecord) return;
    if (counts_.empty()) counts_.assign(65536, 0);
    ++counts_[r.pressure.counts];
    ++readings_;
    if (!r.hasTime || !error_.empty()) return;
    try {
        series_.push_back(Reading{r.time, r.pressure.bar, r.offset});
    } catch (const SpillError& e) {
        error_ = e.what();
        series_.clear();
    }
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
    if (res_.surfaceBar && error_.empty()) {
        try {
            findDives();
        } catch (const SpillError& e) {
            error_ = e.what();
        }
    }
    if (!error_.empty()) {
        // No dives rather than those of a part of the readings.
        const std::optional<double> surface = res_.surfaceBar;
        const bool estimated = res_.surfaceEstimated;
        res_ = DiveResults();
        res_.surfaceBar = surface;
        res_.surfaceEstimated = estimated;
    }
    series_.clear();
    return error_.empty();
}

// One pass over the readings finds each dive's extent and deepest reading;
// a second reader goes over a dive's readings again for its bottom phase,
// whose bound (80 % of the maximum) is known only at the dive's end. Both
// read in order, so the readings may lie in a file.
void DiveAnalysis::findDives() {
    std::shared_ptr<Spill<Dive>> more;
    const double surface = *res_.surfaceBar;
    auto depthOf = [&](const Reading& r) { return depthFromBar(static_cast<double>(r.bar), surface, opt_.density); };
    auto ahead = series_.reader();
    const Reading* r = ahead.next();
    size_t at = 0;  // the index of *r
    while (r != nullptr) {
        if (!(depthOf(*r) > opt_.threshold)) {
            r = ahead.next();
            ++at;
            continue;
        }
        // A dive from reading `first` to reading `at - 1`; *r is back at the
        // surface (or null past the end).
        const size_t first = at;
        const Reading firstReading = *r;
        Reading deepest = *r, last = *r;
        size_t deepestAt = at;
        double deepestDepth = depthOf(*r);
        while (r != nullptr && depthOf(*r) > opt_.threshold) {
            const double depth = depthOf(*r);
            if (depth > deepestDepth) {
                deepest = *r;
                deepestAt = at;
                deepestDepth = depth;
            }
            last = *r;
            r = ahead.next();
            ++at;
        }
        Dive d;
        d.start = firstReading.time;
        d.end = r != nullptr ? r->time : last.time;
        d.duration = d.end - d.start;
        if (d.duration >= opt_.minSeconds) {
            d.maxDepth = deepestDepth;
            d.maxDepthTime = deepest.time;
            // The bottom phase: from the first to the last reading deeper
            // than its bound, and the deepest one in any case.
            Reading bottomFirst = deepest, bottomLast = deepest;
            bool firstSeen = false;
            auto again = series_.reader(first);
            for (size_t k = first; k < at; ++k) {
                const Reading* b = again.next();
                if (!(depthOf(*b) > kBottomShare * d.maxDepth)) continue;
                if (!firstSeen && k < deepestAt) bottomFirst = *b;
                firstSeen = true;
                if (k > deepestAt) bottomLast = *b;
            }
            d.bottomTime = bottomLast.time - bottomFirst.time;
            const double down = bottomFirst.time - d.start;
            const double up = d.end - bottomLast.time;
            d.descentRate = down > 0 ? (depthOf(bottomFirst) - opt_.threshold) / down : 0.0;
            d.ascentRate = up > 0 ? (depthOf(bottomLast) - opt_.threshold) / up : 0.0;
            d.firstOffset = firstReading.offset;
            d.lastOffset = last.offset;
            d.number = ++res_.count;
            res_.maxDepth = std::max(res_.maxDepth, d.maxDepth);
            res_.totalDiveTime += d.duration;
            if (res_.dives.size() < kMaxDivesKept) res_.dives.push_back(d);
            else if (opt_.keepAll) {
                if (!more) {
                    more = std::make_shared<Spill<Dive>>(kMoreDivesMemory);
                    res_.moreDives = more;
                }
                more->push_back(d);
            }
        }
    }
}

}  // namespace zarn
