// Parts for chunked decoding (Sink::makePart) of sinks that want little of
// the inertial records: an PartLog keeps what a chunk handed it (its
// records but the inertial ones, runs of inertial records as counts, its
// unknown bytes and cut-off record) and plays it to its sink, in order, at
// the merge. The inertial records, the bulk of a chunk, are decoded on the
// chunk's thread; what is played is a few calls a second of recording.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decode/decoder.h"

namespace zarn {

class PartLog : public Sink {
public:
    // `need`: the owning sink's; `validity`: the owner wants to know how
    // many inertial records were invalid (then they come decoded here).
    explicit PartLog(InertialNeed need, bool validity = false)
        : need_(validity ? InertialNeed::records : need), validity_(validity) {}

    InertialNeed inertialNeed() const override { return need_; }
    void record(const Record& r) override;
    void inertialRun(uint64_t n) override;
    void unknown(const UnknownByte& u) override;
    void cutOff(const CutOff& c) override;

    // Plays what was kept to `to`, as the decoder called this log, but each
    // run of inertial records as one inertialRun; then empties the log.
    void replay(Sink& to);
    // Invalid inertial records among those kept (with `validity`), until replay.
    uint64_t invalid() const { return invalid_; }

private:
    enum class Kind : uint8_t { record, inertial, unknown, cutOff };
    struct Entry {
        Kind kind;
        uint64_t n;  // record: its index in records_; inertial: the run's length; unknown: the run's index
    };
    // Unknown bytes one after another, with the time base where they were.
    struct UnknownRun {
        uint64_t offset;
        bool hasTime;
        double time;
        size_t first, count;  // of types_
    };

    InertialNeed need_;
    bool validity_;
    std::vector<Entry> entries_;
    std::vector<Record> records_;
    std::vector<UnknownRun> unknown_;
    std::vector<uint8_t> types_;
    CutOff cut_{};
    uint64_t invalid_ = 0;
};

// The part of a sink that takes nothing between an input's begin and end.
std::unique_ptr<Sink> emptyPart();

}  // namespace zarn
