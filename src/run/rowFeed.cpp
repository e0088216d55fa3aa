#include "run/rowFeed.h"

#include <algorithm>
#include <utility>

namespace zarn {

RowFeed::RowFeed(std::vector<Output*> outputs, const DiveAnalysis& dives, const SummaryOutput& summary)
    : outputs_(std::move(outputs)), dives_(dives), summary_(summary) {
    for (Output* o : outputs_) {
        if (o->inertialNeed() != InertialNeed::none) inertialOutputs_.push_back(o);
        (o->wantsDepth() ? depthOutputs_ : otherOutputs_).push_back(o);
    }
}

InertialNeed RowFeed::inertialNeed() const {
    InertialNeed need = InertialNeed::none;
    for (const Output* o : outputs_) need = std::max(need, o->inertialNeed());
    return need;
}

void RowFeed::begin(const InputFile& in) {
    held_ = {};
    for (Output* o : outputs_) o->begin(in);
}

void RowFeed::feed(const std::vector<Output*>& to, const Record& r, const Derived& d) {
    const RecordRow row{r, d};
    for (Output* o : to) o->row(row);
}

void RowFeed::record(const Record& r) {
    if (r.type == dataRcd) return feed(inertialOutputs_, r, Derived{});
    if (depthOutputs_.empty() || (r.type != pressureRcd && r.type != sysRcd)) return feed(outputs_, r, Derived{});
    feed(otherOutputs_, r, Derived{});
    const std::optional<double>& surface = dives_.options().surfaceBar;
    if (!surface) {
        Held h{r.offset, r.time, r.hasTime, static_cast<RecordType>(r.type), {}};
        if (r.type == pressureRcd) h.press = r.press;
        else h.sys = r.sys;
        held_.push_back(h);
        return;
    }
    Derived d;
    d.depth = depthOfBar(r.type == pressureRcd ? r.press.bar : r.sys.extBar, *surface, dives_.options().density);
    feed(depthOutputs_, r, d);
}

void RowFeed::inertialRun(uint64_t n) {
    for (Output* o : inertialOutputs_) o->inertialRun(n);
}

// The held rows, with the depths from the surface pressure now known (none
// where the input had no pressure readings).
void RowFeed::releaseHeld() {
    const std::optional<double>& surface = dives_.results().surfaceBar;
    const double density = dives_.options().density;
    Record r{};
    for (const Held& h : held_) {
        r.type = h.type;
        r.offset = h.offset;
        r.time = h.time;
        r.hasTime = h.hasTime;
        Derived d;
        if (h.type == pressureRcd) r.press = h.press;
        else r.sys = h.sys;
        if (surface) d.depth = depthOfBar(h.type == pressureRcd ? h.press.bar : h.sys.extBar, *surface, density);
        feed(depthOutputs_, r, d);
    }
    held_ = {};
}

bool RowFeed::end(const InputFile& in, const FileEnd& e) {
    if (!e.readError) releaseHeld();
    held_ = {};
    const RunResults results{summary_.summary(), dives_.options(), dives_.results()};
    bool ok = true;
    for (Output* o : outputs_) ok = o->end(in, e, results) && ok;
    return ok;
}

void RowFeed::openError(const InputFile& in, int err) {
    for (Output* o : outputs_) o->openError(in, err);
}

}  // namespace zarn
