// Dynamic body acceleration (--dba): the static part of each axis's
// acceleration is its running mean over a window centred on the record, the
// dynamic part what is left (acc - static); ODBA is the sum of the dynamic
// parts' magnitudes, VeDBA the length of the dynamic vector.
//
// The window: with a window of W seconds and the recording's rate R
// (inertial records per second, from its file header), a record's static
// acceleration is the mean of the records up to H = round(W * R / 2) before
// it and H after it (at most kMaxDbaHalf), of the same stretch. A stretch is
// a run of inertial records without a gap: a file header starts a new one,
// and so does a record whose time is more than 1.5 sampling intervals
// (1 / R) after the one before it, or before it. At the ends of a stretch
// (the file's edges, a gap) the window holds the records there are on each
// side: the mean of fewer records, never of records across the gap. Records
// before any header, or under a header whose rate is 0, have no rate: their
// values are missing (NaN).
//
// Every inertial record takes part, whatever its quaternion: the
// quaternion's validity says nothing of the acceleration.
//
// The sums are of the recorder's integer counts, exact however long the
// recording; the values are rounded to the millionth of the acceleration's
// unit. The window keeps at most 2H + 1 records: memory stays flat.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace zarn {

constexpr double kDefaultDbaWindow = 2.0;  // seconds
constexpr double kMaxDbaWindow = 600.0;    // seconds
constexpr size_t kMaxDbaHalf = 65536;      // records on either side

// One record's dynamic body acceleration, each value in whole millionths of
// the acceleration's unit (NaN: none).
struct DbaValues {
    double staticAcc[3];
    double dynamic[3];
    double odba;
    double vedba;
};
inline constexpr DbaValues kNoDba = {
    {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
     std::numeric_limits<double>::quiet_NaN()},
    {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
     std::numeric_limits<double>::quiet_NaN()},
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::quiet_NaN()};

// A linear map from the recorder's counts to the values DBA is given in:
// value[i] = sum over j of m[i][j] * count[j] + c[i]. The identity over
// 65536 by default (the recorder's own unit).
struct AccTransform {
    double m[3][3] = {{1.0 / 65536, 0, 0}, {0, 1.0 / 65536, 0}, {0, 0, 1.0 / 65536}};
    double c[3] = {0, 0, 0};
};

// The records on either side of a record that a window of `windowS`
// seconds takes at `rate` records per second.
size_t dbaHalfWindow(double windowS, uint16_t rate);

// x rounded to the nearest whole number, ties to even, as rint does in the
// default rounding mode, without a call into the C library: adding and
// taking away 1.5 * 2^52 leaves no fraction. Larger values are whole already.
inline double dbaWhole(double x) {
    constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
    if (!(std::fabs(x) < 2251799813685248.0)) return x;  // 2^51, and NaN
    return (x + kShift) - kShift;
}

// The values of a record with counts `raw`, whose window of `n` records
// sums to `sum`; `scale` is 1 / n.
DbaValues dbaOf(const int32_t raw[3], const int64_t sum[3], uint64_t n, double scale, const AccTransform& t);

// VeDBA from a record's deviations from its window's mean, in counts:
// the very value dbaOf gives (`diagonal`: t.m is, and its other terms add
// nothing).
inline double vedbaOf(const double dev[3], const AccTransform& t, bool diagonal) {
    double squares = 0;
    for (int i = 0; i < 3; ++i) {
        double d;
        if (diagonal) {
            d = t.m[i][i] * dev[i];
        } else {
            d = 0;
            for (int j = 0; j < 3; ++j) d += t.m[i][j] * dev[j];
        }
        squares += d * d;
    }
    return dbaWhole(std::sqrt(squares) * 1e6);
}

// The running window over a stream of inertial records, each carrying a
// Payload that is handed back, in order, with its values once the records
// after it that its window needs have come (or its stretch ended).
// `release(const Payload&, const DbaValues&)` is called for each; with
// VedbaOnly, only the values' vedba is set (the others are NaN).
template <typename Payload, bool VedbaOnly = false>
class DbaWindow {
public:
    explicit DbaWindow(double windowS, AccTransform t = {}) : windowS_(windowS) { setTransform(t); }

    // The map of the records to come; call it as a stretch begins.
    void setTransform(const AccTransform& t) {
        t_ = t;
        diagonal_ = t.m[0][1] == 0 && t.m[0][2] == 0 && t.m[1][0] == 0 && t.m[1][2] == 0 && t.m[2][0] == 0 &&
                    t.m[2][1] == 0;
    }

    // A new stretch begins, of records at `rate` per second (0: none known).
    template <typename Release>
    void startStretch(uint16_t rate, Release&& release) {
        flush(release);
        rate_ = rate;
        half_ = dbaHalfWindow(windowS_, rate);
        maxStep_ = rate != 0 ? 1.5 / rate : 0.0;
        size_t room = 1;
        while (room < 2 * half_ + 1) room *= 2;
        if (ring_.size() < room) ring_.resize(room);
        mask_ = room - 1;
    }

    template <typename Release>
    void add(const Payload& p, const int32_t raw[3], bool hasTime, double time, Release&& release) {
        if (rate_ == 0 || !hasTime) {
            flush(release);
            release(p, kNoDba);
            havePrev_ = false;
            return;
        }
        if (havePrev_) {
            const double step = time - prevTime_;
            if (!(step >= 0 && step <= maxStep_)) flush(release);
        }
        havePrev_ = true;
        prevTime_ = time;
        Entry& e = ring_[end_ & mask_];
        e.p = p;
        for (int i = 0; i < 3; ++i) {
            e.raw[i] = raw[i];
            sum_[i] += raw[i];
        }
        ++end_;
        while (next_ + half_ < end_) releaseNext(release);
    }

    // The stretch ends (the input's end): every record left is handed back.
    template <typename Release>
    void flush(Release&& release) {
        while (next_ < end_) releaseNext(release);
        if constexpr (VedbaOnly) releaseBatch(release);
        sum_[0] = sum_[1] = sum_[2] = 0;
        lo_ = next_ = end_ = 0;
        havePrev_ = false;
    }

private:
    struct Entry {
        Payload p;
        int32_t raw[3];
    };

    // Hands back the next record: its window is from H before it (or the
    // stretch's start) to the latest record, which is at most H after it.
    template <typename Release>
    void releaseNext(Release& release) {
        while (lo_ + half_ < next_) {
            const Entry& e = ring_[lo_ & mask_];
            for (int i = 0; i < 3; ++i) sum_[i] -= e.raw[i];
            ++lo_;
        }
        const Entry& e = ring_[next_ & mask_];
        const uint64_t n = end_ - lo_;
        if (n != scaleOf_) {
            scaleOf_ = n;
            scale_ = 1.0 / static_cast<double>(n);
        }
        if constexpr (VedbaOnly) {
            // Gathered, and worked out a batch at a time: the records' sums
            // and roots then overlap rather than wait on one another.
            Pending& b = batch_[inBatch_++];
            b.p = e.p;
            const auto count = static_cast<int64_t>(n);
            for (int j = 0; j < 3; ++j) b.dev[j] = static_cast<double>(e.raw[j] * count - sum_[j]) * scale_;
            if (inBatch_ == kBatch) releaseBatch(release);
        } else {
            release(e.p, dbaOf(e.raw, sum_, n, scale_, t_));
        }
        ++next_;
    }

    template <typename Release>
    void releaseBatch(Release& release) {
        double vedba[kBatch];
        for (size_t i = 0; i < inBatch_; ++i) vedba[i] = vedbaOf(batch_[i].dev, t_, diagonal_);
        for (size_t i = 0; i < inBatch_; ++i) {
            DbaValues v = kNoDba;
            v.vedba = vedba[i];
            release(batch_[i].p, v);
        }
        inBatch_ = 0;
    }

    struct Pending {
        Payload p;
        double dev[3];
    };
    static constexpr size_t kBatch = VedbaOnly ? 64 : 1;
    Pending batch_[kBatch];
    size_t inBatch_ = 0;

    double windowS_;
    AccTransform t_;
    bool diagonal_ = true;
    uint64_t scaleOf_ = 0;  // the window's length whose 1 / n scale_ is
    double scale_ = 0;
    uint16_t rate_ = 0;
    size_t half_ = 0;
    double maxStep_ = 0;  // the longest step in time within a stretch: 1.5 / rate_
    // The window's records, from its first (lo_) to the latest (end_ - 1),
    // each at its stretch index modulo the ring's size, a power of two.
    std::vector<Entry> ring_ = std::vector<Entry>(1);
    size_t mask_ = 0;
    int64_t sum_[3] = {0, 0, 0};  // of the records from lo_ to end_ - 1
    uint64_t lo_ = 0;
    uint64_t next_ = 0;  // stretch index of the next record to hand back
    uint64_t end_ = 0;   // stretch index after the latest record
    bool havePrev_ = false;
    double prevTime_ = 0;
};

}  // namespace zarn
