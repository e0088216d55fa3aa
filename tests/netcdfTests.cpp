// NetCDF export tests, with the clients people read these files with:
// ncdump's header of a small fixture against a golden one; netCDF4 and
// xarray (tests/netcdfCheck.py) comparing every value with the CSV export of
// the same input, written in the same pass; the failures of writing; and
// the export made in the test's own process, as the Python module makes it:
// what it leaves of the process's descriptors and of HDF5's filters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "outputs/netcdf/netcdfExport.h"
#include "run/rowFeed.h"
#include "recordWriter.h"
#include "testSupport.h"

using zarnbuild::Bytes;

namespace {

// A fresh folder for one test, removed at the end.
struct Folder {
    fs::path path;
    explicit Folder(const std::string& name)
        : path(fs::temp_directory_path() / ("davore-nc-" + std::to_string(::getpid()) + "-" + name)) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Runs a shell command in the folder, standard error to `err`.
    int sh(const std::string& cmd) const {
        return run("cd '" + path.string() + "' && " + cmd + " 2>err");
    }
    std::string err() const {
        return readFile(path / "err");
    }
};

const std::string kDavore = "'" DAVORE_EXE "'";

// Every kind of record: an inertial record before any time base, a header,
// a marker, valid and invalid inertial records, pressure, an index record
// whose name needs quoting in CSV and escaping everywhere, a system record.
Bytes fixture() {
    Bytes b;
    zarnbuild::inertial(b, 1, -2, 3, 0x4000, 0, 0, 0);
    zarnbuild::fileHdr(b, 1, 42, 4, 1600000000, 250, 3723004);
    zarnbuild::secMarker(b, 1600000001);
    zarnbuild::inertial(b, -(1 << 23), (1 << 23) - 1, -1, 0x2000, 0x2000, 0x2000, 0x2000);
    zarnbuild::inertial(b, 0, 0, 0, 0, 0, 0, 0);
    zarnbuild::inertial(b, 65536, 0, 0, -32768, 1, 0, 16383);
    zarnbuild::pressure(b, 7084);
    zarnbuild::indexRecord(b, 1600000002, 500, 120000, 0x18000, "A,\"B\\\x01");
    zarnbuild::systemRecord(b, 1600000003, 0x4E20, 0x6666, 0x8000, 0x3333, 0x4CCD, 0x8000);
    zarnbuild::inertial(b, 2, 2, 2, 0x4000, 0, 0, 0);
    return b;
}

// ncdump's header with the parts that change from run to run made fixed:
// the time of the export and the program's path in the history, and the
// program's version.
std::string normalisedHeader(const std::string& text) {
    std::string s = std::regex_replace(text, std::regex("\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ "), "\"TIME ");
    for (const std::string& from : {std::string(kDavore), std::string(DAVORE_EXE)}) {
        for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), "davore");
    }
    const std::string version = "davore " DAVORE_VERSION;
    for (size_t at; (at = s.find(version)) != std::string::npos;) s.replace(at, version.size(), "davore VERSION");
    return s;
}

TEST(NetcdfExport, HeaderAsGolden) {
    Folder f("golden");
    writeFile(f.path / "dive 1.zrn", fixture());
    ASSERT_EQ(f.sh(kDavore + " --netcdf out -e 0.05 'dive 1.zrn'"), 0) << f.err();
    EXPECT_EQ(f.err(), "");
    ASSERT_EQ(f.sh("ncdump -h 'out/dive 1.nc' > header"), 0) << f.err();
    const std::string golden = readFile(fs::path(TEST_DIR) / "netcdfHeader.cdl");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(normalisedHeader(readFile(f.path / "header")), golden);
}

// How CF tools read the file: ncdump -t converts every time (a record
// without one shows as missing) and says nothing else, and udunits takes
// every units attribute of the fixture's file and the sample's.
TEST(NetcdfExport, CfToolsReadTimesAndUnits) {
    Folder f("cf");
    writeFile(f.path / "fixture.zrn", fixture());
    ASSERT_EQ(f.sh("cp '" SAMPLE_DIR "/dive.zrn' sample.zrn && " + kDavore + " --netcdf out fixture.zrn sample.zrn"), 0)
        << f.err();
    for (const char* name : {"fixture", "sample"}) {
        const std::string nc = std::string("out/") + name + ".nc";
        ASSERT_EQ(f.sh("ncdump -t " + nc + " > dump"), 0) << f.err();
        EXPECT_EQ(f.err(), "") << name;
        const std::string dump = readFile(f.path / "dump");
        EXPECT_EQ(dump.find("rror"), std::string::npos) << name;
        ASSERT_EQ(f.sh("ncdump -h " + nc + " > header"), 0) << f.err();
        const std::string header = readFile(f.path / "header");
        std::set<std::string> units;
        const std::regex unitsAttribute(R"re(:units = "([^"]*)")re");
        for (auto it = std::sregex_iterator(header.begin(), header.end(), unitsAttribute); it != std::sregex_iterator();
             ++it)
            units.insert((*it)[1]);
        EXPECT_GE(units.size(), 8u) << header;
        for (const std::string& u : units)
            EXPECT_EQ(f.sh("'" UDUNITS2 "' -H '" + u + "' -W ''"), 0) << name << ": udunits cannot read \"" << u << "\"";
    }
    // The fixture's first inertial record came before any time base.
    f.sh("ncdump -t out/fixture.nc > dump");
    EXPECT_NE(readFile(f.path / "dump").find("time = _, \"2020-09-13 12:26:41\""), std::string::npos);
}

// Every value through netCDF4 and xarray against the CSV of the same pass.
struct Input {
    const char* name;
    std::string make;  // shell command writing rec.zrn in the folder, or ""
    Bytes bytes;       // otherwise these bytes
    bool aboutInputSize;  // the file compresses to at most 1 % more than the input
    std::string options = "";  // besides --csv out --netcdf out
    size_t dives = 0;          // the dives the CSV file must list, where given
};

void PrintTo(const Input& in, std::ostream* os) {
    *os << in.name;
}

class SameAsCsv : public testing::TestWithParam<Input> {};

TEST_P(SameAsCsv, EveryValue) {
    const Input& in = GetParam();
    Folder f(std::string("csv-") + in.name);
    if (in.make.empty()) writeFile(f.path / "rec.zrn", in.bytes);
    else ASSERT_EQ(f.sh(in.make), 0) << f.err();
    ASSERT_EQ(f.sh(kDavore + " --csv out --netcdf out " + in.options + " rec.zrn"), 0) << f.err();
    EXPECT_EQ(f.err(), "");
    const int rc = f.sh("/usr/bin/python3 '" TEST_DIR "/netcdfCheck.py' out/rec.nc out rec > check");
    EXPECT_EQ(rc, 0) << readFile(f.path / "check") << f.err();
    if (in.dives != 0) {
        const std::string list = readFile(f.path / "out/rec.dives.csv");
        EXPECT_EQ(static_cast<size_t>(std::count(list.begin(), list.end(), '\n')), in.dives + 1);
    }
    // It holds more than the input (times and converted values as numbers,
    // the depths), compressed; besides the fixed cost of each variable's
    // metadata (some kilobytes each, the dives' among them).
    if (in.aboutInputSize) {
        EXPECT_LT(fs::file_size(f.path / "out/rec.nc"), fs::file_size(f.path / "rec.zrn") * 101 / 100 + 65536);
    }
    for (const auto& e : fs::directory_iterator(f.path / "out"))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

std::string zarnsim(const std::string& args) {
    return "'" ZARNSIM_EXE "' " + args + " -o rec.zrn";
}

// 4,200 dives of 20 s to about 3 m, a reading a second: more than the
// dives kept in memory, so that most of them come back from the temporary
// file.
Bytes thousandsOfDives() {
    Bytes b = zarnbuild::fileHdr(1, 7, 100, 1600000000, 0, 0);
    const unsigned surface = 7078, down = 7078 + 160;  // about 1 bar, and 0.3 bar more
    uint32_t t = 1600000000;
    for (int dive = 0; dive < 4200; ++dive)
        for (int s = 0; s < 30; ++s) {
            zarnbuild::secMarker(b, t++);
            zarnbuild::pressure(b, s < 10 ? surface : down);
        }
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SameAsCsv,
    testing::Values(Input{"Fixture", "", fixture(), false}, Input{"Empty", "", Bytes(), false},
                    Input{"Sample", "cp '" SAMPLE_DIR "/dive.zrn' rec.zrn", Bytes(), false},
                    // 90000 inertial records: more than one chunk of them.
                    Input{"LongDeployment", zarnsim("-s 900 -r 100 -S 4"), Bytes(), true},
                    Input{"OtherRate", zarnsim("-s 240 -r 25 -S 2"), Bytes(), false},
                    // Cut off in the middle of a record: the rest is exported.
                    Input{"CutOff", zarnsim("-s 30 -r 10 -S 3") + " && truncate -s -7 rec.zrn", Bytes(), false},
                    // With heading, pitch and roll (the fixture has invalid
                    // quaternions) and the dives (the deployment's dive, found
                    // with a threshold of 2 m).
                    Input{"FixtureEuler", "", fixture(), false, "--euler"},
                    // A heading that rounds up to 360 and a roll that rounds
                    // down to -180: 0 and 180 in both.
                    Input{"AnglesAtTheEndsOfTheirRanges", "",
                          zarnbuild::cat({zarnbuild::inertial(0, 0, 0, 16383, 128, -128, 1),
                                          zarnbuild::inertial(0, 0, 0, 1, 16383, 128, -128)}),
                          false, "--euler"},
                    Input{"DivesAndEuler", zarnsim("-s 1200 -r 10 -S 6"), Bytes(), false,
                          "--euler --dive-threshold 2 --dive-min-seconds 30"},
                    // More pressure records than fit in two chunks: their
                    // depths wait for the surface pressure estimated at the
                    // end, or are written as they come from one given.
                    Input{"DepthsAtTheEnd", zarnsim("-s 9000 -r 1 -S 7"), Bytes(), false},
                    Input{"DepthsFromTheSurfaceGiven", zarnsim("-s 9000 -r 1 -S 7"), Bytes(), false,
                          "--surface-bar 1.2"},
                    Input{"ThousandsOfDives", "", thousandsOfDives(), false, "", 4200}),
    [](const testing::TestParamInfo<Input>& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Failures: one line on standard error, status 1, and nothing left under a
// final name or a temporary one.

struct Failure {
    const char* name;
    std::string setup;  // shell commands run first
    std::string args;
    int status;
    std::string errPrefix;  // the first line of standard error starts so
    std::vector<std::string> written;  // files that must exist in `out` afterwards
};

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void PrintTo(const Failure& c, std::ostream* os) {
    *os << c.name;
}

class WriteFailure : public testing::TestWithParam<Failure> {};

TEST_P(WriteFailure, ReportedAndNothingLeft) {
    const Failure& c = GetParam();
    Folder f(std::string("fail-") + c.name);
    writeFile(f.path / "a.zrn", fixture());
    writeFile(f.path / "b.zrn", fixture());
    const int rc = f.sh(c.setup + kDavore + " " + c.args);
    EXPECT_EQ(rc, c.status);
    const std::string err = f.err();
    EXPECT_EQ(err.substr(0, c.errPrefix.size()), c.errPrefix) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    if (fs::is_directory(f.path / "out")) {
        EXPECT_EQ(filesIn(f.path / "out"), c.written);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFailure,
    testing::Values(
        Failure{"FolderIsAFile", "echo x > out && ", "--netcdf out a.zrn", 1, "davore: cannot create folder out: ", {}},
        Failure{"FolderUnderAFile", "echo x > f && ", "--netcdf f/out a.zrn", 1, "davore: cannot create folder f/out: ",
                {}},
        // A folder no one can create files in, root included.
        Failure{"FolderNotWritable", "", "--netcdf /proc a.zrn", 1, "davore: cannot write /proc/a.nc: ", {}},
        Failure{"FinalNameIsAFolder", "mkdir -p out/a.nc && ", "--netcdf out a.zrn b.zrn", 1,
                "davore: cannot write out/a.nc: Is a directory", {"a.nc", "b.nc"}},
        Failure{"InputNotReadable", "mkdir d && ", "--netcdf out d b.zrn", 1, "davore: cannot read d: ", {"b.nc"}},
        Failure{"InputMissing", "", "--netcdf out nope b.zrn", 1, "davore: cannot open nope: ", {"b.nc"}},
        Failure{"SameNameRefused", "mkdir x && cp a.zrn x/ && ", "--netcdf out a.zrn x/a.zrn", 2,
                "davore: a.zrn and x/a.zrn would both be exported as a", {}},
        Failure{"NotWithDetails", "", "--netcdf out -d a.zrn", 2, "davore: the exports", {}}),
    [](const testing::TestParamInfo<Failure>& p) { return p.param.name; });

// A folder that refuses writes by its permissions: only when not root, who
// writes anyway.
TEST(NetcdfExport, ReadOnlyFolder) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root, whom permissions do not stop";
    Folder f("readonly");
    writeFile(f.path / "a.zrn", fixture());
    fs::create_directories(f.path / "out");
    fs::permissions(f.path / "out", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(f.sh(kDavore + " --netcdf out a.zrn"), 1);
    EXPECT_EQ(f.err(), "davore: cannot write out/a.nc: Permission denied\n");
    fs::permissions(f.path / "out", fs::perms::owner_all);
    EXPECT_TRUE(filesIn(f.path / "out").empty());
}

// A full disk: a small memory file system, which only root can mount. The
// first input's file does not fit; the second's does (with the room the
// export keeps free for the library's metadata), and is written after the
// first was given up. The sizes hold with either deflate filter (HDF5's own
// writes the second file a little larger, about 200 kB, the first about
// 400 kB).
TEST(NetcdfExport, FullDisk) {
    Folder f("full");
    fs::create_directories(f.path / "out");
    if (::geteuid() != 0 || f.sh("mount -t tmpfs -o size=384k tmpfs out") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (needs root): " << f.err();
    ASSERT_EQ(f.sh("cp '" SAMPLE_DIR "/dive.zrn' big.zrn"), 0);
    writeFile(f.path / "small.zrn", fixture());
    const int rc = f.sh(kDavore + " --netcdf out big.zrn small.zrn");
    const std::vector<std::string> left = filesIn(f.path / "out");
    const std::string err = f.err();
    f.sh("umount out");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err.rfind("davore: cannot write out/big.nc: ", 0), 0u) << err;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(left, std::vector<std::string>{"small.nc"});
}

// ---------------------------------------------------------------------------
// The NetCDF library is loaded only for --netcdf, from the program's own
// module beside it: the program links none of it, every other mode runs
// where it cannot be loaded, and --netcdf there says in one line what to
// install, before anything is written.

TEST(NetcdfModule, ProgramLinksNoNetcdf) {
    Folder f("ldd");
    ASSERT_EQ(f.sh("ldd " + kDavore + " > libs"), 0) << f.err();
    const std::string libs = readFile(f.path / "libs");
    EXPECT_EQ(libs.find("netcdf"), std::string::npos) << libs;
    EXPECT_EQ(libs.find("hdf5"), std::string::npos) << libs;
}

struct Unloadable {
    const char* name;
    std::string around;  // runs its first argument, the davore command line, so that the module cannot be loaded
    bool needsRoot;
    std::string errPrefix;
    std::string errPart;
};

void PrintTo(const Unloadable& c, std::ostream* os) {
    *os << c.name;
}

class WithoutNetcdf : public testing::TestWithParam<Unloadable> {};

TEST_P(WithoutNetcdf, OtherModesRunAndNetcdfSaysWhatToInstall) {
    const Unloadable& c = GetParam();
    Folder f(std::string("without-") + c.name);
    writeFile(f.path / "a.zrn", fixture());
    ASSERT_EQ(f.sh("cp '" DAVORE_EXE "' alone-davore"), 0);
    const std::string module = (fs::path(DAVORE_EXE).parent_path() / "davore-netcdf.so").string();
    ASSERT_EQ(f.sh("ldd '" + module + "' | awk '/libnetcdf/ {print $3}' > libnetcdf && test -s libnetcdf"), 0);
    if (c.needsRoot && (::geteuid() != 0 || f.sh("unshare -m true") != 0))
        GTEST_SKIP() << "cannot hide a library in a mount namespace here (needs root)";
    auto runWithout = [&](const std::string& args) {
        return f.sh(c.around + " '" + args + "'");
    };
    // Every other mode, and the same mode with the module: as usual.
    EXPECT_EQ(runWithout("$DAVORE -t a.zrn > text && $DAVORE --summary --csv csv --report page a.zrn > summary"), 0)
        << f.err();
    EXPECT_EQ(f.err(), "");
    EXPECT_NE(readFile(f.path / "summary").find("verdict:"), std::string::npos);
    EXPECT_TRUE(fs::exists(f.path / "csv/a.inertial.csv"));
    EXPECT_TRUE(fs::exists(f.path / "page/a.html"));
    // --netcdf: one line, status 2, nothing written.
    EXPECT_EQ(runWithout("$DAVORE --csv out --netcdf out a.zrn"), 2);
    const std::string err = f.err();
    EXPECT_EQ(err.substr(0, c.errPrefix.size()), c.errPrefix) << err;
    EXPECT_NE(err.find(c.errPart), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(f.path / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutNetcdf,
    testing::Values(
        // A copy of the program in a folder without the module.
        Unloadable{"ModuleMissing", "DAVORE=./alone-davore sh -c", false,
                   "davore: --netcdf needs the module davore-netcdf.so, which is not installed", "reinstall davore"},
        // The NetCDF library replaced by an empty file, in a mount namespace
        // of the test's own.
        Unloadable{"LibraryMissing",
                   "DAVORE=" + kDavore + " unshare -m sh -c 'mount --bind /dev/null \"$(cat libnetcdf)\" && sh -c \"$0\"'",
                   true, "davore: --netcdf needs the NetCDF C library", "install it: apt-get install "}),
    [](const testing::TestParamInfo<Unloadable>& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// The export in the caller's process.

struct Collect : zarn::Messages {
    std::vector<std::string> lines;
    void error(const std::string& line) override { lines.push_back(line); }
};

// The process's open descriptors.
std::set<int> openDescriptors() {
    std::set<int> fds;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) fds.insert(std::stoi(e.path().filename().string()));
    return fds;
}

// How an output gives its file up, the library holding it open.
struct GivingUp {
    const char* name;
    enum { readError, writeFails, destroyed } how;
    std::string message;  // the output's message, after the folder
};

void PrintTo(const GivingUp& c, std::ostream* os) {
    *os << c.name;
}

class GivenUpFile : public testing::TestWithParam<GivingUp> {};

// The output lets go of the library's descriptor of its file (pointing it at
// a file in memory, where the library's closing writes succeed), and of its
// own; a descriptor that someone else in the process holds on the same file
// stays as it is, on that file, and no descriptor is left behind. A small
// input: no chunk is full, and nothing but the file's start is written
// before the file is given up.

// An output alone, fed by a decoder as a run feeds it (its rows through a
// row feed), without the analyses.
struct AloneInARun {
    explicit AloneInARun(zarn::Output& output) : feed({&output}, dives, summary) { decoder.addSink(feed); }
    const zarn::DiveAnalysis dives{zarn::DiveOptions{}};
    const zarn::SummaryOutput summary{0.02, zarn::SummaryPrint::none, nullptr};
    zarn::RowFeed feed;
    zarn::Decoder decoder;
};

TEST_P(GivenUpFile, OnlyTheExportsOwnDescriptorsAreLetGo) {
    const GivingUp& c = GetParam();
    Folder f(std::string("given-up-") + c.name);
    const fs::path out = f.path / "out";
    fs::create_directories(out);
    const zarnbuild::Bytes bytes = fixture();
    const std::set<int> before = openDescriptors();
    Collect messages;
    zarn::NetcdfOptions options{out.string(), "test", 0.02, nullptr, {}};
    std::unique_ptr<zarn::Output> nc = zarn::makeNetcdfOutput(options, messages);
    ASSERT_TRUE(nc) << zarn::netcdfUnavailable();
    AloneInARun alone(*nc);
    zarn::Decoder& decoder = alone.decoder;
    zarn::InputFile in;
    in.path = "a.zrn";
    in.name = "a";
    decoder.begin(in);
    // Another descriptor on the file the library writes: someone else's.
    std::vector<std::string> temporary;
    for (const auto& e : fs::directory_iterator(out)) temporary.push_back(e.path().string());
    ASSERT_EQ(temporary.size(), 1u);
    const int theirs = ::open(temporary[0].c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(theirs, 0);
    struct stat file {};
    ASSERT_EQ(::fstat(theirs, &file), 0);
    decoder.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    switch (c.how) {
        case GivingUp::readError: EXPECT_FALSE(decoder.fail(EIO)); break;
        case GivingUp::writeFails: {
            // Too small for the closing writes: the output gives the file up.
            struct rlimit small = limit;
            small.rlim_cur = 4096;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            EXPECT_FALSE(decoder.finish());
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            break;
        }
        case GivingUp::destroyed: nc.reset(); break;
    }
    if (c.message.empty()) EXPECT_TRUE(messages.lines.empty());
    else EXPECT_EQ(messages.lines, std::vector<std::string>{"cannot write " + (out / "a.nc").string() + c.message});
    struct stat now {};
    ASSERT_EQ(::fstat(theirs, &now), 0);
    EXPECT_EQ(now.st_dev, file.st_dev);
    EXPECT_EQ(now.st_ino, file.st_ino);
    // The library's closing writes went to the file in memory: the file
    // holds no more than the library wrote when it created it (the
    // metadata of the groups defined since was never written out).
    EXPECT_EQ(now.st_size, file.st_size);
    char link[256] = {};
    ASSERT_GT(::readlink(("/proc/self/fd/" + std::to_string(theirs)).c_str(), link, sizeof link - 1), 0);
    EXPECT_EQ(std::string(link).find("memfd:"), std::string::npos) << link;
    EXPECT_TRUE(filesIn(out).empty());
    nc.reset();
    std::set<int> expected = before;
    expected.insert(theirs);
    EXPECT_EQ(openDescriptors(), expected);
    ::close(theirs);
}

INSTANTIATE_TEST_SUITE_P(Ways, GivenUpFile,
                         testing::Values(GivingUp{"ReadError", GivingUp::readError, ""},
                                         GivingUp{"WriteFails", GivingUp::writeFails, ": File too large"},
                                         GivingUp{"OutputDestroyed", GivingUp::destroyed, ""}),
                         [](const testing::TestParamInfo<GivingUp>& p) { return p.param.name; });

// Writes `input` in this process to out/<name>.nc; returns ncdump's text of
// it without the history.
std::string writeHere(const Folder& f, const std::string& input, const std::string& name) {
    Collect messages;
    fs::create_directories(f.path / "out");
    zarn::NetcdfOptions options{(f.path / "out").string(), "test", 0.02, nullptr, {}};
    std::unique_ptr<zarn::Output> nc = zarn::makeNetcdfOutput(options, messages);
    if (!nc) return "no output: " + zarn::netcdfUnavailable();
    AloneInARun alone(*nc);
    zarn::Decoder& decoder = alone.decoder;
    zarn::InputFile in;
    in.path = "rec.zrn";
    in.name = name.c_str();
    decoder.begin(in);
    decoder.feed(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    if (!decoder.finish()) return "failed: " + (messages.lines.empty() ? std::string() : messages.lines[0]);
    f.sh("ncdump out/" + name + ".nc | grep -v -e :history -e '^netcdf ' > dump");
    return readFile(f.path / "dump");
}

// HDF5's deflate filter stays HDF5's own unless the program asks for the
// module's (useFastNetcdfDeflate): a file written before and one written
// after hold the same values, in other compressed bytes, chunks of several
// kinds compressed ahead on both threads included.
TEST(NetcdfInProcess, TheFastFilterOnlyWhenAskedForAndTheSameValues) {
    Folder f("fast-filter");
    ASSERT_EQ(f.sh("'" ZARNSIM_EXE "' -s 900 -r 100 -S 4 -o rec.zrn"), 0) << f.err();
    const std::string input = readFile(f.path / "rec.zrn");
    const std::string plain = writeHere(f, input, "plain");
    ASSERT_NE(plain.find("inertial"), std::string::npos) << plain.substr(0, 200);
    ASSERT_TRUE(zarn::useFastNetcdfDeflate());
    const std::string fast = writeHere(f, input, "fast");
    EXPECT_TRUE(plain == fast) << "the values differ";
    EXPECT_NE(readFile(f.path / "out/plain.nc"), readFile(f.path / "out/fast.nc"));
}

}  // namespace
