// Parts for chunked decoding (Sink::makePart) of sinks that want little of
// the inertial records: a PartLog keeps what a chunk handed it (its records
// but the inertial ones, runs of inertial records as counts, its unknown
// bytes and cut-off record) and plays it to its sink, in order, at the
// merge. The inertial records, the bulk of a chunk, are decoded on the
// chunk's thread; what is played is a few calls a second of recording.
// A record is kept as its bytes and its time, about a third of its decoded
// size, and decoded again when played: a chunk of nothing but index
// records keeps about 1.7 times its own size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decode/decoder.h"

namespace zarn {

class PartLog : public Sink {
public:
    // `need`: the owning sink's; `validity`: the owner wants to know how
    // many inertial records were invalid (then they come decoded here);
    // `kinds`: the bits (1 << type) of the kinds of record it takes, the
    // others not kept; `damage`: it takes unknown bytes and cut-off records.
    explicit PartLog(InertialNeed need, bool validity = false, unsigned kinds = ~0u, bool damage = true)
        : need_(validity ? InertialNeed::records : need), validity_(validity), kinds_(kinds), damage_(damage) {}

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
        bool hasTime;    // record, unknown: as decoded
        uint32_t count;  // unknown: bytes in the run (their types in bytes_)
        uint64_t n;      // record, unknown: the offset; inertial: the run's length
        double time;     // record, unknown: as decoded
    };

    InertialNeed need_;
    bool validity_;
    unsigned kinds_;
    bool damage_;
    std::vector<Entry> entries_;
    std::vector<uint8_t> bytes_;  // the records' bytes and the unknown bytes, in order
    CutOff cut_{};
    uint64_t invalid_ = 0;
};

// The part of a sink that takes nothing between an input's begin and end.
std::unique_ptr<Sink> emptyPart();

}  // namespace zarn
