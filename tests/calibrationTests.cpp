// A deployment's calibration, attributes and span. Calibration files: the
// checksum, the file's checks (a table of bad files, each one message naming
// the file and the key, status 2, nothing written), the rotation of known
// quaternions and angles, and calibrated rows computed by hand through the
// CSV export, the NetCDF export agreeing with them. The deployment's
// attributes (--attr), and the span kept (--from, --to).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/calibration.h"
#include "analysis/orientation.h"
#include "recordWriter.h"
#include "run/span.h"
#include "testSupport.h"
#include "util/sha256.h"

using namespace zarn;
using zarnbuild::Bytes;

namespace {

constexpr int32_t kUnit = 65536;  // counts of 1 in acc's unit

// Against the system's sha256sum, over the lengths about the padding's
// block edges (55, 56, 64 bytes and their multiples) and a long input.
TEST(Calibration, Sha256AgreesWithSha256sum) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const fs::path dir = freshDir("sha256");
    std::string bytes;
    for (size_t n : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 100000u}) {
        bytes.clear();
        for (size_t i = 0; i < n; ++i) bytes += static_cast<char>((i * 131 + n) & 0xff);
        writeFile(dir / "in", bytes);
        ASSERT_EQ(run("sha256sum '" + (dir / "in").string() + "' | cut -c1-64 > '" + (dir / "sum").string() + "'"), 0);
        EXPECT_EQ(sha256Hex(bytes) + "\n", readFile(dir / "sum")) << n << " bytes";
    }
    fs::remove_all(dir);
}

bool parse(const std::string& text, Calibration& c, std::string& error) {
    return parseCalibration("cal.json", text, c, error);
}

// A quaternion of 90 degrees about z and the same as a heading give one
// matrix, worked out by hand: body x is tag -y... body = R * tag.
TEST(Calibration, RotationOfAKnownQuaternionAndAngles) {
    const double h = std::sqrt(0.5);
    for (const std::string& rotation :
         {std::string("{\"quaternion\": [0.70710678, 0, 0, 0.70710678]}"), std::string("{\"heading\": 90}")}) {
        SCOPED_TRACE(rotation);
        Calibration c;
        std::string error;
        ASSERT_TRUE(parse("{\"7\": {\"acc_unit\": \"g\", \"rotation\": " + rotation + "}}", c, error)) << error;
        const UnitCalibration* u = c.find(7);
        ASSERT_NE(u, nullptr);
        EXPECT_NEAR(u->rotation[0], h, 1e-12);
        EXPECT_NEAR(u->rotation[3], h, 1e-12);
        const double expected[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(u->matrix[i][j], expected[i][j], 1e-12) << i << j;
        // (1, 2, 3) along the tag's axes is (-2, 1, 3) along the animal's.
        const double acc[3] = {1, 2, 3};
        double tag[3], body[3];
        calibratedAcc(*u, acc, tag, body);
        EXPECT_EQ(body[0], -2e6);
        EXPECT_EQ(body[1], 1e6);
        EXPECT_EQ(body[2], 3e6);
    }
    // The angles are the Z-Y-X ones --euler gives: a tag pitched 10 degrees
    // up on a level animal reads pitch 10, and the animal's orientation
    // comes back level; a level tag on it reads the animal pitched -10.
    Calibration c;
    std::string error;
    ASSERT_TRUE(parse(R"({"7": {"acc_unit": "g", "rotation": {"heading": 30, "pitch": 10, "roll": -20}}})", c, error));
    const UnitCalibration& u = *c.find(7);
    const Euler tagOnAnimal = eulerFromQuaternion(u.rotation[0], u.rotation[1], u.rotation[2], u.rotation[3]);
    EXPECT_NEAR(tagOnAnimal.heading, 30, 1e-9);
    EXPECT_NEAR(tagOnAnimal.pitch, 10, 1e-9);
    EXPECT_NEAR(tagOnAnimal.roll, -20, 1e-9);
    double body[4];
    bodyQuaternion(u, u.rotation, body);
    const Euler level = eulerFromQuaternion(body[0], body[1], body[2], body[3]);
    EXPECT_NEAR(std::fmod(level.heading + 180, 360) - 180, 0, 1e-9);
    EXPECT_NEAR(level.pitch, 0, 1e-9);
    EXPECT_NEAR(level.roll, 0, 1e-9);
    ASSERT_TRUE(parse(R"({"7": {"acc_unit": "g", "rotation": {"pitch": 10}}})", c, error));
    const double identity[4] = {1, 0, 0, 0};
    bodyQuaternion(*c.find(7), identity, body);
    EXPECT_NEAR(eulerFromQuaternion(body[0], body[1], body[2], body[3]).pitch, -10, 1e-9);
}

// The inertial, pressure and system records of a recording built here, unit
// 7 at 2 records a second: acc (2.5, -1, 0.25) then (4.5, -1, 0.25), a
// pressure and a system record; then a header of unit 8, which the file
// has no block for, and one more record of each.
Bytes recording() {
    using namespace zarnbuild;
    const uint32_t t = 1600000000;
    const Bytes a = inertial(5 * kUnit / 2, -kUnit, kUnit / 4, 16384, 0, 0, 0);
    const Bytes b = inertial(9 * kUnit / 2, -kUnit, kUnit / 4, 16384, 0, 0, 0);
    return cat({a, fileHdr(1, 7, 2, t, 0, 60000), secMarker(t), a, b, pressure(20000),
                zarnbuild::systemRecord(t, 100, 100, 20000, 100, 100, 100), fileHdr(1, 8, 2, t + 10, 0, 60000),
                secMarker(t + 10), a, pressure(20000), zarnbuild::systemRecord(t + 10, 100, 100, 20000, 100, 100, 100)});
}

// The last `n` cells of each row of a CSV file.
std::vector<std::string> lastCells(const std::string& csv, int n) {
    std::vector<std::string> rows;
    for (const std::string& line : lines(csv)) {
        size_t at = line.size();
        for (int k = 0; k < n; ++k) at = line.rfind(',', at - 1);
        rows.push_back(line.substr(at + 1));
    }
    return rows;
}

constexpr char kCalibration[] = R"({
  "7": {"acc_unit": "m s-2", "acc_offset": [0.5, 0, -0.25], "acc_gain": [2, -3, 4],
        "pressure_offset": 0.5, "pressure_gain": 2, "rotation": {"heading": 90}}
})";

// (acc - offset) * gain: (2.5 - 0.5) * 2 = 4, -1 * -3 = 3, (0.25 + 0.25) * 4
// = 2; the animal's axes turned 90 degrees about z: (-3, 4, 2). DBA over the window
// of the two records: the animal's axis 1 is 4 then 8, mean 6.
TEST(Calibration, CalibratedRowsByHand) {
    const fs::path dir = freshDir("calRows");
    writeFile(dir / "in.zrn", recording());
    writeFile(dir / "cal.json", kCalibration);
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE
                  "' --csv out --dba --dba-window 1 --euler --calibration cal.json in.zrn"),
              0);
    const std::vector<std::string> inertial = lastCells(readFile(dir / "out" / "in.inertial.csv"), 17);
    const std::vector<std::string> expected = {
        "heading,pitch,roll,static_acc0,static_acc1,static_acc2,dynamic_acc0,dynamic_acc1,dynamic_acc2,odba,vedba,"
        "cal_acc0,cal_acc1,cal_acc2,body_acc0,body_acc1,body_acc2",
        // before any header: no unit, no calibration
        "0.000000,0.000000,0.000000,,,,,,,,,,,,,,",
        // the tag level on an animal turned -90 degrees from it
        "270.000000,0.000000,0.000000,-3.000000,6.000000,2.000000,0.000000,-2.000000,0.000000,2.000000,2.000000,"
        "4.000000,3.000000,2.000000,-3.000000,4.000000,2.000000",
        "270.000000,0.000000,0.000000,-3.000000,6.000000,2.000000,0.000000,2.000000,0.000000,2.000000,2.000000,"
        "8.000000,3.000000,2.000000,-3.000000,8.000000,2.000000",
        // unit 8: no block in the file
        "0.000000,0.000000,0.000000,,,,,,,,,,,,,,",
    };
    EXPECT_EQ(inertial, expected);
    // (bar - 0.5) * 2, of the pressure the record's counts give (a float,
    // written as the shortest text that reads back as it).
    const std::vector<std::string> pressure = lines(readFile(dir / "out" / "in.pressure.csv"));
    ASSERT_EQ(pressure.size(), 3u);
    const std::string bar = pressure[1].substr(0, pressure[1].rfind(','));
    const double barValue = std::stof(lastCells(bar, 2)[0]);
    char cal[32];
    std::snprintf(cal, sizeof cal, "%.6f", std::rint((barValue - 0.5) * 2 * 1e6) / 1e6);
    EXPECT_EQ(lastCells(pressure[1], 1)[0], cal);
    EXPECT_EQ(lastCells(pressure[2], 1)[0], "");
    const std::vector<std::string> system = lines(readFile(dir / "out" / "in.system.csv"));
    ASSERT_EQ(system.size(), 3u);
    EXPECT_EQ(lastCells(system[0], 1)[0], "cal_ext_bar");
    EXPECT_NE(lastCells(system[1], 1)[0], "");
    EXPECT_EQ(lastCells(system[2], 1)[0], "");
    fs::remove_all(dir);
}

#ifdef DAVORE_NETCDF
// The NetCDF file holds the same values as the CSV files, the unit, and the
// file's content and checksum.
TEST(Calibration, NetcdfAgreesWithCsv) {
    const fs::path dir = freshDir("calNetcdf");
    ASSERT_EQ(run("'" ZARNSIM_EXE "' -s 130 -o '" + (dir / "in.zrn").string() + "'"), 0);
    writeFile(dir / "cal.json", R"({"246": {"acc_unit": "g", "acc_offset": [0.1, 0.2, 0.3], "acc_gain": [0.102, 0.101, 0.1],
      "pressure_offset": 0.01, "pressure_gain": 1.01, "rotation": {"quaternion": [0.9, 0.1, 0.3, 0.3]}}})");
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE
                  "' --csv out --netcdf out --dba --euler --calibration cal.json in.zrn"),
              0);
    const std::string script = R"(
import sys, hashlib, numpy as np, pandas as pd, xarray as xr
d = sys.argv[1]
for group, columns in [("inertial", ["heading", "pitch", "roll", "cal_acc0", "cal_acc1", "cal_acc2", "body_acc0",
                                     "body_acc1", "body_acc2", "static_acc0", "vedba", "odba"]),
                       ("pressure", ["cal_bar"]), ("system", ["cal_ext_bar"])]:
    ds = xr.open_dataset(d + "/out/in.nc", group=group)
    csv = pd.read_csv(d + "/out/in." + group + ".csv")
    for c in columns:
        assert np.array_equal(ds[c].values, csv[c].values, equal_nan=True), (group, c)
    if group == "inertial":
        assert ds["cal_acc0"].attrs["units"] == "9.80665 m s-2"
        assert ds["vedba"].attrs["units"] == "9.80665 m s-2"
root = xr.open_dataset(d + "/out/in.nc")
content = open(d + "/cal.json", "rb").read()
assert root.attrs["calibration"] == content.decode()
assert root.attrs["calibration_sha256"] == hashlib.sha256(content).hexdigest()
assert root.attrs["calibration_file"] == "cal.json"
print("ok")
)";
    writeFile(dir / "check.py", script);
    EXPECT_EQ(run("/usr/bin/python3 '" + (dir / "check.py").string() + "' '" + dir.string() + "'"), 0);
    fs::remove_all(dir);
}
#endif

// Each bad file: one line naming the file and the key, status 2, nothing
// written.
TEST(Calibration, BadFiles) {
    const struct {
        const char* content;
        const char* message;
    } cases[] = {
        {"{\"7\": {\"acc_unit\": \"g\",}", "cal.json: not JSON"},
        {"[1, 2]", "cal.json: (top): not an object of blocks keyed by unit ID"},
        {"{}", "cal.json: (top): not an object of blocks keyed by unit ID"},
        {R"({"unit7": {"acc_unit": "g"}})", "cal.json: \"unit7\": not a unit ID (0 to 65535)"},
        {R"({"65536": {"acc_unit": "g"}})", "cal.json: \"65536\": not a unit ID (0 to 65535)"},
        {R"({"8": {"acc_unit": "g"}})", "cal.json: \"7\": no block for unit 7, the unit of in.zrn"},
        {R"({"7": {"acc_gain": [1, 1, 1]}})", "cal.json: \"7\".\"acc_unit\": missing (\"m s-2\" or \"g\")"},
        {R"({"7": {"acc_unit": "m/s2"}})", "cal.json: \"7\".\"acc_unit\": neither \"m s-2\" nor \"g\""},
        {R"({"7": {"acc_unit": "g"}, "8": {"acc_unit": "m s-2"}})",
         "cal.json: \"8\".\"acc_unit\": \"m s-2\" where \"7\".\"acc_unit\" is \"g\": one unit for every block"},
        {R"({"7": {"acc_unit": "g", "colour": "red"}})", "cal.json: \"7\".\"colour\": unknown key"},
        {R"({"7": {"acc_unit": "g", "acc_gain": [1, 0, 1]}})", "cal.json: \"7\".\"acc_gain\"[1]: a gain of 0"},
        {R"({"7": {"acc_unit": "g", "pressure_gain": 0}})", "cal.json: \"7\".\"pressure_gain\": a gain of 0"},
        {R"({"7": {"acc_unit": "g", "acc_gain": [1, 1]}})",
         "cal.json: \"7\".\"acc_gain\": not a list of three numbers, one per axis"},
        {R"({"7": {"acc_unit": "g", "acc_offset": [1, "a", 1]}})", "cal.json: \"7\".\"acc_offset\"[1]: not a number"},
        {R"({"7": {"acc_unit": "g", "pressure_offset": 1e300}})",
         "cal.json: \"7\".\"pressure_offset\": out of range (-1e6 to 1e6)"},
        {R"({"7": {"acc_unit": "g", "rotation": {"quaternion": [0, 0, 0, 0]}}})",
         "cal.json: \"7\".\"rotation\".\"quaternion\": no rotation: its length is 0.000000, not 1"},
        {R"({"7": {"acc_unit": "g", "rotation": {"quaternion": [1, 0, 0.1, 0]}}})",
         "cal.json: \"7\".\"rotation\".\"quaternion\": no rotation: its length is 1.004988, not 1"},
        {R"({"7": {"acc_unit": "g", "rotation": {"quaternion": [1, 0, 0]}}})",
         "cal.json: \"7\".\"rotation\".\"quaternion\": not a list of four numbers (w, x, y, z)"},
        {R"({"7": {"acc_unit": "g", "rotation": {"pitch": 91}}})",
         "cal.json: \"7\".\"rotation\".\"pitch\": no rotation: a pitch outside -90 to 90"},
        {R"({"7": {"acc_unit": "g", "rotation": {"yaw": 10}}})", "cal.json: \"7\".\"rotation\".\"yaw\": unknown key"},
        {R"({"7": {"acc_unit": "g", "rotation": {}}})",
         "cal.json: \"7\".\"rotation\": no rotation: neither a quaternion nor angles"},
        {R"({"7": {"acc_unit": "g", "rotation": {"quaternion": [1, 0, 0, 0], "roll": 1}}})",
         "cal.json: \"7\".\"rotation\": both a quaternion and angles"},
        {R"({"7": {"acc_unit": "g", "attributes": {"animal": 12}}})",
         "cal.json: \"7\".\"attributes\".\"animal\": not a text"},
    };
    const fs::path dir = freshDir("calBad");
    writeFile(dir / "in.zrn", recording());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        writeFile(dir / "cal.json", c.content);
        EXPECT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE
                      "' --csv out --report out --calibration cal.json in.zrn > stdout 2> stderr"),
                  2);
        EXPECT_EQ(readFile(dir / "stderr"), std::string("davore: ") + c.message + "\n");
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    // A file that is not there, and the option without an export.
    EXPECT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE
                  "' --summary --calibration none.json in.zrn > stdout 2> stderr"),
              2);
    EXPECT_EQ(readFile(dir / "stderr"), "davore: none.json: cannot open: No such file or directory\n");
    EXPECT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' -d --calibration cal.json in.zrn > stdout 2> stderr"),
              2);
    EXPECT_EQ(readFile(dir / "stderr"),
              "davore: --calibration goes with --csv, --netcdf, --summary or --report\n");
    fs::remove_all(dir);
}

// The deployment's attributes: the calibration block's of the unit, then
// --attr's (which replace one of the same key), in the summary and the
// NetCDF file; the bad ones refused, one line each, status 2, nothing
// written.
TEST(Calibration, DeploymentAttributes) {
    const fs::path dir = freshDir("calAttr");
    writeFile(dir / "in.zrn", recording());
    writeFile(dir / "cal.json",
              R"({"7": {"acc_unit": "g", "attributes": {"animal": "F12", "species": "Arctocephalus gazella"}}})");
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE
                  "' --summary --json --calibration cal.json --attr site=Kerguelen --attr 'animal=F 13' in.zrn > out"),
              0);
    const std::string json = readFile(dir / "out");
    // The latest header's unit is 8, which has no block: only --attr's.
    EXPECT_NE(json.find(R"("attributes":{"site":"Kerguelen","animal":"F 13"})"), std::string::npos) << json;
    writeFile(dir / "one.zrn", recording().substr(0, recording().find(zarnbuild::fileHdr(1, 8, 2, 1600000010, 0, 60000))));
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE
                  "' --summary --json --calibration cal.json --attr site=Kerguelen --attr 'animal=F 13' one.zrn > out"),
              0);
    EXPECT_NE(readFile(dir / "out").find(
                  R"("attributes":{"animal":"F 13","species":"Arctocephalus gazella","site":"Kerguelen"})"),
              std::string::npos)
        << readFile(dir / "out");
#ifdef DAVORE_NETCDF
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE
                  "' --netcdf nc --calibration cal.json --attr site=Kerguelen one.zrn && ncdump -h nc/one.nc > cdl"),
              0);
    const std::string cdl = readFile(dir / "cdl");
    EXPECT_NE(cdl.find(":animal = \"F12\" ;"), std::string::npos) << cdl;
    EXPECT_NE(cdl.find(":site = \"Kerguelen\" ;"), std::string::npos) << cdl;
#endif
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"--attr site", "--attr site: not KEY=VALUE"},
        {"--attr =x", "attribute : not a name (a letter, then letters, digits and _, at most 64)"},
        {"--attr 1site=x", "attribute 1site: not a name (a letter, then letters, digits and _, at most 64)"},
        {"--attr 'the site=x'", "attribute the site: not a name (a letter, then letters, digits and _, at most 64)"},
        {"--attr history=x", "attribute history: the NetCDF file has an attribute of that name of its own"},
        {"--attr records_x=1", "attribute records_x: the NetCDF file's own attributes are named records_..."},
        {"--attr site=a --attr site=b", "attribute site: given twice"},
        {"--attr \"site=$(printf 'a\\tb')\"", "attribute site: its value is not UTF-8 text without control characters"},
        {"--attr \"site=$(printf '\\377')\"", "attribute site: its value is not UTF-8 text without control characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' --csv out2 " + std::string(c.args) +
                      " in.zrn > stdout 2> stderr"),
                  2);
        EXPECT_EQ(readFile(dir / "stderr"), std::string("davore: ") + c.message + "\n");
        EXPECT_FALSE(fs::exists(dir / "out2"));
    }
    EXPECT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' -t --attr site=x in.zrn > stdout 2> stderr"), 2);
    EXPECT_EQ(readFile(dir / "stderr"), "davore: --attr goes with --csv, --netcdf, --summary or --report\n");
    writeFile(dir / "cal.json", R"({"7": {"acc_unit": "g", "attributes": {"title": "x"}}})");
    EXPECT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' --csv out2 --calibration cal.json in.zrn 2> stderr"), 2);
    EXPECT_EQ(readFile(dir / "stderr"),
              "davore: cal.json: \"7\".\"attributes\".\"title\": the NetCDF file has an attribute of that name of "
              "its own\n");
    fs::remove_all(dir);
}

TEST(Span, UtcTimes) {
    const struct {
        const char* text;
        double seconds;  // NaN: refused
    } cases[] = {
        {"1970-01-01", 0},
        {"2024-03-01T12:00:00Z", 1709294400},
        {"2024-03-01 12:00:00", 1709294400},
        {"2024-03-01T12:00", 1709294400},
        {"2024-02-29T00:00:01.5Z", 1709164801.5},
        {"2000-12-31T23:59:59.000001", 978307199.000001},
        {"1969-12-31T23:59:59Z", -1},
        {"2023-02-29", NAN},
        {"2024-13-01", NAN},
        {"2024-03-01T24:00", NAN},
        {"2024-03-01T12", NAN},
        {"2024-03-01T12:00:00.", NAN},
        {"2024-03-01T12:00:00+01", NAN},
        {"2024-3-1", NAN},
        {"", NAN},
        {"yesterday", NAN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double t = 0;
        EXPECT_EQ(parseUtc(c.text, t), !std::isnan(c.seconds));
        if (!std::isnan(c.seconds)) {
            EXPECT_EQ(t, c.seconds);
        }
    }
}

// A recording of ten seconds, a marker, an inertial and a pressure record
// each, after a pressure record with no time yet; kept from its 3rd second
// to before its 6th.
TEST(Span, KeepsTheRecordsOfTheSpanInEveryOutput) {
    using namespace zarnbuild;
    const uint32_t t = 1600000000;
    Bytes in = cat({pressure(20000), fileHdr(1, 7, 1, t, 0, 10000)});
    for (uint32_t i = 0; i < 10; ++i)
        in += cat({secMarker(t + i), inertial(kUnit, 0, 0, 16384, 0, 0, 0), pressure(20000 + 100 * i)});
    const fs::path dir = freshDir("span");
    writeFile(dir / "in.zrn", in);
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE
                  "' --csv out --summary --json --from 2020-09-13T12:26:43Z --to '2020-09-13 12:26:46' in.zrn > "
                  "summary"),
              0);
    const auto times = [&](const char* kind) {
        std::vector<std::string> out;
        for (const std::string& line : lines(readFile(dir / "out" / (std::string("in.") + kind + ".csv"))))
            out.push_back(line.substr(line.find(',') + 1, 19));
        return out;
    };
    const std::vector<std::string> kept = {"utc,time_s", "2020-09-13T12:26:43", "2020-09-13T12:26:44",
                                           "2020-09-13T12:26:45"};
    for (const char* kind : {"marker", "inertial", "pressure"}) {
        SCOPED_TRACE(kind);
        std::vector<std::string> got = times(kind);
        if (!got.empty()) got[0] = got[0].substr(0, 10);
        EXPECT_EQ(got, kept);
    }
    EXPECT_EQ(times("header").size(), 2u);  // the header, whatever its time
    const std::string json = readFile(dir / "summary");
    EXPECT_NE(json.find(R"("trimmed":{"from_utc":"2020-09-13T12:26:43.000000Z","to_utc":"2020-09-13T12:26:46.000000Z",)"
                        R"("records_before":9,"records_after":12,"records_without_time":1})"),
              std::string::npos)
        << json;
    // Without --to, the span is open after --from.
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' --summary --from 2020-09-13T12:26:48 in.zrn > text"), 0);
    EXPECT_NE(readFile(dir / "text").find("trimmed:             kept 2020-09-13 12:26:48 UTC to -; cut 24 records before, "
                                          "0 after, 1 without a time"),
              std::string::npos)
        << readFile(dir / "text");
#ifdef DAVORE_NETCDF
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE
                  "' --netcdf nc --from 2020-09-13T12:26:43Z in.zrn && ncdump nc/in.nc > cdl"),
              0);
    const std::string cdl = readFile(dir / "cdl");
    EXPECT_NE(cdl.find(":trim_from_utc = \"2020-09-13 12:26:43 UTC\" ;"), std::string::npos) << cdl;
    EXPECT_EQ(cdl.find(":trim_to_utc"), std::string::npos);
    EXPECT_NE(cdl.find(":records_marker = 7ULL ;"), std::string::npos) << cdl;
#endif
    fs::remove_all(dir);
}

TEST(Span, RefusedValues) {
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"--csv out --from 2020-09-13T25:00", "--from 2020-09-13T25:00: not a UTC time such as 2024-03-01T12:00:00Z"},
        {"--csv out --to tomorrow", "--to tomorrow: not a UTC time such as 2024-03-01T12:00:00Z"},
        {"--csv out --from 2020-09-13 --to 2020-09-13", "--to must be later than --from"},
        {"--csv out --from 2020-09-14 --to 2020-09-13", "--to must be later than --from"},
        {"--from 2020-09-13", "--from goes with --csv, --netcdf, --summary or --report"},
        {"-t --to 2020-09-13", "--to goes with --csv, --netcdf, --summary or --report"},
    };
    const fs::path dir = freshDir("spanRefused");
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
