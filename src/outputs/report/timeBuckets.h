// Per-time-bucket minimum, maximum and sum of a few series that share their
// times, in a fixed number of buckets whatever the length of the recording.
//
// The span of a recording is known only at its end, so the buckets start
// narrow (kFirstBucketWidth) and grow as the span does: when a point falls
// outside what the buckets can cover, the width doubles and each pair of
// neighbouring buckets merges into one. Bucket k covers the times
// [k * width, (k + 1) * width); widths are powers of two, so a time's bucket
// number is exact and merging keeps every bucket's true extremes. Extremes
// are never averaged: the smallest and largest value of a series always
// survive into the drawn columns; the sums give each bucket's mean besides.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarn {

constexpr size_t kMaxBucketValues = 5;
constexpr size_t kBucketCount = 4096;
constexpr double kFirstBucketWidth = 1.0 / 128;  // seconds

struct TimeBuckets {
    size_t values = 1;                 // series held, 1 to kMaxBucketValues
    size_t capacity = kBucketCount;    // buckets held, a power of two
    size_t subSecondCapacity = kBucketCount;  // buckets held while narrower than a second,
                                              // a power of two, at most capacity
    bool withTimes = false;            // the times of the points are summed too
    double firstWidth = kFirstBucketWidth;  // the width the buckets start at
    double width = kFirstBucketWidth;  // seconds per bucket, a power of two
    double perSecond = 1 / kFirstBucketWidth;
    int64_t first = 0;                 // bucket number held in slot 0
    int64_t lo = 0, hi = -1;           // bucket numbers holding points; hi < lo while empty
    std::vector<uint64_t> counts;      // points per slot; slots are made as needed, up to capacity
    std::vector<double> mins, maxs, sums;  // per slot, `values` of each
    std::vector<double> times;         // with withTimes: per slot, the sum of the points' times
                                       // after the start of their bucket
    uint64_t points = 0;
    double firstTime = 0, lastTime = 0;  // earliest and latest time of a point
    // The bucket the latest point went to: its times [curStart, curEnd)
    // and its slot. Points come in time order nearly always, so most find
    // their bucket here without a division.
    double curStart = 0, curEnd = 0;
    size_t curSlot = 0;
};

// Empties b for `values` series in `capacity` buckets (rounded up to a
// power of two) of firstWidth seconds at first (a power of two), with the
// points' times summed when withTimes is set. While the buckets are
// narrower than a second, they are at most subSecondCapacity (rounded up
// to a power of two): buckets finer than a second are worth keeping only
// as far as the reader of the buckets will use them.
void bucketsReset(TimeBuckets& b, size_t values, size_t capacity = kBucketCount, bool withTimes = false,
                  double firstWidth = kFirstBucketWidth, size_t subSecondCapacity = SIZE_MAX);
// Adds one point: its time (seconds since 1970) and one value per series
// (b.values of them). Points whose time or values are not finite are left
// out.
void bucketsAddValues(TimeBuckets& b, double t, const double* v);

// The same, for N values known when compiling: a point that falls in the
// bucket of the point before it (nearly every one) is added inline.
template <size_t N>
inline void bucketsAdd(TimeBuckets& b, double t, const double (&v)[N]) {
    bool finite = true;
    for (size_t j = 0; j < N; ++j) finite &= std::fabs(v[j]) <= DBL_MAX;
    if (N != b.values || !(t >= b.curStart && t < b.curEnd) || !finite) return bucketsAddValues(b, t, &v[0]);
    double* mins = b.mins.data() + b.curSlot * N;
    double* maxs = b.maxs.data() + b.curSlot * N;
    double* sums = b.sums.data() + b.curSlot * N;
    for (size_t j = 0; j < N; ++j) {
        mins[j] = v[j] < mins[j] ? v[j] : mins[j];
        maxs[j] = v[j] > maxs[j] ? v[j] : maxs[j];
        sums[j] += v[j];
    }
    if (b.withTimes) b.times[b.curSlot] += t - b.curStart;
    ++b.counts[b.curSlot];
    ++b.points;
    if (t < b.firstTime) b.firstTime = t;
    if (t > b.lastTime) b.lastTime = t;
}
inline void bucketsAdd(TimeBuckets& b, double t, double v) {
    const double one[1] = {v};
    bucketsAdd(b, t, one);
}

// The width that buckets as b was reset come to once they hold points from
// time tFirst to tLast (both held), whatever points lie between: widths
// grow with the span of the points alone.
double bucketsWidthFor(const TimeBuckets& b, double tFirst, double tLast);

// The bounds [start, end) of the bucket that time t falls in where buckets
// are `width` wide; false when t is not finite or too far from 1970 to be
// held.
bool bucketsBounds(double width, double t, double& start, double& end);

// Adds `count` points (one or more) at once, given as the smallest, largest
// and summed value of each series and the earliest and latest time of the
// points, all of which lie in one bucket of b: within the bounds
// bucketsBounds gives for b's width or a narrower one. The values must be
// finite; not for buckets that sum their points' times.
void bucketsAddRun(TimeBuckets& b, uint64_t count, double tFirst, double tLast, const double* mins,
                   const double* maxs, const double* sums);

// One horizontal pixel column of a drawn series: the smallest and largest
// value of the points whose bucket starts in it.
struct Column {
    uint64_t count = 0;  // points; min, max and sum mean nothing while 0
    double min = 0, max = 0;
    double sum = 0;  // of the values: sum / count is their mean
};

// Reduces series `which` to `columns` columns spread evenly over the times
// [t0, t1] (t1 > t0). A bucket belongs to the column its first time falls
// in; buckets that start before t0 or after t1 go to the nearest end column.
std::vector<Column> bucketsToColumns(const TimeBuckets& b, size_t which, double t0, double t1, size_t columns);

}  // namespace zarn
