#include "analysis/dives.h"

#include <algorithm>
#include <cmath>

#include "format/analog.h"
#include "analysis/surfaceLevel.h"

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
DiveAnalysis::DiveAnalysis(const DiveOptions& options) : opt_(options), level_(options.zocWindowS) {}

void DiveAnalysis::begin(const InputFile&) {
    if (readings_ != 0) std::fill(counts_.begin(), counts_.end(), 0u);
    readings_ = 0;
    series_.clear();
    level_.clear();
    unknownBytes_ = 0;
    unknownFirst_ = false;
    res_ = DiveResults();
    error_.clear();
}

void DiveAnalysis::openError(const InputFile& in, int) {
    begin(in);
}

void DiveAnalysis::unknown(const UnknownByte& u) {
    ++unknownBytes_;
    if (u.offset == 0) unknownFirst_ = true;
}

void DiveAnalysis::record(const Record& r) {
    if (r.type != pressureRecord || slice_.whole != nullptr) return;
    if (counts_.empty()) counts_.assign(65536, 0);
    ++counts_[r.pressure.counts];
    ++readings_;
    if (!r.hasTime || !error_.empty()) return;
    try {
        series_.push_back(Reading{r.time, r.pressure.bar, r.offset});
        if (!opt_.surfaceBar) level_.add(r.time, r.pressure.bar, r.offset);
    } catch (const SpillError& e) {
        error_ = e.what();
        series_.clear();
        level_.clear();
    }
}

// The median of all readings within the band above their 1st percentile,
// from the histogram of counts.
double DiveAnalysis::wholeSurface() const {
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
    return static_cast<double>(adcEngValue(kPressureChannel, static_cast<uint16_t>(median)));
}

bool DiveAnalysis::end(const InputFile&, const FileEnd& e) {
    if (!e.readError && !looksLikeRecordingBytes(e.bytes, unknownBytes_, unknownFirst_)) {
        // Bytes read as records by chance: no depth, no dives.
        series_.clear();
        level_.clear();
        res_ = DiveResults();
        res_.notRecording = true;
        return true;
    }
    if (slice_.whole != nullptr) {
        takeSlice();
        return error_.empty();
    }
    if (opt_.surfaceBar) {
        res_.surfaceBar = opt_.surfaceBar;
        res_.surfaceMin = res_.surfaceMax = *opt_.surfaceBar;
        level_.fix(*opt_.surfaceBar);
    } else if (readings_ != 0 && error_.empty()) {
        try {
            level_.finish(wholeSurface());
            res_.surfaceBar = level_.level();
            res_.surfaceMin = level_.minLevel();
            res_.surfaceMax = level_.maxLevel();
            res_.surfaceUncertain = level_.uncertain();
            res_.surfaceEstimated = true;
        } catch (const SpillError& x) {
            error_ = x.what();
        }
    } else if (readings_ != 0) {
        // The readings could not be kept: the one level of the whole.
        const double whole = wholeSurface();
        res_.surfaceBar = res_.surfaceMin = res_.surfaceMax = whole;
        res_.surfaceEstimated = true;
    }
    if (res_.surfaceBar && error_.empty()) {
        try {
            findDives();
        } catch (const SpillError& x) {
            error_ = x.what();
        }
    }
    if (!error_.empty()) {
        // No dives rather than those of a part of the readings.
        DiveResults kept;
        kept.surfaceBar = res_.surfaceBar;
        kept.surfaceEstimated = res_.surfaceEstimated;
        kept.surfaceMin = res_.surfaceMin;
        kept.surfaceMax = res_.surfaceMax;
        kept.surfaceUncertain = res_.surfaceUncertain;
        res_ = std::move(kept);
    }
    series_.clear();
    return error_.empty();
}

namespace {

constexpr double kWiggle = 0.5;  // m, of a rise and of the fall after it

// Counts the wiggles of a bottom phase, a depth at a time.
struct WiggleCount {
    bool rising = false;
    double extreme = 0;  // deepest while falling, shallowest while rising
    bool started = false;
    uint64_t count = 0;
    void add(double depth) {
        if (!started) {
            extreme = depth;
            started = true;
            return;
        }
        if (!rising) {
            if (depth > extreme) extreme = depth;
            else if (extreme - depth >= kWiggle) {
                rising = true;
                extreme = depth;
            }
        } else {
            if (depth < extreme) extreme = depth;
            else if (depth - extreme >= kWiggle) {
                rising = false;
                extreme = depth;
                ++count;
            }
        }
    }
};

}  // namespace

Dive localDive(const Dive& d, const std::vector<uint64_t>& bases) {
    // The file that holds an offset: the last that starts at or before it.
    const auto fileOf = [&](uint64_t offset) {
        const auto at = std::upper_bound(bases.begin(), bases.end(), offset);
        return at == bases.begin() ? size_t{0} : static_cast<size_t>(at - bases.begin()) - 1;
    };
    Dive x = d;
    const size_t first = fileOf(d.firstOffset), last = fileOf(d.lastOffset);
    x.firstFile = static_cast<uint32_t>(first);
    x.lastFile = static_cast<uint32_t>(last);
    x.firstOffset -= bases[first];
    x.lastOffset -= bases[last];
    x.bottomFirstOffset -= bases[fileOf(d.bottomFirstOffset)];
    x.bottomLastOffset -= bases[fileOf(d.bottomLastOffset)];
    return x;
}

void DiveAnalysis::keep(const Dive& d, std::shared_ptr<Spill<Dive>>& more) {
    if (res_.dives.size() < kMaxDivesKept) {
        res_.dives.push_back(d);
    } else if (opt_.keepAll) {
        if (!more) {
            more = std::make_shared<Spill<Dive>>(kMoreDivesMemory);
            res_.moreDives = more;
        }
        more->push_back(d);
    }
}

// The timeline's surface level, and its dives that have readings in this
// file, whole (a dive that goes on in the next file is not cut by it).
void DiveAnalysis::takeSlice() {
    const DiveResults& w = slice_.whole->results();
    res_.surfaceBar = w.surfaceBar;
    res_.surfaceEstimated = w.surfaceEstimated;
    res_.surfaceMin = w.surfaceMin;
    res_.surfaceMax = w.surfaceMax;
    res_.surfaceUncertain = w.surfaceUncertain;
    error_ = slice_.whole->error();
    if (!error_.empty()) return;
    const std::vector<uint64_t>& bases = *slice_.bases;
    const uint64_t from = bases[slice_.file], to = bases[slice_.file + 1];
    std::shared_ptr<Spill<Dive>> more;
    try {
        w.forEach([&](const Dive& d) {
            if (d.lastOffset < from || d.firstOffset >= to) return;
            keep(localDive(d, bases), more);
            ++res_.count;
            res_.maxDepth = std::max(res_.maxDepth, d.maxDepth);
            res_.totalDiveTime += d.duration;
        });
    } catch (const SpillError& x) {
        error_ = x.what();
        res_.dives.clear();
        res_.moreDives.reset();
        res_.count = 0;
    }
}

// One pass over the readings finds each dive's extent and deepest reading;
// a second reader goes over a dive's readings again for its bottom phase,
// whose bound (80 % of the maximum) is known only at the dive's end. Both
// read in order, so the readings may lie in a file.
void DiveAnalysis::findDives() {
    std::shared_ptr<Spill<Dive>> more;
    SurfaceLevel::Cursor level = level_.cursor();
    auto depthOf = [&](const Reading& r, SurfaceLevel::Cursor& c) {
        return depthFromBar(static_cast<double>(r.bar), c.at(r.offset), opt_.density);
    };
    auto ahead = series_.reader();
    const Reading* r = ahead.next();
    size_t at = 0;  // the index of *r
    double depth = r != nullptr ? depthOf(*r, level) : 0.0;  // of *r
    std::optional<Dive> pending;  // the last dive found, not yet kept
    const auto step = [&] {
        r = ahead.next();
        ++at;
        if (r != nullptr) depth = depthOf(*r, level);
    };
    while (r != nullptr) {
        if (!(depth > opt_.threshold)) {
            step();
            continue;
        }
        // A dive from reading `first` to reading `at - 1`; *r is back at the
        // surface (or null past the end).
        const size_t first = at;
        const SurfaceLevel::Cursor levelAtFirst = level;
        const Reading firstReading = *r;
        Reading deepest = *r, last = *r;
        size_t deepestAt = at;
        double deepestDepth = depth;
        while (r != nullptr && depth > opt_.threshold) {
            if (depth > deepestDepth) {
                deepest = *r;
                deepestAt = at;
                deepestDepth = depth;
            }
            last = *r;
            step();
        }
        Dive d;
        d.start = firstReading.time;
        d.end = r != nullptr ? r->time : last.time;
        d.duration = d.end - d.start;
        if (!(d.duration >= opt_.minSeconds)) continue;
        d.cut = first == 0 || r == nullptr;
        d.maxDepth = deepestDepth;
        d.maxDepthTime = deepest.time;
        // The bottom phase: from the first to the last reading deeper
        // than its bound, and the deepest one in any case.
        Reading bottomFirst = deepest, bottomLast = deepest;
        double bottomFirstDepth = deepestDepth, bottomLastDepth = deepestDepth;
        size_t bottomFirstAt = deepestAt, bottomLastAt = deepestAt;
        bool firstSeen = false;
        {
            SurfaceLevel::Cursor again = levelAtFirst;
            auto back = series_.reader(first);
            for (size_t k = first; k < at; ++k) {
                const Reading* b = back.next();
                const double bd = depthOf(*b, again);
                if (!(bd > kBottomShare * d.maxDepth)) continue;
                if (!firstSeen && k < deepestAt) {
                    bottomFirst = *b;
                    bottomFirstDepth = bd;
                    bottomFirstAt = k;
                }
                firstSeen = true;
                if (k > deepestAt) {
                    bottomLast = *b;
                    bottomLastDepth = bd;
                    bottomLastAt = k;
                }
            }
        }
        // The wiggles: a third look at the bottom phase alone.
        {
            SurfaceLevel::Cursor again = levelAtFirst;
            auto back = series_.reader(bottomFirstAt);
            WiggleCount w;
            for (size_t k = bottomFirstAt; k <= bottomLastAt; ++k) w.add(depthOf(*back.next(), again));
            d.wiggles = w.count;
        }
        d.bottomTime = bottomLast.time - bottomFirst.time;
        d.descentTime = bottomFirst.time - d.start;
        d.ascentTime = d.end - bottomLast.time;
        d.descentRate = d.descentTime > 0 ? (bottomFirstDepth - opt_.threshold) / d.descentTime : 0.0;
        d.ascentRate = d.ascentTime > 0 ? (bottomLastDepth - opt_.threshold) / d.ascentTime : 0.0;
        d.firstOffset = firstReading.offset;
        d.lastOffset = last.offset;
        d.bottomFirstOffset = bottomFirst.offset;
        d.bottomLastOffset = bottomLast.offset;
        d.number = ++res_.count;
        res_.maxDepth = std::max(res_.maxDepth, d.maxDepth);
        res_.totalDiveTime += d.duration;
        // A dive is kept once the next one's start gives its surface interval.
        if (pending) {
            pending->surfaceAfter = d.start - pending->end;
            keep(*pending, more);
        }
        pending = d;
    }
    if (pending) keep(*pending, more);
}

}  // namespace zarn
