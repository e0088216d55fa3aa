// The recording summary's gathering: per-type handlers that gather the
// statistics of one input from its decoded records (the renderings of them
// are in summaryText.cpp).
#include "outputs/summary/summary.h"

#include "outputs/summary/deploymentView.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "decode/partLog.h"
#include "format/render.h"
#include "util/numberFormat.h"
#include "util/readable.h"

namespace zarn {

namespace {

// Keeps only the first kMaxSummaryEvents entries and drops the rest, so the callers keep the full
// counts in their own counters.
template <typename T>
void keep(std::vector<T>& list, const T& event) {
    if (list.size() < kMaxSummaryEvents) list.push_back(event);
}

// The count is tested before it is raised, so the first value sets both ends. For example, 3, 1, 5
// gives min 1, max 5, count 3.
void widen(ValueRange& r, double v) {
    if (r.count++ == 0) {
        r.min = r.max = v;
    } else {
        r.min = std::min(r.min, v);
        r.max = std::max(r.max, v);
    }
}

// Writes text of any length through the writer, in pieces that fit its
// buffer: a JSON line with a great many index names may be longer than it.
void putOut(Writer& out, const std::string& text) {
    out.write(text.data(), text.size());
}

}  // namespace

// ---------------------------------------------------------------------------
// Gathering

SummaryOutput::SummaryOutput(double epsilon, SummaryPrint print, Writer* out)
    : epsilon_(epsilon), print_(print), out_(out) {}

// Resets both the summary and the between-record state, so nothing carries over from the previous
// input; begin and openError call it before anything else.
void SummaryOutput::startFile(const char* path) {
    cur_ = RecordingSummary();
    cur_.file = path;
    cur_.epsilon = epsilon_;
    g_ = Gather();
}

namespace {

// The recording that the latest header started, while it is one of those kept.
SummaryRecording* currentRecording(RecordingSummary& s) {
    // Null before any header, and also once more than kMaxRecordings headers have come. Then the
    // latest header was not pushed, and back() would be an earlier recording. For example, the
    // 1001st header makes the total 1001 against a size of 1000.
    if (s.recordingsTotal == 0 || s.recordingsTotal > s.recordings.size()) return nullptr;
    return &s.recordings.back();
}

}  // namespace

// Plausible readings cost nothing. Implausible ones are counted per quantity with their range and
// the offset of the first one.
void SummaryOutput::check(PlausibleQuantity q, double v, uint64_t offset) {
    if (plausible(kPlausibleRanges[q], v)) return;
    Implausible& i = cur_.implausible[q];
    if (i.count++ == 0) {
        i.firstOffset = offset;
        i.min = i.max = v;
    } else {
        i.min = std::min(i.min, v);
        i.max = std::max(i.max, v);
    }
}

void SummaryOutput::gatherHeader(const Record& r) {
    const Header& h = r.header;
    // Only a header at offset 0 counts; a header after other records leaves this false.
    if (r.offset == 0) cur_.headerAtStart = true;
    // The post-increment counts every header but pushes one only while fewer than kMaxRecordings
    // came before it.
    if (cur_.recordingsTotal++ < kMaxRecordings)
        cur_.recordings.push_back(SummaryRecording{r.offset, h.id, h.rate, r.time, std::nullopt, std::nullopt, 0, 0});
    check(plHeaderTime, r.time, r.offset);
    // A new recording: its first marker is compared with nothing.
    g_.markerSeen = false;
    // Compares with the previous header before it is replaced on the next line.
    if (cur_.header && cur_.header->rate != h.rate) cur_.ratesDiffer = true;
    cur_.header = SummaryHeader{h.ver, h.id, h.rate, r.time, h.durS, r.offset};
    if (h.ms > 999) ++cur_.badHeaderMs;
    // Read when the next marker opens its interval (intervalRate), so a new rate applies from the
    // following marker on.
    g_.rate = h.rate;
    if (h.rate > 0) g_.anyRate = true;
}

void SummaryOutput::gatherMarker(const Record& r) {
    const uint32_t t = r.marker.time;
    check(plMarkerTime, t, r.offset);
    if (SummaryRecording* rec = currentRecording(cur_)) {
        if (!rec->firstMarker) rec->firstMarker = t;
        rec->lastMarker = t;
        ++rec->markers;
    }
    // Only a marker after another in the same recording closes an interval; the first marker after
    // a header just opens one.
    if (g_.markerSeen) {
        // The interval that this marker closes.
        PerSecond& ps = cur_.perSecond;
        ++ps.seconds;
        // The first closed interval sets both min and max.
        ps.min = ps.min ? std::min(*ps.min, g_.inInterval) : g_.inInterval;
        ps.max = ps.max ? std::max(*ps.max, g_.inInterval) : g_.inInterval;
        // An intervalRate of 0 (no header yet, or a header of rate 0) skips the test. With rate 50
        // and 49 inertial records, the interval is counted and kept with its opening marker's time
        // and offset.
        if (g_.intervalRate > 0 && g_.inInterval != g_.intervalRate) {
            ps.offRate = ps.offRate.value_or(0) + 1;
            keep(cur_.events.offRate, OffRateSecond{g_.lastMarker, g_.inInterval, g_.intervalRate, g_.markerOffset});
        }
        // The step from the previous marker.
        const int64_t step = static_cast<int64_t>(t) - static_cast<int64_t>(g_.lastMarker);
        const MarkerStep ev{g_.lastMarker, step, r.offset};
        if (step > 1) {
            ++cur_.markerGaps;
            cur_.missingSeconds += static_cast<uint64_t>(step - 1);
            keep(cur_.events.gaps, ev);
        } else if (step == 0) {
            ++cur_.duplicateMarkers;
            keep(cur_.events.duplicates, ev);
        } else if (step < 0) {
            ++cur_.backwardSteps;
            keep(cur_.events.backward, ev);
        }
    }
    // Unlike the per-recording markers, these span the whole file across headers.
    if (!cur_.firstMarker) cur_.firstMarker = t;
    cur_.lastMarker = t;
    g_.markerSeen = true;
    g_.lastMarker = t;
    g_.markerOffset = r.offset;
    // Opens the next interval: the rate in force now and a zero count.
    g_.intervalRate = g_.rate;
    g_.inInterval = 0;
}

// Every reading widens its range before the plausibility test, so the ranges include implausible
// values too.
void SummaryOutput::gatherSystem(const Record& r) {
    const System& y = r.system;
    widen(cur_.battV, y.batt);
    widen(cur_.vmodemV, y.vmodem);
    widen(cur_.extBar, static_cast<double>(y.extBar));
    widen(cur_.intPsia, static_cast<double>(y.intPsia));
    widen(cur_.tempDegC, static_cast<double>(y.tempC));
    widen(cur_.humPct, static_cast<double>(y.humPct));
    check(plBatt, y.batt, r.offset);
    check(plVmodem, y.vmodem, r.offset);
    check(plExtBar, static_cast<double>(y.extBar), r.offset);
    check(plIntPsia, static_cast<double>(y.intPsia), r.offset);
    check(plTemp, static_cast<double>(y.tempC), r.offset);
    check(plHum, static_cast<double>(y.humPct), r.offset);
}

void SummaryOutput::record(const Record& r) {
    ++cur_.records[r.type];
    // The header itself is not counted here; every other record before the first header is.
    if (cur_.recordingsTotal == 0 && r.type != headerRecord) ++cur_.recordsBeforeHeader;
    switch (r.type) {
        case headerRecord: gatherHeader(r); break;
        case markerRecord: gatherMarker(r); break;
        case inertialRecord:
            // Inertial records before a file's first marker land here too but are dropped, because
            // the first marker resets the count without closing an interval.
            ++g_.inInterval;
            if (!r.inertial.valid) ++cur_.invalidQuaternions;
            if (SummaryRecording* rec = currentRecording(cur_)) ++rec->inertial;
            break;
        case pressureRecord:
            widen(cur_.pressureBar, static_cast<double>(r.pressure.bar));
            check(plPressure, static_cast<double>(r.pressure.bar), r.offset);
            break;
        case indexRecord:
            // Same cap pattern as the recordings: every index record is counted, and only the
            // first kMaxIndexFiles names are stored.
            if (cur_.indexFilesTotal++ < kMaxIndexFiles) cur_.indexFiles.emplace_back(r.index.file);
            break;
        case systemRecord: gatherSystem(r); break;
    }
}

// Inertial records come decoded (inertialNeed), so runs are not expected;
// they are counted all the same.
void SummaryOutput::inertialRun(uint64_t n) {
    // Mirrors the per-record inertial path for n records at once, but without the validity test.
    cur_.records[inertialRecord] += n;
    g_.inInterval += n;
    if (cur_.recordingsTotal == 0) cur_.recordsBeforeHeader += n;
    if (SummaryRecording* rec = currentRecording(cur_)) rec->inertial += n;
}

std::unique_ptr<Sink> SummaryOutput::makePart() {
    return std::make_unique<PartLog>(InertialNeed::records, true);
}

void SummaryOutput::merge(Sink& part) {
    // Relies on every part having been made by makePart.
    PartLog& log = static_cast<PartLog&>(part);
    // The invalid count comes from the part itself, then its records are replayed through this
    // output's handlers.
    cur_.invalidQuaternions += log.invalid();
    log.replay(*this);
}

void SummaryOutput::unknown(const UnknownByte& u) {
    const uint64_t offset = u.offset;
    // The first unknown byte of the input sets the offset.
    if (cur_.unknownBytes++ == 0) cur_.firstUnknownOffset = offset;
    // A byte right after the previous unknown one extends the last kept run, but only if that run
    // really ends here. Once the list is full, new runs are still counted but their lengths are
    // not. Bytes at 10, 11, 12 make one run {10, 3}; then 20 starts another.
    if (offset == g_.unknownEnd) {
        if (!cur_.events.unknown.empty() &&
            cur_.events.unknown.back().offset + cur_.events.unknown.back().bytes == offset)
            ++cur_.events.unknown.back().bytes;
    } else {
        ++cur_.events.unknownRuns;
        keep(cur_.events.unknown, UnknownRun{offset, 1, u.hasTime, u.time});
    }
    // unknownEnd starts at UINT64_MAX, so the first unknown byte always starts a run.
    g_.unknownEnd = offset + 1;
}

void SummaryOutput::cutOff(const CutOff& c) {
    // Each call replaces the last, so only the latest cut-off record is kept.
    cur_.incomplete = SummaryIncomplete{c.type, c.offset, c.have, c.need, c.hasTime, c.time};
}

void SummaryOutput::print() {
    if (out_ == nullptr) return;
    // JSON is one compact line per summary, with invalid UTF-8 replaced rather than thrown;
    // SummaryPrint::none prints nothing.
    if (print_ == SummaryPrint::json) {
        putOut(*out_,
               summaryJson(cur_).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    } else if (print_ == SummaryPrint::text) {
        // firstBlock_ is shared with printDeployment, so a blank line separates every text block
        // after the first.
        if (!firstBlock_) putOut(*out_, "\n");
        firstBlock_ = false;
        putOut(*out_, summaryText(cur_));
    }
}

void SummaryOutput::printDeployment(const Deployment& d) {
    if (out_ == nullptr) return;
    if (print_ == SummaryPrint::json) {
        putOut(*out_,
               deploymentJson(d).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    } else if (print_ == SummaryPrint::text) {
        if (!firstBlock_) putOut(*out_, "\n");
        firstBlock_ = false;
        putOut(*out_, deploymentText(d));
    }
}

void SummaryOutput::begin(const InputFile& in) {
    startFile(in.path);
}

bool SummaryOutput::end(const InputFile&, const FileEnd& e) {
    cur_.bytes = e.bytes;
    if (e.readError) {
        cur_.status = SummaryStatus::readError;
        cur_.err = e.err;
    }
    // offRate stays null only when no header had a rate above 0; otherwise no off-rate interval
    // means 0.
    if (g_.anyRate && !cur_.perSecond.offRate) cur_.perSecond.offRate = 0;
    // The analyses' results are taken before printing so that the printed summary includes them.
    takeDiveResults();
    takeDbaResults();
    takeAttributeList();
    print();
    return true;
}

void SummaryOutput::openError(const InputFile& in, int err) {
    startFile(in.path);
    cur_.status = SummaryStatus::openError;
    cur_.err = err;
    // The dive analysis has cleared its results for this input: no dives,
    // no surface pressure, and the options in force.
    takeDiveResults();
    takeDbaResults();
    takeAttributeList();
    print();
}

// Copies what the dive analysis found in this input (the kept dives, not
// those it keeps past them for the exports) once, at the input's end.
void SummaryOutput::takeDiveResults() {
    // Without takeDives, the dives stay null, since startFile cleared them.
    if (dives_ == nullptr) return;
    const DiveResults& found = dives_->results();
    // The fields are copied one by one into a fresh DiveResults so that moreDives stays empty.
    RecordingSummary::Dives d{dives_->options(), DiveResults{}, dives_->error()};
    d.results.surfaceBar = found.surfaceBar;
    d.results.surfaceEstimated = found.surfaceEstimated;
    d.results.surfaceMin = found.surfaceMin;
    d.results.surfaceMax = found.surfaceMax;
    d.results.surfaceUncertain = found.surfaceUncertain;
    d.results.notRecording = found.notRecording;
    d.results.count = found.count;
    d.results.maxDepth = found.maxDepth;
    d.results.totalDiveTime = found.totalDiveTime;
    d.results.dives = found.dives;
    cur_.dives = std::move(d);
}

}  // namespace zarn

namespace zarn {

// Rebuilt for each input. Given attributes replace one of the same key or are appended. For
// example, block {site:A, depth:5} with given {site:B, tag:x} becomes {site:B, depth:5, tag:x}.
void SummaryOutput::takeAttributeList() {
    cur_.attributes.clear();
    cur_.calibration.reset();
    if (calibration_ != nullptr)
        cur_.calibration = RecordingSummary::CalibrationUsed{calibration_->path, calibration_->sha256,
                                                             calibration_->accUnit, calibration_->content};
    // The unit is looked up by the latest header's id, so a file without a header gets no block
    // attributes.
    if (calibration_ != nullptr && cur_.header)
        if (const UnitCalibration* c = calibration_->find(cur_.header->id)) cur_.attributes = c->attributes;
    for (const auto& given : attributesGiven_) {
        const auto same = std::find_if(cur_.attributes.begin(), cur_.attributes.end(),
                                       [&](const auto& a) { return a.first == given.first; });
        if (same != cur_.attributes.end()) same->second = given.second;
        else cur_.attributes.push_back(given);
    }
}

void SummaryOutput::takeDbaResults() {
    // Without takeDba, the dba entry stays null for this input.
    if (dba_ == nullptr) return;
    cur_.dba = RecordingSummary::Dba{dba_->options().windowS, dba_->options().units, dba_->results()};
}

}  // namespace zarn
