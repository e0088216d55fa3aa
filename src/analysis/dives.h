// Depth and dives from the external pressure records.
//
// Depth: depth_m = (bar - surface_bar) * 100000 / (density * g), with
// g = 9.80665 m/s^2 and the water's density (1025 kg/m^3, sea water, unless
// given). The surface pressure is given, or estimated from the recording
// itself (zero-offset correction): among all pressure readings, those within
// 0.05 bar above the 1st percentile, and of them the median. The converter
// gives 65536 possible readings, so the estimate is exact and made in one
// pass over a fixed histogram of them, whatever the recording's length.
//
// Dives: a dive starts at the first reading deeper than the threshold (1 m
// unless given) and ends at the first reading after it that is not (or at
// the last reading, if the recording ends under water); dives shorter than
// the minimum (10 s unless given) are not counted. The bottom phase runs
// from the first to the last reading deeper than 80 % of the dive's maximum
// depth; bottom time is its length. The descent rate is the depth gained
// from the threshold to the start of the bottom phase over the time taken,
// the ascent rate the depth lost from its end to the threshold, in m/s.
// Only readings with a time take part; they are taken in the order they
// come, and kept until the input's end in bounded memory (util/spill.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "util/spill.h"

namespace zarn {

constexpr double kGravity = 9.80665;

struct DiveOptions {
    double density = 1025.0;           // kg/m^3
    double threshold = 1.0;            // m
    double minSeconds = 10.0;          // s
    std::optional<double> surfaceBar;  // estimated from the recording when absent
    bool keepAll = false;              // keep the dives past the first kMaxDivesKept too (moreDives)
};

double depthFromBar(double bar, double surfaceBar, double density);
// The depth of one pressure reading as the exports give it: to the
// precision of the reading itself, a float.
float depthOfBar(float bar, double surfaceBar, double density);

struct Dive {
    uint64_t number = 0;  // from 1
    double start = 0, end = 0;  // seconds since 1970
    double duration = 0;        // s
    double maxDepth = 0;        // m
    double maxDepthTime = 0;    // seconds since 1970
    double bottomTime = 0;      // s
    double descentRate = 0;     // m/s, positive going down
    double ascentRate = 0;      // m/s, positive going up
    uint64_t firstOffset = 0, lastOffset = 0;  // of its first and last pressure records
};

struct DiveResults {
    std::optional<double> surfaceBar;  // the value used; absent without pressure readings
    bool surfaceEstimated = false;
    uint64_t count = 0;  // dives found (all, also past those kept)
    double maxDepth = 0;         // m, deepest of all dives
    double totalDiveTime = 0;    // s
    std::vector<Dive> dives;     // the first kMaxDivesKept
    // The rest, when the options keep all: a long deployment has tens of
    // thousands, so past a few hundred kilobytes they lie in a temporary
    // file. Shared, so that a copy of the results (for an output's
    // background writer) reads the same list without copying it.
    std::shared_ptr<const Spill<Dive>> moreDives;

    // Calls f(const Dive&) for every dive kept, in order; a read of the
    // temporary file that fails throws SpillError.
    template <class F>
    void forEach(F&& f) const {
        for (const Dive& d : dives) f(d);
        if (!moreDives) return;
        auto in = moreDives->reader();
        for (const Dive* d = in.next(); d != nullptr; d = in.next()) f(*d);
    }
    // The dives forEach gives.
    uint64_t kept() const { return dives.size() + (moreDives ? moreDives->size() : 0); }
};
constexpr size_t kMaxDivesKept = 1000;
// The memory the dives past kMaxDivesKept keep before the temporary file.
constexpr size_t kMoreDivesMemory = size_t{256} << 10;

// Gathers the pressure readings of an input and finds its dives at its end.
class DiveAnalysis : public Sink {
public:
    explicit DiveAnalysis(const DiveOptions& options);

    // Only the pressure records count: the inertial ones are not wanted.
    InertialNeed inertialNeed() const override { return InertialNeed::none; }
    void begin(const InputFile& in) override;
    void record(const Record& r) override;
    bool end(const InputFile& in, const FileEnd& e) override;
    void openError(const InputFile& in, int err) override;

    const DiveOptions& options() const { return opt_; }
    // Complete from this sink's end on, until the next input begins.
    const DiveResults& results() const { return res_; }
    // Why the dives of the input could not be found (the readings could
    // not be kept: a full disk); empty when they were. The surface pressure
    // is right even then, but the dives are left out, and end returns false.
    const std::string& error() const { return error_; }

private:
    struct Reading {
        double time;
        float bar;
        uint64_t offset;
    };
    void findDives();

    DiveOptions opt_;
    std::vector<uint32_t> counts_;  // readings per converter count
    uint64_t readings_ = 0;
    // The readings of an input with a time: a long recording has millions,
    // more than memory should hold.
    Spill<Reading> series_;
    DiveResults res_;
    std::string error_;
};

}  // namespace zarn
