// CSV export: each case writes its input in a fresh folder, runs davore
// --csv there, and compares every file it wrote (and nothing else), its
// standard error and its exit status. Then a round trip: the CSV of a
// simulated deployment read back value for value against the decoder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "recordWriter.h"
#include "testSupport.h"
#include "decode/records.h"

using namespace zarn;

using zarnbuild::Bytes;
using zarnbuild::cat;
using zarnbuild::repeat;

namespace {

// Every file under `dir`, by its path relative to it.
std::map<std::string, std::string> filesUnder(const fs::path& dir) {
    std::map<std::string, std::string> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = readFile(e.path());
    return files;
}

constexpr uint32_t kT = 1600000000;  // 2020-09-13T12:26:40Z

Bytes hdr(unsigned rate, uint32_t start = kT, unsigned ms = 500) {
    return zarnbuild::fileHdr(1, 42, rate, start, ms, 3723004);
}
Bytes unit() {
    return zarnbuild::inertial(0, 0, 0, 0x4000, 0, 0, 0);
}

const char* const kHeaderCols = "offset,utc,time_s,ver,id,rate,duration_s\n";
const char* const kMarkerCols = "offset,utc,time_s\n";
const char* const kInertialCols = "offset,utc,time_s,sample,acc0,acc1,acc2,quat0,quat1,quat2,quat3,norm,valid\n";
const char* const kPressureCols = "offset,utc,time_s,counts,volts,bar,depth_m\n";
const char* const kIndexCols = "offset,utc,time_s,duration_s,max_val,file\n";
const char* const kSystemCols =
    "offset,utc,time_s,batt_v,vmodem_v,ext_bar,int_psia,temp_degc,hum_pct,ext_depth_m\n";

const char* const kKindCols[] = {kHeaderCols, kMarkerCols, kInertialCols, kPressureCols, kIndexCols, kSystemCols};
const char* const kDivesCols =
    "number,start_utc,end_utc,duration_s,max_depth_m,max_depth_utc,bottom_time_s,descent_rate_m_s,ascent_rate_m_s,"
    "first_offset,last_offset,descent_time_s,ascent_time_s,surface_after_s,wiggles,cut\n";

struct Case {
    std::string name;
    std::vector<std::pair<std::string, Bytes>> inputs;  // written to the case's folder
    std::string args;                                   // after the program
    // Files under the case's folder "out". Every input exported writes a
    // file of each kind: the kinds of an input not listed here must hold
    // their header row only.
    std::map<std::string, std::string> expected;
    int status = 0;
    std::string err = "";    // standard error, exactly
    std::string setup = "";  // shell commands run first in the folder
    std::string needs = "";  // a shell command that must succeed for the case to apply
    std::string after = "";  // shell commands run in the folder at the end, whatever happened
    bool wholeSets = true;   // the kinds not listed hold their header row (see withEveryKind)
};

// The expected files with the header-only files of the kinds that an
// exported input (one named in `expected` as NAME.KIND.csv) lacks, and its
// dives file, which has no rows in these small inputs.
std::map<std::string, std::string> withEveryKind(std::map<std::string, std::string> expected) {
    std::map<std::string, std::string> all = expected;
    for (const auto& [file, text] : expected) {
        for (unsigned t = 0; t < kNumRecordTypes; ++t) {
            const std::string suffix = std::string(".") + kKindNames[t] + ".csv";
            if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const std::string base = file.substr(0, file.size() - suffix.size());
            for (unsigned k = 0; k < kNumRecordTypes; ++k)
                all.emplace(base + "." + kKindNames[k] + ".csv", kKindCols[k]);
            all.emplace(base + ".dives.csv", kDivesCols);
        }
    }
    return all;
}

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

std::vector<Case> rowCases() {
    const Bytes everything = cat({
        unit(),                                  // 0: no time yet
        hdr(4),                                  // 18: base 40.5, rate 4
        zarnbuild::inertial(65536, -32768, 1, 0x4000, 0, 0, 0),  // 36
        unit(),                                  // 54
        zarnbuild::secMarker(kT + 1),                 // 72: base 41
        repeat(unit(), 5),                       // 78..150: the fifth passes the second
        zarnbuild::pressure(32768),                   // 168
        hdr(0, kT, 0),                           // 172: after a marker: rate 0, base kept
        unit(),                                  // 190
        zarnbuild::systemRecord(kT + 5, 0x4E20, 0x6666, 0x8000, 0x3333, 0x4CCD, 0x8000),  // 208
        zarnbuild::indexRecord(kT + 6, 250, 60000, 0x18000, "a,b\"c"),  // 226
        zarnbuild::inertial(0, 0, 0, 0, 0, 0, 0),     // 258: invalid, still exported
    });
    const std::string unitRow = ",0,0,0,1,0,0,0,1,1\n";
    const Bytes depthInput = cat({zarnbuild::secMarker(kT), zarnbuild::pressure(12000),
                                  zarnbuild::systemRecord(kT + 1, 0x4E20, 0x6666, 12000, 0x3333, 0x4CCD, 0x8000),
                                  zarnbuild::pressure(7084), zarnbuild::pressure(7084)});
    const char* const kAtT = "2020-09-13T12:26:40.000000Z,1600000000";
    const std::string sysValues = "9.23919677734375,12.109815216064453,10.388184,12.499619,25.000763,35.14875";
    // The depth input's files, with the depths of its two pressures.
    auto depthCase = [&](const char* name, const char* args, const std::string& deep, const std::string& surface) {
        return Case{name,
                    {{"in.zrn", depthInput}},
                    args,
                    {{"in.pressure.csv", std::string(kPressureCols) + "6," + kAtT + ",12000,0.457763671875,10.388184," +
                                             deep + "\n" + "28," + kAtT + ",7084,0.270233154296875,1.0116577," +
                                             surface + "\n" + "32," + kAtT + ",7084,0.270233154296875,1.0116577," +
                                             surface + "\n"},
                     {"in.system.csv", std::string(kSystemCols) + "10,2020-09-13T12:26:41.000000Z,1600000001," +
                                           sysValues + "," + deep + "\n"},
                     {"in.marker.csv", std::string(kMarkerCols) + "0," + kAtT + "\n"}}};
    };
    return {
        {"EveryKindAndItsTimes",
         {{"in.zrn", everything}},
         "",
         {{"in.header.csv", std::string(kHeaderCols) + "18,2020-09-13T12:26:40.500000Z,1600000000.5,1,42,4,3723.004\n" +
                                "172,2020-09-13T12:26:40.000000Z,1600000000,1,42,0,3723.004\n"},
          {"in.marker.csv", std::string(kMarkerCols) + "72,2020-09-13T12:26:41.000000Z,1600000001\n"},
          {"in.inertial.csv",
           std::string(kInertialCols) + "0,,,0" + unitRow +
               "36,2020-09-13T12:26:40.500000Z,1600000000.5,0,1,-0.5,0.0000152587890625,1,0,0,0,1,1\n" +
               "54,2020-09-13T12:26:40.750000Z,1600000000.75,1" + unitRow +
               "78,2020-09-13T12:26:41.000000Z,1600000001,0" + unitRow +
               "96,2020-09-13T12:26:41.250000Z,1600000001.25,1" + unitRow +
               "114,2020-09-13T12:26:41.500000Z,1600000001.5,2" + unitRow +
               "132,2020-09-13T12:26:41.750000Z,1600000001.75,3" + unitRow +
               "150,2020-09-13T12:26:42.000000Z,1600000002,4" + unitRow +
               "190,2020-09-13T12:26:41.000000Z,1600000001,5" + unitRow +
               "258,2020-09-13T12:26:41.000000Z,1600000001,6,0,0,0,0,0,0,0,0,0\n"},
          // 50 bar is no surface: the depth below the standard atmosphere.
          {"in.pressure.csv", std::string(kPressureCols) + "168,2020-09-13T12:26:41.000000Z,1600000001,32768,1.25,50,487.3423\n"},
          {"in.system.csv", std::string(kSystemCols) +
                                "208,2020-09-13T12:26:45.000000Z,1600000005,9.23919677734375,12.109815216064453,50,"
                                "12.499619,25.000763,35.14875,487.3423\n"},
          {"in.index.csv",
           std::string(kIndexCols) + "226,2020-09-13T12:26:46.250000Z,1600000006.25,60,1.5,\"a,b\"\"c\"\n"}}},
        // A header before the first marker sets the base again and restarts
        // the sample count; pressure before any time has none.
        {"HeadersBeforeTheFirstMarker",
         {{"in.zrn", cat({zarnbuild::pressure(0), hdr(2), unit(), unit(), hdr(4, kT + 10, 0), unit()})}},
         "",
         {{"in.header.csv", std::string(kHeaderCols) + "4,2020-09-13T12:26:40.500000Z,1600000000.5,1,42,2,3723.004\n" +
                                "58,2020-09-13T12:26:50.000000Z,1600000010,1,42,4,3723.004\n"},
          {"in.inertial.csv", std::string(kInertialCols) + "22,2020-09-13T12:26:40.500000Z,1600000000.5,0" + unitRow +
                                  "40,2020-09-13T12:26:41.000000Z,1600000001,1" + unitRow +
                                  "76,2020-09-13T12:26:50.000000Z,1600000010,0" + unitRow},
          // The converter's zero is no surface: the depth is below the
          // standard atmosphere (and the summary says it is uncertain).
          {"in.pressure.csv", std::string(kPressureCols) + "0,,,0,0,-12.5,-134.4359\n"}}},
        // Depths from the surface pressure of the whole recording (the
        // median of the readings near the lowest: 1.0116577 bar), also for
        // the rows written before the readings it comes from; or from the
        // surface pressure given.
        depthCase("DepthsFromTheWholeRecording", "", "93.281906", "0"),
        depthCase("DepthsFromTheSurfaceGiven", "--surface-bar 1 in.zrn", "93.39788", "0.11597621"),
        // Without pressure readings, the surface pressure is not known.
        {"NoDepthWithoutPressureReadings",
         {{"in.zrn", zarnbuild::systemRecord(kT + 1, 0x4E20, 0x6666, 12000, 0x3333, 0x4CCD, 0x8000)}},
         "",
         {{"in.system.csv", std::string(kSystemCols) + "0,2020-09-13T12:26:41.000000Z,1600000001," + sysValues + ",\n"}}},
        // The same validity test as the text output, with the given tolerance.
        {"EpsilonDecidesValid",
         {{"in.zrn", cat({zarnbuild::inertial(0, 0, 0, 16385, 0, 0, 0), unit()})}},
         "-e 0 in.zrn",
         {{"in.inertial.csv", std::string(kInertialCols) +
                                  "0,,,0,0,0,0,1.00006103515625,0,0,0,1.00006103515625,0\n" + "18,,,1" + unitRow}}},
        // Angles to the millionth stay within their ranges: a heading 0.00000043
        // degree below 360 is written 0, a roll as far above -180 is written 180.
        {"AnglesStayWithinTheirRanges",
         {{"in.zrn", cat({zarnbuild::inertial(0, 0, 0, 16383, 128, -128, 1), zarnbuild::inertial(0, 0, 0, 1, 16383, 128, -128)})}},
         "--euler in.zrn",
         {{"in.inertial.csv",
           "offset,utc,time_s,sample,acc0,acc1,acc2,quat0,quat1,quat2,quat3,norm,valid,heading,pitch,roll\n"
           "0,,,0,0,0,0,0.99993896484375,0.0078125,-0.0078125,0.00006103515625,1.0000000037252903,1,0.000000,-0.895283,"
           "0.895283\n"
           "18,,,1,0,0,0,0.00006103515625,0.99993896484375,0.0078125,-0.0078125,1.0000000037252903,1,0.895283,0.895283,"
           "180.000000\n"}}},
        // Damage makes no rows: the records around it are all there.
        {"DamageMakesNoRows",
         {{"in.zrn", cat({unit(), Bytes(1, '\x07'), unit(), zarnbuild::pressure(1).substr(0, 2)})}},
         "",
         {{"in.inertial.csv", std::string(kInertialCols) + "0,,,0" + unitRow + "19,,,1" + unitRow}}},
        {"UnsafeNameBytesEscaped",
         {{"in.zrn", zarnbuild::indexRecord(0, 0, 0, 0, "\x1B]0;x\x07\\")}},
         "",
         {{"in.index.csv",
           std::string(kIndexCols) + "0,1970-01-01T00:00:00.000000Z,0,0,0,\\x1B]0;x\\x07\\\\\n"}}},
        // Every kind's file, with its header row only.
        {"EmptyInputWritesHeaderRows", {{"in.zrn", ""}}, "", {{"in.header.csv", kHeaderCols}}},
        // <name> drops the folders and the last extension only.
        {"NamesFromPaths",
         {{"logs/dive.zrn", zarnbuild::secMarker(0)}, {"deep.dive.2", zarnbuild::secMarker(0)}, {".zrn", zarnbuild::secMarker(0)}},
         "logs/dive.zrn deep.dive.2 .zrn",
         {{"dive.marker.csv", std::string(kMarkerCols) + "0,1970-01-01T00:00:00.000000Z,0\n"},
          {"deep.dive.marker.csv", std::string(kMarkerCols) + "0,1970-01-01T00:00:00.000000Z,0\n"},
          {".zrn.marker.csv", std::string(kMarkerCols) + "0,1970-01-01T00:00:00.000000Z,0\n"}}},
        // --names path: after the path below the folder the inputs share,
        // separators written '+'; spaces, dots, dashes and other bytes kept.
        {"NamesAfterPaths",
         {{"fleet/unit246/DIVE0000.ZRN", zarnbuild::secMarker(0)},
          {"fleet/unit516/DIVE0000.ZRN", zarnbuild::secMarker(0)},
          {"fleet/unit 7/./-lead.dive.zrn", zarnbuild::secMarker(0)},
          {"fleet/\xC3\xA9t\xE9/x.zrn", zarnbuild::secMarker(0)}},
         "--names path -- fleet/unit246/DIVE0000.ZRN fleet/unit516/DIVE0000.ZRN 'fleet/unit 7/./-lead.dive.zrn' "
         "$(printf 'fleet/\\303\\251t\\351/x.zrn')",
         {{"unit246+DIVE0000.marker.csv", std::string(kMarkerCols) + "0,1970-01-01T00:00:00.000000Z,0\n"},
          {"unit516+DIVE0000.marker.csv", std::string(kMarkerCols) + "0,1970-01-01T00:00:00.000000Z,0\n"},
          {"unit 7+-lead.dive.marker.csv", std::string(kMarkerCols) + "0,1970-01-01T00:00:00.000000Z,0\n"},
          {"\xC3\xA9t\xE9+x.marker.csv", std::string(kMarkerCols) + "0,1970-01-01T00:00:00.000000Z,0\n"}}},
        // One input: its own folder is the shared one.
        {"NamesPathOfOneInput",
         {{"logs/dive.zrn", zarnbuild::secMarker(0)}},
         "--names path logs/dive.zrn",
         {{"dive.marker.csv", std::string(kMarkerCols) + "0,1970-01-01T00:00:00.000000Z,0\n"}}},
    };
}

std::vector<Case> errorCases() {
    const Bytes rec = cat({hdr(4), zarnbuild::secMarker(kT), unit()});
    const std::map<std::string, std::string> recFiles = {
        {"in.header.csv", std::string(kHeaderCols) + "0,2020-09-13T12:26:40.500000Z,1600000000.5,1,42,4,3723.004\n"},
        {"in.marker.csv", std::string(kMarkerCols) + "18,2020-09-13T12:26:40.000000Z,1600000000\n"},
        {"in.inertial.csv", std::string(kInertialCols) + "24,2020-09-13T12:26:40.000000Z,1600000000,0,0,0,0,1,0,0,0,1,1\n"},
    };
    // An earlier export's set of six files, each holding "old".
    const std::string oldSet = "mkdir out && for k in header marker inertial pressure index system; do echo old > "
                               "out/in.$k.csv; done && ";
    std::map<std::string, std::string> oldFiles;
    for (const char* k : kKindNames) oldFiles[std::string("in.") + k + ".csv"] = "old\n";
    Case blocked{"BlockedFinalNamePublishesNone", {{"in.zrn", rec}}, "", oldFiles, 1,
                 "davore: cannot write out/in.system.csv: Is a directory\n",
                 oldSet + "rm out/in.system.csv && mkdir out/in.system.csv && "};
    blocked.expected.erase("in.system.csv");
    blocked.wholeSets = false;
    // A file that no rename can replace (immutable): the five renamed before
    // it are put back, the files they replaced restored.
    Case putBack{"FailedRenamePutsTheSetBack", {{"in.zrn", rec}}, "", oldFiles, 1,
                 "davore: cannot write out/in.system.csv: Operation not permitted\n",
                 oldSet + "chattr +i out/in.system.csv && ", "touch probe && chattr +i probe && chattr -i probe",
                 "chattr -i out/in.system.csv"};
    putBack.wholeSets = false;
    return {
        // A new export replaces the whole set: no file of the earlier one
        // survives, though the input now lacks pressure, index and system
        // records.
        {"StaleMembersReplaced", {{"in.zrn", rec}}, "", recFiles, 0, "", oldSet},
        blocked,
        putBack,
        {"SameNameRefusedBeforeWriting",
         {{"a/in.zrn", rec}, {"b/in.zrn", rec}},
         "a/in.zrn b/in.zrn",
         {},
         2,
         "davore: a/in.zrn and b/in.zrn would both be exported as in; --names path names them after their folders\n"},
        {"NoNameRefused", {{"in.zrn", rec}}, "in.zrn sub/", {}, 2, "davore: sub/ has no file name to export under\n"},
        // Paths that still give one name under --names path.
        {"SamePathNameRefused",
         {{"x/a+b.zrn", rec}, {"x/a/b.zrn", rec}},
         "--names path x/a+b.zrn x/a/b.zrn",
         {},
         2,
         "davore: x/a+b.zrn and x/a/b.zrn would both be exported as a+b; export them separately\n"},
        {"UnknownNameRule", {{"in.zrn", rec}}, "--names full in.zrn", {}, 2, "davore: --names takes base or path, not full\n"},
        {"WithTextModeOption",
         {{"in.zrn", rec}},
         "-d in.zrn",
         {},
         2,
         "davore: the exports and the summary cannot be combined with -d, -t, -s or -p\n"},
        {"MissingInputOthersExported",
         {{"in.zrn", rec}},
         "nope.zrn in.zrn",
         recFiles,
         1,
         "davore: cannot open nope.zrn: No such file or directory\n"},
        // A read that fails part way leaves no export of that input.
        {"UnreadableInput", {{"in.zrn", rec}}, "d.zrn in.zrn", recFiles, 1, "davore: cannot read d.zrn: Is a directory\n",
         "mkdir d.zrn &&"},
        {"FolderIsAFile", {{"in.zrn", rec}}, "in.zrn", {}, 1, "davore: cannot create folder out: Not a directory\n",
         "touch out &&"},
        // A write that fails (here: over the file size limit) leaves none of
        // the input's files under their final names, and no temporary ones.
        {"WriteFails",
         {{"in.zrn", cat({rec, repeat(unit(), 2000)})}},
         "in.zrn",
         {},
         1,
         "davore: cannot write out/in.inertial.csv: File too large\n",
         "trap '' XFSZ; ulimit -f 64;"},
    };
}

class CsvExport : public testing::TestWithParam<Case> {};

TEST_P(CsvExport, FilesErrorsAndStatus) {
    const Case& c = GetParam();
    const fs::path dir = freshDir(c.name);
    const std::string in = "cd '" + dir.string() + "' && ";
    if (!c.needs.empty() && run(in + "(" + c.needs + ") >/dev/null 2>&1") != 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "needs: " << c.needs;
    }
    for (const auto& [name, bytes] : c.inputs) writeFile(dir / name, bytes);
    const std::string args = c.args.empty() ? "in.zrn" : c.args;
    const std::string cmd = in + c.setup + " '" DAVORE_EXE "' --csv out " + args + " >stdout 2>stderr";
    EXPECT_EQ(run(cmd), c.status) << cmd;
    const auto files = filesUnder(dir / "out");
    if (!c.after.empty()) run(in + c.after);
    EXPECT_EQ(readFile(dir / "stdout"), "");
    EXPECT_EQ(readFile(dir / "stderr"), c.err);
    if (!fs::is_regular_file(dir / "out")) {
        const auto expected = c.wholeSets ? withEveryKind(c.expected) : c.expected;
        EXPECT_EQ(files.size(), expected.size());
        for (const auto& [name, text] : expected) {
            const auto it = files.find(name);
            ASSERT_NE(it, files.end()) << name;
            EXPECT_EQ(it->second, text) << name;
        }
        for (const auto& [name, text] : files) EXPECT_EQ(expected.count(name), 1u) << "unexpected " << name;
    }
    fs::remove_all(dir);
}

std::vector<Case> allCases() {
    std::vector<Case> all;
    for (Case c : rowCases()) all.push_back(c);
    for (Case c : errorCases()) all.push_back(c);
    return all;
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvExport, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case>& p) { return p.param.name; });

// A folder where nothing can be created, whoever runs the test.
TEST(CsvExportFolder, UnwritableFolder) {
    const fs::path dir = freshDir("unwritable");
    writeFile(dir / "in.zrn", unit());
    const std::string cmd = "cd '" + dir.string() + "' && '" DAVORE_EXE "' --csv /proc/self in.zrn 2>stderr";
    EXPECT_EQ(run(cmd), 1);
    EXPECT_EQ(readFile(dir / "stderr").rfind("davore: cannot create /proc/self/in.inertial.csv: ", 0), 0u);
    fs::remove_all(dir);
}

// An export that runs longer than a second shows its progress on a terminal,
// in place, and clears it at the end; with standard error not a terminal it
// says nothing. The input comes through a FIFO that pauses part way.
TEST(CsvExportProgress, OnATerminalOnly) {
    if (run("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1) to give davore a terminal";
    const fs::path dir = freshDir("progress");
    const std::string in = "cd '" + dir.string() + "' && ";
    ASSERT_EQ(run(in + "'" ZARNSIM_EXE "' -s 100 -r 100 -o rec.zrn"), 0);
    const std::string slowFeed = "mkfifo f && ((head -c 100000 rec.zrn; sleep 1.5; tail -c +100001 rec.zrn) > f &) && ";
    ASSERT_EQ(run(in + slowFeed + "script -qec \"'" DAVORE_EXE "' --csv tty f\" /dev/null > screen"), 0);
    const std::string screen = readFile(dir / "screen");
    EXPECT_NE(screen.find("\rdavore: f "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" MB/s"), std::string::npos) << screen;
    EXPECT_EQ(screen.back(), '\r') << "the line is cleared at the end";
    ASSERT_EQ(run(in + "rm f && " + slowFeed + "'" DAVORE_EXE "' --csv pipe f 2>stderr"), 0);
    EXPECT_EQ(readFile(dir / "stderr"), "");
    EXPECT_EQ(readFile(dir / "tty/f.inertial.csv"), readFile(dir / "pipe/f.inertial.csv"));
    fs::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Round trip: the CSV of a simulated deployment, parsed back, holds exactly
// the values the decoder holds for every record.

std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::string field;
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            const char ch = line[i];
            if (quoted) {
                if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else if (ch == '"') {
                    quoted = false;
                } else {
                    field += ch;
                }
            } else if (ch == '"') {
                quoted = true;
            } else if (ch == ',') {
                fields.push_back(field);
                field.clear();
            } else {
                field += ch;
            }
        }
        fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

double asDouble(const std::string& s) {
    return std::strtod(s.c_str(), nullptr);
}
float asFloat(const std::string& s) {
    return std::strtof(s.c_str(), nullptr);
}
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(CsvRoundTrip, SimulatedDeploymentValueForValue) {
    const fs::path dir = freshDir("roundtrip");
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" ZARNSIM_EXE "' -s 400 -r 50 -S 11 -o rec.zrn"), 0);
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' --csv out -e 0.01 rec.zrn"), 0);

    // What the decoder holds, record by record, grouped by kind.
    const std::string bytes = readFile(dir / "rec.zrn");
    std::vector<Record> byType[kNumRecordTypes];
    TimeBase tb;
    for (size_t at = 0; at < bytes.size();) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        ASSERT_LT(p[0], kNumRecordTypes);
        ASSERT_LE(at + rcdLen[p[0]], bytes.size());
        Record r;
        decodeRecord(p, at, tb, 0.01, r);
        byType[p[0]].push_back(r);
        at += rcdLen[p[0]];
    }
    const char* const* suffix = kKindNames;
    for (unsigned type = 0; type < kNumRecordTypes; ++type) {
        SCOPED_TRACE(suffix[type]);
        const auto rows = parseCsv(readFile(dir / "out" / (std::string("rec.") + suffix[type] + ".csv")));
        ASSERT_EQ(rows.size(), byType[type].size() + 1);
        for (size_t i = 0; i < byType[type].size(); ++i) {
            const Record& r = byType[type][i];
            const std::vector<std::string>& f = rows[i + 1];
            ASSERT_GE(f.size(), 3u);
            EXPECT_EQ(std::stoull(f[0]), r.offset);
            ASSERT_TRUE(r.hasTime);
            char utc[kUtcTextSize];
            renderUtc(utc, r.time);
            EXPECT_EQ(f[1], utc);
            EXPECT_TRUE(sameBits(asDouble(f[2]), r.time)) << f[2];
            switch (type) {
                case headerRecord:
                    EXPECT_EQ(std::stoul(f[5]), r.header.rate);
                    EXPECT_TRUE(sameBits(asDouble(f[6]), r.header.dur / 1000.0));
                    break;
                case inertialRecord:
                    ASSERT_EQ(f.size(), 13u);
                    EXPECT_EQ(std::stoull(f[3]), r.inertial.sample);
                    for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(sameBits(asDouble(f[4 + k]), r.inertial.acc[k])) << f[4 + k];
                    for (size_t k = 0; k < 4; ++k) EXPECT_TRUE(sameBits(asDouble(f[7 + k]), r.inertial.quat[k])) << f[7 + k];
                    EXPECT_TRUE(sameBits(asDouble(f[11]), r.inertial.norm)) << f[11];
                    EXPECT_EQ(f[12], r.inertial.valid ? "1" : "0");
                    break;
                case pressureRecord:
                    EXPECT_EQ(std::stoul(f[3]), r.pressure.counts);
                    EXPECT_TRUE(sameBits(asDouble(f[4]), r.pressure.volts));
                    EXPECT_TRUE(sameBits(asFloat(f[5]), r.pressure.bar)) << f[5];
                    break;
                case indexRecord:
                    EXPECT_TRUE(sameBits(asDouble(f[3]), r.index.dur / 1000.0));
                    EXPECT_TRUE(sameBits(asDouble(f[4]), r.index.maxVal));
                    EXPECT_EQ(f[5], r.index.file);
                    break;
                case systemRecord:
                    EXPECT_TRUE(sameBits(asDouble(f[3]), r.system.batt));
                    EXPECT_TRUE(sameBits(asDouble(f[4]), r.system.vmodem));
                    EXPECT_TRUE(sameBits(asFloat(f[5]), r.system.extBar));
                    EXPECT_TRUE(sameBits(asFloat(f[6]), r.system.intPsia));
                    EXPECT_TRUE(sameBits(asFloat(f[7]), r.system.tempC));
                    EXPECT_TRUE(sameBits(asFloat(f[8]), r.system.humPct));
                    break;
                default: break;
            }
        }
    }
    fs::remove_all(dir);
}

// The README's way of loading an export: pandas reads the inertial file with
// its times as datetimes and every value exact.
TEST(CsvRoundTrip, PandasLoadsTheExport) {
    const fs::path dir = freshDir("pandas");
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' --csv out '" SAMPLE_DIR "/dive.zrn'"), 0);
    const std::string script =
        "import pandas as pd, sys\n"
        "df = pd.read_csv('out/dive.inertial.csv', parse_dates=['utc'], float_precision='round_trip')\n"
        "assert len(df) == 7500, len(df)\n"
        "assert str(df['utc'].dtype).startswith('datetime64[ns'), df['utc'].dtype\n"
        "assert df['utc'].iloc[1] == pd.Timestamp('2026-12-17T23:51:32.040000Z')\n"
        "assert df['acc2'].iloc[0] == 9.819244384765625\n"
        "assert (df['valid'] == 0).sum() == 37\n";
    writeFile(dir / "check.py", script);
    EXPECT_EQ(run("cd '" + dir.string() + "' && /usr/bin/python3 check.py"), 0);
    fs::remove_all(dir);
}

}  // namespace
