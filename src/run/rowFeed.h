// The decoder's sink that feeds a run's outputs: each record as a row with
// what is derived from it, the depth of its external pressure among them.
// Where the surface pressure is to be estimated from the whole input, the
// pressure and system records wait here (compactly, one or two a second)
// until the input's end, when it is known; the other rows go on at once.
// Those that wait are kept in bounded memory, the rest in a temporary file
// (util/spill.h). Where they cannot be kept (a full disk), or the dive
// analysis failed for the same reason, the outputs end the input as for a
// failed read, writing nothing of it, error() says why, and end returns
// false.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "analysis/dbaAnalysis.h"
#include "analysis/dives.h"
#include "outputs/output.h"
#include "outputs/summary/summary.h"
#include "util/spill.h"

namespace zarn {

class RowFeed : public Sink {
public:
    // The outputs are fed in the order given; the rows of those that want
    // depths carry them (from `dives`'s options, or its results at the
    // input's end).
    // With `dba`, the inertial records come from it, each with its dynamic
    // body acceleration, in their order, rather than from the decoder.
    RowFeed(std::vector<Output*> outputs, const DiveAnalysis& dives, const SummaryOutput& summary,
            DbaAnalysis* dba = nullptr);

    // With a calibration, the rows carry the block of the unit that each
    // file header names (none before the first header, or for a unit it has
    // no block for).
    void setCalibration(const Calibration* c) { calibration_ = c; }

    InertialNeed inertialNeed() const override;
    void begin(const InputFile& in) override;
    void record(const Record& r) override;
    void inertialRun(uint64_t n) override;
    bool end(const InputFile& in, const FileEnd& e) override;
    void openError(const InputFile& in, int err) override;
    // Chunked decoding: a part feeds a part of every output, and keeps the
    // rows that wait for their depths, which the merge adds to those held
    // here; none when an output makes no part.
    std::unique_ptr<Sink> makePart() override;
    void merge(Sink& part) override;

    // Why the input's rows could not all be fed; empty when they were.
    const std::string& error() const { return error_; }
    // Whether `output` ended the last input well, its files written (the
    // overview page links only to pages of this run).
    bool wrote(const Output* output) const;

private:
    // A pressure or system record whose row waits: as little as its row
    // needs, since a long recording has hundreds of thousands.
    struct HeldPressure {
        uint64_t offset;
        double time;
        double volts;
        float bar;
        uint16_t counts;
        bool hasTime;
        const UnitCalibration* cal;
    };
    struct HeldSystem {
        uint64_t offset;
        double time;
        bool hasTime;
        System values;
        const UnitCalibration* cal;
    };

    class Part;

    void feed(const std::vector<Output*>& to, const Record& r, const Derived& d);
    void releaseHeld();
    void failed(const SpillError& e);

    std::vector<Output*> outputs_;
    std::vector<Output*> inertialOutputs_;  // those that want inertial records
    std::vector<Output*> depthOutputs_;     // those that want depths
    std::vector<Output*> otherOutputs_;     // those that do not
    std::vector<bool> wrote_;               // by output: its last input ended well
    const DiveAnalysis& dives_;
    const SummaryOutput& summary_;
    DbaAnalysis* dba_;
    const Calibration* calibration_ = nullptr;
    const UnitCalibration* cal_ = nullptr;  // of the latest file header's unit
    Spill<HeldPressure> heldPressure_;
    Spill<HeldSystem> heldSystem_;
    std::string error_;
    int errno_ = 0;
};

}  // namespace zarn
