/*
 * PartLog stores a chunk's sink calls compactly and later replays them into another sink in the
 * same order, then empties itself. Each kept record becomes an Entry holding its kind, offset and
 * time. The record's fields are re-encoded into bytes_, so entries_ and bytes_ advance in step and
 * replay must consume bytes_ in that order. Inertial records and runs fold into one count per
 * stretch. Unknown bytes at consecutive offsets share one entry, and each cutOff entry replays the
 * single stored cut_. emptyPart gives a part that asks for no inertial records and ignores every
 * call.
 */
#include "decode/partLog.h"

#include <algorithm>
#include <cstddef>

#include "format/wireFormat.h"

namespace zarn {

namespace {

// Writes the low 16 bits of v high byte first: 0x1234 gives 0x12 then 0x34.
void putWord(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
// Writes 32 bits high byte first: 0x01020304 gives 01 02 03 04.
void putLong(std::vector<uint8_t>& b, uint32_t v) {
    putWord(b, v >> 16);
    putWord(b, v & 0xFFFF);
}

}  // namespace

void PartLog::record(const Record& r) {
    if (r.type == inertialRecord) {
        // Invalid records are counted only when validity_ is set; the record then joins the
        // current inertial run as a run of one.
        if (validity_ && !r.inertial.valid) ++invalid_;
        inertialRun(1);
        return;
    }
    // kinds_ is a bitmask indexed by record type; a type whose bit is clear gets no entry and no
    // bytes.
    if ((kinds_ & (1u << r.type)) == 0) return;
    entries_.push_back(Entry{Kind::record, r.hasTime, 0, r.offset, r.time});
    // The fields the record was decoded from, in its own layout (the pad
    // bytes as zero): decoding them again gives the same record.
    const size_t at = bytes_.size();
    bytes_.push_back(r.type);
    bytes_.push_back(0);
    switch (r.type) {
        case headerRecord:
            putWord(bytes_, r.header.ver);
            putWord(bytes_, r.header.id);
            putWord(bytes_, r.header.rate);
            putLong(bytes_, r.header.start);
            putWord(bytes_, r.header.ms);
            putLong(bytes_, r.header.dur);
            break;
        case markerRecord: putLong(bytes_, r.marker.time); break;
        case pressureRecord: putWord(bytes_, r.pressure.counts); break;
        case indexRecord:
            putLong(bytes_, r.index.time);
            putWord(bytes_, r.index.ms);
            putLong(bytes_, r.index.dur);
            putLong(bytes_, r.index.maxRaw);
            break;
        case systemRecord:
            putLong(bytes_, r.system.time);
            for (uint16_t w : r.system.counts) putWord(bytes_, w);
            break;
        default: break;
    }
    // Zero-fills (or trims) to the type's fixed length, so replay can step forward by rcdLen of
    // the type byte.
    bytes_.resize(at + rcdLen[r.type]);
    if (r.type == indexRecord) {
        // The file name as rendered (it may be longer than its 16 bytes):
        // kept whole after the record.
        const Index& x = r.index;
        size_t n = 0;
        while (x.file[n] != '\0') ++n;
        // A length byte, then the name without its terminator; replay reads them back in this
        // order.
        bytes_.push_back(static_cast<uint8_t>(n));
        bytes_.insert(bytes_.end(), x.file, x.file + n);
    }
}

void PartLog::inertialRun(uint64_t n) {
    if (!entries_.empty() && entries_.back().kind == Kind::inertial) entries_.back().n += n;
    else entries_.push_back(Entry{Kind::inertial, false, 0, n, 0.0});
}

void PartLog::unknown(const UnknownByte& u) {
    if (!damage_) return;
    if (!entries_.empty() && entries_.back().kind == Kind::unknown) {
        Entry& run = entries_.back();
        // run.n is the run's first offset and count its length. A run from 100 holding 3 bytes
        // takes offset 103, while a gap starts a new entry.
        if (run.n + run.count == u.offset && run.count < UINT32_MAX) {
            ++run.count;
            bytes_.push_back(u.type);
            return;
        }
    }
    entries_.push_back(Entry{Kind::unknown, u.hasTime, 1, u.offset, u.time});
    bytes_.push_back(u.type);
}

void PartLog::cutOff(const CutOff& c) {
    if (!damage_) return;
    entries_.push_back(Entry{Kind::cutOff, false, 0, 0, 0.0});
    cut_ = c;
}

void PartLog::replay(Sink& to) {
    Record r;
    TimeBase scratch;
    size_t at = 0;
    for (const Entry& e : entries_) {
        switch (e.kind) {
            case Kind::record: {
                const uint8_t* rec = bytes_.data() + at;
                // The scratch time base only lets the fields decode; the time is set from the
                // entry below.
                decodeRecord(rec, e.n, scratch, 0.0, r);
                at += rcdLen[rec[0]];
                if (r.type == indexRecord) {
                    const size_t n = bytes_[at];
                    std::copy(bytes_.begin() + static_cast<ptrdiff_t>(at + 1),
                              bytes_.begin() + static_cast<ptrdiff_t>(at + 1 + n), r.index.file);
                    r.index.file[n] = '\0';
                    at += 1 + n;
                }
                // The time as the decoder had it (a pressure record's is
                // the time base's).
                r.hasTime = e.hasTime;
                r.time = e.time;
                to.record(r);
                break;
            }
            case Kind::inertial: to.inertialRun(e.n); break;
            case Kind::unknown:
                // Each byte gets offset e.n + i and the time recorded when the run began.
                for (uint32_t i = 0; i < e.count; ++i) to.unknown(UnknownByte{bytes_[at + i], e.n + i, e.hasTime, e.time});
                at += e.count;
                break;
            case Kind::cutOff: to.cutOff(cut_); break;
        }
    }
    // Leaves the part empty so it can be reused for a later chunk.
    entries_.clear();
    bytes_.clear();
    invalid_ = 0;
}

namespace {
class EmptyPart : public Sink {
public:
    InertialNeed inertialNeed() const override { return InertialNeed::none; }
};
}  // namespace

std::unique_ptr<Sink> emptyPart() {
    return std::make_unique<EmptyPart>();
}

}  // namespace zarn
