// End-to-end tests: each case writes its input files to a fresh folder, runs
// the built davore there as a process, and compares standard output byte for
// byte and the exit status.
//
// The program under test is the davore built beside the tests or another
// command (see programUnderTest.h). For the Windows build, rows that cannot
// apply there are skipped with their reason, and the rows that only apply
// there run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "programUnderTest.h"
#include "recordWriter.h"
#include "testSupport.h"

using zarnbuild::Bytes;
using zarnbuild::cat;
using zarnbuild::repeat;
using zarnbuild::raw;

namespace {

// Sets the length of the whole array in cutCases, one entry per record type from 0 to 5. The loop
// there uses each entry's position as its record type number.
constexpr int kNumTypes = 6;

// One row of the end-to-end table. The test writes the files, runs the program with env, args and
// stdoutTo in the folder after setup, then checks status, the output file and, when given, the
// start of standard error.
struct Case {
    std::string name;
    // Each pair is a file name, relative to the case's folder, and its exact bytes. Names may
    // begin with a dash or hold spaces and non-ASCII bytes.
    std::vector<std::pair<std::string, Bytes>> files;  // written to the case's folder
    // Pasted unquoted into a shell command, so rows quote names with spaces or an empty value
    // themselves. A row may also chain further commands with &&.
    std::string args;                                  // shell words after the program
    std::string expected;                              // standard output
    // Expected exit status. It is 2 for usage errors, 1 for a file that cannot be opened or read,
    // or for a failed write, and 0 otherwise.
    int status = 0;
    // Words placed between setup and the program, so they act as environment assignments for the
    // program alone.
    std::string env = "";        // shell words before the program, e.g. "TZ=UTC-14"
    // Placed right after "cd dir &&" and before env, so a non-empty setup must end with "&&" for
    // the program to run after it. Every row's setup does.
    std::string setup = "";      // shell commands run first in the folder
    // The output file is compared only when this is exactly ">out". Rows that send output to a
    // device or close it compare only the status and standard error.
    std::string stdoutTo = ">out";
    // Only this many leading bytes of standard error are compared. Rows can then pin the fixed
    // part of a message and leave any tail after it open.
    std::string expectedErrPrefix = "";  // start of standard error, when it matters
    // Rows that apply to one build only, and why (see onlyNative, onlyWindows).
    enum Applies { everywhere, nativeOnly, windowsOnly } applies = everywhere;
    // Shown as the skip reason when the row does not apply to the build under test.
    std::string why = "";
};

// A row that cannot apply to the Windows build, for the reason given.
Case onlyNative(std::string why, Case c) {
    // Takes the row by value and returns the marked copy, so it can wrap a braced row inside a
    // table's initializer list.
    c.applies = Case::nativeOnly;
    c.why = std::move(why);
    return c;
}
// A row about the Windows build only. In its args and expected output,
// @WINDIR@ stands for the case's folder as a Windows path with a drive letter.
Case onlyWindows(std::string why, Case c) {
    // Same pattern as onlyNative. The test body expands @WINDIR@ in args and expected output only
    // after the folder exists.
    c.applies = Case::windowsOnly;
    c.why = std::move(why);
    return c;
}

using underTest::davoreCommand;

// Each search restarts after the text just inserted, so a replacement that holds the pattern is
// not scanned again. Only @WINDIR@ is replaced here.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Lets googletest name a parameter by its row name in failure messages, instead of dumping the
// struct's bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

// ---------------------------------------------------------------------------
// Record bytes and output lines used across the table

// Windows refuses to open a folder as a file, where Linux opens it and fails
// on the first read.
const std::string kNoOpenDirectory = "Windows does not open a folder as a file";

// The defaults print as kHdrLine: 1600000000 s is 09/13/2020 12:26:40, ms 250 adds ".250", and dur
// 3723004 ms shows as 3723.004. With a header present, that duration becomes the seconds in a
// file's totals line.
Bytes hdr(uint32_t start = 1600000000, unsigned ms = 250, uint32_t dur = 3723004) {
    return zarnbuild::fileHdr(1, 42, 100, start, ms, dur);
}
// The default is one second after hdr's start, which kMarkLine prints as 12:26:41.
Bytes mark(uint32_t t = 1600000001) {
    return zarnbuild::secMarker(t);
}
// Quaternion (1, 0, 0, 0), norm 1.
Bytes unitData(int32_t ax = 0, int32_t ay = 0, int32_t az = 0) {
    // 0x4000 is 16384, the count that prints as 1.00000 (near96 below divides by 16384). The three
    // acceleration counts default to zero.
    return zarnbuild::inertial(ax, ay, az, 0x4000, 0, 0, 0);
}
// Quaternion components are given as counts, where 16384 means 1.0. Acceleration counts print
// divided by 65536, as AccExtremes shows.
Bytes data(int32_t ax, int32_t ay, int32_t az, int q0, int q1, int q2, int q3) {
    return zarnbuild::inertial(ax, ay, az, q0, q1, q2, q3);
}
Bytes zeroData() {
    return data(0, 0, 0, 0, 0, 0, 0);
}
// The expected lines map counts to volts and bar linearly. 32768 counts print as 1.250 volts and
// 50.000 bar, 0 as 0.000 volts and -12.500 bar.
Bytes press(unsigned counts = 32768) {
    return zarnbuild::pressure(counts);
}
// The defaults print as kIndexLine. The start has ms 0, a duration of 60000 ms shows as "dur=
// 60.000", maxRaw 0x18000 (98304) divided by 65536 shows as maxVal 1.5000, and the name is AB1.
Bytes index(uint32_t t = 1600000000, unsigned ms = 0, uint32_t dur = 60000, uint32_t maxRaw = 0x18000,
            const std::string& name = "AB1") {
    return zarnbuild::indexRecord(t, ms, dur, maxRaw, name);
}
// Only the time can be varied. The fixed counts are the ones kSysLine expects.
Bytes sys(uint32_t t = 1600000000) {
    return zarnbuild::systemRecord(t, 0x4E20, 0x6666, 0x8000, 0x3333, 0x4CCD, 0x8000);
}
// The leading newline means every file's output, the first one included, starts with an empty
// line.
std::string banner(const std::string& f) {
    return "\nDecoding file " + f + ":\n";
}
// The seconds default to "0.000", which a file prints when it has no header.
std::string totals(const std::string& f, int n, const std::string& secs = "0.000") {
    return "File " + f + ": " + std::to_string(n) + " data records in " + secs + " seconds\n";
}
// The line the default mode prints for a run of data records. It appears once the run is flushed
// by a marker, pressure, system or index record, a cut record, or the end of the file.
std::string counted(int n) {
    return std::to_string(n) + " Data Records\n";
}
// The detailed mode prints this after the totals, and only when it deleted at least one record.
// Rows with -t, -p or -s, or with nothing deleted, show no such line.
std::string deleted(int n) {
    return "\nDeleted " + std::to_string(n) + " invalid data records\n\n";
}
// What hdr() with its defaults prints, and what the raw header bytes of timeCases must print too.
const std::string kHdrLine = "FileHdr ver=1 ID=42 rate=100 09/13/2020 12:26:40.250 dur=3723.004\n";
const std::string kMarkLine = "Second Marker 09/13/2020 12:26:41\n";
const std::string kPressLine = "Ext Pressure 32768 counts 1.250 volts 50.000 bar\n";
// Uses the same seconds as kHdrLine but ms 0, and the five-wide duration field.
const std::string kIndexLine = "Index 09/13/2020 12:26:40.000 dur=  60.000 maxVal= 1.5000 file=AB1\n";
const std::string kSysLine =
    "Sys Rcd 09/13/2020 12:26:40 Batt  9.24V Vmodem 12.11V ExtPress 50.000 bar IntPress 12.50 psia "
    "Temp 25.0 degC Hum 35.1%\n";
const std::string kUnitLine =
    "Inertial Data  acc:  0.00000  0.00000  0.00000  quat:  1.00000  0.00000  0.00000  0.00000 norm:  1.000000\n";

// Compared byte for byte with the help and no-input output. Any change to the program's usage text
// must be made here too.
const std::string kUsage =
    "\nDAVORE [-d] [-t] [-s] [-p] [-e epsilon] <filename>\tDavore a ZARN binary file\n"
    "\t[-d] Print full data records (else prints summaries each second)\n"
    "\t[-t] Print only totals, not individual records (except header)\n"
    "\t[-s] Print only System Records\n"
    "\t[-p] Print only Pressure Records\n"
    "\t[-e epsilon] Use epsilon to validate quaternions (default 0.02)\n"
    "\nDAVORE [-h]\tPrint this message\n"
    "\nDAVORE --csv DIR [-e epsilon] <filename>\tExport the records as CSV files in DIR\n"
    "DAVORE --netcdf DIR [-e epsilon] <filename>\tExport the records as a NetCDF file in DIR\n"
    "DAVORE --report DIR [-e epsilon] <filename>\tWrite a review page (summary and charts) to DIR\n"
    "DAVORE --summary [--json] [-e epsilon] <filename>\tSummarise each file: contents, gaps, damage\n"
    "\t[--euler] Add heading, pitch and roll (degrees) to the inertial CSV and NetCDF\n"
    "\t[--density KG_M3] Water density for depth (default 1025)\n"
    "\t[--surface-bar BAR] Surface pressure for depth (default: estimated from the recording)\n"
    "\t[--dive-threshold M] A dive is deeper than M metres (default 1)\n"
    "\t[--dive-min-seconds S] A dive lasts S seconds or more (default 10)\n"
    "\t[--zoc-window HOURS] Window of the surface pressure estimated through the recording (default 6)\n"
    "\t[--deployment] Take the files as one deployment of one unit: in time order, one surface level, dives across "
    "files\n"
    "\t[--dba] Add static and dynamic acceleration, ODBA and VeDBA to the inertial CSV and NetCDF, mean VeDBA to "
    "the summary\n"
    "\t[--dba-window SECONDS] Window of the static acceleration's running mean (default 2)\n"
    "\t[--calibration FILE] Add calibrated acceleration (recorder's and animal's axes) and pressure from the units' "
    "blocks of FILE (JSON)\n"
    "\t[--attr KEY=VALUE] Record an attribute of the deployment in the NetCDF file, the summary and the page "
    "(repeatable)\n"
    "\t[--from UTC] Keep only the records from this time on (YYYY-MM-DDThh:mm:ssZ)\n"
    "\t[--to UTC] Keep only the records before this time (YYYY-MM-DDThh:mm:ssZ)\n"
    "\t[--threads N] Decode each file on N threads (default: the processors this process may use)\n"
    "DAVORE --names base|path ...\tName each input's files after its file name (base, the default) or its path\n"
    "DAVORE --help\tPrint this message\n"
    "DAVORE --version\tPrint the version\n";

// A file with every record type, in the order a recording has them.
Bytes mixed() {
    // Holds 3 unit records and one zero-quaternion record among the other types. The default mode
    // counts all 4 and deletes none.
    return cat({hdr(), mark(), unitData(), unitData(), press(), index(), unitData(), sys(), zeroData()});
}

// ---------------------------------------------------------------------------
// The table

std::vector<Case> spineCases() {
    // Program-level behaviour. It covers argument handling, empty, missing and unreadable inputs,
    // several files in one run with status 1 when any file fails, unknown type bytes each reported
    // on their own, names that look like options, a FIFO as input, and output failures reported on
    // standard error with status 1.
    return {
        {"NoArguments", {}, "", "No input file specified" + kUsage, 2},
        {"NoOperandAfterOptions", {}, "-d -t", "No input file specified" + kUsage, 2},
        {"HelpIgnoresFiles", {{"a", mixed()}}, "-d -h a missing", kUsage, 0},
        {"UnknownOptionIgnored", {{"a", unitData()}}, "-x a", banner("a") + counted(1) + totals("a", 1), 0},
        {"EmptyFile", {{"a", ""}}, "a", banner("a"), 0},
        {"MissingFile", {}, "nope", "Could not open file nope\n", 1},
        onlyNative(kNoOpenDirectory,
                   {"DirectoryIsAReadError", {}, "d", banner("d") + "Read error in file d\n", 1, "", "mkdir d &&"}),
        {"SeveralFilesInOrder",
         {{"a", cat({hdr(), unitData(), unitData()})}, {"b", repeat(unitData(), 3)}},
         "a nope b",
         banner("a") + kHdrLine + counted(2) + totals("a", 2, "3723.004") + "Could not open file nope\n" +
             banner("b") + counted(3) + totals("b", 3),
         1},
        {"DurationIsPerFile",
         {{"a", cat({hdr(), unitData()})}, {"b", unitData()}},
         "a b",
         banner("a") + kHdrLine + counted(1) + totals("a", 1, "3723.004") + banner("b") + counted(1) +
             totals("b", 1),
         0},
        onlyNative(kNoOpenDirectory,
                   {"DirectoryAmongFiles",
                    {{"a", unitData()}, {"b", unitData()}},
                    "a d b",
                    banner("a") + counted(1) + totals("a", 1) + banner("d") + "Read error in file d\n" + banner("b") +
                        counted(1) + totals("b", 1),
                    1, "", "mkdir d &&"}),
        {"OneDataRecordOnly", {{"a", unitData()}}, "a", banner("a") + counted(1) + totals("a", 1), 0},
        {"UnknownTypesTwice", {{"a", raw({7, 7})}}, "a", banner("a") + "Unknown Record type: 7\nUnknown Record type: 7\n"},
        {"UnknownTypesHighBytes",
         {{"a", raw({0xFF, 0x80, 6})}},
         "a",
         banner("a") + "Unknown Record type: 255\nUnknown Record type: 128\nUnknown Record type: 6\n"},
        {"SingleMinusNamesAFile", {{"-", unitData()}}, "-", banner("-") + counted(1) + totals("-", 1)},
        {"DashFileAfterDoubleDash", {{"-t", unitData()}}, "-- -t", banner("-t") + counted(1) + totals("-t", 1)},
        {"OptionsAfterOperands", {{"a", unitData()}}, "a -t", banner("a") + totals("a", 1)},
        {"PathWithSpacesAndNonAscii",
         {{"deep dive \xC3\xA9t\xC3\xA9.zrn", unitData()}},
         "'deep dive \xC3\xA9t\xC3\xA9.zrn'",
         banner("deep dive \xC3\xA9t\xC3\xA9.zrn") + counted(1) + totals("deep dive \xC3\xA9t\xC3\xA9.zrn", 1)},
        {"ReadFromFifo",
         {{"src", cat({hdr(), repeat(unitData(), 5000), mark()})}},
         "fifo",
         banner("fifo") + kHdrLine + counted(5000) + kMarkLine + totals("fifo", 5000, "3723.004"),
         0, "", "mkfifo fifo && (cat src > fifo &) &&"},
        {"OutputToFullDevice", {{"a", mixed()}}, "a", "", 1, "", "", ">/dev/full",
         "davore: error writing standard output: No space left on device\n"},
        {"OutputClosed", {{"a", mixed()}}, "a", "", 1, "", "", ">&-", "davore: error writing standard output: "},
    };
}

// Quaternion checks and printing precision in the detailed mode, and how the default mode groups
// data records into runs.
std::vector<Case> inertialCases() {
    const Bytes example = raw({0x02, 0x01, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x00, 0x40, 0x00, 0x20, 0x00, 0x20, 0x00,
                               0x20, 0x00, 0x20, 0x00});
    // 15729 / 16384 = 0.96002: outside the default window, inside 0.05's.
    const Bytes near96 = data(0, 0, 0, 15729, 0, 0, 0);
    // 16385 / 16384 = 1.000061: passes only with a tolerance above zero.
    const Bytes justOver = data(0, 0, 0, 16385, 0, 0, 0);
    const std::string near96Line =
        "Inertial Data  acc:  0.00000  0.00000  0.00000  quat:  0.96002  0.00000  0.00000  0.00000 norm:  0.960022\n";
    const std::string justOverLine =
        "Inertial Data  acc:  0.00000  0.00000  0.00000  quat:  1.00006  0.00000  0.00000  0.00000 norm:  1.000061\n";
    const std::string zeroLine =
        "Inertial Data  acc:  0.00000  0.00000  0.00000  quat:  0.00000  0.00000  0.00000  0.00000 norm:  0.000000\n";
    // The norms are 1, 0.960022, 1.000061 and 0. With the default epsilon of 0.02, near96 (off by
    // 0.04) and the zero record are deleted, giving deleted(2). Epsilon 0.05 deletes only the zero
    // record, and 0 keeps only the exact norm. The test on the distance from 1 includes the edge,
    // as -e 1 keeping a norm of 2 shows.
    const Bytes trio = cat({unitData(), near96, justOver, zeroData()});
    // AccTieRoundsToEven relies on exact halves. 1024/65536 = 0.015625 prints 0.01562, and
    // 3072/65536 = 0.046875 prints 0.04688, so both ties go to the even digit. In AccExtremes,
    // -(1<<23)/65536 is -128 and -1 count prints as -0.00002.
    return {
        {"DetailedExampleRecord",
         {{"a", example}},
         "-d a",
         banner("a") +
             "Inertial Data  acc:  1.00000 -0.50000  0.25000  quat:  0.50000  0.50000  0.50000  0.50000 norm:  "
             "1.000000\n" +
             totals("a", 1)},
        {"DetailedDeletesZeroQuaternion",
         {{"a", cat({unitData(), zeroData(), zeroData()})}},
         "-d a",
         banner("a") + kUnitLine + totals("a", 3) + deleted(2)},
        {"DefaultModeNeverDeletes", {{"a", cat({zeroData(), unitData()})}}, "a", banner("a") + counted(2) + totals("a", 2)},
        {"AccExtremes",
         {{"a", unitData(-(1 << 23), (1 << 23) - 1, -1)}},
         "-d a",
         banner("a") +
             "Inertial Data  acc: -128.00000 127.99998 -0.00002  quat:  1.00000  0.00000  0.00000  0.00000 norm:  "
             "1.000000\n" +
             totals("a", 1)},
        {"AccTieRoundsToEven",
         {{"a", unitData(1024, -1024, 3072)}},
         "-d a",
         banner("a") +
             "Inertial Data  acc:  0.01562 -0.01562  0.04688  quat:  1.00000  0.00000  0.00000  0.00000 norm:  "
             "1.000000\n" +
             totals("a", 1)},
        {"QuatMinusTwoInsideWideWindow",
         {{"a", data(0, 0, 0, -32768, 0, 0, 0)}},
         "-d -e 1 a",
         banner("a") +
             "Inertial Data  acc:  0.00000  0.00000  0.00000  quat: -2.00000  0.00000  0.00000  0.00000 norm:  "
             "2.000000\n" +
             totals("a", 1)},
        {"EpsilonDefault", {{"a", trio}}, "-d a", banner("a") + kUnitLine + justOverLine + totals("a", 4) + deleted(2)},
        {"EpsilonFiveHundredths",
         {{"a", trio}},
         "-d -e 0.05 a",
         banner("a") + kUnitLine + near96Line + justOverLine + totals("a", 4) + deleted(1)},
        {"EpsilonZeroOnlyExactNorm", {{"a", trio}}, "-d -e 0 a", banner("a") + kUnitLine + totals("a", 4) + deleted(3)},
        {"EpsilonUnconvertibleIsZero", {{"a", trio}}, "-d -e abc a", banner("a") + kUnitLine + totals("a", 4) + deleted(3)},
        {"EpsilonLeadingNumberTaken",
         {{"a", trio}},
         "-d -e 0.05xyz a",
         banner("a") + kUnitLine + near96Line + justOverLine + totals("a", 4) + deleted(1)},
        {"EpsilonNegativeRejectsAll", {{"a", trio}}, "-d -e -1 a", banner("a") + totals("a", 4) + deleted(4)},
        {"EpsilonNanRejectsAll", {{"a", trio}}, "-d -e nan a", banner("a") + totals("a", 4) + deleted(4)},
        {"EpsilonInfinityAcceptsAll",
         {{"a", trio}},
         "-d -e inf a",
         banner("a") + kUnitLine + near96Line + justOverLine + zeroLine + totals("a", 4)},
        {"LaterEpsilonWins", {{"a", trio}}, "-d -e 0.05 -e 0 a", banner("a") + kUnitLine + totals("a", 4) + deleted(3)},
        {"DetailedWithTotalsOnlyCounts", {{"a", cat({hdr(), trio})}}, "-d -t a", banner("a") + kHdrLine + totals("a", 4, "3723.004")},
        {"DetailedWithPressOnlyCounts",
         {{"a", cat({trio, press(), trio})}},
         "-d -p a",
         banner("a") + kPressLine + totals("a", 8)},
        {"DetailedWithSysOnlyCounts", {{"a", cat({trio, sys(), trio})}}, "-d -s a", banner("a") + kSysLine + totals("a", 8)},
        {"HeaderDoesNotBreakARun",
         {{"a", cat({unitData(), unitData(), hdr(), unitData(), mark(), unitData()})}},
         "a",
         banner("a") + kHdrLine + counted(3) + kMarkLine + counted(1) + totals("a", 4, "3723.004")},
        {"UnknownTypeBeforeTheRunsCount",
         {{"a", cat({unitData(), raw({9}), unitData(), mark()})}},
         "a",
         banner("a") + "Unknown Record type: 9\n" + counted(2) + kMarkLine + totals("a", 2)},
    };
}

// Timestamps and durations of headers, markers and index records, what -t, -p and -s keep of them,
// and how timed records close a pending run in the default mode.
std::vector<Case> timeCases() {
    // A 16-byte name with every other field zero, the longest name the index rows use.
    const Bytes sixteen = zarnbuild::indexRecord(0, 0, 0, 0, "ABCDEFGHIJKLMNOP");
    const Bytes exampleHdr =
        raw({0x00, 0x00, 0x00, 0x01, 0x00, 0x2A, 0x00, 0x64, 0x5F, 0x5E, 0x10, 0x00, 0x00, 0xFA, 0x00, 0x38, 0xCE, 0xFC});
    const Bytes exampleMark = raw({0x01, 0x00, 0x5F, 0x5E, 0x10, 0x01});
    Bytes exampleIndex = raw({0x04, 0x00, 0x5F, 0x5E, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEA, 0x60, 0x00, 0x01,
                              0x80, 0x00, 0x41, 0x42, 0x31});
    // The raw index bytes are padded with zero bytes here. The whole record must still print as
    // kIndexLine.
    exampleIndex += Bytes(13, '\0');
    const std::string dates = "Second Marker 01/01/1970 00:00:00\nSecond Marker 01/19/2038 03:14:08\n"
                              "Second Marker 02/07/2106 06:28:15\n";
    // Times 0, 2^31 and 2^32-1. The expected dates show the field read as unsigned, so 2^31 lands
    // in 2038. The time-zone rows expect the same text, so the dates are not shifted by TZ.
    const Bytes dateMarks = cat({mark(0), mark(0x80000000u), mark(0xFFFFFFFFu)});
    const Bytes allTimed = cat({hdr(), mark(), index(), unitData()});
    // The header's ms field is printed as the number itself after the dot. 7 shows as ".007" and
    // 65535 as ".65535". When a file has two headers, as in TotalsOnlyHidesMarkersAndIndex, the
    // totals take the later header's duration, 0.500.
    return {
        {"ExampleBytes",
         {{"a", cat({exampleHdr, exampleMark, exampleIndex})}},
         "a",
         banner("a") + kHdrLine + kMarkLine + kIndexLine},
        {"DateRange", {{"a", dateMarks}}, "a", banner("a") + dates},
        {"DateRangeInAnotherTimeZone", {{"a", dateMarks}}, "a", banner("a") + dates, 0, "TZ=Pacific/Kiritimati"},
        {"DateRangeInAPosixTimeZone", {{"a", dateMarks}}, "a", banner("a") + dates, 0, "TZ=XYZ+11:30"},
        {"HeaderShortMillisecondsAndDuration",
         {{"a", hdr(0, 7, 500)}},
         "a",
         banner("a") + "FileHdr ver=1 ID=42 rate=100 01/01/1970 00:00:00.007 dur=0.500\n"},
        {"HeaderMillisecondsUnsigned",
         {{"a", cat({hdr(0, 65535, 0xFFFFFFFFu), unitData()})}},
         "a",
         banner("a") + "FileHdr ver=1 ID=42 rate=100 01/01/1970 00:00:00.65535 dur=4294967.295\n" + counted(1) +
             totals("a", 1, "4294967.295")},
        {"HeaderWideFields",
         {{"a", zarnbuild::fileHdr(65535, 65535, 0, 0xFFFFFFFFu, 999, 0)}},
         "a",
         banner("a") + "FileHdr ver=65535 ID=65535 rate=0 02/07/2106 06:28:15.999 dur=0.000\n"},
        {"IndexDurationAndMaxVal",
         {{"a", index(0, 32767, 12345, 0x18000, "LOG0001")}},
         "a",
         banner("a") + "Index 01/01/1970 00:00:00.32767 dur=  12.345 maxVal= 1.5000 file=LOG0001\n"},
        {"IndexMillisecondsUnsignedAndLongDuration",
         {{"a", index(0x80000000u, 65535, 0xFFFFFFFFu, 0, "")}},
         "a",
         banner("a") + "Index 01/19/2038 03:14:08.65535 dur= 4294967.295 maxVal= 0.0000 file=\n"},
        {"IndexMaxValInDoublePrecision",
         {{"a", cat({index(0, 0, 0, 0x12345678u, "x"), index(0, 0, 0, 0xFFFFFFFFu, "y"),
                     index(0, 0, 0, 0x01000001u, "z")})}},
         "a",
         banner("a") + "Index 01/01/1970 00:00:00.000 dur=   0.000 maxVal= 4660.3378 file=x\n" +
             "Index 01/01/1970 00:00:00.000 dur=   0.000 maxVal= 65536.0000 file=y\n" +
             "Index 01/01/1970 00:00:00.000 dur=   0.000 maxVal= 256.0000 file=z\n"},
        {"IndexNameOfSixteenBytes",
         {{"a", sixteen}},
         "a",
         banner("a") + "Index 01/01/1970 00:00:00.000 dur=   0.000 maxVal= 0.0000 file=ABCDEFGHIJKLMNOP\n"},
        {"TotalsOnlyHidesMarkersAndIndex",
         {{"a", cat({allTimed, index(), hdr(0, 7, 500)})}},
         "-t a",
         banner("a") + kHdrLine + "FileHdr ver=1 ID=42 rate=100 01/01/1970 00:00:00.007 dur=0.500\n" +
             totals("a", 1, "0.500")},
        {"PressOnlyKeepsIndex", {{"a", allTimed}}, "-p a", banner("a") + kHdrLine + kIndexLine + totals("a", 1, "3723.004")},
        {"SysOnlyKeepsIndex", {{"a", allTimed}}, "-s a", banner("a") + kHdrLine + kIndexLine + totals("a", 1, "3723.004")},
        {"PressAndSysOnly",
         {{"a", cat({allTimed, press(), sys(), raw({200})})}},
         "-p -s a",
         banner("a") + kHdrLine + kIndexLine + "Unknown Record type: 200\n" + totals("a", 1, "3723.004")},
        {"DefaultFlushesBeforeTimedRecords",
         {{"a", cat({unitData(), mark(), unitData(), unitData(), index(), hdr()})}},
         "a",
         banner("a") + counted(1) + kMarkLine + counted(2) + kIndexLine + kHdrLine + totals("a", 3, "3723.004")},
    };
}

// The index record's file field is shown with every byte outside printable
// ASCII, and the backslash, escaped, so that no file can send control bytes
// to the terminal.
std::vector<Case> nameCases() {
    // One name field and the text expected after "file=". All rows share the rest of the index
    // line.
    struct Row {
        const char* name;
        std::string field;
        std::string shown;
    };
    // Backslash doubles, every other byte outside 0x20 to 0x7E becomes \xHH in upper case, and a
    // zero byte ends the name. The explicit length 9 keeps the zero and "hidden" in the field.
    const Row rows[] = {
        {"Plain", "DIVE0000.ZRN", "DIVE0000.ZRN"},
        {"AllSixteenBytes", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {"Backslash", "C:\\LOG\\A", "C:\\\\LOG\\\\A"},
        {"TitleSequence", "\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
        {"Delete", "a\x7F", "a\\x7F"},
        {"HighBytes", "\x80\xC3\xA9\xFF", "\\x80\\xC3\\xA9\\xFF"},
        {"ZeroInTheMiddle", std::string("AB\0hidden", 9), "AB"},
        {"ControlsAndSpace", "\x01 \x1F\t\n~", "\\x01 \\x1F\\x09\\x0A~"},
        {"SixteenEscapes", std::string(16, '\x9B'), [] {
             std::string s;
             for (int i = 0; i < 16; ++i) s += "\\x9B";
             return s;
         }()},
    };
    std::vector<Case> cases;
    for (const Row& r : rows) {
        // Each row runs with -p, so only the index line appears, and the test checks the escaped
        // name on it.
        cases.push_back({r.name,
                         {{"a", index(0, 0, 0, 0, r.field)}},
                         "-p a",
                         banner("a") + "Index 01/01/1970 00:00:00.000 dur=   0.000 maxVal= 0.0000 file=" + r.shown +
                             "\n"});
    }
    return cases;
}

// Pressure and system records. Their scaling at zero and full counts, and which of -s, -p, -t and
// -d show them.
std::vector<Case> analogCases() {
    const Bytes zeroSys = zarnbuild::systemRecord(0, 0, 0, 0, 0, 0, 0);
    const Bytes battSys = zarnbuild::systemRecord(0, 32768, 65535, 65535, 65535, 65535, 65535);
    const Bytes exampleSys =
        raw({0x05, 0x00, 0x5F, 0x5E, 0x10, 0x00, 0x4E, 0x20, 0x66, 0x66, 0x80, 0x00, 0x33, 0x33, 0x4C, 0xCD, 0x80, 0x00});
    // In the default mode the single data record is counted before the second pressure line. That
    // shows a pressure record flushes a pending run.
    const Bytes analog = cat({press(), sys(), unitData(), press(0), mark()});
    return {
        {"ExampleBytes", {{"a", cat({raw({0x03, 0x00, 0x80, 0x00}), exampleSys})}}, "a", banner("a") + kPressLine + kSysLine},
        {"PressureZeroAndFullScale",
         {{"a", cat({press(0), press(65535)})}},
         "a",
         banner("a") + "Ext Pressure 0 counts 0.000 volts -12.500 bar\n" +
             "Ext Pressure 65535 counts 2.500 volts 112.498 bar\n"},
        {"SystemAllZero",
         {{"a", zeroSys}},
         "a",
         banner("a") +
             "Sys Rcd 01/01/1970 00:00:00 Batt  0.00V Vmodem  0.00V ExtPress -12.500 bar IntPress -12.50 psia Temp "
             "-50.0 degC Hum -23.8%\n"},
        {"SystemHighCounts",
         {{"a", battSys}},
         "a",
         banner("a") +
             "Sys Rcd 01/01/1970 00:00:00 Batt 15.14V Vmodem 30.27V ExtPress 112.498 bar IntPress 112.50 psia Temp "
             "200.0 degC Hum 94.1%\n"},
        {"DefaultMode",
         {{"a", analog}},
         "a",
         banner("a") + kPressLine + kSysLine + counted(1) + "Ext Pressure 0 counts 0.000 volts -12.500 bar\n" +
             kMarkLine + totals("a", 1)},
        {"SysOnlyHidesPressure", {{"a", analog}}, "-s a", banner("a") + kSysLine + totals("a", 1)},
        {"PressOnlyHidesSystem",
         {{"a", analog}},
         "-p a",
         banner("a") + kPressLine + "Ext Pressure 0 counts 0.000 volts -12.500 bar\n" + totals("a", 1)},
        {"TotalsOnlyHidesBoth", {{"a", analog}}, "-t a", banner("a") + totals("a", 1)},
        {"DetailedMode",
         {{"a", analog}},
         "-d a",
         banner("a") + kPressLine + kSysLine + kUnitLine + "Ext Pressure 0 counts 0.000 volts -12.500 bar\n" +
             kMarkLine + totals("a", 1)},
    };
}

// Every record type cut off at every length, after one data record: records
// that flush the pending count before they print still do so.
std::vector<Case> cutCases() {
    // The order must match the record type numbers 0 to 5. Each type number goes into the expected
    // "Incomplete record type N" message.
    const Bytes whole[kNumTypes] = {hdr(), mark(), unitData(), press(), index(), sys()};
    std::vector<Case> cases;
    for (int type = 0; type < kNumTypes; ++type) {
        const int len = static_cast<int>(whole[type].size());
        // The header and inertial records do not flush a pending count, so their cut message comes
        // before the "1 Data Records" line. Every other cut type prints the count first.
        const bool flushes = type != 0 && type != 2;
        // Cuts run from 1 byte up to one short of the whole record. For the 18-byte inertial
        // record that is 17 cases, Type2CutAt1 to Type2CutAt17.
        for (int have = 1; have < len; ++have) {
            const std::string cut = "Incomplete record type " + std::to_string(type) + " at end of file: " +
                                    std::to_string(have) + " of " + std::to_string(len) + " bytes\n";
            // The cut record follows one whole data record, so every case expects totals of 1 and
            // a status of 0.
            cases.push_back({"Type" + std::to_string(type) + "CutAt" + std::to_string(have),
                             {{"a", cat({unitData(), whole[type].substr(0, static_cast<size_t>(have))})}},
                             "a",
                             banner("a") + (flushes ? counted(1) + cut : cut + counted(1)) + totals("a", 1)});
        }
    }
    return cases;
}

// Streams that lose step with record boundaries, cut files among good ones, and records that cross
// the decoder's read blocks.
std::vector<Case> damageCases() {
    // Starts 6 bytes into a system record: the rest of it is read as type
    // bytes until the decoder falls back into step with the stream.
    const Bytes sysRec = zarnbuild::systemRecord(0, 0x4E20, 0x6666, 0x8888, 0x9999, 0x7777, 0x6A6A);
    // Each of the 12 bytes left of the system record is reported as an unknown type, one line per
    // byte, until the marker's type byte brings the stream back in step.
    const Bytes shifted = cat({sysRec.substr(6), mark(), unitData()});
    // In RecordSpanningReadBlocksPrinted, 524287 two-byte pairs make 1048574 unknown bytes, so the
    // 18-byte inertial record starts 2 bytes before the 1048576-byte boundary. It must still
    // decode whole.
    return {
        {"StartsInsideARecord",
         {{"a", shifted}},
         "a",
         banner("a") + "Unknown Record type: 78\nUnknown Record type: 32\nUnknown Record type: 102\n" +
             "Unknown Record type: 102\nUnknown Record type: 136\nUnknown Record type: 136\n" +
             "Unknown Record type: 153\nUnknown Record type: 153\nUnknown Record type: 119\n" +
             "Unknown Record type: 119\nUnknown Record type: 106\nUnknown Record type: 106\n" + kMarkLine +
             counted(1) + totals("a", 1)},
        {"OnlyUnknownBytes",
         {{"a", Bytes(4, '\x99')}},
         "a",
         banner("a") + repeat("Unknown Record type: 153\n", 4)},
        {"CutFileAmongOthers",
         {{"a", unitData()}, {"b", cat({hdr(), unitData().substr(0, 10)})}, {"c", unitData()}},
         "-t a b c",
         banner("a") + totals("a", 1) + banner("b") + kHdrLine +
             "Incomplete record type 2 at end of file: 10 of 18 bytes\n" + banner("c") + totals("c", 1),
         0},
        // The decoder reads 1 MiB at a time: 262143 pressure records and two
        // stray bytes leave the inertial record across the first boundary.
        {"RecordSpanningReadBlocks",
         {{"a", cat({repeat(press(1), 262143), raw({0xFF, 0xFF}), unitData(), mark()})}},
         "-s a",
         banner("a") + "Unknown Record type: 255\nUnknown Record type: 255\n" + totals("a", 1)},
        {"RecordSpanningReadBlocksPrinted",
         {{"a", cat({repeat(raw({0xFF, 0xFF}), 524287), unitData()})}},
         "-d a",
         banner("a") + repeat("Unknown Record type: 255\n", 1048574) + kUnitLine + totals("a", 1)},
    };
}

// Options: the text modes read -e and unknown short options as they always
// have (with a warning for an -e that is no number); the exports, the
// summary and the review page refuse them, and every mode refuses an unknown
// long option. Usage errors of those modes go to standard error, never into
// their output.
std::vector<Case> optionCases() {
    // The same four quaternions as the inertial trio. Their norms 1, 0.96, 1.00006 and 0 make the
    // epsilon in use visible through which lines survive.
    const Bytes trio = cat({unitData(), data(0, 0, 0, 15729, 0, 0, 0), data(0, 0, 0, 16385, 0, 0, 0), zeroData()});
    // Usage errors exit with 2 and leave the output file empty. The message is compared on
    // standard error. The two text-mode warnings keep status 0 and the normal output.
    std::vector<Case> cases = {
        {"TextModeWarnsOfAnEpsilonThatIsNoNumber", {{"a", trio}}, "-d -e 0,05 a",
         banner("a") + kUnitLine + totals("a", 4) + deleted(3), 0, "", "", ">out",
         "davore: warning: -e 0,05 is not a whole finite number; read as 0\n"},
        {"TextModeWarnsOfAnInfiniteEpsilon", {{"a", trio}}, "-t -e inf a", banner("a") + totals("a", 4), 0, "", "",
         ">out", "davore: warning: -e inf is not a whole finite number; read as inf\n"},
        {"TextModeRefusesAnUnknownLongOption", {{"a", trio}}, "--jsn a", "", 2, "", "", ">out",
         "davore: unknown option --jsn\n"},
        {"SummaryRefusesAnUnknownLongOption", {{"a", trio}}, "--summary --jsn a", "", 2, "", "", ">out",
         "davore: unknown option --jsn\n"},
        // A file named -lead.zrn among the operands is -l -e ad.zrn.
        {"SummaryRefusesAnUnknownShortOption", {{"-lead.zrn", trio}, {"a", trio}}, "--summary --json -lead.zrn a", "", 2,
         "", "", ">out", "davore: unknown option -l\n"},
        // An option letter that is a byte above 0x7F (the first byte of "-\xC3\xA9")
        // is an unknown option, named safe for the terminal.
        onlyNative("the byte reaches a Windows program through its code page",
                   {"SummaryRefusesAnUnknownHighByteOption", {{"a", trio}}, "--summary -\xC3\xA9 a", "", 2, "", "",
                    ">out", "davore: unknown option -\\xC3\n"}),
        {"ExportRefusesAMissingValue", {{"a", trio}}, "--csv c a -e", "", 2, "", "", ">out",
         "davore: option -e needs a value\n"},
        {"LongOptionWithoutItsValue", {{"a", trio}}, "a --csv", "", 2, "", "", ">out",
         "davore: option --csv needs a value\n"},
        {"LongOptionWithAValueItTakesNot", {{"a", trio}}, "--summary --json=yes a", "", 2, "", "", ">out",
         "davore: option --json takes no value\n"},
        {"SummaryNoInputOnStandardError", {}, "--summary --json", "", 2, "", "", ">out", "No input file specified\n"},
        // Depth, dives and orientation: for the exports, the summary and the
        // review page only, with values that are numbers in their range.
        {"EulerNotWithTheTextModes", {{"a", trio}}, "-d --euler a", "", 2, "", "", ">out",
         "davore: --euler goes with --csv, --netcdf, --summary or --report\n"},
        {"DiveOptionNotWithTheTextModes", {{"a", trio}}, "--dive-threshold 2 a", "", 2, "", "", ">out",
         "davore: --dive-threshold goes with --csv, --netcdf, --summary or --report\n"},
        {"DensityAboveZero", {{"a", trio}}, "--summary --density 0 a", "", 2, "", "", ">out",
         "davore: --density 0: must be above 0\n"},
        {"DensityANumber", {{"a", trio}}, "--csv c --density 1025kg a", "", 2, "", "", ">out",
         "davore: --density 1025kg: not a number\n"},
        {"ThresholdNotNegative", {{"a", trio}}, "--summary --dive-threshold -1 a", "", 2, "", "", ">out",
         "davore: --dive-threshold -1: must be 0 or more\n"},
        {"MinSecondsFinite", {{"a", trio}}, "--report r --dive-min-seconds inf a", "", 2, "", "", ">out",
         "davore: --dive-min-seconds inf: not a number\n"},
        {"SurfaceBarANumber", {{"a", trio}}, "--summary --surface-bar 1,013 a", "", 2, "", "", ">out",
         "davore: --surface-bar 1,013: not a number\n"},
        {"EulerTakesNoValue", {{"a", trio}}, "--summary --euler=yes a", "", 2, "", "", ">out",
         "davore: option --euler takes no value\n"},
        // An empty folder name is a folder that cannot be made: nothing is
        // written, and the status says so.
        onlyNative("the system's message differs",
                   {"ExportToAnEmptyFolderName", {{"a", trio}}, "--summary --csv '' a", "", 1, "", "", ">out",
                    "davore: cannot create folder : Invalid argument\n"}),
        onlyNative("the system's message differs",
                   {"ReportToAnEmptyFolderName", {{"a", trio}}, "--report '' a", "", 1, "", "", ">out",
                    "davore: cannot create folder : Invalid argument\n"}),
    };
    // Each value is wrapped in single quotes in the args, so the empty one and the one with a
    // leading space reach the program unchanged.
    const std::pair<const char*, const char*> bads[] = {{"Comma", "0,05"},        {"Word", "abc"},
                                                        {"Empty", ""},            {"TrailingJunk", "0.5junk"},
                                                        {"Infinite", "inf"},      {"NotANumber", "nan"},
                                                        {"LeadingSpace", " 0.05"}};
    const std::pair<const char*, const char*> modes[] = {{"Summary", "--summary"}, {"Csv", "--csv c"}, {"Report", "--report r"}};
    // 7 bad values times 3 modes make 21 cases, named as mode, "Refuses", label, "Epsilon", for
    // example SummaryRefusesCommaEpsilon.
    for (const auto& [label, bad] : bads) {
        for (const auto& [modeName, mode] : modes) {
            cases.push_back({std::string(modeName) + "Refuses" + label + "Epsilon", {{"a", trio}},
                             std::string(mode) + " -e '" + bad + "' a", "", 2, "", "", ">out",
                             "davore: -e " + std::string(bad) + ": epsilon must be a number, such as 0.05\n"});
        }
    }
    return cases;
}

// What only the Windows build meets: its own paths, and folders that the
// system refuses to open as files.
std::vector<Case> windowsCases() {
    // @WINDIR@ becomes the case's folder as a Windows path once the folder exists, so banner and
    // totals expect that full path.
    const std::string drivePath = "@WINDIR@\\a";
    // In CsvIntoNestedFolder the args chain a cat of the exported files. The ">out" then captures
    // cat's output, and the test compares the CSV contents rather than the decoder's text.
    return {
        onlyWindows("a path with a drive letter and backslashes",
                    {"DriveLetterAndBackslashes", {{"a", unitData()}}, "'" + drivePath + "'",
                     banner(drivePath) + counted(1) + totals(drivePath, 1)}),
        onlyWindows("folders separated by backslashes and by slashes",
                    {"RelativeFolders",
                     {{"a", unitData()}, {"b", unitData()}},
                     "'sub\\a' sub/b",
                     banner("sub\\a") + counted(1) + totals("sub\\a", 1) + banner("sub/b") + counted(1) +
                         totals("sub/b", 1),
                     0, "", "mkdir sub && mv a b sub &&"}),
        // The export's files, read back after it: a nested folder named with
        // a backslash is created, and the bytes are those of Linux (a lone
        // 50 bar reading is no surface reading: its depth is measured from
        // the standard atmosphere).
        onlyWindows("an export folder named with a backslash",
                    {"CsvIntoNestedFolder",
                     {{"a", cat({hdr(), press()})}},
                     "--csv 'exp\\day1' a && cat exp/day1/a.pressure.csv exp/day1/a.header.csv",
                     "offset,utc,time_s,counts,volts,bar,depth_m\n"
                     "18,2020-09-13T12:26:40.250000Z,1600000000.25,32768,1.25,50,487.3423\n"
                     "offset,utc,time_s,ver,id,rate,duration_s\n"
                     "0,2020-09-13T12:26:40.250000Z,1600000000.25,1,42,100,3723.004\n"}),
        onlyWindows("no NetCDF library for Windows",
                    {"NetcdfNotInThisBuild", {{"a", mixed()}}, "--netcdf out a", "", 2, "", "", ">out",
                     "davore: --netcdf is not available in this build"}),
        onlyWindows(kNoOpenDirectory, {"DirectoryIsAnOpenError", {}, "d", "Could not open file d\n", 1, "", "mkdir d &&"}),
        onlyWindows(kNoOpenDirectory,
                    {"DirectoryAmongFiles",
                     {{"a", unitData()}, {"b", unitData()}},
                     "a d b",
                     banner("a") + counted(1) + totals("a", 1) + "Could not open file d\n" + banner("b") + counted(1) +
                         totals("b", 1),
                     1, "", "mkdir d &&"}),
    };
}

// Row names are unique only within a group, since ExampleBytes and DirectoryAmongFiles each appear
// twice. The prefix makes every name unique, which googletest needs for parameter names and each
// run's folder needs too.
std::vector<Case> allCases() {
    std::vector<Case> all;
    const std::pair<const char*, std::vector<Case> (*)()> groups[] = {
        {"Spine_", spineCases},   {"Inertial_", inertialCases}, {"Timed_", timeCases},
        {"Analog_", analogCases}, {"Cut_", cutCases},           {"Damage_", damageCases},
        {"Names_", nameCases},    {"Options_", optionCases}, {"Windows_", windowsCases},
    };
    for (const auto& [prefix, group] : groups) {
        for (Case c : group()) {
            // Each case is taken by value from the group's fresh vector, renamed, then moved into
            // the result.
            c.name = prefix + c.name;
            all.push_back(std::move(c));
        }
    }
    return all;
}

class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, OutputAndStatus) {
    // Copied so args and expected can have @WINDIR@ expanded without changing the shared
    // parameter.
    Case c = GetParam();
    if (c.applies == Case::nativeOnly && underTest::windowsBuild()) GTEST_SKIP() << "not on Windows: " << c.why;
    if (c.applies == Case::windowsOnly && !underTest::windowsBuild()) GTEST_SKIP() << "Windows only: " << c.why;
    // The process id and the case name keep folders apart between concurrent test runs and between
    // cases.
    const fs::path dir = fs::temp_directory_path() / ("davore-e2e-" + std::to_string(::getpid()) + "-" + c.name);
    // Clears anything left by an earlier run with the same process id and name, so only the row's
    // files are present.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [name, bytes] : c.files) writeFile(dir / name, bytes);
    c.args = replaceAll(c.args, "@WINDIR@", underTest::windowsPath(dir));
    c.expected = replaceAll(c.expected, "@WINDIR@", underTest::windowsPath(dir));

    // Runs through the shell: change to the folder, then setup, env words, the program and args,
    // then stdoutTo. Standard error always goes to the file err in the folder.
    const std::string cmd = "cd '" + dir.string() + "' && " + c.setup + " " + c.env + " " + davoreCommand() + " " +
                            c.args + " " + c.stdoutTo + " 2>err";
    // std::system returns a wait status. WIFEXITED rejects a run ended by a signal before the exit
    // code is read.
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc)) << cmd;
    EXPECT_EQ(WEXITSTATUS(rc), c.status) << cmd;
    // Rows that redirect elsewhere or close standard output leave no out file, so for them only
    // the status and the err prefix are checked.
    if (c.stdoutTo == ">out") {
        EXPECT_EQ(readFile(dir / "out"), c.expected) << cmd;
    }
    if (!c.expectedErrPrefix.empty()) {
        const std::string err = readFile(dir / "err");
        // substr cuts at the prefix length, so a shorter err fails the comparison instead of
        // throwing.
        EXPECT_EQ(err.substr(0, c.expectedErrPrefix.size()), c.expectedErrPrefix);
    }
    fs::remove_all(dir);
}

// The name generator returns each row's prefixed name, so failures and filters use names such as
// Cut_Type3CutAt2.
INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case>& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Simulated deployments: what must hold for any seed

bool startsWith(const std::string& s, const std::string& prefix) {
    // compare with a length past the end of s compares the shorter tail, so a line shorter than
    // the prefix returns false.
    return s.compare(0, prefix.size(), prefix) == 0;
}

// A simulator seed and a length in seconds at a rate in data records per second. The product is
// the number of data records the manifest must report.
struct Deployment {
    int seed, seconds, rate;
};

class SimulatedDeployment : public testing::TestWithParam<Deployment> {};

TEST_P(SimulatedDeployment, DecodesAsSimulated) {
    // Seeds are unique across the instantiated list, so the folder name, built from the process id
    // and seed, does not clash.
    const auto [seed, seconds, rate] = GetParam();
    const fs::path dir = fs::temp_directory_path() / ("davore-sim-" + std::to_string(::getpid()) + "-" + std::to_string(seed));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string in = "cd '" + dir.string() + "' && ";
    // The simulator writes the recording rec and a manifest of what it put there. A failed run
    // stops the test before anything is decoded.
    ASSERT_EQ(run(in + "'" ZARNSIM_EXE "' -s " + std::to_string(seconds) + " -r " + std::to_string(rate) + " -S " +
                  std::to_string(seed) + " -o rec -m manifest"),
              0);
    // The same recording is decoded in the default mode into plain and with -d into detailed. Both
    // runs must exit 0.
    ASSERT_EQ(run(in + davoreCommand() + " rec > plain && " + davoreCommand() + " -d rec > detailed"), 0);

    // What was simulated.
    std::vector<double> bars;
    // Both start at -1, so a manifest without a data or damaged line fails the asserts below.
    long dataRecs = -1, damaged = -1;
    for (const std::string& l : lines(readFile(dir / "manifest"))) {
        std::istringstream ls(l);
        std::string key;
        ls >> key;
        if (key == "pressure") {
            int second;
            double bar;
            ls >> second >> bar;
            bars.push_back(bar);
        } else if (key == "data") {
            ls >> dataRecs;
        } else if (key == "damaged") {
            ls >> damaged;
        }
    }
    // The simulation's own count must equal seconds times rate before the decoder is judged
    // against it, for example 200 × 10 = 2000 for seed 1.
    ASSERT_EQ(dataRecs, static_cast<long>(seconds) * rate);
    ASSERT_EQ(bars.size(), static_cast<size_t>(seconds));
    ASSERT_GT(damaged, 0);

    // Expects the totals to show exactly the simulated seconds with three zero decimals, such as
    // "in 200.000 seconds".
    const std::string totalsLine =
        "File rec: " + std::to_string(dataRecs) + " data records in " + std::to_string(seconds) + ".000 seconds";
    const std::string plain = readFile(dir / "plain"), detailed = readFile(dir / "detailed");
    // Damage in the simulation must show only as deleted quaternions. No stream desync or
    // truncated tail may be reported in either mode.
    for (const std::string* out : {&plain, &detailed}) {
        EXPECT_EQ(out->find("Unknown Record type"), std::string::npos);
        EXPECT_EQ(out->find("Incomplete record"), std::string::npos);
        EXPECT_NE(out->find(totalsLine + "\n"), std::string::npos);
    }

    // Default mode: one count line of `rate` records each second, and the
    // pressures of the dive profile within the converter's resolution
    // (one count is 0.0019 bar; the line rounds to 0.001).
    size_t counts = 0, pressures = 0;
    double deepest = 0;
    for (const std::string& l : lines(plain)) {
        if (l.find(" Data Records") != std::string::npos) {
            // Every run closes at a second marker with exactly rate records, for example "25 Data
            // Records" for seed 2.
            EXPECT_EQ(l, std::to_string(rate) + " Data Records");
            ++counts;
        } else if (startsWith(l, "Ext Pressure ")) {
            // The bar value follows "volts": stod skips the space before it and stops at " bar".
            const double bar = std::stod(l.substr(l.find("volts") + 5));
            ASSERT_LT(pressures, bars.size());
            // The pressures are matched in order, one per simulated second. The ASSERT before this
            // keeps a surplus line from indexing past the manifest.
            EXPECT_NEAR(bar, bars[pressures], 0.0015) << "second " << pressures;
            deepest = std::max(deepest, bar);
            ++pressures;
        }
    }
    EXPECT_EQ(counts, static_cast<size_t>(seconds));
    EXPECT_EQ(pressures, bars.size());
    EXPECT_GT(deepest, 2.5);  // the dive went below 15 m

    // Detailed mode: every valid record printed, the damaged ones deleted.
    size_t printed = 0;
    // Only kept records print an inertial line in the detailed mode, so this count plus the
    // deleted ones must equal all data records.
    for (const std::string& l : lines(detailed)) printed += startsWith(l, "Inertial Data  acc: ") ? 1 : 0;
    EXPECT_EQ(printed, static_cast<size_t>(dataRecs - damaged));
    EXPECT_NE(detailed.find("\nDeleted " + std::to_string(damaged) + " invalid data records\n\n"), std::string::npos);
    fs::remove_all(dir);
}

// The last one spans several read blocks.
INSTANTIATE_TEST_SUITE_P(Seeds, SimulatedDeployment,
                         testing::Values(Deployment{1, 200, 10}, Deployment{2, 240, 25}, Deployment{3, 300, 50},
                                         Deployment{4, 900, 200}));

// The text modes report a refused short option as the system's option parser
// does and ignore it: unknown (a byte above 0x7F among them), or -e without
// its value.
TEST(TextModeOptions, RefusedShortOptionsReportedAndIgnored) {
    if (underTest::windowsBuild()) GTEST_SKIP() << "the byte reaches a Windows program through its code page";
    // The file's expected totals, 7500 records in 300.000 seconds, come from the sample recording
    // in SAMPLE_DIR.
    const fs::path dir = freshDir("refusedShort");
    // The unknown -x, the lone high byte 0xC3 and an -e with no value after the operand must each
    // be reported on standard error. The decode still runs with status 0.
    const std::string cmd = "cd '" + dir.string() + "' && " + davoreCommand() + " -t -x -\xC3 '" SAMPLE_DIR
                            "/dive.zrn' -e >out 2>err";
    EXPECT_EQ(run(cmd), 0);
    EXPECT_NE(readFile(dir / "out").find("File " SAMPLE_DIR "/dive.zrn: 7500 data records in 300.000 seconds\n"),
              std::string::npos);
    const std::vector<std::string> err = lines(readFile(dir / "err"));
    // Only each line's end is compared. Each line starts with a program name, and the test checks
    // only the fixed wording that ends it.
    ASSERT_EQ(err.size(), 3u) << readFile(dir / "err");
    const std::string ends[] = {": invalid option -- 'x'", ": invalid option -- '\xC3'",
                                ": option requires an argument -- 'e'"};
    // The order of the three messages must follow the order of the options on the command line.
    for (size_t i = 0; i < err.size(); ++i) {
        ASSERT_GE(err[i].size(), ends[i].size());
        EXPECT_EQ(err[i].substr(err[i].size() - ends[i].size()), ends[i]);
    }
    fs::remove_all(dir);
}

#ifndef DAVORE_NETCDF
// A build without the NetCDF library says so in one line.
TEST(NetcdfUnavailable, RefusedInOneLine) {
    // A folder for this process alone, where a wrongly created out folder would be detected.
    const fs::path dir = fs::temp_directory_path() / ("davore-nonc-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Calls DAVORE_EXE directly rather than davoreCommand, as the macro marks this as a build
    // without NetCDF.
    const int rc = run("cd '" + dir.string() + "' && '" DAVORE_EXE "' --netcdf out '" SAMPLE_DIR "/dive.zrn' 2>err");
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(readFile(dir / "err"), "davore: --netcdf is not available in this build\n");
    // Refusal must happen before anything is written, so no out folder may exist.
    EXPECT_FALSE(fs::exists(dir / "out"));
    fs::remove_all(dir);
}
#endif

TEST(SampleRecording, DecodesCleanly) {
    // The output file sits beside the other temporary folders and is removed right after reading,
    // before any check can end the test early.
    const fs::path out = fs::temp_directory_path() / ("davore-sample-" + std::to_string(::getpid()));
    ASSERT_EQ(run(davoreCommand() + " -d '" SAMPLE_DIR "/dive.zrn' > '" + out.string() + "'"), 0);
    const std::string text = readFile(out);
    fs::remove(out);
    EXPECT_EQ(text.find("Unknown Record type"), std::string::npos);
    EXPECT_EQ(text.find("Incomplete record"), std::string::npos);
    EXPECT_NE(text.find("data records in 300.000 seconds"), std::string::npos);
    // The sample is expected to hold some quaternions outside the default window, so the detailed
    // mode prints a deleted-records line.
    EXPECT_NE(text.find("invalid data records"), std::string::npos);
}

}  // namespace
