// The review page. Decimation: the per-time-bucket reduction keeps the true
// extremes of a series with spikes through bucket merges and the pixel
// columns. Pages: each case runs davore --report together with --summary
// --json, parses every page with Python's HTML parser (reportCheck.py) and
// compares its summary table with the JSON line of the same pass, its
// charts and its notes. Rendering: headless Chromium draws the sample's
// page and a damaged recording's page; the images must show the charts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "decode/records.h"
#include "recordWriter.h"
#include "testSupport.h"
#include "outputs/report/chart.h"
#include "outputs/report/timeBuckets.h"

using namespace zarn;

using Json = nlohmann::ordered_json;
using zarnbuild::Bytes;
using zarnbuild::cat;
using zarnbuild::repeat;

namespace {

// ---------------------------------------------------------------------------
// Decimation

struct Spike {
    size_t at;
    double value;
};

// A long, noisy series at 100 points per second, its span unknown ahead,
// with spikes up and down: every spike must come out as the extreme of the
// column its time falls in (or the next one, where its bucket straddles
// two), and the columns' extremes must be the series' true extremes.
TEST(TimeBuckets, SpikesSurviveMergesAndColumns) {
    const size_t n = 2'000'000;
    const double t0 = 1.6e9 + 0.37, rate = 100;
    // Spikes several columns apart, so that each is its column's extreme.
    std::vector<Spike> spikes;
    for (size_t i = 0; i < 60; ++i) spikes.push_back({7777 + i * 33331, (i % 2 ? -1 : 1) * (5 + static_cast<double>(i))});
    spikes.push_back({0, 100.5});        // the first point
    spikes.push_back({n - 1, -100.25});  // the last point
    std::vector<double> values(n);
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> noise(-1, 1);
    for (double& v : values) v = noise(rng);
    for (const Spike& s : spikes) values[s.at] = s.value;

    TimeBuckets b;
    bucketsReset(b, 2);
    for (size_t i = 0; i < n; ++i) {
        const double pair[2] = {values[i], -values[i]};
        bucketsAdd(b, t0 + static_cast<double>(i) / rate, pair);
    }
    EXPECT_EQ(b.points, n);
    EXPECT_EQ(b.counts.size(), kBucketCount);  // memory stays flat
    EXPECT_GT(b.width, 1.0 / 128);             // the buckets have grown

    const double t1 = t0 + static_cast<double>(n - 1) / rate;
    for (const size_t columns : {size_t{1000}, size_t{333}, size_t{1}}) {
        const std::vector<Column> cols = bucketsToColumns(b, 0, t0, t1, columns);
        const std::vector<Column> neg = bucketsToColumns(b, 1, t0, t1, columns);
        double lo = cols[0].min, hi = cols[0].max;
        uint64_t total = 0;
        for (const Column& c : cols) {
            total += c.count;
            if (c.count == 0) continue;
            lo = std::min(lo, c.min);
            hi = std::max(hi, c.max);
        }
        EXPECT_EQ(total, n);
        EXPECT_EQ(hi, 100.5);
        EXPECT_EQ(lo, -100.25);
        for (const Spike& s : spikes) {
            if (columns == 1) break;
            const double t = t0 + static_cast<double>(s.at) / rate;
            const auto col = std::min(columns - 1, static_cast<size_t>((t - t0) / (t1 - t0) * static_cast<double>(columns)));
            bool found = false;
            for (size_t c = col == 0 ? 0 : col - 1; c <= std::min(columns - 1, col + 1); ++c) {
                const double extreme = s.value > 0 ? cols[c].max : cols[c].min;
                const double mirrored = s.value > 0 ? -neg[c].min : -neg[c].max;
                found = found || (extreme == s.value && mirrored == s.value);
            }
            EXPECT_TRUE(found) << "spike " << s.value << " at point " << s.at << ", " << columns << " columns";
        }
    }
}

// Times out of order: a point far before the others, then points after
// them again. Nothing is lost and the extremes stay where they belong.
TEST(TimeBuckets, BackwardAndFarTimes) {
    TimeBuckets b;
    bucketsReset(b, 1);
    const double t0 = 1.7e9;
    for (int i = 0; i < 1000; ++i) bucketsAdd(b, t0 + i * 0.01, 1.0);
    bucketsAdd(b, t0 - 86400 * 30, -7.0);     // a month before
    for (int i = 0; i < 1000; ++i) bucketsAdd(b, t0 + 10 - i * 0.01, 2.0);  // going backwards
    bucketsAdd(b, t0 + 5, 9.0);
    bucketsAdd(b, std::nan(""), 50.0);        // left out
    bucketsAdd(b, t0, std::nan(""));          // left out
    EXPECT_EQ(b.points, 2002u);
    EXPECT_EQ(b.firstTime, t0 - 86400 * 30);
    EXPECT_EQ(b.lastTime, t0 + 10);
    const std::vector<Column> cols = bucketsToColumns(b, 0, b.firstTime, b.lastTime, 100);
    EXPECT_EQ(cols[0].count, 1u);
    EXPECT_EQ(cols[0].min, -7.0);
    EXPECT_EQ(cols[99].max, 9.0);
    EXPECT_EQ(cols[99].min, 1.0);
    EXPECT_EQ(cols[99].count, 2001u);
}

// Every held bucket, after any number of moves and merges in place, holds
// exactly the count, extremes, sum and summed times of the points whose time
// falls in it: checked against a count made afresh from all the points, for
// small capacities that make the buckets move and merge often, with points
// in order, going back, and far apart.
TEST(TimeBuckets, MergedInPlaceLikeCountedAfresh) {
    struct Point {
        double t, v;
    };
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit01(0, 1);
    std::vector<std::vector<Point>> runs;
    std::vector<Point> forward, jumpy;
    for (int i = 0; i < 5000; ++i) forward.push_back({1.7e9 + i * 0.02, unit01(rng)});
    for (int i = 0; i < 3000; ++i) {
        const double t = i % 97 == 0 ? 1.7e9 - 40 + unit01(rng) * 10 : 1.7e9 + i * 0.05 - (i % 7) * 0.3;
        jumpy.push_back({t, unit01(rng) * 2 - 1});
    }
    runs = {forward, jumpy, {{5.0, 1}, {-3.5, 2}, {1e4, 3}, {0.25, 4}}};
    for (const size_t capacity : {size_t{8}, size_t{64}, size_t{4096}}) {
        for (const std::vector<Point>& points : runs) {
            TimeBuckets b;
            bucketsReset(b, 2, capacity, true);
            for (const Point& p : points) {
                const double v[2] = {p.v, -2 * p.v};
                bucketsAdd(b, p.t, v);
            }
            ASSERT_EQ(b.counts.size(), std::bit_ceil(capacity));
            ASSERT_LT(b.hi - b.lo, static_cast<int64_t>(b.counts.size()));
            std::map<int64_t, std::vector<Point>> byBucket;
            for (const Point& p : points) byBucket[static_cast<int64_t>(std::floor(p.t * b.perSecond))].push_back(p);
            uint64_t held = 0;
            for (int64_t k = b.lo; k <= b.hi; ++k) {
                const auto s = static_cast<size_t>(k - b.first);
                const auto it = byBucket.find(k);
                ASSERT_EQ(b.counts[s], it == byBucket.end() ? 0u : it->second.size()) << "bucket " << k;
                if (b.counts[s] == 0) continue;
                held += b.counts[s];
                double lo = 1e300, hi = -1e300, sum = 0, times = 0;
                for (const Point& p : it->second) {
                    lo = std::min(lo, p.v);
                    hi = std::max(hi, p.v);
                    sum += p.v;
                    times += p.t - static_cast<double>(k) * b.width;
                }
                EXPECT_EQ(b.mins[s * 2], lo);
                EXPECT_EQ(b.maxs[s * 2], hi);
                EXPECT_EQ(b.maxs[s * 2 + 1], -2 * lo);
                EXPECT_NEAR(b.sums[s * 2], sum, 1e-9 * static_cast<double>(it->second.size()));
                EXPECT_NEAR(b.times[s], times, 1e-6 * static_cast<double>(it->second.size()) * std::max(1.0, b.width));
            }
            EXPECT_EQ(held, points.size());
        }
    }
}

// ---------------------------------------------------------------------------
// Axis ticks and labels

struct TickCase {
    double t0, t1;
    double step;
    std::string firstLabel;
};

TEST(ChartAxis, TimeTicksAtRoundSteps) {
    const double day = 1796256000;  // 2026-12-02T00:00:00Z
    const std::vector<TickCase> cases = {
        {day + 0.13, day + 1.9, 0.2, "00:00:00.2"},
        {day + 10, day + 310, 30, "00:00:30"},
        {day + 3599, day + 3601 + 600, 60, "01:00"},
        {day + 100, day + 100 + 15 * 3600, 7200, "02:00"},
        {day - 3600, day + 40 * 86400, 7 * 86400, "2026-12-03"},
        {day, day + 4000 * 86400, 364 * 86400, "2027-10-21"},
    };
    for (const TickCase& c : cases) {
        const Ticks t = timeTicks(c.t0, c.t1, 11);
        EXPECT_DOUBLE_EQ(t.step, c.step) << c.t1 - c.t0;
        ASSERT_FALSE(t.at.empty());
        EXPECT_LE(t.at.size(), 11u);
        EXPECT_GE(t.at.front(), c.t0 - 1e-6);
        EXPECT_LE(t.at.back(), c.t1 + 1e-6);
        EXPECT_EQ(timeLabel(t.at.front(), t.step), c.firstLabel) << c.t1 - c.t0;
    }
}

TEST(ChartAxis, ValueRangeEndsOnLabelledTicks) {
    struct Case {
        double lo, hi, height;
        double v0, v1;
        std::string topLabel;
    };
    const std::vector<Case> cases = {
        {1.0116577, 5.70755, 190, 1, 6, "6"},
        {34.936398, 35.134354, 64, 34.9, 35.2, "35.2"},
        {-0.003, 0.004, 150, -0.004, 0.004, "0.004"},
        {7, 7, 100, 6.5, 7.5, "7.5"},  // all equal: opened up
    };
    for (const Case& c : cases) {
        Plot p;
        p.h = c.height;
        setValueRange(p, c.lo, c.hi);
        EXPECT_NEAR(p.v0, c.v0, 1e-9) << c.lo;
        EXPECT_NEAR(p.v1, c.v1, 1e-9) << c.hi;
        EXPECT_EQ(valueLabel(p.v1, p.vStep), c.topLabel);
        EXPECT_LE((p.v1 - p.v0) / p.vStep, valueTickRoom(c.height) + 2.0);
    }
    EXPECT_EQ(valueLabel(-1e-17, 0.5), "0.0");  // no "-0.0"
}

TEST(ChartText, EscapedForHtml) {
    std::string out;
    appendEscaped(out, "a<b>&\"c'\x01 \xC3\xA9 \xFF\xC3");
    EXPECT_EQ(out, "a&lt;b&gt;&amp;&quot;c&#39;\xEF\xBF\xBD \xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD");
}

// ---------------------------------------------------------------------------
// Pages

constexpr uint32_t kT = 1600000000;
Bytes unit() {
    return zarnbuild::inertial(0, 0, 0x9CE80, 0x4000, 0, 0, 0);
}

// A simulated deployment with seconds left out and unknown bytes (from the
// generator), then damaged here: a duplicate marker, a marker that steps
// back, a second short of records, and the last record cut off.
Bytes damagedRecording() {
    const fs::path dir = freshDir("sim");
    const fs::path sim = dir / "sim.zrn";
    EXPECT_EQ(run("'" ZARNSIM_EXE "' -s 600 -r 25 -S 3 -g 4 -j 5 -o '" + sim.string() + "'"), 0);
    Bytes b = readFile(sim);
    fs::remove_all(dir);
    std::vector<size_t> marks;
    for (size_t p = 0; p < b.size();) {
        const auto type = static_cast<uint8_t>(b[p]);
        if (type >= kNumRecordTypes) {
            ++p;
            continue;
        }
        if (type == secMarkerRcd) marks.push_back(p);
        p += rcdLen[type];
    }
    EXPECT_GT(marks.size(), 300u);
    if (marks.size() <= 300) return b;
    // From the end backwards, so that the earlier offsets stay valid.
    b.erase(marks[300] + 6, 7 * 18);
    const auto* m = reinterpret_cast<const uint8_t*>(b.data() + marks[200] + 2);
    b.insert(marks[200], zarnbuild::secMarker(getMotLong(m) - 50));
    b.insert(marks[100], b.substr(marks[99], 6));
    b.resize(b.size() - 5);
    return b;
}

const std::vector<std::string> kAllFigures = {
    "External pressure (larger values lower down, as depth)", "Acceleration", "Quaternion norm", "System records",
    "Damage"};

struct PageExpect {
    std::string input;                 // as named on the command line
    std::vector<std::string> figures;  // captions, in order
    int svgs = 0;
    std::vector<std::string> notes;  // each found in one of the page's notes
    std::string verdict = "";        // start of the verdict line
};

struct PageCase {
    std::string name;
    std::vector<std::pair<std::string, Bytes>> inputs;
    std::string args;  // after "--report out --summary --json"
    std::vector<PageExpect> pages;
    int status = 0;
    std::string err = "";
    std::string setup = "";
};

std::ostream& operator<<(std::ostream& os, const PageCase& c) {
    return os << c.name;
}

// A JSON leaf as the page's table shows it.
std::string shown(const Json& v) {
    if (v.is_null()) return "none";
    if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

std::vector<PageCase> pageCases() {
    const Bytes sample = readFile(SAMPLE_DIR "/dive.zrn");
    const Bytes everyKind = cat({
        zarnbuild::fileHdr(1, 7, 4, kT, 0, 60000), zarnbuild::secMarker(kT), repeat(unit(), 4), zarnbuild::pressure(30000),
        zarnbuild::secMarker(kT + 1), repeat(unit(), 4), zarnbuild::pressure(31000),
        zarnbuild::sysRcd(kT + 1, 0x4E20, 0x4000, 0x8000, 0x3333, 0x4CCD, 0x8000),
        zarnbuild::indexRcd(kT + 1, 0, 1000, 0x18000, "<b>&\"x'.ZRN"),
    });
    return {
        {"Sample", {{"dive.zrn", sample}}, "dive.zrn", {{"dive.zrn", kAllFigures, 8, {}, "Verdict: clean"}}},
        {"DamagedSimulation",
         {{"damaged.zrn", damagedRecording()}},
         "damaged.zrn",
         {{"damaged.zrn", kAllFigures, 8, {}, "Verdict: NOT CLEAN: "}}},
        {"EmptyFile",
         {{"empty.zrn", ""}},
         "empty.zrn",
         {{"empty.zrn", {}, 0, {"No record in this file has a time"}, "Verdict: clean"}}},
        {"OnlyUnknownBytes",
         {{"junk.zrn", Bytes(100, '\xEE')}},
         "junk.zrn",
         {{"junk.zrn", {}, 0, {"No record in this file has a time"}, "Verdict: NOT CLEAN"}}},
        // Records before any header or marker have no time: said, not drawn.
        {"RecordsWithoutTime",
         {{"early.zrn", cat({zarnbuild::pressure(100), zarnbuild::pressure(200), unit(), zarnbuild::fileHdr(1, 7, 4, kT, 0, 0),
                             zarnbuild::secMarker(kT), repeat(unit(), 4), zarnbuild::pressure(300)})}},
         "early.zrn",
         {{"early.zrn",
           {kAllFigures[0], "Acceleration", "Quaternion norm", "System records", "Damage"},
           4,
           {"2 pressure records came before any file header or second marker",
            "1 inertial record came before any file header or second marker", "No system records in this file."}}}},
        {"NoInertialNoPressure",
         {{"sys.zrn", cat({zarnbuild::sysRcd(kT, 1, 2, 3, 4, 5, 6), zarnbuild::sysRcd(kT + 60, 1, 2, 3, 4, 5, 6)})}},
         "sys.zrn",
         {{"sys.zrn",
           {"External pressure", "Acceleration", "Quaternion norm", "System records", "Damage"},
           5,
           {"No pressure records in this file.", "No inertial records in this file."}}}},
        // Markup in the file name and in an index name is shown as text.
        {"MarkupInNames",
         {{"a&b<i>.zrn", everyKind}},
         "'a&b<i>.zrn'",
         {{"a&b<i>.zrn", kAllFigures, 8, {}, "Verdict: clean"}}},
        // More index names than the page lists.
        {"ManyIndexRecords",
         {{"idx.zrn", cat({everyKind, [] {
                               Bytes b;
                               char name[16];
                               for (int i = 0; i < 40; ++i) {
                                   std::snprintf(name, sizeof name, "F%d.ZRN", i);
                                   b += zarnbuild::indexRcd(kT + 2, 0, 1000, 0, name);
                               }
                               return b;
                           }()})}},
         "idx.zrn",
         {{"idx.zrn", kAllFigures, 8, {"and 11 more; the JSON summary lists all."}, "Verdict: clean"}}},
        // With the CSV export in the same pass; a tighter epsilon.
        {"WithCsvAndEpsilon",
         {{"in.zrn", everyKind}},
         "--csv csv -e 0.0001 in.zrn",
         {{"in.zrn", kAllFigures, 8, {}, "Verdict: clean"}}},
        {"MissingInputOthersWritten",
         {{"in.zrn", everyKind}},
         "nope.zrn in.zrn",
         {{"in.zrn", kAllFigures, 8, {}, "Verdict: clean"}},
         1,
         "davore: cannot open nope.zrn: No such file or directory\n"},
        // A read that fails leaves no page of that input.
        {"UnreadableInput",
         {{"in.zrn", everyKind}},
         "d.zrn in.zrn",
         {{"in.zrn", kAllFigures, 8, {}, "Verdict: clean"}},
         1,
         "davore: cannot read d.zrn: Is a directory\n",
         "mkdir d.zrn &&"},
        // A write that fails (over the file size limit) leaves no page and
        // no temporary file.
        {"WriteFails",
         {{"in.zrn", sample}},
         "in.zrn",
         {},
         1,
         "davore: cannot write out/in.html: File too large\n",
         "trap '' XFSZ; ulimit -f 64;"},
    };
}

class ReportPage : public testing::TestWithParam<PageCase> {};

TEST_P(ReportPage, ValidPageWithTheSummaryNumbers) {
    const PageCase& c = GetParam();
    const fs::path dir = freshDir(c.name);
    for (const auto& [name, bytes] : c.inputs) writeFile(dir / name, bytes);
    const std::string cmd = "cd '" + dir.string() + "' && " + c.setup + " '" DAVORE_EXE
                            "' --report out --summary --json " + c.args + " >summary.jsonl 2>stderr";
    EXPECT_EQ(run(cmd), c.status) << cmd;
    EXPECT_EQ(readFile(dir / "stderr"), c.err);

    // The JSON lines of the same pass, by input.
    std::map<std::string, Json> summaries;
    std::istringstream lines(readFile(dir / "summary.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        const Json j = Json::parse(line);
        summaries[j["file"].get<std::string>()] = j;
    }

    size_t pages = 0;
    for (const auto& e : fs::directory_iterator(dir / "out")) {
        ++pages;
        EXPECT_EQ(e.path().extension(), ".html") << e.path();
    }
    EXPECT_EQ(pages, c.pages.size());

    for (const PageExpect& p : c.pages) {
        SCOPED_TRACE(p.input);
        const std::string stem = fs::path(p.input).stem().string();
        const fs::path page = dir / "out" / (stem + ".html");
        ASSERT_TRUE(fs::exists(page));
        ASSERT_EQ(run("/usr/bin/python3 '" REPORT_CHECK "' html '" + page.string() + "' >'" + (dir / "check.json").string() +
                      "'"),
                  0);
        const Json check = Json::parse(readFile(dir / "check.json"));
        EXPECT_EQ(check["errors"], Json::array()) << check["errors"].dump();
        EXPECT_EQ(check["title"], p.input);
        EXPECT_EQ(check["verdict"].get<std::string>().rfind(p.verdict, 0), 0u) << check["verdict"];
        EXPECT_EQ(check["figures"], Json(p.figures));
        EXPECT_EQ(check["svgs"], p.svgs);
        for (const std::string& note : p.notes) {
            bool found = false;
            for (const Json& n : check["notes"]) found = found || n.get<std::string>().find(note) != std::string::npos;
            EXPECT_TRUE(found) << note << " in " << check["notes"].dump();
        }

        // Every value of the JSON summary, in the table, as the JSON has it.
        ASSERT_EQ(summaries.count(p.input), 1u);
        const Json& s = summaries[p.input];
        std::map<std::string, std::string> want, got;
        for (const auto& [key, value] : s.items()) {
            if (key == "index_files") continue;
            if (value.is_object()) {
                for (const auto& [sub, v] : value.items()) want[key + "." + sub] = shown(v);
            } else {
                want[key] = shown(value);
            }
        }
        for (const auto& [key, value] : check["cells"].items())
            if (key != "index_files") got[key] = value.get<std::string>();
        EXPECT_EQ(got, want);
        // The index file names: the first ones, the JSON has them all.
        const Json files = check["cells"].contains("index_files") ? check["cells"]["index_files"] : Json::array();
        Json first = s["index_files"];
        if (first.size() > 30) first.erase(first.begin() + 30, first.end());
        EXPECT_EQ(files, first);
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportPage, testing::ValuesIn(pageCases()),
                         [](const testing::TestParamInfo<PageCase>& p) { return p.param.name; });

// A folder where nothing can be created, whoever runs the test.
TEST(ReportFolder, UnwritableFolder) {
    const fs::path dir = freshDir("unwritable");
    writeFile(dir / "in.zrn", unit());
    const std::string cmd = "cd '" + dir.string() + "' && '" DAVORE_EXE "' --report /proc/self in.zrn 2>stderr";
    EXPECT_EQ(run(cmd), 1);
    EXPECT_EQ(readFile(dir / "stderr").rfind("davore: cannot create /proc/self/in.html.tmp", 0), 0u)
        << readFile(dir / "stderr");
    fs::remove_all(dir);
}

// A long recording: the page stays small, because every series is drawn
// as one minimum and maximum per pixel column.
TEST(ReportPageSize, LongRecordingStaysSmall) {
    const fs::path dir = freshDir("long");
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" ZARNSIM_EXE "' -M 20 -r 100 -S 9 -o long.zrn && '" DAVORE_EXE
                  "' --report out long.zrn"),
              0);
    const auto size = fs::file_size(dir / "out" / "long.html");
    EXPECT_LT(size, 1'000'000u);
    EXPECT_GT(size, 50'000u);
    fs::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Rendering

struct PngStats {
    double nonwhite;
    int colours;
    std::map<std::string, int> near;
};

PngStats pngStats(const fs::path& png, const std::vector<std::string>& colours, const fs::path& work) {
    std::string cmd = "/usr/bin/python3 '" REPORT_CHECK "' png '" + png.string() + "'";
    for (const std::string& c : colours) cmd += " " + c;
    EXPECT_EQ(run(cmd + " >'" + (work / "png.json").string() + "'"), 0);
    const Json j = Json::parse(readFile(work / "png.json"));
    PngStats s{j["nonwhite"].get<double>(), j["colours"].get<int>(), {}};
    for (const std::string& c : colours) s.near[c] = j["near"][c].get<int>();
    return s;
}

TEST(ReportRendering, ChromiumDrawsTheCharts) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed (bash tools/install-deps.sh)";
    const fs::path dir = freshDir("render");
    writeFile(dir / "damaged.zrn", damagedRecording());
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' --report out '" SAMPLE_DIR "/dive.zrn' damaged.zrn"),
              0);
    for (const char* name : {"dive", "damaged"}) {
        const std::string html = (dir / "out" / (std::string(name) + ".html")).string();
        ASSERT_EQ(run("bash '" SCREENSHOT_SH "' '" + html + "' '" + (dir / name).string() + ".png'"), 0) << name;
    }
    // The acceleration lines, the norm line, the invalid records, the
    // quaternion band; the damage kinds.
    const std::vector<std::string> colours = {"1f6fb4", "e0701b", "2a9d3c", "1f4e96", "d01c1c",
                                              "b5e0b5", "e377c2", "8e44ad", "f0a000", "7a4b2a"};
    const PngStats sample = pngStats(dir / "dive.png", colours, dir);
    const PngStats damaged = pngStats(dir / "damaged.png", colours, dir);
    for (const PngStats* s : {&sample, &damaged}) {
        EXPECT_GT(s->nonwhite, 0.05);
        EXPECT_GT(s->colours, 200);
        for (const char* line : {"1f6fb4", "e0701b", "2a9d3c", "1f4e96"}) EXPECT_GT(s->near.at(line), 1000) << line;
        EXPECT_GT(s->near.at("d01c1c"), 300);  // the sample has 37 invalid records
        EXPECT_GT(s->near.at("b5e0b5"), 1000);
    }
    // Damage shows as bars in the strip, beyond the legend's swatches.
    for (const char* kind : {"e377c2", "8e44ad", "f0a000", "7a4b2a"})
        EXPECT_GT(damaged.near.at(kind), sample.near.at(kind) + 40) << kind;
    fs::remove_all(dir);
}

}  // namespace
