// The surface level: the pressure the unit reads at the surface, through
// the recording. A pressure sensor's zero drifts (a few centimetres a day),
// and the air's pressure changes with the weather, so depth over days is
// measured against the level of its own time.
//
// The method (zero-offset correction by a moving window):
//  1. The readings, in the order they come, are cut into blocks of
//     window / 72 (5 minutes for the default 6 hours): a block ends when a
//     reading's time is at or past its start plus its width, or before its
//     start, or when it holds 4096 readings. Each block's value is the median
//     of its readings within 0.05 bar above their 1st percentile: the
//     shallowest stretch of the block, robust to a lone low reading.
//  2. For each block, over the blocks within half a window before and after
//     it: the 2nd percentile of their values (the lowest but for one in 50).
//     That is the surface where the animal came up within the window; above
//     1.1 bar (1 m under the usual surface) or below 0.5 bar (no air
//     pressure on Earth's surface) it is no surface at all.
//  3. Smoothed: for each block, the mean of the surface values of step 2
//     within half a window before and after it. A block without any within
//     its window takes the level interpolated in time between the nearest
//     blocks that have one (carried from the nearest at either end).
//  4. The depth of a reading is against the level of its block (or, for one
//     between blocks, a record without a time, of the block after it). From
//     one block to the next the level moves by a fraction of a millimetre
//     for a drifting sensor, and the depths of one block stay a function of
//     the converter's counts, which keeps them as compact as ever in the
//     compressed exports.
// A recording shorter than a window has one level for the whole of it: the
// median of all readings within 0.05 bar above their 1st percentile.
//
// No surface at all (no level of step 2 from 0.5 to 1.1 bar), or a level
// that moves by more than 0.1 bar (1 m) within one window, faster than any
// sensor drifts or the weather changes, makes the depth uncertain: where no
// surface was seen the standard atmosphere (1.01325 bar) is taken, and the
// reason is given (uncertain()).
//
// Memory: the blocks (about 40 bytes each) are kept in bounded memory
// (util/spill.h); the current block holds at most 4096 readings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/spill.h"

namespace zarn {

inline constexpr double kStandardAtmosphereBar = 1.01325;
inline constexpr double kMinSurfaceBar = 0.5;          // below: not the surface (nor any air pressure)
inline constexpr double kMaxSurfaceBar = 1.1;          // above: not the surface
inline constexpr double kMaxLevelStepBar = 0.1;        // within one window: faster than a sensor drifts
inline constexpr double kDefaultZocWindowS = 6 * 3600.0;

class SurfaceLevel {
public:
    // One piece of the level: the readings from firstOffset to lastOffset,
    // centred on `time`.
    struct Knot {
        uint64_t firstOffset, lastOffset;
        double time;
        double level;  // bar
    };

    // Reads the level at each reading, taken in the order of the input
    // (offsets only increase); a copy reads on from where it was.
    class Cursor {
    public:
        // The level at a reading, by its offset: that of its block.
        double at(uint64_t offset);

    private:
        friend class SurfaceLevel;
        const SurfaceLevel* s_ = nullptr;
        uint64_t base_ = 0;  // added to the offsets asked for
        size_t next_ = 0;  // the index of the knot after `ahead`
        Knot cur_{}, ahead_{};
        bool hasAhead_ = false;
        void load();
    };

    explicit SurfaceLevel(double windowS = kDefaultZocWindowS);

    void clear();
    // A reading with a time, in the order of the input. Throws SpillError.
    void add(double time, float bar, uint64_t offset);
    // The readings have ended: the level is made. `whole`: the one level of
    // the whole recording (for one shorter than a window). Throws SpillError.
    void finish(double whole);
    // One level, given: no readings are needed.
    void fix(double bar);

    // The level was made from more than one window: it changes in time.
    bool varies() const { return !knots_.empty(); }
    // A representative level: the one level, or the mean of the knots'.
    double level() const { return level_; }
    double minLevel() const { return min_; }
    double maxLevel() const { return max_; }
    // Why depth is uncertain; empty when it is not.
    const std::string& uncertain() const { return uncertain_; }
    // `base`: the offsets asked for are of a file that starts there in
    // the readings taken (one file of several read as one).
    Cursor cursor(uint64_t base = 0) const;

    double windowS() const { return window_; }

private:
    struct Block {
        uint64_t firstOffset, lastOffset;
        double start, end;  // times of its first and last readings
        float value;
        float surface;  // step 2; NaN: none
    };
    void closeBlock();
    void windowSurface();
    void smooth();

    double window_, width_;
    // The current block.
    std::vector<float> bars_;
    uint64_t firstOffset_ = 0, lastOffset_ = 0;
    double start_ = 0, end_ = 0;
    double firstTime_ = 0, lastTime_ = 0;
    bool any_ = false;

    Spill<Block> blocks_;
    Spill<Block> surfaced_;  // with their surfaces (step 2)
    Spill<Knot> knots_;
    double level_ = kStandardAtmosphereBar, min_ = kStandardAtmosphereBar, max_ = kStandardAtmosphereBar;
    std::string uncertain_;
};

// The median of the readings within 0.05 bar above their 1st percentile, of
// readings sorted from the lowest.
float shallowestMedian(const std::vector<float>& sorted);

}  // namespace zarn
