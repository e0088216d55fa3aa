#include "outputs/report/pageSeries.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "outputs/report/zoomData.h"

namespace zarn {

namespace {

// Buckets start at a quarter of a second: finer would cost merges for the
// many inertial records a second, and a quarter of a second is as close as
// the page's script zooms into them. Pressure records come once a second,
// at whole seconds, and keep their times.
constexpr double kInertialFirstWidth = 1.0 / 4;

void clearBatch(SeriesBatch& b) {
    b.runs.clear();
    b.invalid.clear();
    b.pressure.clear();
    b.system.clear();
}

SeriesBatch newBatch() {
    SeriesBatch b;
    b.runs.reserve(kBatchEntries);
    return b;
}

// Adds a batch to d's buckets, and empties it.
void addBatch(SeriesBatch& b, PageSeries& d) {
    for (const InertialRun& u : b.runs) {
        const double first = std::min(u.validFirst, u.invalidFirst), last = std::max(u.validLast, u.invalidLast);
        bucketsAddRun(d.acc, u.valid + u.invalid, first, last, u.lo, u.hi, u.sum);
        if (u.valid != 0) bucketsAddRun(d.norm, u.valid, u.validFirst, u.validLast, &u.lo[3], &u.hi[3], &u.sum[3]);
    }
    for (const InvalidPoint& p : b.invalid) {
        bucketsAdd(d.invalid, p.time, p.norm);
        if (d.invalidPoints.size() <= kMaxInvalidDots) d.invalidPoints.push_back(p);
    }
    for (const PressurePoint& p : b.pressure) bucketsAdd(d.pressure, p.time, p.bar);
    for (const SystemPoint& p : b.system) bucketsAdd(d.system, p.time, p.v);
    clearBatch(b);
}

// Hands the batch being filled to the worker once one of its kinds is full
// (or, with `now`, whatever it holds).
void handOver(PageSeries& d, bool now = false) {
    SeriesBatch& b = d.filling;
    const size_t most = std::max({b.runs.size(), b.invalid.size(), b.pressure.size(), b.system.size()});
    if (most < kBatchEntries && !(now && most != 0)) return;
    d.adder.post(std::move(b));
    // A batch the worker has added and emptied, or a new one.
    if (std::optional<SeriesBatch> spare = d.adder.reuse()) b = std::move(*spare);
    else b = newBatch();
}

// Ends the present stretch: hands it on, and notes its valid records'
// times.
void closeRun(PageSeries& d) {
    InertialRun& u = d.run;
    if (u.valid + u.invalid != 0) {
        d.filling.runs.push_back(u);
        handOver(d);
    }
    if (u.valid != 0) {
        d.validFirst = d.anyValid ? std::min(d.validFirst, u.validFirst) : u.validFirst;
        d.validLast = d.anyValid ? std::max(d.validLast, u.validLast) : u.validLast;
        d.anyValid = true;
    }
    u = InertialRun{};
}

// Starts a stretch at time t: the bucket of t at the width the norm's
// buckets have come to for the valid records so far (the acceleration's,
// which hold more, are as wide or wider; both only widen, and their
// widths are powers of two, so the stretch lies within one bucket of
// each). False when t is beyond what buckets hold.
bool openRun(PageSeries& d, double t) {
    InertialRun& u = d.run;
    const double width = d.anyValid ? bucketsWidthFor(d.norm, d.validFirst, d.validLast) : d.norm.firstWidth;
    if (!bucketsBounds(width, t, u.start, u.end)) return false;
    for (size_t j = 0; j < 4; ++j) {
        u.lo[j] = HUGE_VAL;
        u.hi[j] = -HUGE_VAL;
    }
    u.validFirst = u.invalidFirst = HUGE_VAL;
    u.validLast = u.invalidLast = -HUGE_VAL;
    return true;
}

// An inertial record that is invalid or outside the present stretch.
void addInertial(PageSeries& d, const Inertial& x, double t) {
    InertialRun& u = d.run;
    if (!(t >= u.start && t < u.end)) {
        closeRun(d);
        // One whose time no bucket holds (far beyond any recording's) is
        // left out.
        if (!openRun(d, t)) return;
    }
    if (x.valid) return inertialRunAdd(u, x, t);
    for (size_t j = 0; j < 3; ++j) {
        u.lo[j] = std::min(x.acc[j], u.lo[j]);
        u.hi[j] = std::max(x.acc[j], u.hi[j]);
        u.sum[j] += x.acc[j];
    }
    u.invalidFirst = std::min(t, u.invalidFirst);
    u.invalidLast = std::max(t, u.invalidLast);
    ++u.invalid;
    d.filling.invalid.push_back({t, x.norm});
    handOver(d);
}

}  // namespace

PageSeries::PageSeries()
    : filling(newBatch()), adder([this](SeriesBatch& b) { addBatch(b, *this); }, {kBatchSlots, false}) {}

void pageSeriesReset(PageSeries& d) {
    d.adder.drain();
    bucketsReset(d.acc, 3, kSeriesBuckets, false, kInertialFirstWidth, kZoomFineBuckets);
    bucketsReset(d.norm, 1, kSeriesBuckets, false, kInertialFirstWidth, kZoomFineBuckets);
    bucketsReset(d.invalid, 1, kSeriesBuckets, true, kInertialFirstWidth, kZoomFineBuckets);
    bucketsReset(d.pressure, 1, kSeriesBuckets, true, kInertialFirstWidth, kZoomFineBuckets);
    bucketsReset(d.system, 5, kBucketCount, true);
    d.invalidPoints.clear();
    for (uint64_t& n : d.untimed) n = 0;
    d.anyTime = false;
    d.firstTime = d.lastTime = 0;
    d.run = InertialRun{};
    d.anyValid = false;
    d.validFirst = d.validLast = 0;
    clearBatch(d.filling);
}

// Out of line, so that the inline path of inertial records needs no more
// than it uses.
[[gnu::noinline]] void pageSeriesAddOther(PageSeries& d, const Record& r) {
    if (!r.hasTime) {
        ++d.untimed[r.type];
        return;
    }
    if (r.type == inertialRecord) return addInertial(d, r.inertial, r.time);
    // The times of inertial records are those of the acceleration's
    // buckets, taken at the end (pageSeriesFinish).
    if (!d.anyTime) {
        d.anyTime = true;
        d.firstTime = d.lastTime = r.time;
    } else if (r.time < d.firstTime) {
        d.firstTime = r.time;
    } else if (r.time > d.lastTime) {
        d.lastTime = r.time;
    }
    switch (r.type) {
        case pressureRecord:
            d.filling.pressure.push_back({r.time, static_cast<double>(r.pressure.bar)});
            handOver(d);
            break;
        case systemRecord: {
            const System& y = r.system;
            d.filling.system.push_back({r.time,
                                         {y.batt, y.vmodem, static_cast<double>(y.tempC),
                                          static_cast<double>(y.humPct), static_cast<double>(y.intPsia)}});
            handOver(d);
            break;
        }
        default: break;
    }
}

void pageSeriesFinish(PageSeries& d) {
    closeRun(d);
    handOver(d, true);
    d.adder.drain();
    const TimeBuckets& a = d.acc;
    if (a.points == 0) return;
    d.firstTime = d.anyTime ? std::min(d.firstTime, a.firstTime) : a.firstTime;
    d.lastTime = d.anyTime ? std::max(d.lastTime, a.lastTime) : a.lastTime;
    d.anyTime = true;
}

}  // namespace zarn
