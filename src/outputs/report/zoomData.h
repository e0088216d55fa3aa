// The series of the review page packed for its script: for each group of
// series that share their times, a pyramid of buckets (the finest the page
// gathered, then each level eight times as wide, down to the width of one
// pixel column of the whole recording), each bucket with its number of
// points, the mean time of its points where the group keeps times, and per
// series its minimum and maximum as 16-bit steps above the series' least
// value and its mean as a share (0 to 255) of the way from the minimum to
// the maximum.
//
// Layout: the groups one after another, each level of a group one after
// another, each level's arrays in this order: bucket numbers (each the step
// from the one before, the first from the level's k0), point counts (32-bit),
// mean times (16-bit, as a share of the bucket), then per series either its
// values (16-bit) where every bucket of the level holds one point, or its
// minimums, maximums (16-bit) and means (8-bit). Each array is delta coded
// (modulo its width) and split into byte planes, low byte first, so that it
// compresses well; the whole is one zlib stream.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outputs/report/timeBuckets.h"

namespace zarn {

// Buckets finer than a second are carried at most this many to a level.
constexpr size_t kZoomFineBuckets = 65536;

struct ZoomGroup {
    const TimeBuckets* buckets;
    bool values = true;  // false: the counts (and times) alone
    // Per series, the finest step its values are carried in (0: as fine as
    // 16 bits over its range allow): a quantity's own resolution needs no
    // finer.
    std::vector<double> steps = {};
};

// Where the packed data goes, in order: an array's byte planes at a time,
// written in place.
class PlaneSink {
public:
    virtual ~PlaneSink() = default;
    // Room for the next n bytes, written before the next call.
    virtual char* room(size_t n) = 0;
};

// The description of the groups (what the script needs to read the data)
// as JSON, and the data itself added to `planes`.
// `columnSeconds` is the width of a pixel column over the whole recording:
// the coarsest level is the last one no wider. The finest level carried is
// the buckets' own, or where they are finer than a second, as fine as keeps
// the level within 65536 buckets.
nlohmann::ordered_json packZoomGroups(const std::vector<ZoomGroup>& groups, double columnSeconds,
                                      PlaneSink& planes);

}  // namespace zarn
