// The span of time a run keeps (--from, --to): a sink between the decoder
// and each analysis and output, which hands on only the records whose time
// is within [from, to). File headers are handed on whatever their time:
// they say the unit and the rate of the records after them. Records with no
// time (before any time base) are outside every span; unknown bytes and a
// cut-off record are handed on where their time base is within it. The
// records held back are counted, for the summary.
//
// Each record is looked at, so the inner sink is fed from records decoded
// one by one (never counted in runs, nor decoded in chunks).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "decode/decoder.h"

namespace zarn {

struct TimeSpan {
    std::optional<double> from, to;  // seconds since 1970; absent: open that side
    bool any() const { return from.has_value() || to.has_value(); }
};

// Reads "YYYY-MM-DD", "YYYY-MM-DDThh:mm[:ss[.ffffff]]" (a space for the T,
// a Z at the end, both optional) as UTC, seconds since 1970; false where
// the text is no such time.
bool parseUtc(const std::string& text, double& out);

// The records of one input that a span held back.
struct SpanCut {
    uint64_t before = 0;  // earlier than from
    uint64_t after = 0;   // at to or later
    uint64_t noTime = 0;  // with no time
};

class SpanFilter : public Sink {
public:
    // `beforeEnd`, when set, is told what was cut just before `inner` ends
    // the input.
    SpanFilter(Sink& inner, const TimeSpan& span, std::function<void(const SpanCut&)> beforeEnd = {})
        : inner_(inner), span_(span), beforeEnd_(std::move(beforeEnd)) {}

    InertialNeed inertialNeed() const override {
        return inner_.inertialNeed() == InertialNeed::none ? InertialNeed::none : InertialNeed::records;
    }
    void begin(const InputFile& in) override {
        cut_ = SpanCut{};
        inner_.begin(in);
    }
    void record(const Record& r) override {
        if (r.type == headerRecord || keep(r.hasTime, r.time)) inner_.record(r);
    }
    void unknown(const UnknownByte& u) override {
        if (within(u.hasTime, u.time)) inner_.unknown(u);
    }
    void cutOff(const CutOff& c) override {
        if (within(c.hasTime, c.time)) inner_.cutOff(c);
    }
    bool end(const InputFile& in, const FileEnd& e) override {
        if (beforeEnd_) beforeEnd_(cut_);
        return inner_.end(in, e);
    }
    void openError(const InputFile& in, int err) override {
        cut_ = SpanCut{};
        if (beforeEnd_) beforeEnd_(cut_);
        inner_.openError(in, err);
    }

private:
    bool within(bool hasTime, double t) const {
        return hasTime && !(span_.from && t < *span_.from) && !(span_.to && t >= *span_.to);
    }
    bool keep(bool hasTime, double t) {
        if (!hasTime) {
            ++cut_.noTime;
            return false;
        }
        if (span_.from && t < *span_.from) {
            ++cut_.before;
            return false;
        }
        if (span_.to && t >= *span_.to) {
            ++cut_.after;
            return false;
        }
        return true;
    }

    Sink& inner_;
    TimeSpan span_;
    std::function<void(const SpanCut&)> beforeEnd_;
    SpanCut cut_;
};

}  // namespace zarn
