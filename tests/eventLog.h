// A sink that writes down every event the decoder hands it, one line each,
// with every decoded field (times and doubles as exact hex floats): two logs
// are equal exactly when the decoder handed on the same things. Inertial
// records that come one by one or counted in runs are written as one count
// per stretch when the sink asks for counts only, since how a stretch is cut
// into runs depends on how the input was fed. It takes chunked decoding
// (decode/chunks.h) as any sink may: a part writes down its chunk, and the
// merge joins the count of inertial records pending from the chunks before
// with the part's first.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "decode/decoder.h"

class EventLog : public zarn::Sink {
public:
    explicit EventLog(zarn::InertialNeed need) : need_(need) {}

    std::string text;
    uint64_t records[zarn::kNumRecordTypes] = {};
    uint64_t unknownBytes = 0;
    uint64_t cutOffs = 0;

    zarn::InertialNeed inertialNeed() const override { return need_; }
    void begin(const zarn::InputFile& in) override {
        text += std::string("begin ") + in.path + "\n";
        pending_ = 0;
    }
    void record(const zarn::Record& r) override {
        ++records[r.type];
        if (r.type == zarn::inertialRecord && need_ == zarn::InertialNeed::count) {
            ++pending_;
            return;
        }
        flushRun();
        char line[512];
        int n = std::snprintf(line, sizeof line, "%u @%llu t=%d:%a", unsigned{r.type},
                              static_cast<unsigned long long>(r.offset), r.hasTime ? 1 : 0, r.time);
        const auto at = static_cast<size_t>(n);
        switch (r.type) {
            case zarn::headerRecord:
                std::snprintf(line + at, sizeof line - at, " %u %u %u %u %u %u %a", r.header.ver, r.header.id, r.header.rate,
                              r.header.start, r.header.ms, r.header.dur, r.header.durS);
                break;
            case zarn::markerRecord: std::snprintf(line + at, sizeof line - at, " %u", r.marker.time); break;
            case zarn::inertialRecord: {
                const zarn::Inertial& d = r.inertial;
                std::snprintf(line + at, sizeof line - at, " %d %d %d %d %d %d %d %a %a %a %a %a %a %a %a %d %llu",
                              d.accRaw[0], d.accRaw[1], d.accRaw[2], d.quatRaw[0], d.quatRaw[1], d.quatRaw[2],
                              d.quatRaw[3], d.acc[0], d.acc[1], d.acc[2], d.quat[0], d.quat[1], d.quat[2], d.quat[3],
                              d.norm, d.valid ? 1 : 0, static_cast<unsigned long long>(d.sample));
                break;
            }
            case zarn::pressureRecord:
                std::snprintf(line + at, sizeof line - at, " %u %a %a", r.pressure.counts, r.pressure.volts,
                              static_cast<double>(r.pressure.bar));
                break;
            case zarn::indexRecord:
                std::snprintf(line + at, sizeof line - at, " %u %u %u %a %u %a %s", r.index.time, r.index.ms,
                              r.index.dur, r.index.durS, r.index.maxRaw, r.index.maxVal, r.index.file);
                break;
            case zarn::systemRecord: {
                const zarn::System& y = r.system;
                std::snprintf(line + at, sizeof line - at, " %u %u %u %u %u %u %u %a %a %a %a %a %a", y.time,
                              y.counts[0], y.counts[1], y.counts[2], y.counts[3], y.counts[4], y.counts[5], y.batt,
                              y.vmodem, static_cast<double>(y.extBar), static_cast<double>(y.intPsia),
                              static_cast<double>(y.tempC), static_cast<double>(y.humPct));
                break;
            }
        }
        text += line;
        text += '\n';
    }
    void inertialRun(uint64_t n) override {
        records[zarn::inertialRecord] += n;
        pending_ += n;
    }
    void unknown(const zarn::UnknownByte& u) override {
        flushRun();
        ++unknownBytes;
        text += "unknown " + std::to_string(u.type) + " @" + std::to_string(u.offset) + "\n";
    }
    void cutOff(const zarn::CutOff& c) override {
        flushRun();
        ++cutOffs;
        text += "cut " + std::to_string(c.type) + " @" + std::to_string(c.offset) + " " + std::to_string(c.have) +
                "/" + std::to_string(c.need) + "\n";
    }
    bool end(const zarn::InputFile&, const zarn::FileEnd& e) override {
        flushRun();
        text += "end " + std::to_string(e.bytes) + (e.readError ? " read error\n" : "\n");
        return true;
    }

    std::unique_ptr<zarn::Sink> makePart() override {
        auto part = std::make_unique<EventLog>(need_);
        part->part_ = true;
        return part;
    }
    void merge(zarn::Sink& sink) override {
        EventLog& p = static_cast<EventLog&>(sink);
        if (p.flushed_) {
            pending_ += p.lead_;
            flushRun();
        }
        text += p.text;
        pending_ += p.pending_;
        for (unsigned i = 0; i < zarn::kNumRecordTypes; ++i) records[i] += p.records[i];
        unknownBytes += p.unknownBytes;
        cutOffs += p.cutOffs;
        p.text.clear();
        for (uint64_t& n : p.records) n = 0;
        p.unknownBytes = p.cutOffs = p.pending_ = p.lead_ = 0;
        p.flushed_ = false;
    }

private:
    void flushRun() {
        if (part_ && !flushed_) {
            // The count that ends here includes the chunks' before: the merge's.
            flushed_ = true;
            lead_ = pending_;
        } else if (pending_ != 0) {
            text += "inertial x" + std::to_string(pending_) + "\n";
        }
        pending_ = 0;
    }
    zarn::InertialNeed need_;
    uint64_t pending_ = 0;
    bool part_ = false, flushed_ = false;
    uint64_t lead_ = 0;
};
