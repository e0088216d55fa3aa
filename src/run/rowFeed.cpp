#include "run/rowFeed.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zarn {

RowFeed::RowFeed(std::vector<Output*> outputs, const DiveAnalysis& dives, const SummaryOutput& summary,
                 DbaAnalysis* dba)
    : outputs_(std::move(outputs)), dives_(dives), summary_(summary), dba_(dba) {
    for (Output* o : outputs_) {
        if (o->inertialNeed() != InertialNeed::none) inertialOutputs_.push_back(o);
        (o->wantsDepth() ? depthOutputs_ : otherOutputs_).push_back(o);
    }
    // Without outputs of inertial rows, the analysis keeps no records.
    if (dba_ != nullptr && inertialOutputs_.empty()) dba_ = nullptr;
    if (dba_ != nullptr) {
        dba_->setRows([this](const Record& r, const DbaValues& v) {
            Derived d;
            d.dba = &v;
            d.cal = cal_;
            feed(inertialOutputs_, r, d);
        });
    }
}

InertialNeed RowFeed::inertialNeed() const {
    InertialNeed need = InertialNeed::none;
    for (const Output* o : outputs_) need = std::max(need, o->inertialNeed());
    return need;
}

void RowFeed::begin(const InputFile& in) {
    heldPressure_.clear();
    heldSystem_.clear();
    error_.clear();
    errno_ = 0;
    cal_ = nullptr;
    for (Output* o : outputs_) o->begin(in);
}

void RowFeed::feed(const std::vector<Output*>& to, const Record& r, const Derived& d) {
    const RecordRow row{r, d};
    for (Output* o : to) o->row(row);
}

void RowFeed::record(const Record& r) {
    if (r.type == headerRecord && calibration_ != nullptr) cal_ = calibration_->find(r.header.id);
    Derived calibrated;
    calibrated.cal = cal_;
    if (r.type == inertialRecord) {
        if (dba_ == nullptr) feed(inertialOutputs_, r, calibrated);
        return;
    }
    if (depthOutputs_.empty() || (r.type != pressureRecord && r.type != systemRecord)) return feed(outputs_, r, calibrated);
    feed(otherOutputs_, r, calibrated);
    const std::optional<double>& surface = dives_.options().surfaceBar;
    if (!surface) {
        for (Output* o : depthOutputs_) o->rowHeld(r);
        if (!error_.empty()) return;
        try {
            if (r.type == pressureRecord)
                heldPressure_.push_back(
                    {r.offset, r.time, r.pressure.volts, r.pressure.bar, r.pressure.counts, r.hasTime, cal_});
            else
                heldSystem_.push_back({r.offset, r.time, r.hasTime, r.system, cal_});
        } catch (const SpillError& e) {
            failed(e);
        }
        return;
    }
    Derived d;
    d.cal = cal_;
    d.depth = depthOfBar(r.type == pressureRecord ? r.pressure.bar : r.system.extBar, *surface, dives_.options().density);
    feed(depthOutputs_, r, d);
}

void RowFeed::inertialRun(uint64_t n) {
    for (Output* o : inertialOutputs_) o->inertialRun(n);
}

// A chunk's rows: to the outputs' parts, or, for those that wait for their
// depths, kept here in order, as RowFeed::record does.
class RowFeed::Part : public Sink {
public:
    explicit Part(const RowFeed& feed)
        : feed_(feed), surface_(feed.dives_.options().surfaceBar), density_(feed.dives_.options().density) {}

    // Makes a part of every output; false when one makes none.
    bool makeParts() {
        for (Output* o : feed_.outputs_) {
            std::unique_ptr<Output> part = o->makePart();
            if (!part) return false;
            if (o->inertialNeed() != InertialNeed::none) inertialOutputs_.push_back(part.get());
            (o->wantsDepth() ? depthOutputs_ : otherOutputs_).push_back(part.get());
            outputs_.push_back(part.get());
            parts_.push_back(std::move(part));
        }
        return true;
    }

    InertialNeed inertialNeed() const override {
        InertialNeed need = InertialNeed::none;
        for (const Output* o : outputs_) need = std::max(need, o->inertialNeed());
        return need;
    }

    void record(const Record& r) override {
        if (r.type == inertialRecord) return feed(inertialOutputs_, r, Derived{});
        if (depthOutputs_.empty() || (r.type != pressureRecord && r.type != systemRecord))
            return feed(outputs_, r, Derived{});
        feed(otherOutputs_, r, Derived{});
        if (!surface_) {
            for (Output* o : depthOutputs_) o->rowHeld(r);
            if (r.type == pressureRecord)
                heldPressure_.push_back(
                    {r.offset, r.time, r.pressure.volts, r.pressure.bar, r.pressure.counts, r.hasTime, nullptr});
            else
                heldSystem_.push_back({r.offset, r.time, r.hasTime, r.system, nullptr});
            return;
        }
        Derived d;
        d.depth = depthOfBar(r.type == pressureRecord ? r.pressure.bar : r.system.extBar, *surface_, density_);
        feed(depthOutputs_, r, d);
    }

    void inertialRun(uint64_t n) override {
        for (Output* o : inertialOutputs_) o->inertialRun(n);
    }

private:
    friend class RowFeed;

    static void feed(const std::vector<Output*>& to, const Record& r, const Derived& d) {
        const RecordRow row{r, d};
        for (Output* o : to) o->row(row);
    }

    const RowFeed& feed_;
    // The dive analysis's options, read once on the thread that makes the part.
    std::optional<double> surface_;
    double density_;
    std::vector<std::unique_ptr<Output>> parts_;  // by output, in the feed's order
    std::vector<Output*> outputs_, inertialOutputs_, depthOutputs_, otherOutputs_;
    std::vector<HeldPressure> heldPressure_;
    std::vector<HeldSystem> heldSystem_;
};

std::unique_ptr<Sink> RowFeed::makePart() {
    // The dynamic body acceleration hands the inertial rows on itself; a
    // record's calibration is that of the latest header's unit, which a
    // chunk may not have.
    if (dba_ != nullptr || calibration_ != nullptr) return nullptr;
    auto part = std::make_unique<Part>(*this);
    if (!part->makeParts()) return nullptr;
    return part;
}

void RowFeed::merge(Sink& sink) {
    Part& part = static_cast<Part&>(sink);
    for (size_t i = 0; i < outputs_.size(); ++i) outputs_[i]->merge(*part.parts_[i]);
    if (error_.empty()) {
        try {
            for (const HeldPressure& h : part.heldPressure_) heldPressure_.push_back(h);
            for (const HeldSystem& h : part.heldSystem_) heldSystem_.push_back(h);
        } catch (const SpillError& e) {
            failed(e);
        }
    }
    part.heldPressure_.clear();
    part.heldSystem_.clear();
}

// The held rows, with the depths from the surface pressure now known (none
// where the input had no pressure readings).
void RowFeed::releaseHeld() {
    const std::optional<double>& surface = dives_.results().surfaceBar;
    const double density = dives_.options().density;
    // Each held row of one kind, as a record with its depth: `fill` puts
    // the kind's values in the record and gives the external pressure.
    const auto release = [&](auto& held, RecordType type, auto fill) {
        Record r{};
        r.type = type;
        SurfaceLevel::Cursor level = dives_.surface();  // each kind's rows in the order of the input
        auto reader = held.reader();
        while (const auto* h = reader.next()) {
            r.offset = h->offset;
            r.time = h->time;
            r.hasTime = h->hasTime;
            Derived d;
            d.cal = h->cal;
            const float bar = fill(r, *h);
            if (surface) d.depth = depthOfBar(bar, level.at(h->offset), density);
            feed(depthOutputs_, r, d);
        }
    };
    release(heldPressure_, pressureRecord, [](Record& r, const HeldPressure& h) {
        r.pressure = Pressure{h.counts, h.volts, h.bar};
        return h.bar;
    });
    release(heldSystem_, systemRecord, [](Record& r, const HeldSystem& h) {
        r.system = h.values;
        return h.values.extBar;
    });
}

void RowFeed::failed(const SpillError& e) {
    error_ = e.what();
    errno_ = e.err();
    heldPressure_.clear();
    heldSystem_.clear();
}

bool RowFeed::end(const InputFile& in, const FileEnd& e) {
    if (error_.empty() && !dives_.error().empty()) {
        error_ = dives_.error();
        errno_ = EIO;
    }
    if (!e.readError && error_.empty()) {
        try {
            releaseHeld();
        } catch (const SpillError& x) {
            failed(x);
        }
    }
    heldPressure_.clear();
    heldSystem_.clear();
    // Rows left out: the outputs give the input up, as for a failed read.
    const FileEnd given = error_.empty() || e.readError ? e : FileEnd{e.bytes, true, errno_};
    const RunResults results{summary_.summary(), dives_.options(), dives_.results()};
    bool ok = error_.empty();
    wrote_.assign(outputs_.size(), false);
    for (size_t i = 0; i < outputs_.size(); ++i) {
        const bool ended = outputs_[i]->end(in, given, results);
        // No file is written of an input that could not be read.
        wrote_[i] = ended && !given.readError;
        ok = ended && ok;
    }
    return ok;
}

void RowFeed::openError(const InputFile& in, int err) {
    wrote_.assign(outputs_.size(), false);
    for (Output* o : outputs_) o->openError(in, err);
}

bool RowFeed::wrote(const Output* output) const {
    for (size_t i = 0; i < outputs_.size() && i < wrote_.size(); ++i)
        if (outputs_[i] == output) return wrote_[i];
    return false;
}

}  // namespace zarn
