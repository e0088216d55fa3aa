// Dynamic body acceleration: the running window against rows computed by
// hand (a constant plus a sine, at the stretch's edges and across a gap),
// the same rows through the CSV export, and the command line's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/dba.h"
#include "recordWriter.h"
#include "testSupport.h"

using namespace zarn;
using zarnbuild::Bytes;

namespace {

constexpr int32_t kUnit = 65536;  // counts of 1 in acc's unit

struct Released {
    int index;
    DbaValues v;
};

// Feeds acc0 values (in units) at 2 records a second under a window of 1 s
// (one record on either side), axis 1 at 0 and axis 2 at 10; a step in time
// of `gapAt` seconds before the record `gapIndex`.
std::vector<Released> windowOf(const std::vector<int>& acc0, int gapIndex, double gap) {
    std::vector<Released> out;
    DbaWindow<int> w(1.0);
    const auto release = [&](const int& i, const DbaValues& v) { out.push_back({i, v}); };
    w.startStretch(2, release);
    double t = 1000.0;
    for (int i = 0; i < static_cast<int>(acc0.size()); ++i) {
        t += i == gapIndex ? gap : 0.5;
        const int32_t raw[3] = {acc0[static_cast<size_t>(i)] * kUnit, 0, 10 * kUnit};
        w.add(i, raw, true, t, release);
    }
    w.flush(release);
    return out;
}

// A constant of 10 plus a sine of amplitude 1 sampled where it is 0, 1, 0,
// -1... whose window of three never holds a whole period: here samples
// 10, 11, 9 (a sine of 2/sqrt(3) at thirds of its period), so that any three
// in a row average 10.
TEST(Dba, ConstantPlusSineByHand) {
    const std::vector<int> acc0 = {10, 11, 9, 10, 11, 9, 10, 11, 9, 10, 11, 9};
    struct Row {
        double staticAcc0, dynamic0;
    };
    // The first stretch's 9 records, a gap of 10 s, then 3 more.
    const Row expected[] = {
        {10.5, -0.5},  // the file's edge: the record and the one after it
        {10, 1},   {10, -1}, {10, 0}, {10, 1}, {10, -1}, {10, 0}, {10, 1},
        {10, -1},      // before the gap: the record and the one before it
        {10.5, -0.5},  // after it: the record and the one after it
        {10, 1},
        {10, -1},      // the file's other edge
    };
    const std::vector<Released> got = windowOf(acc0, 9, 10.0);
    ASSERT_EQ(got.size(), acc0.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const DbaValues& v = got[i].v;
        EXPECT_EQ(got[i].index, static_cast<int>(i));
        EXPECT_EQ(v.staticAcc[0], expected[i].staticAcc0 * 1e6);
        EXPECT_EQ(v.staticAcc[1], 0.0);
        EXPECT_EQ(v.staticAcc[2], 10e6);
        EXPECT_EQ(v.dynamic[0], expected[i].dynamic0 * 1e6);
        EXPECT_EQ(v.dynamic[1], 0.0);
        EXPECT_EQ(v.dynamic[2], 0.0);
        EXPECT_EQ(v.odba, std::fabs(expected[i].dynamic0) * 1e6);
        EXPECT_EQ(v.vedba, std::fabs(expected[i].dynamic0) * 1e6);
    }
    // Without the gap, records 8 and 9 see each other.
    const std::vector<Released> whole = windowOf(acc0, -1, 0);
    EXPECT_EQ(whole[8].v.dynamic[0], -1e6);
    EXPECT_EQ(whole[9].v.staticAcc[0], 10e6);
    // A step back in time is a gap too; a step of 1.5 intervals is not.
    EXPECT_EQ(windowOf(acc0, 9, -0.5)[9].v.staticAcc[0], 10.5e6);
    EXPECT_EQ(windowOf(acc0, 9, 0.75)[9].v.staticAcc[0], 10e6);
}

// ODBA and VeDBA of dynamic parts on two axes: 3 and 4 give 7 and 5; the
// mean of a window that does not divide evenly is rounded to the millionth.
TEST(Dba, OdbaVedbaAndRounding) {
    const int32_t raw[3] = {3 * kUnit, -4 * kUnit, 0};
    const int64_t sums[3] = {0, 0, 0};
    const DbaValues v = dbaOf(raw, sums, 1, 1.0, AccTransform{});
    EXPECT_EQ(v.dynamic[0], 3e6);
    EXPECT_EQ(v.dynamic[1], -4e6);
    EXPECT_EQ(v.odba, 7e6);
    EXPECT_EQ(v.vedba, 5e6);
    // Three records of 0, 0, 1 count: the mean 1/3 count, 5.086e-6 units.
    const int32_t one[3] = {1, 0, 0};
    const int64_t third[3] = {1, 0, 0};
    const DbaValues w = dbaOf(one, third, 3, 1.0 / 3, AccTransform{});
    EXPECT_EQ(w.staticAcc[0], 5.0);   // 1/3 / 65536 = 5.086e-6
    EXPECT_EQ(w.dynamic[0], 10.0);    // 2/3 / 65536 = 10.17e-6
    EXPECT_EQ(w.vedba, 10.0);
}

TEST(Dba, HalfWindow) {
    EXPECT_EQ(dbaHalfWindow(2.0, 25), 25u);
    EXPECT_EQ(dbaHalfWindow(1.0, 2), 1u);
    EXPECT_EQ(dbaHalfWindow(0.1, 2), 0u);  // the record alone: no dynamic part
    EXPECT_EQ(dbaHalfWindow(600.0, 65535), kMaxDbaHalf);
    EXPECT_EQ(dbaHalfWindow(2.0, 0), 0u);
}

// The inertial records of a recording built here: two before any header
// (no rate), then a header at 2 records a second and a stretch, a gap, and
// a second stretch; one record with an invalid quaternion among them.
Bytes recording() {
    using namespace zarnbuild;
    const uint32_t t = 1600000000;
    const auto acc = [](int units, bool valid = true) {
        return inertial(units * kUnit, 0, 10 * kUnit, valid ? 16384 : 0, 0, 0, 0);
    };
    return cat({acc(5), acc(6), fileHdr(1, 7, 2, t, 0, 60000), secMarker(t), acc(10), acc(11), secMarker(t + 1),
                acc(9, false), acc(10), secMarker(t + 5), acc(10), acc(11), secMarker(t + 6), acc(9)});
}

// The last eight columns of each row of the inertial CSV file.
std::vector<std::string> dbaCells(const std::string& csv) {
    std::vector<std::string> rows;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        size_t at = line.size();
        for (int k = 0; k < 8; ++k) at = line.rfind(',', at - 1);
        rows.push_back(line.substr(at + 1));
    }
    return rows;
}

TEST(Dba, CsvRowsAtTheEdgesAcrossAGapAndBeforeAnyHeader) {
    const fs::path dir = freshDir("dbaCsv");
    writeFile(dir / "in.zrn", recording());
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' --csv out --dba --dba-window 1 in.zrn"), 0);
    const std::vector<std::string> rows = dbaCells(readFile(dir / "out" / "in.inertial.csv"));
    const std::vector<std::string> expected = {
        ",,,,,,,",  // before any header: no rate
        ",,,,,,,",
        "10.500000,0.000000,10.000000,-0.500000,0.000000,0.000000,0.500000,0.500000",
        "10.000000,0.000000,10.000000,1.000000,0.000000,0.000000,1.000000,1.000000",
        // the invalid quaternion's record keeps its acceleration
        "10.000000,0.000000,10.000000,-1.000000,0.000000,0.000000,1.000000,1.000000",
        "9.500000,0.000000,10.000000,0.500000,0.000000,0.000000,0.500000,0.500000",
        // after the gap of 4 seconds
        "10.500000,0.000000,10.000000,-0.500000,0.000000,0.000000,0.500000,0.500000",
        "10.000000,0.000000,10.000000,1.000000,0.000000,0.000000,1.000000,1.000000",
        "10.000000,0.000000,10.000000,-1.000000,0.000000,0.000000,1.000000,1.000000",
    };
    EXPECT_EQ(rows, expected);
    fs::remove_all(dir);
}

// Each refusal: one line on standard error naming the option, status 2,
// nothing written.
TEST(Dba, RefusedOptions) {
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"--csv out --dba --dba-window 0", "--dba-window 0: must be above 0"},
        {"--csv out --dba --dba-window -2", "--dba-window -2: must be above 0"},
        {"--csv out --dba --dba-window 601", "--dba-window 601: must be at most 600 seconds"},
        {"--csv out --dba --dba-window two", "--dba-window two: not a number"},
        {"--csv out --dba --dba-window nan", "--dba-window nan: not a number"},
        {"--csv out --dba-window 2", "--dba-window goes with --dba"},
        {"-d --dba", "--dba goes with --csv, --netcdf, --summary or --report"},
        {"--dba", "--dba goes with --csv, --netcdf, --summary or --report"},
        {"--csv out --dba=1", "option --dba takes no value"},
    };
    const fs::path dir = freshDir("dbaRefused");
    writeFile(dir / "in.zrn", recording());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' " + c.args + " in.zrn > stdout 2> stderr"), 2);
        EXPECT_EQ(readFile(dir / "stderr"), std::string("davore: ") + c.message + "\n");
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    fs::remove_all(dir);
}

}  // namespace
