// The recording summary, end to end: small streams that each show one
// finding, with their JSON line and verdict; simulated deployments, damaged
// and whole, against the generator's manifest; the readable form of the
// sample recording; and how --summary combines with the other options.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "recordWriter.h"
#include "testSupport.h"

using nlohmann::ordered_json;
using zarnbuild::Bytes;
using zarnbuild::cat;
using zarnbuild::raw;

namespace {

// A fresh folder for one test, removed at the end.
struct Folder {
    // Removed and created afresh by the constructor, and removed again by the destructor, so every
    // test starts from an empty folder whatever an earlier run left behind.
    fs::path dir;
    // The process id and the test's name both go into the folder's name, so two test processes, or
    // two cases in one process, never share a folder.
    explicit Folder(const std::string& name)
        : dir(fs::temp_directory_path() / ("davore-summary-" + std::to_string(::getpid()) + "-" + name)) {
        // Clears anything left under the same name by an earlier run that ended before its
        // destructor ran.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Runs when the test body returns or an ASSERT fails, so the folder goes away in both cases.
    ~Folder() { fs::remove_all(dir); }
    // Prefix for shell commands: it changes into the folder and chains the rest with &&, so each
    // file a command names, such as "a", "json" or "err", lies inside the folder.
    std::string in() const { return "cd '" + dir.string() + "' && "; }
};

// ---------------------------------------------------------------------------
// Streams

constexpr uint32_t T = 1600000000;  // 2020-09-13T12:26:40Z

// Every case header names version 1, unit 42 and the given rate, with a start of T - 1 plus 500 ms
// and 3000 ms of duration; header() below is the JSON the summary is expected to give for it.
Bytes hdr(unsigned rate) {
    return zarnbuild::fileHdr(1, 42, rate, T - 1, 500, 3000);
}
// One inertial record with only its fourth value set; the InvalidQuaternionsWithTolerance case
// treats 0x4000 as a norm of 1, so these records are never counted as invalid.
Bytes unit() {
    return zarnbuild::inertial(0, 0, 0, 0x4000, 0, 0, 0);
}
// A second marker at T + dt followed by n inertial records.
Bytes second(int64_t dt, int n) {
    // A marker takes 6 bytes and an inertial record 18, so second(dt, 2) is 42 bytes long; the
    // offsets written in the cases below are built from these sizes.
    Bytes b = zarnbuild::secMarker(static_cast<uint32_t>(T + dt));
    for (int i = 0; i < n; ++i) b += unit();
    return b;
}
// The JSON of a file with nothing in it; each case changes what its stream
// shows.
ordered_json nothing(const std::string& file, size_t bytes) {
    // ordered_json keeps keys in insertion order and dump() writes them in that order, so this
    // template sets the exact layout of the expected line; the cases only overwrite values, and an
    // overwritten key keeps its place.
    ordered_json j = ordered_json::parse(
        R"({"file":"","bytes":0,"status":"ok","records":{"header":0,"marker":0,"inertial":0,"pressure":0,"index":0,)"
        R"("system":0},"unknown_bytes":0,"first_unknown_offset":null,"incomplete":null,"header":null,"bad_header_ms":0,)"
        R"("first_marker_utc":null,"last_marker_utc":null,"marker_gaps":0,"missing_seconds":0,"duplicate_markers":0,)"
        R"("backward_steps":0,"per_second":{"seconds":0,"min":null,"max":null,"off_rate":null},)"
        R"("invalid_quaternions":0,"pressure_bar":null,"batt_v":null,"vmodem_v":null,"ext_bar":null,"int_psia":null,)"
        R"("temp_degc":null,"hum_pct":null,"dives":{"surface_bar":null,"surface_bar_estimated":false,)"
        R"("surface_bar_min":null,"surface_bar_max":null,"surface_uncertain":null,"zoc_window_s":21600.0,)"
        R"("density_kg_m3":1025.0,"threshold_m":1.0,"min_seconds":10.0,"count":0,"max_depth_m":null,)"
        R"("total_dive_time_s":0.0,"list":[]},"index_files":[],"index_files_total":0,"clean":true,)"
        R"("looks_like_recording":true,"problems":[],"epsilon":0.02,"recordings":[],"recordings_total":0,)"
        R"("records_before_header":0,"implausible":[],"gaps":[]})");
    // The name as it appears on the command line, since the summary is run in the folder with a
    // relative name.
    j["file"] = file;
    j["bytes"] = bytes;
    return j;
}

// A file that could not be opened or read: its status, and right after it
// the reason.
void failed(ordered_json& j, const char* status, const char* error) {
    // Setting status on the existing key leaves it in its place; only "error" needs a new
    // position.
    j["status"] = status;
    // ordered_json adds new keys at the end, so the object is rebuilt and "error" goes in right
    // after "status", which is where the summary writes it.
    ordered_json out = ordered_json::object();
    for (auto& [key, value] : j.items()) {
        out[key] = value;
        // Runs after status has been copied, so the reason follows it and every later key keeps
        // its order.
        if (key == "status") out["error"] = error;
    }
    j = std::move(out);
}

ordered_json header(unsigned rate) {
    return {{"ver", 1}, {"id", 42}, {"rate", rate}, {"start_utc", "2020-09-13T12:26:39.500000Z"}, {"duration_s", 3.0}};
}

// Only the seconds field is computed, so 40 + dt must lie between 10 and 59 to give a two-digit,
// valid time; utc(4) gives "...12:26:44.000000Z" and utc(-6) gives "...12:26:34.000000Z".
std::string utc(int64_t dt) {
    const std::string base = "2020-09-13T12:26:";
    return base + std::to_string(40 + dt) + ".000000Z";
}

// A recording of the stream, its header hdr(rate) at the offset; markers at
// T + first to T + last (none when markers is 0).
void recording(ordered_json& j, size_t offset, unsigned rate, int64_t first, int64_t last, int markerCount,
               int inertial, unsigned id = 42, const std::string& start = "2020-09-13T12:26:39.500000Z") {
    // Appends to the list, so the cases call this once for each recording, in file order, and the
    // JSON lists them in the order the calls were made.
    j["recordings"].push_back({{"offset", offset},
                               {"id", id},
                               {"rate", rate},
                               {"start_utc", start},
                               {"first_marker_utc", markerCount ? ordered_json(utc(first)) : ordered_json(nullptr)},
                               {"last_marker_utc", markerCount ? ordered_json(utc(last)) : ordered_json(nullptr)},
                               {"markers", markerCount},
                               {"inertial", inertial}});
    // Keeps the total in step with the list; every case here has fewer recordings than any cap on
    // the list.
    j["recordings_total"] = j["recordings"].size();
}

// One entry of the "implausible" list; min and max are JSON values because they are numbers for
// readings and time strings for marker and header times.
ordered_json implausible(const std::string& quantity, int count, size_t firstOffset, ordered_json min,
                         ordered_json max) {
    return {{"quantity", quantity}, {"count", count}, {"first_offset", firstOffset}, {"min", min}, {"max", max}};
}

// Replaces the whole records object, so all six counts are given each time and the keys keep the
// summary's order.
void counts(ordered_json& j, int headers, int markers, int inertial, int pressure = 0, int index = 0, int system = 0) {
    j["records"] = {{"header", headers},   {"marker", markers}, {"inertial", inertial},
                    {"pressure", pressure}, {"index", index},   {"system", system}};
}

// Sets the first and last marker times of the whole file; a case whose markers go backwards sets
// them separately.
void markers(ordered_json& j, int64_t first, int64_t last) {
    j["first_marker_utc"] = utc(first);
    j["last_marker_utc"] = utc(last);
}

// off_rate is null when there is no nonzero header rate to compare against, as in NoHeader,
// HeaderRateZero and MarkerTimeWraps.
ordered_json perSecond(int seconds, int min, int max, ordered_json offRate) {
    return {{"seconds", seconds}, {"min", min}, {"max", max}, {"off_rate", offRate}};
}

// One parameter of the Findings test: a stream, the edit that turns nothing() into the JSON
// expected for it, the expected verdict, and optional command arguments, exit status, setup
// command, readable line and standard error.
struct Case {
    std::string name;
    Bytes stream;  // written as file "a"
    std::function<void(ordered_json&)> change;
    std::string verdict;
    // The default "a" is the file the test writes; the error cases name a missing file or a
    // directory made by setup instead.
    std::string args = "a";  // after --summary [--json]
    // The expected exit code of both runs: 0 even when the verdict is NOT CLEAN, and 1 when a file
    // could not be opened or read.
    int status = 0;
    // Spliced in ahead of " true" and ahead of nothing else, so it has to end in && to join the
    // command that follows.
    std::string setup = "";
    std::string textHas = "";  // a line of the readable summary, when it matters
    std::string errIs = "";    // standard error, when it matters
};

// gtest prints a failing parameter through this, so a failure shows the case's name and not the
// bytes of its stream.
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

// Each entry is one stream that shows one finding; the names turn into test names, so they hold
// letters only.
std::vector<Case> findings() {
    // A header, then markers at T, T + 1 and T + 2, the first two each followed by two records,
    // 144 bytes in all; both the Clean and CutOffRecord cases use it.
    const Bytes clean = cat({hdr(2), second(0, 2), second(1, 2), second(2, 2)});
    return {
        {"Clean", clean,
         [](ordered_json& j) {
             counts(j, 1, 3, 6);
             j["header"] = header(2);
             recording(j, 0, 2, 0, 2, 3, 6);
             markers(j, 0, 2);
             j["per_second"] = perSecond(2, 2, 2, 0);
         },
         "clean"},
        {"Gap", cat({hdr(2), second(0, 2), second(1, 2), second(4, 2)}),
         [](ordered_json& j) {
             counts(j, 1, 3, 6);
             j["header"] = header(2);
             recording(j, 0, 2, 0, 4, 3, 6);
             // The gap is reported at the marker after it: 18 bytes of header plus two 42-byte
             // seconds puts the marker for T + 4 at 102, and T + 2 and T + 3 are missing.
             j["gaps"] = {{{"after_utc", utc(1)}, {"missing_seconds", 2}, {"offset", 18 + 2 * 42}}};
             markers(j, 0, 4);
             j["marker_gaps"] = 1;
             j["missing_seconds"] = 2;
             j["per_second"] = perSecond(2, 2, 2, 0);
             j["clean"] = false;
         },
         "NOT CLEAN: 1 gap between markers, 2 seconds missing"},
        // The marker written twice: the interval between the two holds no
        // records, so it is off the rate as well.
        {"DuplicateMarker", cat({hdr(2), second(0, 2), second(1, 0), second(1, 2), second(2, 0)}),
         [](ordered_json& j) {
             // Four markers, the second copy of T + 1 among them, with 2 + 0 + 2 inertial records.
             counts(j, 1, 4, 4);
             j["header"] = header(2);
             recording(j, 0, 2, 0, 2, 4, 4);
             markers(j, 0, 2);
             j["duplicate_markers"] = 1;
             // Intervals 0 to 1, 1 to 1 and 1 to 2 hold 2, 0 and 2 records, so three seconds with
             // a low of 0, a high of 2 and one off the rate of 2.
             j["per_second"] = perSecond(3, 0, 2, 1);
             j["clean"] = false;
         },
         "NOT CLEAN: 1 duplicate marker; 1 second off the header's rate"},
        {"TimeGoesBackwards", cat({hdr(2), second(0, 2), second(1, 2), second(-7, 2), second(-6, 0)}),
         [](ordered_json& j) {
             counts(j, 1, 4, 6);
             j["header"] = header(2);
             // Per recording, the last marker is the last one in file order, T - 6, even though T
             // + 1 is the latest time.
             recording(j, 0, 2, 0, -6, 4, 6);
             j["first_marker_utc"] = utc(0);
             j["last_marker_utc"] = "2020-09-13T12:26:34.000000Z";
             // Only the step from T + 1 to T - 7 goes backwards; the step from T - 7 to T - 6 goes
             // forward again.
             j["backward_steps"] = 1;
             // The backward interval still counts as a second: the intervals 0 to 1, 1 to -7 and
             // -7 to -6 each hold 2 records.
             j["per_second"] = perSecond(3, 2, 2, 0);
             j["clean"] = false;
         },
         "NOT CLEAN: 1 backward step between markers"},
        {"TooManyInASecond", cat({hdr(2), second(0, 2), second(1, 3), second(2, 0)}),
         [](ordered_json& j) {
             counts(j, 1, 3, 5);
             j["header"] = header(2);
             recording(j, 0, 2, 0, 2, 3, 5);
             markers(j, 0, 2);
             // Two intervals hold 2 and 3 records; only the one with 3 differs from the header's
             // rate of 2.
             j["per_second"] = perSecond(2, 2, 3, 1);
             j["clean"] = false;
         },
         "NOT CLEAN: 1 second off the header's rate"},
        {"TooFewInASecond", cat({hdr(2), second(0, 1), second(1, 1), second(2, 2), second(3, 0)}),
         [](ordered_json& j) {
             counts(j, 1, 4, 4);
             j["header"] = header(2);
             recording(j, 0, 2, 0, 3, 4, 4);
             markers(j, 0, 3);
             // Intervals of 1, 1 and 2 records: three seconds, two of them below the rate.
             j["per_second"] = perSecond(3, 1, 2, 2);
             j["clean"] = false;
         },
         "NOT CLEAN: 2 seconds off the header's rate"},
        // 18 + 6 + 36 = 60: the first stray byte; two runs of them.
        {"UnknownBytes", cat({hdr(2), second(0, 2), raw({0xFF, 7, 6}), second(1, 2), raw({0x80}), second(2, 0)}),
         [](ordered_json& j) {
             counts(j, 1, 3, 4);
             j["header"] = header(2);
             recording(j, 0, 2, 0, 2, 3, 4);
             markers(j, 0, 2);
             j["unknown_bytes"] = 4;
             // The first stray byte comes right after the 18-byte header, the 6-byte marker and
             // two 18-byte records; the three bytes there and the single one later make 4.
             j["first_unknown_offset"] = 60;
             j["per_second"] = perSecond(2, 2, 2, 0);
             j["clean"] = false;
         },
         "NOT CLEAN: 4 unknown bytes"},
        {"CutOffRecord", cat({clean, unit().substr(0, 10)}),
         [](ordered_json& j) {
             counts(j, 1, 3, 6);
             j["header"] = header(2);
             recording(j, 0, 2, 0, 2, 3, 6);
             markers(j, 0, 2);
             // The cut-off record starts where the 144-byte clean stream ends: 18 + 3 * 6 + 6 *
             // 18; 10 of its 18 bytes are present.
             j["incomplete"] = {{"type", 2}, {"offset", 18 + 3 * 6 + 6 * 18}, {"have", 10}, {"need", 18}};
             j["per_second"] = perSecond(2, 2, 2, 0);
             j["clean"] = false;
         },
         "NOT CLEAN: an inertial record cut off at the end"},
        // A new header at a marker: each second is held to its own rate.
        {"RatesChangeAtAMarker", cat({hdr(2), second(0, 2), hdr(3), second(1, 3), second(2, 0)}),
         [](ordered_json& j) {
             counts(j, 2, 3, 5);
             // The top-level header is the last one in the file, here the one with rate 3.
             j["header"] = header(3);
             // The first recording holds one marker and two records, so it has no interval to
             // count.
             recording(j, 0, 2, 0, 0, 1, 2);
             // The second header starts at 60, after 18 + 6 + 36 bytes; its recording holds
             // markers T + 1 and T + 2 with 3 records between them.
             recording(j, 18 + 6 + 36, 3, 1, 2, 2, 3);
             markers(j, 0, 2);
             j["per_second"] = perSecond(1, 3, 3, 0);  // the first marker of each recording opens its count
         },
         "clean, 2 recordings (but headers with different rates)"},
        // A new header inside a second: it starts a new recording, and that
        // second, split between two recordings, is not counted.
        {"RateChangesInsideASecond", cat({hdr(2), second(0, 2), second(1, 0), hdr(3), unit(), unit(), unit(), second(2, 3), second(3, 0)}),
         [](ordered_json& j) {
             counts(j, 2, 4, 8);
             j["header"] = header(3);
             recording(j, 0, 2, 0, 1, 2, 2);
             // The second header comes after the first header, the marker at T with two records
             // and the marker at T + 1: 18 + 42 + 6 = 66.
             recording(j, 18 + 42 + 6, 3, 2, 3, 2, 6);
             markers(j, 0, 3);
             // Interval 0 to 1 holds 2 records at rate 2 and interval 2 to 3 holds 3 at rate 3;
             // the interval from 1 to 2 spans both recordings and is left out.
             j["per_second"] = perSecond(2, 2, 3, 0);
         },
         "clean, 2 recordings (but headers with different rates)"},
        {"NoHeader", cat({second(0, 2), second(1, 5), second(2, 0)}),
         [](ordered_json& j) {
             counts(j, 0, 3, 7);
             markers(j, 0, 2);
             // With no header there is no rate, so the seconds are counted, 2 and 5, but none is
             // judged off the rate.
             j["per_second"] = perSecond(2, 2, 5, nullptr);
             // Three markers and seven inertial records, every record in the file, come before any
             // header.
             j["records_before_header"] = 10;
             j["clean"] = false;
         },
         "NOT CLEAN: no file header at the start"},
        {"HeaderRateZero", cat({hdr(0), second(0, 2), second(1, 5), second(2, 0)}),
         [](ordered_json& j) {
             counts(j, 1, 3, 7);
             // A header rate of 0 gives no rate to check: off_rate stays null and the verdict
             // stays clean although one second holds 5 records.
             j["header"] = header(0);
             recording(j, 0, 0, 0, 2, 3, 7);
             markers(j, 0, 2);
             j["per_second"] = perSecond(2, 2, 5, nullptr);
         },
         "clean"},
        {"NoMarkers", cat({hdr(2), unit(), unit(), unit()}),
         [](ordered_json& j) {
             counts(j, 1, 0, 3);
             j["header"] = header(2);
             recording(j, 0, 2, 0, 0, 0, 3);
             // Without markers there are no intervals: seconds, min and max keep their empty
             // values, while off_rate is 0 because a header rate exists.
             j["per_second"]["off_rate"] = 0;
         },
         "clean (but no second markers)"},
        {"OneMarker", cat({hdr(2), second(0, 2)}),
         [](ordered_json& j) {
             counts(j, 1, 1, 2);
             j["header"] = header(2);
             recording(j, 0, 2, 0, 0, 1, 2);
             // A single marker is both the first and the last.
             markers(j, 0, 0);
             // One marker gives no interval, so only off_rate changes from null, to 0 as in
             // NoMarkers.
             j["per_second"]["off_rate"] = 0;
         },
         "clean"},
        {"EmptyFile", "", [](ordered_json& j) { j["clean"] = false; }, "NOT CLEAN: empty file"},
        {"InvalidQuaternionsWithTolerance",
         cat({zarnbuild::inertial(0, 0, 0, 15729, 0, 0, 0), zarnbuild::inertial(0, 0, 0, 0, 0, 0, 0), unit()}),
         [](ordered_json& j) {
             counts(j, 0, 0, 3);
             j["invalid_quaternions"] = 1;  // 0.96 passes 0.05; 0 does not
             j["records_before_header"] = 3;
             // The epsilon given with -e is echoed in the JSON in place of the default 0.02.
             j["epsilon"] = 0.05;
             j["clean"] = false;
         },
         "NOT CLEAN: no file header at the start", "-e 0.05 a"},
        // Ranges of the exact values: floats as the shortest text that reads
        // back to the float, doubles to the double.
        {"RangesAndIndexNames",
         cat({zarnbuild::pressure(0), zarnbuild::pressure(65535), zarnbuild::pressure(32768),
              zarnbuild::systemRecord(T, 0x4E20, 0x6666, 0x8000, 0x3333, 0x4CCD, 0x8000),
              zarnbuild::systemRecord(T + 60, 0, 65535, 0, 0, 0, 0), zarnbuild::indexRecord(T, 0, 0, 0, "A,\"B\\"),
              zarnbuild::indexRecord(T, 0, 0, 0, "\x1B]0;x\x07")}),
         [](ordered_json& j) {
             // Three pressure, two index and two system records and nothing else: no header, no
             // markers, no inertial records.
             counts(j, 0, 0, 0, 3, 2, 2);
             // Counts 0 and 65535 under bar = counts * 125 / 65536 - 12.5 give -12.5 and
             // 112.498..., the second printed as the shortest text that reads back to the same
             // float.
             j["pressure_bar"] = {{"min", -12.5}, {"max", 112.49809}};
             j["batt_v"] = {{"min", 0.0}, {"max", 9.23919677734375}};  // 20000 * 12.11 * 2.5 / 65536
             j["vmodem_v"] = {{"min", 12.109815216064453}, {"max", 30.274538040161133}};
             j["ext_bar"] = {{"min", -12.5}, {"max", 50.0}};
             j["int_psia"] = {{"min", -12.5}, {"max", 12.499619}};
             j["temp_degc"] = {{"min", -50.0}, {"max", 25.000763}};
             j["hum_pct"] = {{"min", -23.82}, {"max", 35.14875}};
             // The surface estimated from readings without a time, which
             // take no part in dives: the lowest, the converter's zero, is
             // no surface; the standard atmosphere is taken, and said to be.
             j["dives"]["surface_bar"] = 1.01325;
             j["dives"]["surface_bar_estimated"] = true;
             j["dives"]["surface_bar_min"] = 1.01325;
             j["dives"]["surface_bar_max"] = 1.01325;
             j["dives"]["surface_uncertain"] = "no surface period found";
             j["index_files"] = {"A,\"B\\\\", "\\x1B]0;x\\x07"};
             j["index_files_total"] = 2;
             // Every one of the seven records comes before a header, since there is none.
             j["records_before_header"] = 7;
             j["clean"] = false;
             // The converters' zero counts are outside what each quantity can
             // be; their top counts are not (112.5 bar, 30.27 V just below
             // the divider's full scale).
             j["implausible"] = {
                 implausible("pressure_bar", 1, 0, -12.5, -12.5),
                 implausible("batt_v", 1, 30, 0.0, 0.0),
                 implausible("ext_bar", 1, 30, -12.5, -12.5),
                 implausible("int_psia", 1, 30, -12.5, -12.5),
                 implausible("temp_degc", 1, 30, -50.0, -50.0),
                 implausible("hum_pct", 1, 30, -23.82, -23.82),
             };
         },
         "NOT CLEAN: no file header at the start; 1 implausible pressure reading; 1 implausible battery reading; "
         "1 implausible ext. pressure (sys) reading; 1 implausible int. pressure reading; "
         "1 implausible temperature reading; 1 implausible humidity reading; no surface reading: depth uncertain"},
        {"OpenError", "",
         [](ordered_json& j) {
             j["file"] = "nope";
             // The test sets bytes to 0 for any status but ok, because nothing could be read.
             failed(j, "open error", "No such file or directory");
             j["clean"] = false;
         },
         "NOT CLEAN: the file could not be opened (No such file or directory)", "nope", 1},
        {"ReadError", "",
         [](ordered_json& j) {
             j["file"] = "d";
             // Opening a directory succeeds and reading it fails; the setup command creates it
             // before both runs.
             failed(j, "read error", "Is a directory");
             j["clean"] = false;
         },
         "NOT CLEAN: reading stopped after 0 bytes (Is a directory)", "d", 1, "mkdir d &&"},
        // File names are shown reversibly: bytes that are not UTF-8 and
        // control characters as \xHH, a backslash doubled.
        {"NameNotUtf8", "",
         [](ordered_json& j) {
             // The name on the command line is the byte 0xFF, a double quote, q and a backslash;
             // in the JSON the byte turns into \xFF and the backslash is doubled.
             j["file"] = "\\xFF\"q\\\\";
             failed(j, "open error", "No such file or directory");
             j["clean"] = false;
         },
         "NOT CLEAN: the file could not be opened (No such file or directory)", "\"$(printf '\\377\"q\\\\')\"", 1, "",
         "file:    \\xFF\"q\\\\"},
        {"ControlBytesInName", "",
         [](ordered_json& j) {
             // The two bytes 0xC2 0x9B form valid UTF-8 for a control character, and they are
             // still shown as \xHH like the other control bytes.
             j["file"] = "\\x1B]0;x\\x07\\xC2\\x9B";
             failed(j, "open error", "No such file or directory");
             j["clean"] = false;
         },
         "NOT CLEAN: the file could not be opened (No such file or directory)", "\"$(printf '\\033]0;x\\007\\302\\233')\"",
         1, "", "file:    \\x1B]0;x\\x07\\xC2\\x9B",
         "davore: cannot open \\x1B]0;x\\x07\\xC2\\x9B: No such file or directory\n"},
        // Milliseconds above 999 carry the start past the second the header
        // names (the text output shows them as they are): damage.
        {"HeaderMillisecondsAbove999",
         cat({zarnbuild::fileHdr(1, 42, 2, T - 1, 65535, 3000), second(0, 2), second(1, 0)}),
         [](ordered_json& j) {
             counts(j, 1, 2, 2);
             j["header"] = header(2);
             // 65535 ms added to the header's T - 1 moves the start by 65.535 s, from 12:26:39 to
             // 12:27:44.535.
             j["header"]["start_utc"] = "2020-09-13T12:27:44.535000Z";
             // One header with milliseconds above 999.
             j["bad_header_ms"] = 1;
             recording(j, 0, 2, 0, 1, 2, 2, 42, "2020-09-13T12:27:44.535000Z");
             markers(j, 0, 1);
             j["per_second"] = perSecond(1, 2, 2, 0);
             j["clean"] = false;
         },
         "NOT CLEAN: 1 file header with milliseconds above 999"},
        // The marker's time wraps from the last second of 2106 to 1970: a
        // backward step, and no span from the first marker to the last.
        {"MarkerTimeWraps",
         cat({zarnbuild::secMarker(0xFFFFFFFFu), unit(), zarnbuild::secMarker(0), unit(), zarnbuild::secMarker(1)}),
         [](ordered_json& j) {
             counts(j, 0, 3, 2);
             // Marker times are unsigned 32-bit seconds, so 0xFFFFFFFF is the last representable
             // second and the next marker, 0, is the epoch.
             j["first_marker_utc"] = "2106-02-07T06:28:15.000000Z";
             j["last_marker_utc"] = "1970-01-01T00:00:01.000000Z";
             j["backward_steps"] = 1;
             // Two intervals with one record each; with no header there is no rate to judge them
             // against.
             j["per_second"] = perSecond(2, 1, 1, nullptr);
             // Three markers and two inertial records, none of them after a header.
             j["records_before_header"] = 5;
             // All three marker times are counted as implausible; the lowest, 0, is the epoch and
             // the highest is 0xFFFFFFFF.
             j["implausible"] = ordered_json::array({implausible("marker_time", 3, 0, "1970-01-01T00:00:00.000000Z",
                                             "2106-02-07T06:28:15.000000Z")});
             j["clean"] = false;
         },
         "NOT CLEAN: no file header at the start; 1 backward step between markers; 3 implausible marker time readings",
         "a", 0, "", "marker span:         none (the last marker is before the first)"},
    };
}

// Runs each Case from findings() as its own test.
class Findings : public testing::TestWithParam<Case> {};

TEST_P(Findings, JsonLineAndVerdict) {
    const Case& c = GetParam();
    Folder f("case-" + c.name);
    writeFile(f.dir / "a", c.stream);
    // The expected JSON starts from the empty template with the file's real size, then the case
    // edits it.
    ordered_json expected = nothing("a", c.stream.size());
    c.change(expected);
    // A file that could not be opened or read reports 0 bytes whatever the test wrote.
    if (expected["status"] != "ok") expected["bytes"] = 0;
    // The JSON's problems are the verdict's phrases.
    if (c.verdict.rfind("NOT CLEAN: ", 0) == 0) {
        // 11 is the length of "NOT CLEAN: ", so rest holds only the phrases.
        std::string rest = c.verdict.substr(11);
        // Splits rest at each "; ", pushes the phrase before it and erases it with its separator;
        // the last phrase has no separator and is pushed after the loop.
        for (size_t at; (at = rest.find("; ")) != std::string::npos; rest.erase(0, at + 2))
            expected["problems"].push_back(rest.substr(0, at));
        expected["problems"].push_back(rest);
    }

    if (!c.setup.empty()) {
        // Run before either summary, so the directory of ReadError is there for both.
        ASSERT_EQ(run(f.in() + c.setup + " true"), 0);
    }
    // DAVORE_EXE is a string literal joined at compile time; the quotes keep a path with spaces
    // intact in the shell.
    const std::string davore = f.in() + "'" DAVORE_EXE "' --summary ";
    // Both forms run with the same arguments and must give the same exit status; standard error
    // from this run is overwritten by the next one.
    EXPECT_EQ(run(davore + "--json " + c.args + " >json 2>err"), c.status);
    EXPECT_EQ(run(davore + c.args + " >text 2>err"), c.status);
    // Compared as text, so both key order and number format must match; the summary writes one
    // line per file, ended by a newline.
    EXPECT_EQ(readFile(f.dir / "json"), expected.dump() + "\n");
    if (!c.errIs.empty()) {
        // Checks the standard error of the readable run, the last one written.
        EXPECT_EQ(readFile(f.dir / "err"), c.errIs);
    }
    const std::vector<std::string> text = lines(readFile(f.dir / "text"));
    if (!c.textHas.empty()) {
        // The whole readable output is printed on failure, to show what was written in place of
        // the line.
        EXPECT_NE(std::find(text.begin(), text.end(), c.textHas), text.end()) << readFile(f.dir / "text");
    }
    // The verdict is read from the last line below, so there has to be one.
    ASSERT_FALSE(text.empty());
    // Of a file that could not be opened, nothing was read: the file, the
    // reason and the verdict, no figures.
    if (expected["status"] == "open error") {
        // Exactly three lines for an open error: file, status and verdict.
        ASSERT_EQ(text.size(), 3u) << readFile(f.dir / "text");
        EXPECT_EQ(text[0].substr(0, 5), "file:");
        EXPECT_EQ(text[1], "status:  open error: No such file or directory");
    }
    const std::string last = text.back();
    EXPECT_EQ(last.substr(0, 8), "verdict:");
    // The verdict starts after the label and the spaces that pad it, so it is taken from the first
    // non-space at or after column 8.
    EXPECT_EQ(last.substr(last.find_first_not_of(' ', 8)), c.verdict);
}

// The generator names each test after its case, so a failure reads as
// Streams/Findings.JsonLineAndVerdict/Gap.
INSTANTIATE_TEST_SUITE_P(Streams, Findings, testing::ValuesIn(findings()),
                         [](const testing::TestParamInfo<Case>& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Whole and plausible: several recordings, files that are not recordings,
// readings no unit could make. Each row checks the verdict and the JSON keys
// that show its finding.

// A plausible system record: 9.24 V, 12.1 V, 1 bar, 14.7 psia, 20 degC, 35 %.
constexpr unsigned kSys[6] = {20000, 0x6666, 7078, 14260, 18350, 0x8000};
// Copies the plausible readings and puts counts in the one channel numbered channel, 0 to 5 in the
// order of kSys.
Bytes sysWith(unsigned channel, unsigned counts) {
    unsigned w[6];
    // A channel number of 6 or more matches no slot and leaves every channel plausible.
    for (unsigned i = 0; i < 6; ++i) w[i] = i == channel ? counts : kSys[i];
    return zarnbuild::systemRecord(T, w[0], w[1], w[2], w[3], w[4], w[5]);
}
// A recording of unit `id` whose markers run from T + from for n seconds.
Bytes unitRecording(unsigned id, int64_t from, int n) {
    // Unlike hdr(), the start is exactly T + from with 0 ms, and the rate is 2, so each second(…,
    // 2) keeps to it.
    Bytes b = zarnbuild::fileHdr(1, id, 2, static_cast<uint32_t>(T + from), 0, 3000);
    for (int i = 0; i < n; ++i) b += second(from + i, 2);
    return b;
}
// Bytes that no recording holds, the same in every run.
Bytes noise(size_t n) {
    Bytes b;
    // A fixed seed makes the bytes the same in every run, so the verdict and keys can be checked
    // exactly.
    uint32_t x = 0x9E3779B9u;
    for (size_t i = 0; i < n; ++i) {
        // A xorshift step on 32 bits: three shifts with XOR, the next value of the sequence.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Setting the first byte to 0xFF makes the stream begin with a byte that is not a header,
        // whatever the sequence gives.
        b.push_back(static_cast<char>(i == 0 ? 0xFF : x & 0xFF));
    }
    return b;
}

// One parameter of the Verdicts test: only a start of the verdict and chosen JSON keys are
// checked, not the whole line.
struct Verdict {
    std::string name;
    Bytes stream;        // written as file "a", unless setup writes it
    std::string setup;   // a shell command run in the folder first
    std::string verdict;  // the start of the verdict line
    // Each pointer is looked up with at(), so a key that is missing fails the test with an
    // exception.
    std::vector<std::pair<std::string, ordered_json>> keys;  // JSON pointer, value
};

std::ostream& operator<<(std::ostream& os, const Verdict& c) {
    return os << c.name;
}

std::vector<Verdict> verdicts() {
    // Units 246 and 516, each with three seconds; late starts a million seconds after early.
    const Bytes early = unitRecording(246, 0, 3), late = unitRecording(516, 1000000, 3);
    std::vector<Verdict> v = {
        // Units joined in either order: no backward step, no gap, the two
        // recordings listed in file order.
        {"LaterUnitFirst", cat({late, early}), "", "clean, 2 recordings",
         {{"/backward_steps", 0}, {"/marker_gaps", 0}, {"/recordings_total", 2}, {"/recordings/0/id", 516},
          {"/recordings/1/id", 246}, {"/recordings/1/offset", late.size()}, {"/recordings/1/markers", 3},
          {"/recordings/1/first_marker_utc", utc(0)}, {"/per_second/seconds", 4}, {"/header/id", 246}}},
        {"EarlierUnitFirst", cat({early, late}), "", "clean, 2 recordings",
         {{"/missing_seconds", 0}, {"/marker_gaps", 0}, {"/recordings_total", 2}, {"/recordings/1/id", 516},
          {"/recordings/0/inertial", 6}, {"/clean", true}, {"/problems", ordered_json::array()}}},
        {"JunkBeforeTheHeader", cat({raw({0xFF, 0xEE}), early}), "", "NOT CLEAN: no file header at the start; 2 unknown bytes",
         {{"/looks_like_recording", true}, {"/recordings/0/offset", 2}, {"/records_before_header", 0}}},
        {"RecordsBeforeTheHeader", cat({second(-5, 2), early}), "", "NOT CLEAN: no file header at the start",
         {{"/records_before_header", 3}, {"/recordings_total", 1}, {"/backward_steps", 0}}},
        {"RandomBytes", noise(4096), "", "NOT CLEAN: not a ZARN recording; ",
         {{"/looks_like_recording", false}, {"/clean", false}, {"/gaps", ordered_json::array()}}},
        {"CompressedSample", "", "gzip -c '" SAMPLE_DIR "/dive.zrn' >a &&", "NOT CLEAN: not a ZARN recording; ",
         {{"/looks_like_recording", false}, {"/gaps", ordered_json::array()}, {"/problems/0", "not a ZARN recording"}}},
        {"HeaderMilliseconds1000", cat({zarnbuild::fileHdr(1, 42, 2, T - 1, 1000, 3000), second(0, 2), second(1, 0)}),
         "", "NOT CLEAN: 1 file header with milliseconds above 999", {{"/bad_header_ms", 1}}},
        {"PressureBelowAir", cat({early, zarnbuild::pressure(0)}), "", "NOT CLEAN: 1 implausible pressure reading",
         {{"/implausible/0/quantity", "pressure_bar"}, {"/implausible/0/min", -12.5},
          {"/implausible/0/first_offset", early.size()}}},
        {"HeaderIn1970", cat({zarnbuild::fileHdr(1, 42, 2, 0, 0, 3000), second(0, 2)}), "",
         "NOT CLEAN: 1 implausible header time reading",
         {{"/implausible/0/quantity", "header_time"}, {"/implausible/0/max", "1970-01-01T00:00:00.000000Z"}}},
        {"MarkerIn2106", cat({hdr(2), zarnbuild::secMarker(0xFFFFFFF0u)}), "",
         "NOT CLEAN: 1 implausible marker time reading", {{"/implausible/0/quantity", "marker_time"}}},
        {"PlausibleSystemRecord", cat({early, sysWith(0, kSys[0])}), "", "clean", {{"/implausible", ordered_json::array()}}},
    };
    // Each channel of the system record at its converter's zero.
    const char* const keys[6] = {"batt_v", "vmodem_v", "ext_bar", "int_psia", "temp_degc", "hum_pct"};
    // Labels in the order of keys, as they appear in the verdict's phrases.
    const char* const names[6] = {"battery", "modem supply", "ext. pressure (sys)", "int. pressure", "temperature",
                                  "humidity"};
    // Six cases, one for each channel of the system record, its count set to 0 after a plausible
    // recording; first_offset is the size of early because the system record comes right after it.
    for (unsigned c = 0; c < 6; ++c)
        v.push_back({std::string("SystemChannelAtZero_") + keys[c], cat({early, sysWith(c, 0)}), "",
                     std::string("NOT CLEAN: 1 implausible ") + names[c] + " reading",
                     {{"/implausible/0/quantity", keys[c]}, {"/implausible/0/count", 1},
                      {"/implausible/0/first_offset", early.size()}}});
    // Temperature at the converter's top: 200 degC.
    v.push_back({"TemperatureAtTop", cat({early, sysWith(4, 65535)}), "", "NOT CLEAN: 1 implausible temperature reading",
                 {{"/implausible/0/quantity", "temp_degc"}}});
    // Returned in the order built: the fixed rows, then the six channel cases, then
    // TemperatureAtTop.
    return v;
}

class Verdicts : public testing::TestWithParam<Verdict> {};

TEST_P(Verdicts, VerdictAndKeys) {
    const Verdict& c = GetParam();
    Folder f("verdict-" + c.name);
    // When setup writes the file, as gzip does for the sample, the stream stays empty and nothing
    // is written here.
    if (c.setup.empty()) writeFile(f.dir / "a", c.stream);
    // The setup command ends in && and the program runs after it on the same line.
    const std::string davore = f.in() + c.setup + " '" DAVORE_EXE "' --summary ";
    // Both forms exit 0 for every row: a verdict of NOT CLEAN is not a failure of the run.
    ASSERT_EQ(run(davore + "--json a >json"), 0);
    ASSERT_EQ(run(davore + "a >text"), 0);
    const ordered_json j = ordered_json::parse(readFile(f.dir / "json"));
    // The pointer is printed with a failing value, since several keys of one row may differ.
    for (const auto& [pointer, value] : c.keys) EXPECT_EQ(j.at(ordered_json::json_pointer(pointer)), value) << pointer;
    const std::vector<std::string> text = lines(readFile(f.dir / "text"));
    ASSERT_FALSE(text.empty());
    const std::string last = text.back();
    // rfind with position 0 only matches at the start, so the verdict only has to begin with
    // c.verdict.
    EXPECT_EQ(last.substr(last.find_first_not_of(' ', 8)).rfind(c.verdict, 0), 0u) << last;
    // The JSON's problems are the verdict's phrases; clean when there are none.
    std::string phrases;
    // Joins the problems with "; ", the separator the verdict uses between its phrases.
    for (const auto& p : j["problems"]) phrases += (phrases.empty() ? "" : "; ") + p.get<std::string>();
    // A clean file has no problems; for any other the verdict must be "NOT CLEAN: " and exactly
    // those phrases, joined as they were.
    if (j["clean"].get<bool>()) EXPECT_TRUE(j["problems"].empty());
    else EXPECT_EQ(last.substr(last.find_first_not_of(' ', 8)), "NOT CLEAN: " + phrases);
    // Several recordings are listed in the readable block.
    if (j["recordings_total"].get<uint64_t>() > 1) {
        // Any file with more than one recording must have a readable line starting with "recording
        // 2:".
        EXPECT_NE(std::find_if(text.begin(), text.end(), [](const std::string& l) { return l.rfind("recording 2:", 0) == 0; }),
                  text.end());
    }
}

// The row's name becomes the test name, as in Files/Verdicts.VerdictAndKeys/RandomBytes.
INSTANTIATE_TEST_SUITE_P(Files, Verdicts, testing::ValuesIn(verdicts()),
                         [](const testing::TestParamInfo<Verdict>& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Depth and dives: one pressure reading a second, each after its second
// marker, given as converter counts (bar = counts * 125 / 65536 - 12.5,
// exact in a float). The depths are worked out here from the formula.

constexpr unsigned kSurface = 7104;  // 1.0498046875 bar

// Converts converter counts to bar with the formula given above; kSurface, 7104 counts, gives
// 1.0498046875.
double barOf(unsigned counts) {
    return counts * 125.0 / 65536 - 12.5;
}
// Metres below the surface reading of a reading `above` counts over it.
double depthOf(unsigned above, double density = 1025) {
    // The difference in bar times 100000 is the difference in pascals, divided by density times
    // standard gravity to give metres; depthOf(1000) is 1.9073486328125 bar, about 18.975 m in
    // water of 1025 kg/m3.
    return (barOf(kSurface + above) - barOf(kSurface)) * 100000 / (density * 9.80665);
}

// Unlike utc(), any offset works, since the full date and time are worked out with gmtime_r.
std::string utcAt(int64_t dt) {
    const std::time_t t = static_cast<std::time_t>(T + dt);
    std::tm tm{};
    // gmtime_r writes the UTC breakdown into tm, which this thread owns, not into a shared buffer.
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000000Z", &tm);
    return buf;
}

// A header, then for each second s a marker at T + s and a reading of
// kSurface + above[s] counts; `offsets` gets the offset of each reading.
Bytes pressureSeconds(const std::vector<unsigned>& above, std::vector<size_t>* offsets = nullptr) {
    // A header rate of 0 keeps the per-second check from judging these seconds, which hold no
    // inertial records.
    Bytes b = hdr(0);
    for (size_t s = 0; s < above.size(); ++s) {
        // The overloads that take b append to it.
        zarnbuild::secMarker(b, static_cast<uint32_t>(T + s));
        // Taken before the reading is appended, so it is the offset of the reading itself, which
        // first_offset and last_offset report.
        if (offsets != nullptr) offsets->push_back(b.size());
        zarnbuild::pressure(b, kSurface + above[s]);
    }
    return b;
}

// Seconds 0 to 69: a dive from 10 to 22 (deepest at 15), 5 s under water
// from 30 (too short by default), a dive from 40 to 59 all at one depth.
std::vector<unsigned> twoDives() {
    // 70 seconds at the surface, 0 counts above kSurface, before the dives are marked in.
    std::vector<unsigned> a(70, 0);
    // 500 counts, about 9.5 m, at the first and last second of the first dive.
    a[10] = a[22] = 500;
    // 1000 counts, about 19.0 m, from 11 to 21.
    for (int s = 11; s <= 21; ++s) a[static_cast<size_t>(s)] = 1000;
    // The deepest reading, about 20.9 m at 15, overwrites its 1000.
    a[15] = 1100;
    // Five seconds at about 19.0 m, below the default 10-second minimum.
    for (int s = 30; s < 35; ++s) a[static_cast<size_t>(s)] = 1000;
    // 2000 counts, about 37.95 m, for 20 seconds.
    for (int s = 40; s < 60; ++s) a[static_cast<size_t>(s)] = 2000;
    return a;
}

// The dives of twoDives() with the default options, worked out by hand:
// a dive ends at the first reading back above 1 m; the bottom phase is
// the readings deeper than 80 % of the deepest; the rates are from 1 m to
// the bottom phase and back.
ordered_json twoDivesJson() {
    // Offsets are only needed here; the stream itself is built again by each test that needs it.
    std::vector<size_t> at;
    pressureSeconds(twoDives(), &at);
    // d1000 is about 18.975 m and d2000 about 37.95 m; both rates below subtract the 1 m threshold
    // from one of them.
    const double d1000 = depthOf(1000), d2000 = depthOf(2000);
    // Dive 1 runs from 10, the first reading below 1 m, to 23, the first back above it: 13
    // seconds.
    ordered_json first = {{"number", 1},
                          {"start_utc", utcAt(10)},
                          {"end_utc", utcAt(23)},
                          {"duration_s", 13.0},
                          {"max_depth_m", depthOf(1100)},
                          {"max_depth_utc", utcAt(15)},
                          {"bottom_time_s", 10.0},  // 11 to 21
                          {"descent_rate_m_s", (d1000 - 1) / 1},
                          {"ascent_rate_m_s", (d1000 - 1) / 2},
                          {"first_offset", at[10]},
                          {"last_offset", at[22]},
                          {"descent_time_s", 1.0},
                          {"ascent_time_s", 2.0},
                          {"surface_after_s", 17.0},  // to the second's start
                          {"wiggles", 0},  // a rise of 1.9 m at 15 s, but no fall after it
                          {"cut", 0}};
    // All readings of dive 2 lie at one depth, so every one is deeper than 80 % of the deepest.
    ordered_json second = {{"number", 2},
                           {"start_utc", utcAt(40)},
                           {"end_utc", utcAt(60)},
                           {"duration_s", 20.0},
                           {"max_depth_m", d2000},
                           {"max_depth_utc", utcAt(40)},  // the first of the deepest
                           {"bottom_time_s", 19.0},
                           {"descent_rate_m_s", 0.0},  // at the bottom from its first reading
                           {"ascent_rate_m_s", (d2000 - 1) / 1},
                           {"first_offset", at[40]},
                           {"last_offset", at[59]},
                           {"descent_time_s", 0.0},
                           {"ascent_time_s", 1.0},
                           {"surface_after_s", nullptr},  // the last
                           {"wiggles", 0},
                           {"cut", 0}};
    // With no surface given, the surface is estimated from the recording; here every surface
    // reading is 7104 counts, so the estimate, its lowest and its highest are all 1.0498046875.
    return {{"surface_bar", 1.0498046875},
            {"surface_bar_estimated", true},
            {"surface_bar_min", 1.0498046875},
            {"surface_bar_max", 1.0498046875},
            {"surface_uncertain", nullptr},
            {"zoc_window_s", 21600.0},
            {"density_kg_m3", 1025.0},
            {"threshold_m", 1.0},
            {"min_seconds", 10.0},
            {"count", 2},
            {"max_depth_m", d2000},
            {"total_dive_time_s", 33.0},
            {"list", {first, second}}};
}

// 1,005 dives of 10 s, each followed by one reading at the surface.
std::vector<unsigned> manyDives() {
    // A single surface reading opens the stream, so dive i (from 0) starts at 1 + 11 * i.
    std::vector<unsigned> a(1, 0);
    for (int i = 0; i < 1005; ++i) {
        // Ten seconds at about 19.0 m: just long enough for the default minimum of 10 seconds.
        a.insert(a.end(), 10, 1000);
        a.push_back(0);
    }
    return a;
}

// One parameter of the Dives test: a stream, extra options, JSON keys to check and lines the
// readable block must contain.
struct DiveCase {
    std::string name;
    Bytes stream;  // written as file "a"
    std::string options;
    std::vector<std::pair<std::string, ordered_json>> keys;  // JSON pointer, value
    std::vector<std::string> text;  // lines of the readable block
};

std::ostream& operator<<(std::ostream& os, const DiveCase& c) {
    return os << c.name;
}

std::vector<DiveCase> diveCases() {
    // Inertial records only, no pressure readings, for the NoPressure case.
    const Bytes plain = cat({hdr(2), second(0, 2), second(1, 2)});
    return {
        {"TwoDives", pressureSeconds(twoDives()), "", {{"/dives", twoDivesJson()}},
         {"surface pressure:    1.050 bar (estimated from the recording), water density 1025 kg/m3",
          "dives:               2 (deeper than 1 m for 10 s or more)", "deepest dive:        38.0 m",
          "time in dives:       0:00:33",
          "dive 1:              2020-09-13 12:26:50 UTC, 0:00:13 long, max 20.9 m, bottom 0:00:10, descent 17.975 m/s, "
          "ascent 8.988 m/s",
          "dive 2:              2020-09-13 12:27:20 UTC, 0:00:20 long, max 38.0 m, bottom 0:00:19, descent 0.000 m/s, "
          "ascent 36.950 m/s"}},
        // Every option reaches the summary: with the surface given, a
        // deeper threshold and a shorter minimum, the 5 s excursion counts
        // and the first dive starts later.
        {"OptionsReachTheSummary", pressureSeconds(twoDives()),
         "--surface-bar 1.0498046875 --density 1000 --dive-threshold 15 --dive-min-seconds 5",
         {{"/dives/surface_bar", 1.0498046875},
          {"/dives/surface_bar_estimated", false},
          {"/dives/density_kg_m3", 1000.0},
          {"/dives/threshold_m", 15.0},
          {"/dives/min_seconds", 5.0},
          {"/dives/count", 3},
          {"/dives/max_depth_m", depthOf(2000, 1000)},
          {"/dives/list/0/start_utc", utcAt(11)},
          {"/dives/list/0/end_utc", utcAt(22)},
          {"/dives/list/1/start_utc", utcAt(30)},
          {"/dives/list/1/duration_s", 5.0}},
         {"surface pressure:    1.050 bar (given), water density 1000 kg/m3",
          "dives:               3 (deeper than 15 m for 5 s or more)", "deepest dive:        38.9 m"}},
        // More dives than the summary lists: the first 1,000, all counted.
        {"MoreThanAThousandDives", pressureSeconds(manyDives()), "",
         {{"/dives/count", 1005},
          {"/dives/list/999/number", 1000},
          {"/dives/list/999/start_utc", utcAt(1 + 999 * 11)},
          {"/dives/total_dive_time_s", 10050.0},
          {"/dives/max_depth_m", depthOf(1000)}},
         {"dives:               1,005 (deeper than 1 m for 10 s or more)", "time in dives:       2:47:30",
          "dive 10:             2020-09-13 12:28:20 UTC, 0:00:10 long, max 19.0 m, bottom 0:00:09, descent 0.000 m/s, "
          "ascent 17.975 m/s",
          "dives shown:         the first 10, and 995 more"}},
        {"SurfaceOnly", pressureSeconds(std::vector<unsigned>(30, 0)), "",
         {{"/dives/surface_bar", 1.0498046875}, {"/dives/count", 0}, {"/dives/max_depth_m", nullptr},
          {"/dives/list", ordered_json::array()}},
         {"surface pressure:    1.050 bar (estimated from the recording), water density 1025 kg/m3",
          "dives:               none deeper than 1 m for 10 s or more"}},
        {"NoPressure", plain, "",
         {{"/dives/surface_bar", nullptr}, {"/dives/surface_bar_estimated", false}, {"/dives/count", 0}},
         {"depth:               none (no pressure readings)"}},
    };
}

// Runs each DiveCase from diveCases() as its own test.
class Dives : public testing::TestWithParam<DiveCase> {};

TEST_P(Dives, JsonAndReadableLines) {
    const DiveCase& c = GetParam();
    Folder f("dives-" + c.name);
    writeFile(f.dir / "a", c.stream);
    // The options go before --json and the file name, so the same options hold in both runs.
    const std::string davore = f.in() + "'" DAVORE_EXE "' --summary " + c.options + " ";
    ASSERT_EQ(run(davore + "--json a >json"), 0);
    ASSERT_EQ(run(davore + "a >text"), 0);
    const ordered_json j = ordered_json::parse(readFile(f.dir / "json"));
    for (const auto& [pointer, value] : c.keys) EXPECT_EQ(j.at(ordered_json::json_pointer(pointer)), value) << pointer;
    const ordered_json& d = j["dives"];
    // The JSON lists at most 1000 dives, however many it counts.
    EXPECT_EQ(d["list"].size(), std::min<uint64_t>(d["count"].get<uint64_t>(), 1000));
    // List entries are numbered from 1, in order, with none skipped.
    for (size_t i = 0; i < d["list"].size(); ++i) EXPECT_EQ(d["list"][i]["number"], i + 1);

    const std::vector<std::string> text = lines(readFile(f.dir / "text"));
    for (const std::string& l : c.text)
        EXPECT_NE(std::find(text.begin(), text.end(), l), text.end()) << l << "\n" << readFile(f.dir / "text");
    // The first ten dives have a line each; the verdict stays last.
    const auto diveLines = std::count_if(text.begin(), text.end(), [](const std::string& l) {
        // Matches "dive " followed by a digit from 1 to 9, so "dives:" and "dives shown:" are not
        // counted.
        return l.rfind("dive ", 0) == 0 && l.size() > 5 && l[5] >= '1' && l[5] <= '9';
    });
    // The readable block gives a line for each of the first ten dives at most.
    EXPECT_EQ(static_cast<uint64_t>(diveLines), std::min<uint64_t>(d["count"].get<uint64_t>(), 10));
    ASSERT_FALSE(text.empty());
    // Whatever the depth lines, the verdict line comes last.
    EXPECT_EQ(text.back().rfind("verdict:", 0), 0u);
}

// The generator names each test after its case, as in
// Recordings/Dives.JsonAndReadableLines/TwoDives.
INSTANTIATE_TEST_SUITE_P(Recordings, Dives, testing::ValuesIn(diveCases()),
                         [](const testing::TestParamInfo<DiveCase>& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Several files, and the other options

TEST(SummaryRuns, OneLinePerFileInOrder) {
    Folder f("several");
    // A whole file, a missing one in between, and an empty one.
    writeFile(f.dir / "a", cat({hdr(2), second(0, 2), second(1, 2)}));
    writeFile(f.dir / "b", "");
    // The run goes on past the file that cannot be opened and exits with 1.
    EXPECT_EQ(run(f.in() + "'" DAVORE_EXE "' --summary --json a nope b >out 2>err"), 1);
    const std::vector<std::string> out = lines(readFile(f.dir / "out"));
    // One line for each of the three names, in the order given, the missing one included.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(ordered_json::parse(out[0])["file"], "a");
    EXPECT_EQ(ordered_json::parse(out[1])["status"], "open error");
    EXPECT_EQ(ordered_json::parse(out[2])["file"], "b");
    // Only the file that could not be opened writes to standard error.
    EXPECT_EQ(readFile(f.dir / "err"), "davore: cannot open nope: No such file or directory\n");

    // The readable blocks are separated by one empty line.
    EXPECT_EQ(run(f.in() + "'" DAVORE_EXE "' --summary a b >text"), 0);
    const std::string text = readFile(f.dir / "text");
    EXPECT_EQ(text.substr(0, 5), "file:");
    // The second block starts right after an empty line.
    EXPECT_NE(text.find("\n\nfile:"), std::string::npos);
    // Three newlines in a row would mean more than one empty line between blocks.
    EXPECT_EQ(text.find("\n\n\n"), std::string::npos);
}

// 70000 index names: the summary keeps the first 1000 and counts them all;
// the readable block shows the first ten.
TEST(SummaryRuns, ManyIndexNames) {
    Folder f("names");
    Bytes b;
    // "LONGNAME" and eight digits make 16 characters, plus the terminating NUL.
    char name[17];
    for (int i = 0; i < 70000; ++i) {
        // Zero-padded, so the names sort in the order they were written.
        std::snprintf(name, sizeof name, "LONGNAME%08d", i);
        zarnbuild::indexRecord(b, T, 0, 0, 0, name);
    }
    writeFile(f.dir / "a", b);
    // Naming the file twice checks that nothing carries over from one file to the next: both lines
    // must match.
    ASSERT_EQ(run(f.in() + "'" DAVORE_EXE "' --summary --json a a >json && '" DAVORE_EXE "' --summary a >text"), 0);
    const std::vector<std::string> out = lines(readFile(f.dir / "json"));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], out[1]);
    const ordered_json j = ordered_json::parse(out[0]);
    // The list keeps the first 1000 names, in file order, while the total counts them all.
    ASSERT_EQ(j["index_files"].size(), 1000u);
    EXPECT_EQ(j["index_files"][999], "LONGNAME00000999");
    EXPECT_EQ(j["index_files_total"], 70000);
    EXPECT_NE(readFile(f.dir / "text").find("\nindex files:         LONGNAME00000000, LONGNAME00000001, "),
              std::string::npos);
    // The first ten names, an ellipsis and the total, grouped with commas.
    EXPECT_NE(readFile(f.dir / "text").find(", LONGNAME00000009, ... (70,000 in all)\n"), std::string::npos);
}

// Memory does not grow with the number of index records: the peak of a run
// over 20 MB of them is within a few MB of the peak over 2 MB, for the
// summary and for the review page.
TEST(SummaryRuns, MemoryFlatWithIndexRecords) {
    Folder f("memory");
    // Every record in both files is this same index record; only how many of them there are
    // changes.
    const Bytes one = zarnbuild::indexRecord(T, 0, 60000, 0x18000, "DIVE0000.ZRN");
    for (const auto& [file, mb] : {std::pair<const char*, int>{"small.zrn", 2}, {"large.zrn", 20}}) {
        Bytes b;
        // Room for the whole stream, so building it does not reallocate as it grows.
        b.reserve(static_cast<size_t>(mb) * 1000000);
        // Whole records only, as many as fit in the given number of megabytes.
        for (size_t n = 0; n < static_cast<size_t>(mb) * 1000000 / one.size(); ++n) b += one;
        writeFile(f.dir / file, b);
    }
    // The peak resident size of the command, in kB.
    const auto peak = [&](const std::string& args) {
        // Python runs the command as a child and prints the peak resident size of its children
        // from getrusage, which Linux gives in kB.
        const std::string cmd = f.in() + "/usr/bin/python3 -c \"import resource, subprocess, sys\n"
                                         "subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)\n"
                                         "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\" '" DAVORE_EXE
                                         "' " + args + " > peak";
        // check=True makes Python exit nonzero when the child fails, which fails this check.
        EXPECT_EQ(run(cmd), 0) << cmd;
        // The leading "0" lets stol parse an empty file as 0 instead of throwing.
        return std::stol("0" + readFile(f.dir / "peak"));
    };
    // Each mode runs over both files; --report writes to r in the folder.
    for (const std::string mode : {"--summary --json", "--summary", "--report r"}) {
        const long small = peak(mode + " small.zrn"), large = peak(mode + " large.zrn");
        // 8 * 1024 kB: the 20 MB file may use at most 8 MB more at its peak than the 2 MB file.
        EXPECT_LT(large - small, 8 * 1024) << mode << ": " << small << " kB for 2 MB, " << large << " kB for 20 MB";
    }
}

TEST(SummaryRuns, WithCsvInOnePass) {
    Folder f("csv");
    writeFile(f.dir / "a.zrn", cat({hdr(2), second(0, 2), second(1, 2)}));
    // --csv writes into the folder "out" in the same run that prints the summary.
    ASSERT_EQ(run(f.in() + "'" DAVORE_EXE "' --summary --json --csv out a.zrn >json"), 0);
    EXPECT_EQ(ordered_json::parse(readFile(f.dir / "json"))["records"]["inertial"], 4);
    // The CSV files are named after the file's stem, "a" from "a.zrn", then the record type.
    EXPECT_TRUE(fs::exists(f.dir / "out" / "a.inertial.csv"));
    EXPECT_TRUE(fs::exists(f.dir / "out" / "a.header.csv"));
}

TEST(SummaryRuns, UsageErrors) {
    Folder f("usage");
    writeFile(f.dir / "a", cat({hdr(2), second(0, 2)}));
    // Each of -d, -t, -s and -p combined with --summary, with and without --json, and --json
    // without --summary.
    for (const char* args : {"--summary -d a", "--summary -t a", "--summary -s a", "--summary -p a",
                             "--summary --json -d a", "--json a"}) {
        // A usage error exits with 2, writes nothing to standard output and explains itself on
        // standard error.
        EXPECT_EQ(run(f.in() + "'" DAVORE_EXE "' " + args + " >out 2>err"), 2) << args;
        EXPECT_EQ(readFile(f.dir / "out"), "") << args;
        EXPECT_FALSE(readFile(f.dir / "err").empty()) << args;
    }
}

// ---------------------------------------------------------------------------
// Simulated deployments against the generator's manifest

struct Deployment {
    // The generator's settings: seed, seconds, rate, number of seconds left out and number of junk
    // runs.
    int seed, seconds, rate, gaps, junk;
};

// gtest prints a failing parameter through this, as its settings in words.
std::ostream& operator<<(std::ostream& os, const Deployment& d) {
    return os << "seed " << d.seed << ", " << d.seconds << " s at " << d.rate << ", " << d.gaps << " gaps, " << d.junk
              << " junk runs";
}

// Runs each Deployment below as its own test.
class SimulatedSummary : public testing::TestWithParam<Deployment> {};

TEST_P(SimulatedSummary, MatchesTheManifest) {
    const Deployment d = GetParam();
    Folder f("sim-" + std::to_string(d.seed));
    // The generator writes the recording to rec and what it put into it to manifest.
    ASSERT_EQ(run(f.in() + "'" ZARNSIM_EXE "' -s " + std::to_string(d.seconds) + " -r " + std::to_string(d.rate) +
                  " -S " + std::to_string(d.seed) + " -g " + std::to_string(d.gaps) + " -j " + std::to_string(d.junk) +
                  " -o rec -m manifest"),
              0);
    // With gaps and junk the verdict is NOT CLEAN, and the run still exits 0.
    ASSERT_EQ(run(f.in() + "'" DAVORE_EXE "' --summary --json rec > json"), 0);
    const ordered_json j = ordered_json::parse(readFile(f.dir / "json"));

    // What was simulated.
    std::map<std::string, uint64_t> fact;
    std::vector<uint32_t> leftOut;
    std::vector<std::string> indexNames;
    uint64_t junkBytes = 0, firstJunk = UINT64_MAX;
    double lowBar = 1e9, highBar = -1e9;
    // Each manifest line starts with a key; the keys handled first have their own layout, and any
    // other key holds a single number.
    for (const std::string& l : lines(readFile(f.dir / "manifest"))) {
        std::istringstream ls(l);
        std::string key;
        ls >> key;
        // One line per kept second with its reading in bar; only the lowest and highest are kept.
        if (key == "pressure") {
            int s;
            double bar;
            ls >> s >> bar;
            lowBar = std::min(lowBar, bar);
            highBar = std::max(highBar, bar);
        } else if (key == "left_out") {
            uint32_t s;
            ls >> s;
            leftOut.push_back(s);
        } else if (key == "junk") {
            uint64_t at, len;
            ls >> at >> len;
            junkBytes += len;
            firstJunk = std::min(firstJunk, at);
        } else if (key == "index") {
            std::string name;
            ls >> name;
            indexNames.push_back(name);
        } else {
            // Keys such as seconds, rate, data, start and unit: a single number each, read into
            // fact.
            ls >> fact[key];
        }
    }
    // One left_out line for each gap asked for, so gaps counts seconds, not runs.
    ASSERT_EQ(leftOut.size(), static_cast<size_t>(d.gaps));
    std::sort(leftOut.begin(), leftOut.end());
    uint64_t gaps = 0;
    // Counts runs of consecutive left-out seconds: 5, 6 and 9 give two gaps, since only 9 does not
    // follow its predecessor.
    for (size_t i = 0; i < leftOut.size(); ++i) gaps += (i == 0 || leftOut[i] != leftOut[i - 1] + 1) ? 1 : 0;
    // Each second not left out has a marker and a pressure reading.
    const uint64_t kept = fact["seconds"] - leftOut.size();

    EXPECT_EQ(j["bytes"], fs::file_size(f.dir / "rec"));
    EXPECT_EQ(j["status"], "ok");
    // One header, and a marker and a pressure reading for each kept second.
    const ordered_json records = {{"header", 1},          {"marker", kept},
                                  {"inertial", fact["data"]}, {"pressure", kept},
                                  {"index", fact["index_records"]}, {"system", fact["system"]}};
    EXPECT_EQ(j["records"], records);
    // Every kept second holds exactly the header's rate of inertial records.
    EXPECT_EQ(fact["data"], kept * fact["rate"]);
    EXPECT_EQ(j["unknown_bytes"], junkBytes);
    // With no junk runs, no unknown byte is reported and its offset is null.
    if (d.junk == 0) EXPECT_TRUE(j["first_unknown_offset"].is_null());
    else EXPECT_EQ(j["first_unknown_offset"], firstJunk);
    EXPECT_TRUE(j["incomplete"].is_null());
    EXPECT_EQ(j["header"]["id"], fact["unit"]);
    EXPECT_EQ(j["header"]["rate"], fact["rate"]);
    EXPECT_EQ(j["header"]["duration_s"], static_cast<double>(fact["seconds"]));

    const auto iso = [](uint64_t t) {
        char buf[64];
        const std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        gmtime_r(&tt, &tm);
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000000Z", &tm);
        return std::string(buf);
    };
    // The generator's start has no milliseconds, so the header and the first marker both fall at
    // .000000.
    EXPECT_EQ(j["header"]["start_utc"], iso(fact["start"]));
    EXPECT_EQ(j["first_marker_utc"], iso(fact["start"]));
    // Markers run from start to start + seconds - 1, so the last one is kept even when gaps are
    // left out.
    EXPECT_EQ(j["last_marker_utc"], iso(fact["start"] + fact["seconds"] - 1));
    EXPECT_EQ(j["marker_gaps"], gaps);
    EXPECT_EQ(j["missing_seconds"], leftOut.size());
    EXPECT_EQ(j["duplicate_markers"], 0);
    EXPECT_EQ(j["backward_steps"], 0);
    // kept markers give kept - 1 intervals, each with the header's rate; the test expects an
    // interval that spans a gap to be counted at the rate too.
    const ordered_json perSec = {
        {"seconds", kept - 1}, {"min", fact["rate"]}, {"max", fact["rate"]}, {"off_rate", 0}};
    EXPECT_EQ(j["per_second"], perSec);
    // The generator's damaged records are the ones the summary counts as invalid quaternions.
    EXPECT_EQ(j["invalid_quaternions"], fact["damaged"]);
    // One converter count is 0.0019 bar.
    EXPECT_NEAR(j["pressure_bar"]["min"].get<double>(), lowBar, 0.002);
    EXPECT_NEAR(j["pressure_bar"]["max"].get<double>(), highBar, 0.002);
    EXPECT_EQ(j["index_files"], ordered_json(indexNames));
    // Clean only when the generator left nothing out and added no junk.
    EXPECT_EQ(j["clean"], d.gaps == 0 && d.junk == 0);
}

// The last one spans several read blocks.
INSTANTIATE_TEST_SUITE_P(Seeds, SimulatedSummary,
                         testing::Values(Deployment{2, 240, 25, 0, 0}, Deployment{5, 600, 20, 6, 4},
                                         Deployment{6, 400, 10, 40, 0}, Deployment{4, 900, 200, 3, 5}));

// ---------------------------------------------------------------------------
// The readable form of the sample recording

TEST(SampleRecording, ReadableSummary) {
    Folder f("sample");
    // Run from the folder above the sample, so the readable block names the file as
    // examples/dive.zrn.
    ASSERT_EQ(run("cd '" SAMPLE_DIR "/..' && '" DAVORE_EXE "' --summary examples/dive.zrn > '" +
                  (f.dir / "out").string() + "'"),
              0);
    // The whole readable block, byte for byte: labels padded to one column, counts grouped with
    // commas, one decimal on the kB size, and the verdict on the last line.
    EXPECT_EQ(readFile(f.dir / "out"),
              "file:                examples/dive.zrn\n"
              "status:              ok\n"
              "size:                138,172 bytes (138.2 kB)\n"
              "records:             1 header, 300 markers, 7,500 inertial, 300 pressure, 2 index, 5 system\n"
              "header:              ver 1, unit ID 246, rate 25 per second\n"
              "header start:        2026-12-17 23:51:32 UTC\n"
              "header duration:     0:05:00\n"
              "first marker:        2026-12-17 23:51:32 UTC\n"
              "last marker:         2026-12-17 23:56:31 UTC\n"
              "marker span:         0:05:00 (first to last, inclusive)\n"
              "marker gaps:         none\n"
              "duplicate markers:   none\n"
              "backward steps:      none\n"
              "per second:          25 inertial records in each of 299 intervals between 300 markers; 0 off the header's rate\n"
              "invalid quaternions: 37 of 7,500 (0.49 %), norm outside 1 +- 0.02\n"
              "unknown bytes:       none\n"
              "cut-off record:      none\n"
              "pressure:            1.012 to 5.708 bar\n"
              "battery:             14.79 to 14.80 V\n"
              "modem supply:        12.00 V\n"
              "ext. pressure (sys): 1.014 to 5.708 bar\n"
              "int. pressure:       14.70 to 14.71 psia\n"
              "temperature:         10.0 to 22.0 degC\n"
              "humidity:            34.8 to 35.0 %\n"
              "implausible:         none\n"
              "index files:         DIVE0000.ZRN, DIVE0001.ZRN\n"
              "surface pressure:    1.014 bar (estimated from the recording), water density 1025 kg/m3\n"
              "dives:               1 (deeper than 1 m for 10 s or more)\n"
              "deepest dive:        46.7 m\n"
              "time in dives:       0:03:57\n"
              "dive 1:              2026-12-17 23:52:04 UTC, 0:03:57 long, max 46.7 m, bottom 0:02:00, descent 0.790 m/s, "
              "ascent 0.512 m/s\n"
              "verdict:             clean\n");
}

}  // namespace
