// Depth and dives from the external pressure records.
//
// Depth: depth_m = (bar - surface) * 100000 / (density * g), with
// g = 9.80665 m/s^2 and the water's density (1025 kg/m^3, sea water, unless
// given). The surface pressure is given (one for the whole input), or
// estimated through the recording by a moving window (zero-offset
// correction, analysis/surfaceLevel.h), each reading's depth against the
// surface level of its time.
//
// Dives: a dive starts at the first reading deeper than the threshold (1 m
// unless given) and ends at the first reading after it that is not (or at
// the last reading, if the recording ends under water); dives shorter than
// the minimum (10 s unless given) are not counted. A dive that the start or
// end of the readings cuts is flagged so. The bottom phase runs from the
// first to the last reading deeper than 80 % of the dive's maximum depth;
// bottom time is its length, the descent before it and the ascent after it.
// The descent rate is the depth gained from the threshold to the start of
// the bottom phase over the time taken, the ascent rate the depth lost from
// its end to the threshold, in m/s. A wiggle is a rise of at least 0.5 m
// within the bottom phase followed by a fall of at least 0.5 m. The
// post-dive surface interval runs from a dive's end to the next dive's start.
// Only readings with a time take part; they are taken in the order they
// come, and kept until the input's end in bounded memory (util/spill.h).
//
// Each reading has a phase: surface outside the dives, and within a dive
// descent before its bottom phase, bottom, and ascent after it.
//
// A file judged not to be a recording (decode/decoder.h) has no depth and
// no dives: its "readings" are bytes read as records by chance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/surfaceLevel.h"
#include "decode/decoder.h"
#include "decode/partLog.h"
#include "util/spill.h"

namespace zarn {

constexpr double kGravity = 9.80665;

struct DiveOptions {
    double density = 1025.0;           // kg/m^3
    double threshold = 1.0;            // m
    double minSeconds = 10.0;          // s
    std::optional<double> surfaceBar;  // estimated from the recording when absent
    bool keepAll = false;              // keep the dives past the first kMaxDivesKept too (moreDives)
    double zocWindowS = kDefaultZocWindowS;  // the surface level's moving window
};

// The phase of a pressure reading, as the outputs store it.
enum class DivePhase : uint8_t { surface = 0, descent = 1, bottom = 2, ascent = 3 };
inline constexpr const char* kPhaseNames[] = {"surface", "descent", "bottom", "ascent"};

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
    double descentTime = 0;     // s, from the start to the bottom phase
    double ascentTime = 0;      // s, from the bottom phase to the end
    double surfaceAfter = std::numeric_limits<double>::quiet_NaN();  // s to the next dive; NaN after the last
    uint64_t wiggles = 0;       // in the bottom phase
    bool cut = false;           // the start or end of the readings cuts it
    uint64_t firstOffset = 0, lastOffset = 0;  // of its first and last pressure records
    uint64_t bottomFirstOffset = 0, bottomLastOffset = 0;  // of the first and last readings of its bottom phase
    // In a deployment (several files as one timeline): the files, by their
    // place in the deployment's order, that hold its first and last
    // readings; each offset is within the file that holds it. 0 otherwise.
    uint32_t firstFile = 0, lastFile = 0;
};

struct DiveResults {
    // The surface pressure used (estimated: the mean of its levels through
    // the recording); absent without pressure readings.
    std::optional<double> surfaceBar;
    bool surfaceEstimated = false;
    double surfaceMin = 0, surfaceMax = 0;  // bar, its lowest and highest level
    // Why depth is uncertain (no surface period found, a level that moves
    // too fast); empty when it is not.
    std::string surfaceUncertain;
    bool notRecording = false;  // the file is judged not to be a recording: no depth, no dives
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

class DiveAnalysis;

// One file of a deployment whose files were analysed as one timeline (a
// DiveAnalysis fed them one after the other, each file's offsets moved on
// by the bytes of the files before it): the file's place, and where each
// file starts in the timeline (one more entry: where the last ends).
struct TimelineSlice {
    const DiveAnalysis* whole = nullptr;  // ended; null: the input is analysed alone
    const std::vector<uint64_t>* bases = nullptr;
    size_t file = 0;
};

// A dive of a timeline with its offsets made the files' own (Dive::firstFile).
Dive localDive(const Dive& d, const std::vector<uint64_t>& bases);

// Gathers the pressure readings of an input and finds its dives at its end.
// Given a slice of a timeline (useTimeline), it finds nothing itself: its
// results are the timeline's surface level and the dives that have
// readings in the input, numbered as in the timeline.
class DiveAnalysis : public Sink {
public:
    explicit DiveAnalysis(const DiveOptions& options);

    // Only the pressure records count: the inertial ones are not wanted.
    InertialNeed inertialNeed() const override { return InertialNeed::none; }
    void begin(const InputFile& in) override;
    void record(const Record& r) override;
    bool end(const InputFile& in, const FileEnd& e) override;
    void openError(const InputFile& in, int err) override;
    void unknown(const UnknownByte& u) override;
    // A part keeps a chunk's pressure records, the only ones it reads, and
    // its unknown bytes, for the merge.
    std::unique_ptr<Sink> makePart() override {
        return std::make_unique<PartLog>(InertialNeed::none, false, 1u << pressureRecord, true);
    }
    void merge(Sink& part) override { static_cast<PartLog&>(part).replay(*this); }

    // The inputs from the next on are this slice of a timeline (or, with
    // a slice of no timeline, analysed alone again).
    void useTimeline(const TimelineSlice& slice) { slice_ = slice; }

    const DiveOptions& options() const { return opt_; }
    // Complete from this sink's end on, until the next input begins.
    const DiveResults& results() const { return res_; }
    // The surface level of each reading, from this sink's end on (a constant
    // when given). Absent where results().surfaceBar is.
    SurfaceLevel::Cursor surface() const {
        return slice_.whole != nullptr ? slice_.whole->level_.cursor((*slice_.bases)[slice_.file]) : level_.cursor();
    }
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
    void takeSlice();
    void keep(const Dive& d, std::shared_ptr<Spill<Dive>>& more);
    double wholeSurface() const;

    DiveOptions opt_;
    std::vector<uint32_t> counts_;  // readings per converter count
    uint64_t readings_ = 0;
    // The readings of an input with a time: a long recording has millions,
    // more than memory should hold.
    Spill<Reading> series_;
    SurfaceLevel level_;
    uint64_t unknownBytes_ = 0;
    bool unknownFirst_ = false;  // the input's first byte is no record
    DiveResults res_;
    std::string error_;
    TimelineSlice slice_;
};

}  // namespace zarn
