#include "decode/partLog.h"

namespace zarn {

void PartLog::record(const Record& r) {
    if (r.type == inertialRecord) {
        if (validity_ && !r.inertial.valid) ++invalid_;
        inertialRun(1);
        return;
    }
    entries_.push_back(Entry{Kind::record, records_.size()});
    records_.push_back(r);
}

void PartLog::inertialRun(uint64_t n) {
    if (!entries_.empty() && entries_.back().kind == Kind::inertial) entries_.back().n += n;
    else entries_.push_back(Entry{Kind::inertial, n});
}

void PartLog::unknown(const UnknownByte& u) {
    if (!entries_.empty() && entries_.back().kind == Kind::unknown) {
        UnknownRun& run = unknown_[entries_.back().n];
        if (run.offset + run.count == u.offset) {
            ++run.count;
            types_.push_back(u.type);
            return;
        }
    }
    entries_.push_back(Entry{Kind::unknown, unknown_.size()});
    unknown_.push_back(UnknownRun{u.offset, u.hasTime, u.time, types_.size(), 1});
    types_.push_back(u.type);
}

void PartLog::cutOff(const CutOff& c) {
    entries_.push_back(Entry{Kind::cutOff, 0});
    cut_ = c;
}

void PartLog::replay(Sink& to) {
    for (const Entry& e : entries_) {
        switch (e.kind) {
            case Kind::record: to.record(records_[e.n]); break;
            case Kind::inertial: to.inertialRun(e.n); break;
            case Kind::unknown: {
                const UnknownRun& run = unknown_[e.n];
                for (size_t i = 0; i < run.count; ++i)
                    to.unknown(UnknownByte{types_[run.first + i], run.offset + i, run.hasTime, run.time});
                break;
            }
            case Kind::cutOff: to.cutOff(cut_); break;
        }
    }
    entries_.clear();
    records_.clear();
    unknown_.clear();
    types_.clear();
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
