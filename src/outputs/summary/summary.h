// The recording summary (--summary, --summary --json): what is in a file and
// whether it is whole, gathered in the same single pass as the exports.
//
// Two parts:
//  - the statistics: a plain struct, RecordingSummary, filled by the summary
//    output's per-type handlers from the decoded records (records.h), and the
//    renderings of it (the verdict line, the readable block, the JSON object);
//  - the summary output itself (SummaryOutput), which gathers for every input
//    and prints only when asked. A run (run/run.h) ends it before its outputs
//    and hands them the finished summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "analysis/deployment.h"
#include "analysis/dbaAnalysis.h"
#include "analysis/dives.h"
#include "decode/decoder.h"
#include "util/writer.h"

namespace zarn {

// The JSON of a summary keeps its keys in a fixed order, the one documented.
using SummaryJson = nlohmann::ordered_json;

enum class SummaryStatus { ok, openError, readError };

// Smallest and largest of a set of values (the exact decoded values, as the
// text output prints them). isFloat: the values are single-precision floats
// (held here exactly as doubles) and are rendered as floats.
struct ValueRange {
    uint64_t count = 0;  // values seen; min and max mean nothing while 0
    double min = 0.0;
    double max = 0.0;
    bool isFloat = false;
};

// The latest file header.
struct SummaryHeader {
    uint16_t ver = 0, id = 0, rate = 0;
    double start = 0.0;      // start + ms / 1000, seconds since 1970-01-01 UTC
    double durationS = 0.0;  // dur / 1000
    uint64_t offset = 0;     // of its type byte
};

// The record cut off by the end of the file.
struct SummaryIncomplete {
    uint8_t type = 0;
    uint64_t offset = 0;
    size_t have = 0, need = 0;
    bool hasTime = false;  // a time base was set when it came
    double time = 0.0;     // the time base then
};

// The inertial records per second: over the intervals between consecutive
// second markers, the number of inertial records in each.
struct PerSecond {
    uint64_t seconds = 0;          // intervals counted
    std::optional<uint64_t> min;   // null while seconds is 0
    std::optional<uint64_t> max;
    // Intervals whose number differs from the rate of the header in force at
    // the interval's start; null when no header with a rate above 0 was read.
    std::optional<uint64_t> offRate;
};

// ---------------------------------------------------------------------------
// Damage events, with their times and offsets, for the review page's damage
// strip. Each list keeps at most kMaxSummaryEvents entries (the first ones);
// the counts in RecordingSummary are the full counts.
constexpr size_t kMaxSummaryEvents = 10000;
// Index file names kept, the first ones, so that memory stays flat however
// many index records a file holds; their number is counted in full.
constexpr size_t kMaxIndexFiles = 1000;

// A step between two consecutive second markers other than 1.
struct MarkerStep {
    uint32_t earlier = 0;  // time of the earlier marker, seconds since 1970
    int64_t step = 0;      // later time minus earlier, in seconds
    uint64_t offset = 0;   // of the later marker's type byte
};

// An interval between markers whose inertial record count differs from the
// header's rate.
struct OffRateSecond {
    uint32_t start = 0;   // time of the marker that opens the interval
    uint64_t count = 0;   // inertial records in it
    uint16_t rate = 0;    // the rate of the header in force at its start
    uint64_t offset = 0;  // of the opening marker's type byte
};

// A run of consecutive unknown bytes.
struct UnknownRun {
    uint64_t offset = 0;  // of its first byte
    uint64_t bytes = 0;
    bool hasTime = false;  // a time base was set when it came
    double time = 0.0;     // the time base then (the latest second marker, or
                           // before the first marker the latest header's start)
};

// One recording: what follows a file header up to the next one.
struct SummaryRecording {
    uint64_t offset = 0;  // of its header's type byte
    uint16_t id = 0, rate = 0;
    double start = 0.0;  // the header's start, seconds since 1970-01-01 UTC
    std::optional<uint32_t> firstMarker, lastMarker;
    uint64_t markers = 0;
    uint64_t inertial = 0;
};
// Recordings kept, the first ones; their number is counted in full.
constexpr size_t kMaxRecordings = 1000;
// Gaps given with their place in the JSON, the first ones.
constexpr size_t kMaxGapsListed = 100;

// A quantity whose readings can be told physically impossible for the unit:
// readings outside [min, max] (or at an open end) are implausible.
struct PlausibleRange {
    const char* quantity;  // the JSON key of the quantity
    const char* name;      // the word the verdict uses
    const char* unit;      // "" for times
    double min, max;
    bool minOpen, maxOpen;  // the end itself is outside
};
enum PlausibleQuantity : unsigned {
    plPressure, plBatt, plVmodem, plExtBar, plIntPsia, plTemp, plHum, plHeaderTime, plMarkerTime, kNumPlausible
};
extern const PlausibleRange kPlausibleRanges[kNumPlausible];
bool plausible(const PlausibleRange& r, double v);

// The implausible readings of one quantity.
struct Implausible {
    uint64_t count = 0;  // min, max and firstOffset mean nothing while 0
    uint64_t firstOffset = 0;  // of the first one's record
    double min = 0.0, max = 0.0;
};

struct SummaryEvents {
    std::vector<MarkerStep> gaps;        // step > 1
    std::vector<MarkerStep> duplicates;  // step 0
    std::vector<MarkerStep> backward;    // step < 0
    std::vector<OffRateSecond> offRate;
    std::vector<UnknownRun> unknown;
    uint64_t unknownRuns = 0;  // all runs, also those past the kept ones
};

// ---------------------------------------------------------------------------
// The statistics of one input. Each field is one key of the JSON object;
// std::optional is null there.
struct RecordingSummary {
    std::string file;  // as given (shown through renderText)
    uint64_t bytes = 0;  // bytes read
    SummaryStatus status = SummaryStatus::ok;
    int err = 0;  // errno of the open or read error
    double epsilon = 0.02;  // the quaternion tolerance in force (-e)

    uint64_t records[kNumRecordTypes] = {};  // complete records, by RecordType

    uint64_t unknownBytes = 0;
    std::optional<uint64_t> firstUnknownOffset;
    std::optional<SummaryIncomplete> incomplete;

    std::optional<SummaryHeader> header;  // the latest
    bool ratesDiffer = false;             // headers with different rates came
    // File headers whose milliseconds field is above 999: their start time
    // is carried a whole second or more past the second they name.
    uint64_t badHeaderMs = 0;

    std::optional<uint32_t> firstMarker;  // seconds since 1970-01-01 UTC
    std::optional<uint32_t> lastMarker;
    uint64_t markerGaps = 0;
    uint64_t missingSeconds = 0;
    uint64_t duplicateMarkers = 0;
    uint64_t backwardSteps = 0;

    PerSecond perSecond;
    uint64_t invalidQuaternions = 0;

    // Each file header starts a recording; markers are compared only within
    // one. Records before the first header belong to none.
    std::vector<SummaryRecording> recordings;  // the first kMaxRecordings
    uint64_t recordingsTotal = 0;
    uint64_t recordsBeforeHeader = 0;
    bool headerAtStart = false;  // the record at offset 0 is a file header

    Implausible implausible[kNumPlausible];

    ValueRange pressureBar{0, 0.0, 0.0, true};
    ValueRange battV{0, 0.0, 0.0, false};
    ValueRange vmodemV{0, 0.0, 0.0, false};
    ValueRange extBar{0, 0.0, 0.0, true};
    ValueRange intPsia{0, 0.0, 0.0, true};
    ValueRange tempDegC{0, 0.0, 0.0, true};
    ValueRange humPct{0, 0.0, 0.0, true};

    std::vector<std::string> indexFiles;  // rendered safe, in order: the first kMaxIndexFiles
    uint64_t indexFilesTotal = 0;         // index records, also those past the kept names

    SummaryEvents events;

    // Depth and dives, where the run finds them (the summary output was given
    // the dive analysis): the options in force and what was found, with the
    // first kMaxDivesKept dives.
    struct Dives {
        DiveOptions options;
        DiveResults results;  // moreDives left empty
        std::string error;    // why the dives could not be found; empty when they were
    };
    std::optional<Dives> dives;

    // The mean VeDBA, where the run finds the dynamic body acceleration
    // (--dba): of the whole recording, of each hour and of each kept dive.
    struct Dba {
        double windowS = 0;
        std::string units;  // of the acceleration: "1" for the recording's own
        DbaResults results;
    };
    std::optional<Dba> dba;
    // The span of time the run kept (--from, --to), and the records it cut.
    struct Trim {
        std::optional<double> from, to;  // seconds since 1970
        uint64_t before = 0, after = 0, noTime = 0;
    };
    std::optional<Trim> trim;
    // The calibration file the run's calibrated values were made with.
    struct CalibrationUsed {
        std::string file, sha256, accUnit, content;
    };
    std::optional<CalibrationUsed> calibration;
    // The deployment's attributes: the calibration block's of the latest
    // header's unit, then those given (which replace one of the same key);
    // none when empty.
    std::vector<std::pair<std::string, std::string>> attributes;
};

// The value ranges of a summary, in the order of the JSON keys: the key, the
// member holding it, the unit the readable block writes, the decimals that
// the readable block and the review page round it to, and the analog
// channel its values are converted from (adConv).
struct RangeField {
    const char* key;
    ValueRange RecordingSummary::*range;
    const char* unit;
    int decimals;
    uint16_t channel;
};
extern const RangeField kRangeFields[7];
// The decimals depths are rounded to for people, everywhere they are shown.
constexpr int kDepthDecimals = 1;

// False when the file begins with something other than a record and more
// than half of its bytes are unknown: it is not a recording at all.
bool looksLikeRecording(const RecordingSummary& s);

// The reasons the file is not clean, as short fixed phrases, in the order
// the verdict gives them; empty when it is clean.
std::vector<std::string> summaryProblems(const RecordingSummary& s);

// True when the file is whole and plausible: the status is ok, the file is
// not empty and begins with a file header, and there are no unknown bytes,
// no cut-off record, no gaps, duplicate or backward markers, no header
// milliseconds above 999, no implausible readings, offRate is 0 or null, and
// depth is not uncertain for want of a surface.
bool summaryClean(const RecordingSummary& s);

// The verdict line's text (without a "verdict:" label): "clean" and what was
// found, or "NOT CLEAN: " and a list of what is wrong.
std::string summaryVerdict(const RecordingSummary& s);

// The JSON object of a summary, keys in their documented order.
SummaryJson summaryJson(const RecordingSummary& s);
// A dive's keys and values: the dives table's fields, times as ISO text.
SummaryJson diveJson(const Dive& d);

// The readable block as name / value pairs, in order, the verdict last
// (name "verdict"): the review page can show them as a table.
std::vector<std::pair<std::string, std::string>> summaryLines(const RecordingSummary& s);

// The readable block: summaryLines with the names aligned ("name: value"),
// one per line, each ending in '\n'.
std::string summaryText(const RecordingSummary& s);

// Renderings the block uses, for the page to share (durations are
// util/readable.h's durationText): "YYYY-MM-DD hh:mm:ss UTC" (milliseconds
// shown when not whole).
std::string formatUtcPlain(double t);
// The rounded text of a value of a range: "14.79".
std::string rangeValueText(const RangeField& f, double v);
// The seconds covered by the second markers, first to last inclusive (each
// marker opens a second); null without markers. The readable block's
// marker span and the review page's duration.
std::optional<int64_t> markerSpanSeconds(const RecordingSummary& s);

// ---------------------------------------------------------------------------
// The summary output.

// What the summary output prints at the end of each input.
enum class SummaryPrint { none, text, json };

// Gathers the summary of each input and prints it (or not) through `out`.
class SummaryOutput : public Sink {
public:
    SummaryOutput(double epsilon, SummaryPrint print, Writer* out);

    // Counts and the quaternion test only.
    InertialNeed inertialNeed() const override { return InertialNeed::records; }
    void begin(const InputFile& in) override;
    void record(const Record& r) override;
    void inertialRun(uint64_t n) override;
    void unknown(const UnknownByte& u) override;
    void cutOff(const CutOff& c) override;
    bool end(const InputFile& in, const FileEnd& e) override;
    void openError(const InputFile& in, int err) override;
    // A part decodes a chunk's inertial records and counts the invalid
    // ones; the rest is gathered at the merge.
    std::unique_ptr<Sink> makePart() override;
    void merge(Sink& part) override;

    // The summary of the current input: complete from this output's end or
    // openError on, until the next input begins.
    const RecordingSummary& summary() const { return cur_; }

    // Takes depth and dives into each input's summary from `dives`, a sink
    // that ends before this one (a run adds the dive analysis first).
    void takeDives(const DiveAnalysis* dives) { dives_ = dives; }
    // Prints the view of a deployment (deploymentView.h), after its files'.
    void printDeployment(const Deployment& d);
    // Takes the mean VeDBA into each input's summary from `dba`, a sink that
    // ends before this one.
    void takeDba(const DbaAnalysis* dba) { dba_ = dba; }
    // The deployment's attributes of each input's summary: those of the
    // calibration block of its unit (may be null), then `given`.
    // What the run's span cut of the current input; told just before its end.
    void takeTrim(const RecordingSummary::Trim& t) { cur_.trim = t; }
    void takeAttributes(std::vector<std::pair<std::string, std::string>> given, const Calibration* calibration) {
        attributesGiven_ = std::move(given);
        calibration_ = calibration;
    }

private:
    // What the handlers keep between records of the current input.
    struct Gather {
        uint16_t rate = 0;          // the latest header's rate; 0 before any header
        bool anyRate = false;       // a header with a rate above 0 was read
        bool markerSeen = false;    // a second marker of the current recording was read
        uint32_t lastMarker = 0;    // the latest marker's time
        uint64_t markerOffset = 0;  // and its offset
        uint16_t intervalRate = 0;  // the rate in force when the latest marker came
        uint64_t inInterval = 0;    // inertial records since the latest marker
        uint64_t unknownEnd = UINT64_MAX;  // offset just past the latest unknown byte
    };

    void startFile(const char* path);
    void gatherHeader(const Record& r);
    void gatherMarker(const Record& r);
    void gatherSystem(const Record& r);
    void check(PlausibleQuantity q, double v, uint64_t offset);
    void takeDiveResults();
    void takeDbaResults();
    void takeAttributeList();
    void print();

    double epsilon_;
    SummaryPrint print_;
    Writer* out_;
    bool firstBlock_ = true;
    RecordingSummary cur_;
    Gather g_;
    const DiveAnalysis* dives_ = nullptr;
    const DbaAnalysis* dba_ = nullptr;
    std::vector<std::pair<std::string, std::string>> attributesGiven_;
    const Calibration* calibration_ = nullptr;
};

}  // namespace zarn
