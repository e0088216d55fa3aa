// The review page. Decimation: the per-time-bucket reduction keeps the true
// extremes of a series with spikes through bucket merges and the pixel
// columns. Pages: each case runs davore --report together with --summary
// --json, parses every page with Python's HTML parser (reportCheck.py) and
// compares its summary table with the JSON line of the same pass, its
// charts and its notes. Rendering: headless Chromium draws the sample's
// page and a damaged recording's page; the images must show the charts.
// Figures for people: rounding and grouping shared with the readable
// summary, units, axes no narrower than a quantity's precision. Long
// recordings: a day at 50 Hz stays within 4 MB, its norm chart shows the
// share of invalid records, and the page's script, driven by Chromium
// through reportHarness.html, draws any minute of it with the extremes the
// decoder finds there, follows keys and drags, and the page without script
// keeps its static charts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/dives.h"
#include "decode/decoder.h"
#include "decode/records.h"
#include "format/analog.h"
#include "recordWriter.h"
#include "testSupport.h"
#include "outputs/report/chart.h"
#include "outputs/report/deflateStream.h"
#include "outputs/report/html.h"
#include "outputs/report/page.h"
#include "outputs/report/timeBuckets.h"
#include "outputs/report/zoomScript.h"
#include "util/readable.h"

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
// small capacities that make the buckets move and merge often (and fewer
// buckets while they are finer than a second), with points in order, going
// back, and far apart. Their width is the one their earliest and latest
// point call for.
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
    for (const auto& [capacity, subSecond] : {std::pair{size_t{8}, size_t{8}}, std::pair{size_t{64}, size_t{64}},
                                             std::pair{size_t{4096}, size_t{4096}}, std::pair{size_t{4096}, size_t{16}}}) {
        for (const std::vector<Point>& points : runs) {
            TimeBuckets b;
            bucketsReset(b, 2, capacity, true, kFirstBucketWidth, subSecond);
            for (const Point& p : points) {
                const double v[2] = {p.v, -2 * p.v};
                bucketsAdd(b, p.t, v);
            }
            ASSERT_LE(b.counts.size(), std::bit_ceil(b.width < 1 ? subSecond : capacity));
            // The width follows from the span of the points alone.
            EXPECT_EQ(b.width, bucketsWidthFor(b, b.firstTime, b.lastTime));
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

// The page gathers inertial records a stretch at a time; its buckets must
// hold exactly what adding each record alone gives: the acceleration of
// every timed record, the norm of the valid ones and of the invalid ones
// apart. The records come at 100 a second with about one in fifty invalid,
// then step back half a minute, skip an hour, come without a time, at a
// time no bucket holds, and then a day and a half later (the buckets,
// finer than a second at first, widen to hold it all), and go on there;
// the first and the last are invalid.
TEST(PageSeries, GatheredInStretchesLikeOneByOne) {
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int32_t> accRaw(-(1 << 23), (1 << 23) - 1);
    std::uniform_real_distribution<double> unit01(0, 1);
    std::vector<Record> records;
    const auto inertial = [&](bool hasTime, double t) {
        Record r{};
        r.type = inertialRecord;
        r.hasTime = hasTime;
        r.time = t;
        Inertial& x = r.inertial;
        for (size_t j = 0; j < 3; ++j) {
            x.accRaw[j] = accRaw(rng);
            x.acc[j] = x.accRaw[j] / 65536.0;
        }
        x.valid = unit01(rng) > 0.02;
        x.norm = x.valid ? 0.99 + 0.02 * unit01(rng) : 1.5 + unit01(rng);
        records.push_back(r);
    };
    const double t0 = 1.7e9;
    for (int i = 0; i < 120000; ++i) inertial(true, t0 + i * 0.01);
    for (int i = 0; i < 6000; ++i) inertial(true, t0 + 1170 + i * 0.01);  // half a minute back
    for (int i = 0; i < 3000; ++i) inertial(true, t0 + 4800 + i * 0.01);  // an hour on
    for (int i = 0; i < 50; ++i) inertial(false, 0);
    inertial(true, 1e300);
    for (int i = 0; i < 6000; ++i) inertial(true, t0 + 1.5 * 86400 + i * 0.01);
    // The earliest and the latest record invalid: the acceleration's span
    // is theirs, the norm's not.
    for (Record* r : {&records.front(), &records.back()}) {
        r->inertial.valid = false;
        r->inertial.norm = 2;
    }

    PageSeries d;
    pageSeriesReset(d);
    // The buckets as reset, filled one record at a time.
    TimeBuckets acc = d.acc, norm = d.norm, invalid = d.invalid;
    for (const Record& r : records) {
        pageSeriesAdd(d, r);
        if (!r.hasTime) continue;
        bucketsAdd(acc, r.time, r.inertial.acc);
        bucketsAdd(r.inertial.valid ? norm : invalid, r.time, r.inertial.norm);
    }
    pageSeriesFinish(d);
    EXPECT_EQ(d.untimed[inertialRecord], 50u);
    EXPECT_GE(acc.width, 1.0);
    for (const auto& [name, got, want] : {std::tuple{"acc", &d.acc, &acc}, std::tuple{"norm", &d.norm, &norm},
                                          std::tuple{"invalid", &d.invalid, &invalid}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(got->width, want->width);
        ASSERT_EQ(got->lo, want->lo);
        ASSERT_EQ(got->hi, want->hi);
        EXPECT_EQ(got->points, want->points);
        EXPECT_EQ(got->firstTime, want->firstTime);
        EXPECT_EQ(got->lastTime, want->lastTime);
        const size_t v = want->values;
        for (int64_t k = want->lo; k <= want->hi; ++k) {
            const auto s1 = static_cast<size_t>(k - want->first), s2 = static_cast<size_t>(k - got->first);
            ASSERT_EQ(got->counts[s2], want->counts[s1]) << "bucket " << k;
            if (want->counts[s1] == 0) continue;
            for (size_t j = 0; j < v; ++j) {
                EXPECT_EQ(got->mins[s2 * v + j], want->mins[s1 * v + j]);
                EXPECT_EQ(got->maxs[s2 * v + j], want->maxs[s1 * v + j]);
                // The accelerations' sums are exact in any order; the
                // norms' may differ in their last bits.
                if (got == &d.norm)
                    EXPECT_NEAR(got->sums[s2 * v + j], want->sums[s1 * v + j], 1e-12 * static_cast<double>(want->counts[s1]));
                else
                    EXPECT_EQ(got->sums[s2 * v + j], want->sums[s1 * v + j]);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Figures for people, shared with the readable summary

TEST(Readable, RoundedAndGrouped) {
    EXPECT_EQ(groupedCount(0), "0");
    EXPECT_EQ(groupedCount(999), "999");
    EXPECT_EQ(groupedCount(1000), "1,000");
    EXPECT_EQ(groupedCount(138172), "138,172");
    EXPECT_EQ(groupedCount(UINT64_MAX), "18,446,744,073,709,551,615");
    struct Fixed {
        double v;
        int decimals;
        std::string text;
    };
    for (const Fixed& f : std::vector<Fixed>{{14.791492080688474, 2, "14.79"},
                                             {12.004026412963867, 2, "12.00"},
                                             {-1234.5678, 1, "-1,234.6"},
                                             {1e6, 0, "1,000,000"},
                                             {999.96, 1, "1,000.0"},
                                             {-0.02, 3, "-0.020"},
                                             {0.0004, 3, "0.000"}})
        EXPECT_EQ(groupedFixed(f.v, f.decimals), f.text) << f.v;
    EXPECT_EQ(groupedRange(14.79, 14.804, 2), "14.79 to 14.80");
    EXPECT_EQ(groupedRange(11.9962, 12.0041, 2), "12.00");
    EXPECT_EQ(countedText(1, "gap", "gaps"), "1 gap");
    EXPECT_EQ(countedText(1200, "gap", "gaps"), "1,200 gaps");
    EXPECT_EQ(sizeText(999), "999 bytes");
    EXPECT_EQ(sizeText(138172), "138,172 bytes (138.2 kB)");
    EXPECT_EQ(durationText(299.96), "0:04:59");
    EXPECT_EQ(durationText(300), "0:05:00");
    EXPECT_EQ(durationText(86400), "24:00:00");
    EXPECT_EQ(durationText(-5), "-0:00:05");
    EXPECT_EQ(durationText(std::nan("")), "0:00:00");
}

// ---------------------------------------------------------------------------
// The page's data: compressed with zlib, read back by Python's zlib (the
// same library browsers inflate with), and base64.

TEST(PageData, CompressedStreamReadsBack) {
    std::mt19937 rng(8);
    const auto noise = [&](size_t n) {
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(rng());
        return s;
    };
    std::string planes;  // delta-coded planes: runs of zeros with some noise
    for (size_t i = 0; i < 300000; ++i) planes += static_cast<char>(rng() % 40 == 0 ? rng() : (i / 1000) % 2 ? 0xFF : 0);
    std::string pairs;
    for (size_t i = 0; i < 70000; ++i) pairs += static_cast<char>(i % 2 ? 0x12 : 0x34);
    // Parts larger than the compressor's first buffer, and many small ones.
    std::vector<std::string> small;
    for (size_t i = 0; i < 200; ++i) small.push_back(noise(rng() % 300));
    const std::vector<std::vector<std::string>> cases = {
        {}, {""}, {"a"}, {"", "ab", ""}, {std::string(100000, 'x')}, {noise(5)}, {noise(200000)},
        {planes, noise(3000), pairs}, {std::string(3, '\0'), std::string(258 * 3 + 1, '\0')}, small};
    const fs::path dir = freshDir("zlib");
    // Each case whole, and made in two halves joined at every place
    // between its parts (the second half without a header, on its own).
    std::string names;
    for (size_t c = 0; c < cases.size(); ++c) {
        std::string all;
        for (const std::string& p : cases[c]) all += p;
        writeFile(dir / ("plain" + std::to_string(c)), all);
        DeflateStream whole;
        for (const std::string& p : cases[c]) whole.add(p);
        const std::string b64 = whole.finishBase64();
        writeFile(dir / ("packed" + std::to_string(c)), b64);
        names += " " + std::to_string(c) + ":packed" + std::to_string(c);
        // Many small parts: every place, else a few.
        const size_t step = cases[c].size() > 20 ? cases[c].size() / 7 : 1;
        for (size_t at = 0; at <= cases[c].size(); at += step) {
            DeflateStream first, rest(false);
            for (size_t i = 0; i < cases[c].size(); ++i) (i < at ? first : rest).add(cases[c][i]);
            first.join(std::move(rest));
            const std::string name = "joined" + std::to_string(c) + "_" + std::to_string(at);
            writeFile(dir / name, first.finishBase64());
            names += " " + std::to_string(c) + ":" + name;
        }
        // Runs and byte planes shrink to well under half, base64 and all.
        if (c == 4 || c == 7) {
            EXPECT_LT(b64.size(), all.size() / 2) << "case " << c;
        }
    }
    // Python's zlib checks the check sum too.
    EXPECT_EQ(run("cd '" + dir.string() +
                  "' && /usr/bin/python3 -c \"import base64, sys, zlib\n"
                  "bad = [n for c, n in (a.split(':') for a in sys.argv[1:]) if zlib.decompress(base64.b64decode("
                  "open(n).read(), validate=True)) != open('plain' + c, 'rb').read()]\n"
                  "print(*bad); sys.exit(len(bad))\"" +
                  names),
              0);
    fs::remove_all(dir);
}

// Base64 of RFC 4648's examples, and of every byte value.
TEST(PageData, Base64) {
    const auto b64 = [](const std::string& s) {
        std::string out = "x";
        appendBase64(out, reinterpret_cast<const uint8_t*>(s.data()), s.size());
        return out;
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "x"},         {"f", "xZg=="},         {"fo", "xZm8="},          {"foo", "xZm9v"},
        {"foob", "xZm9vYg=="}, {"fooba", "xZm9vYmE="}, {"foobar", "xZm9vYmFy"}, {"\xFB\xFF\xBF", "x+/+/"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(b64(in), out) << in;
}

TEST(ChartText, EscapedForHtml) {
    std::string out;
    appendEscaped(out, "a<b>&\"c'\x01 \xC3\xA9 \xFF\xC3");
    EXPECT_EQ(out, "a&lt;b&gt;&amp;&quot;c&#39;\xEF\xBF\xBD \xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD");
}

// The builder escapes text and attribute values, writes raw markup as it
// is, and leaves out attributes not shown.
// The page carries zoom.js as the file has it, less the block of comment
// lines at its top and the blank line after it.
TEST(ChartText, ScriptEmbeddedAsItsFile) {
    std::ifstream in(std::string(TEST_DIR) + "/../src/outputs/report/zoom.js", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    const std::string js = text.str();
    size_t at = 0;
    while (js.compare(at, 2, "//") == 0) at = js.find('\n', at) + 1;
    ASSERT_GT(at, 0u);
    ASSERT_EQ(js.compare(at, 1, "\n"), 0);
    EXPECT_EQ(std::string(kZoomScript), js.substr(at + 1));
}

// The page carries the charting library and its style as vendored, byte
// for byte.
TEST(ChartText, LibraryEmbeddedAsVendored) {
    const std::vector<std::pair<std::string, const char*>> files = {{"uPlot.iife.min.js", kChartLibrary},
                                                                     {"uPlot.min.css", kChartLibraryStyle}};
    for (const auto& [file, text] : files) {
        std::ifstream in(std::string(TEST_DIR) + "/../third_party/uplot/" + file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        std::stringstream vendored;
        vendored << in.rdbuf();
        EXPECT_EQ(std::string(text), vendored.str()) << file;
    }
}

TEST(ChartText, HtmlBuilderEscapesAllButRaw) {
    std::string out;
    Html h(out);
    h.raw("<div>").element("td", {{"class", "v"}, {"title", "a\"b<", true}, {"data-x", "no", false}}, "1 < 2 & 'x'");
    h.open("p").text("<script>").close("p").raw("</div>");
    EXPECT_EQ(out, "<div><td class=\"v\" title=\"a&quot;b&lt;\">1 &lt; 2 &amp; &#39;x&#39;</td>"
                   "<p>&lt;script&gt;</p></div>");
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
        if (type == markerRecord) marks.push_back(p);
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
    "External pressure (larger values lower down, as depth)", "Depth (dives shaded)", "Acceleration", "Quaternion norm",
    "System records", "Damage"};
const std::vector<std::string> kNoSystemFigures = {kAllFigures[0], kAllFigures[1], "Acceleration", "Quaternion norm",
                                                  "System records", "Damage"};

// A recording whose pressure each second is that of the depth given (sea
// water below a surface of 1.013 bar, as the converter's nearest count),
// after a second marker and, with `inertial`, four inertial records.
Bytes depthRecording(const std::vector<double>& depths, bool inertial) {
    Bytes b = zarnbuild::fileHdr(1, 7, inertial ? 4 : 0, kT, 0, 0);
    for (size_t i = 0; i < depths.size(); ++i) {
        b += zarnbuild::secMarker(kT + static_cast<uint32_t>(i));
        if (inertial) b += repeat(unit(), 4);
        const double bar = 1.013 + depths[i] * 1025 * kGravity / 1e5;
        b += zarnbuild::pressure(static_cast<unsigned>(std::lround((bar + 12.5) / 125 * 65536)));
    }
    return b;
}

// Two dives in 330 s: to 10 m (down at 0.4 m/s, 20 s there, up at 0.5 m/s)
// from second 30, and to 20 m (down at 0.4 m/s, 30 s there, up at 0.25 m/s)
// from second 150.
std::vector<double> twoDives() {
    std::vector<double> d(330, 0.0);
    const auto dive = [&d](size_t at, double bottom, double stay, double up) {
        double depth = 0;
        size_t i = at;
        for (; depth + 0.4 < bottom; ++i) d[i] = depth += 0.4;
        for (double s = 0; s < stay; ++s) d[i++] = bottom;
        for (depth = bottom - up; depth > 0; depth -= up) d[i++] = depth;
    };
    dive(30, 10, 20, 0.5);
    dive(150, 20, 30, 0.25);
    return d;
}

// Many dives: 2 s at the surface, then 12 s at 3 m, 1,010 times.
std::vector<double> manyDives() {
    std::vector<double> d;
    for (int k = 0; k < 1010; ++k) {
        d.insert(d.end(), 2, 0.0);
        d.insert(d.end(), 12, 3.0);
    }
    d.insert(d.end(), 2, 0.0);
    return d;
}

struct PageExpect {
    std::string input;                 // as named on the command line
    std::vector<std::string> figures;  // captions, in order
    int charts = 0;  // chart elements
    std::vector<std::string> notes;  // each found in one of the page's notes
    std::string verdict = "";        // start of the verdict line
    // The dives: the rows of their table, the bands shaded on the depth
    // chart, and the line above the table (none where empty).
    size_t diveRows = 0;
    size_t diveBands = 0;
    std::string divesTotal = "";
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
        zarnbuild::fileHdr(1, 7, 4, kT, 0, 60000), zarnbuild::secMarker(kT), repeat(unit(), 4), zarnbuild::pressure(7104),
        zarnbuild::secMarker(kT + 1), repeat(unit(), 4), zarnbuild::pressure(8104),
        zarnbuild::systemRecord(kT + 1, 0x4E20, 0x4000, 0x8000, 0x3333, 0x4CCD, 0x8000),
        zarnbuild::indexRecord(kT + 1, 0, 1000, 0x18000, "<b>&\"x'.ZRN"),
    });
    return {
        {"Sample",
         {{"dive.zrn", sample}},
         "dive.zrn",
         {{"dive.zrn",
           kAllFigures,
           9,
           {"Depth below 1.014 bar at the surface (estimated from the recording), water of 1,025 kg/m³; a dive: deeper "
            "than 1 m for 10 s or more."},
           "Verdict: clean",
           1,
           1,
           "1 dive · deepest 46.7 m (dive 1) · total dive time 0:03:57 (h:mm:ss)"}}},
        {"DamagedSimulation",
         {{"damaged.zrn", damagedRecording()}},
         "damaged.zrn",
         {{"damaged.zrn",
           kAllFigures,
           9,
           {},
           "Verdict: NOT CLEAN: ",
           1,
           1,
           "1 dive · deepest 22.3 m (dive 1) · total dive time 0:07:46 (h:mm:ss)"}}},
        {"EmptyFile",
         {{"empty.zrn", ""}},
         "empty.zrn",
         {{"empty.zrn", {}, 0, {"No record in this file has a time"}, "Verdict: NOT CLEAN: empty file"}}},
        {"OnlyUnknownBytes",
         {{"junk.zrn", Bytes(100, '\xEE')}},
         "junk.zrn",
         {{"junk.zrn", {}, 0, {"No record in this file has a time"}, "Verdict: NOT CLEAN"}}},
        // Records before any header or marker have no time: said, not drawn.
        {"RecordsWithoutTime",
         {{"early.zrn", cat({zarnbuild::pressure(7104), zarnbuild::pressure(7204), unit(), zarnbuild::fileHdr(1, 7, 4, kT, 0, 0),
                             zarnbuild::secMarker(kT), repeat(unit(), 4), zarnbuild::pressure(7304)})}},
         "early.zrn",
         {{"early.zrn",
           {kAllFigures[0], kAllFigures[1], "Acceleration", "Quaternion norm", "System records", "Damage"},
           5,
           {"2 pressure records came before any file header or second marker",
            "1 inertial record came before any file header or second marker", "No system records in this file."}}}},
        {"NoInertialNoPressure",
         {{"sys.zrn", cat({zarnbuild::systemRecord(kT, 1, 2, 3, 4, 5, 6), zarnbuild::systemRecord(kT + 60, 1, 2, 3, 4, 5, 6)})}},
         "sys.zrn",
         {{"sys.zrn",
           {"External pressure", "Depth", "Acceleration", "Quaternion norm", "System records", "Damage"},
           5,
           {"No pressure records in this file.", "No inertial records in this file.",
            "No pressure records in this file: no depth.", "No pressure records in this file: no depth, and no dives."}}}},
        // The only time on 1970-01-01 at 00:00:00: the second drawn starts
        // there, not half a second before it, which has no UTC text (the
        // page was not written: the program failed on its time axis).
        {"OnlyTimeAtZero",
         {{"zero.zrn", zarnbuild::indexRecord(0, 0, 0, 0, "ZERO.ZRN")}},
         "zero.zrn",
         {{"zero.zrn",
           {"External pressure", "Depth", "Acceleration", "Quaternion norm", "System records", "Damage"},
           1,
           {"No pressure records in this file.", "No inertial records in this file.", "No system records in this file."},
           "Verdict: NOT CLEAN: no file header at the start"}}},
        // Markup in the file name and in an index name is shown as text.
        {"MarkupInNames",
         {{"a&b<i>.zrn", everyKind}},
         "'a&b<i>.zrn'",
         {{"a&b<i>.zrn",
           kAllFigures,
           9,
           {"No dives: the depth was never deeper than 1 m for 10 s or more."},
           "Verdict: clean"}}},
        // More index names than the page lists.
        {"ManyIndexRecords",
         {{"idx.zrn", cat({everyKind, [] {
                               Bytes b;
                               char name[16];
                               for (int i = 0; i < 40; ++i) {
                                   std::snprintf(name, sizeof name, "F%d.ZRN", i);
                                   b += zarnbuild::indexRecord(kT + 2, 0, 1000, 0, name);
                               }
                               return b;
                           }()})}},
         "idx.zrn",
         {{"idx.zrn", kAllFigures, 9, {"and 11 more; the JSON summary lists all."}, "Verdict: clean"}}},
        // With the CSV export in the same pass; a tighter epsilon.
        {"WithCsvAndEpsilon",
         {{"in.zrn", everyKind}},
         "--csv csv -e 0.0001 in.zrn",
         {{"in.zrn", kAllFigures, 9, {}, "Verdict: clean"}}},
        {"MissingInputOthersWritten",
         {{"in.zrn", everyKind}},
         "nope.zrn in.zrn",
         {{"in.zrn", kAllFigures, 9, {}, "Verdict: clean"}},
         1,
         "davore: cannot open nope.zrn: No such file or directory\n"},
        // A read that fails leaves no page of that input.
        {"UnreadableInput",
         {{"in.zrn", everyKind}},
         "d.zrn in.zrn",
         {{"in.zrn", kAllFigures, 9, {}, "Verdict: clean"}},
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
        // Two dives: a row and a shaded band each.
        {"TwoDives",
         {{"two.zrn", depthRecording(twoDives(), true)}},
         "two.zrn",
         {{"two.zrn",
           kNoSystemFigures,
           5,
           {"No system records in this file.",
            "Depth below 1.014 bar at the surface (estimated from the recording), water of 1,025 kg/m³; a dive: deeper "
            "than 1 m for 10 s or more."},
           "",
           2,
           2,
           "2 dives · deepest 20.0 m (dive 2) · total dive time 0:03:32 (h:mm:ss)"}}},
        // The surface pressure and the density given, a shallower threshold:
        // said as given; the dives grow by the readings between 0.5 and 1 m.
        {"GivenSurfaceAndDensity",
         {{"two.zrn", depthRecording(twoDives(), true)}},
         "--surface-bar 1.0129 --density 1000 --dive-threshold 0.5 two.zrn",
         {{"two.zrn",
           kNoSystemFigures,
           5,
           {"Depth below 1.013 bar at the surface (given), water of 1,000 kg/m³; a dive: deeper than 0.5 m for 10 s or "
            "more."},
           "",
           2,
           2,
           "2 dives · deepest 20.5 m (dive 2) · total dive time 0:03:39 (h:mm:ss)"}}},
        // More dives than the table lists, and than the summary keeps: the
        // first 50 listed, the first 1,000 shaded.
        {"ManyDives",
         {{"many.zrn", depthRecording(manyDives(), false)}},
         "many.zrn",
         {{"many.zrn",
           {kAllFigures[0], kAllFigures[1], "Acceleration", "Quaternion norm", "System records", "Damage"},
           3,
           {"and 960 more (the CSV export's dives file and the NetCDF export's dives group list every one)."},
           "",
           50,
           1000,
           "1,010 dives · deepest 3.0 m (dive 1) · total dive time 3:22:00 (h:mm:ss)"}}},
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

    // A page per input that was read, and with more than one input an
    // overview of them all.
    size_t pages = 0, inputs = 0;
    bool overview = false;
    for (const auto& e : fs::directory_iterator(dir / "out")) {
        if (e.path().filename() == "index.html") {
            overview = true;
            continue;
        }
        ++pages;
        EXPECT_EQ(e.path().extension(), ".html") << e.path();
    }
    EXPECT_EQ(pages, c.pages.size());
    std::istringstream words(c.args);
    for (std::string w; words >> w;) inputs += w.size() > 4 && w.compare(w.size() - 4, 4, ".zrn") == 0 ? 1 : 0;
    EXPECT_EQ(overview, inputs > 1);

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
        EXPECT_EQ(check["boxes"], p.charts);
        for (const std::string& note : p.notes) {
            bool found = false;
            for (const Json& n : check["notes"]) found = found || n.get<std::string>().find(note) != std::string::npos;
            EXPECT_TRUE(found) << note << " in " << check["notes"].dump();
        }

        // The dives: their table's rows, each with its unit in the heading
        // and zooming the charts to its dive, the line above it, and on the
        // depth chart a band each.
        const Json& dives = check["dives"];
        EXPECT_EQ(dives.is_null() ? 0u : dives["rows"].size(), p.diveRows);
        if (p.diveRows != 0) {
            EXPECT_EQ(dives["headings"], Json({"dive", "start (UTC)", "duration (h:mm:ss)", "max depth (m)", "at (UTC)",
                                               "bottom time (h:mm:ss)", "descent (m/s)", "ascent (m/s)"}));
            for (const Json& row : dives["rows"]) EXPECT_EQ(row.size(), 8u) << row.dump();
        }
        EXPECT_EQ(check["dives_total"], p.divesTotal.empty() ? Json() : Json(p.divesTotal));
        if (check["charts"].contains("depth")) {
            const Json& depth = check["charts"]["depth"];
            EXPECT_EQ(depth.contains("bands") ? depth["bands"].get<size_t>() : 0u, p.diveBands);
        } else {
            EXPECT_EQ(p.diveBands, 0u);
        }
        size_t zoomRows = 0;
        for (const Json& r : check["zoom_rows"]) zoomRows += r[1].get<double>() > r[0].get<double>() ? 1 : 0;
        EXPECT_GE(zoomRows, p.diveRows);

        // Every value of the JSON summary, in the table, as the JSON has it.
        ASSERT_EQ(summaries.count(p.input), 1u);
        const Json& s = summaries[p.input];
        std::map<std::string, std::string> want, got;
        for (const auto& [key, value] : s.items()) {
            if (value.is_array()) continue;  // the lists, below
            if (key == "dives") continue;     // not among the page's tables
            if (value.is_object()) {
                for (const auto& [sub, v] : value.items()) want[key + "." + sub] = shown(v);
            } else {
                want[key] = shown(value);
            }
        }
        for (const auto& [key, value] : check["cells"].items())
            if (key != "index_files" && key != "problems") got[key] = value.get<std::string>();
        EXPECT_EQ(got, want);
        // The verdict's reasons, each as the JSON gives it.
        EXPECT_EQ(check["cells"].contains("problems") ? check["cells"]["problems"] : Json::array(), s["problems"]);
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
    EXPECT_EQ(readFile(dir / "stderr").rfind("davore: cannot create /proc/self/in.html: ", 0), 0u)
        << readFile(dir / "stderr");
    fs::remove_all(dir);
}

// A long recording: the page stays small, because every series is drawn
// as one minimum and maximum per pixel column, and carried for the zoom as
// buckets no finer than a recording of a day needs.
TEST(ReportPageSize, LongRecordingStaysSmall) {
    const fs::path dir = freshDir("long");
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" ZARNSIM_EXE "' -M 20 -r 100 -S 9 -o long.zrn && '" DAVORE_EXE
                  "' --report out long.zrn"),
              0);
    const auto size = fs::file_size(dir / "out" / "long.html");
    EXPECT_LT(size, 2'000'000u);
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

// The overview of several inputs: one row per input, failures first, the
// table's figures those of the JSON summaries; drawn by Chromium with the
// failures marked red and the clean inputs green.
TEST(ReportOverview, RowsEqualTheSummariesFailuresFirst) {
    const fs::path dir = freshDir("overview");
    writeFile(dir / "unit1" / "dive.zrn", readFile(SAMPLE_DIR "/dive.zrn"));
    writeFile(dir / "unit2" / "dive.zrn", damagedRecording());
    writeFile(dir / "unit3" / "dive.zrn", readFile(SAMPLE_DIR "/dive.zrn"));
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' --report out --names path --summary --json "
                  "unit1/dive.zrn unit2/dive.zrn unit4/dive.zrn unit3/dive.zrn >summary.jsonl 2>stderr"),
              1);
    EXPECT_EQ(readFile(dir / "stderr"), "davore: cannot open unit4/dive.zrn: No such file or directory\n");
    // The table's rows as JSON lines: the cells' texts, the link.
    const std::string script =
        "import html.parser, json, sys\n"
        "class P(html.parser.HTMLParser):\n"
        "    rows, row, cell, href = [], None, None, None\n"
        "    def handle_starttag(self, t, a):\n"
        "        if t == 'tr' and self.row is None: self.row = []\n"
        "        if t == 'td': self.cell = ''\n"
        "        if t == 'a': self.href = dict(a)['href']\n"
        "    def handle_endtag(self, t):\n"
        "        if t == 'td': self.row.append(self.cell); self.cell = None\n"
        "        if t == 'tr':\n"
        "            if self.row: self.rows.append({'cells': self.row, 'href': self.href})\n"
        "            self.row, self.href = None, None\n"
        "    def handle_data(self, d):\n"
        "        if self.cell is not None: self.cell += d\n"
        "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())\n"
        "for r in p.rows: print(json.dumps(r))\n";
    writeFile(dir / "rows.py", script);
    ASSERT_EQ(run("/usr/bin/python3 '" + (dir / "rows.py").string() + "' '" + (dir / "out" / "index.html").string() +
                  "' >'" + (dir / "rows.jsonl").string() + "'"),
              0);
    std::vector<Json> rows;
    std::istringstream in(readFile(dir / "rows.jsonl"));
    for (std::string line; std::getline(in, line);) rows.push_back(Json::parse(line));
    std::map<std::string, Json> summaries;
    std::istringstream json(readFile(dir / "summary.jsonl"));
    for (std::string line; std::getline(json, line);) {
        const Json j = Json::parse(line);
        summaries[j["file"].get<std::string>()] = j;
    }
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<std::string> order = {"unit2+dive", "unit4+dive", "unit1+dive", "unit3+dive"};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(order[i]);
        const auto cells = rows[i]["cells"];
        EXPECT_EQ(cells[0], order[i]);
        const Json& s = summaries.at(order[i].substr(0, 5) + "/dive.zrn");
        EXPECT_EQ(cells[8].get<std::string>().rfind("NOT CLEAN", 0) == 0, !s["clean"].get<bool>());
        // The dives as the summary has them, rounded as it rounds them.
        if (!s.contains("dives") || s["dives"].is_null() || s["dives"]["surface_bar"].is_null()) {
            EXPECT_EQ(cells[5], "none");
        } else {
            const Json& dv = s["dives"];
            EXPECT_EQ(cells[5], dv["count"].dump());
            EXPECT_EQ(cells[6], dv["max_depth_m"].is_null() ? "none" : groupedFixed(dv["max_depth_m"].get<double>(), 1));
            EXPECT_EQ(cells[7], durationText(dv["total_dive_time_s"].get<double>()));
        }
        if (s["header"].is_null()) {
            EXPECT_EQ(cells[1], "none");
        } else {
            EXPECT_EQ(cells[1], std::to_string(s["header"]["id"].get<int>()));
        }
        uint64_t records = 0;
        for (const auto& [kind, n] : s["records"].items()) records += n.get<uint64_t>();
        std::string shown = cells[4].get<std::string>();
        shown.erase(std::remove(shown.begin(), shown.end(), ','), shown.end());
        EXPECT_EQ(shown, std::to_string(records));
        // Every input that has a page is linked to it.
        EXPECT_EQ(rows[i]["href"].is_null(), order[i] == "unit4+dive");
        if (!rows[i]["href"].is_null()) {
            EXPECT_EQ(rows[i]["href"], "unit" + order[i].substr(4, 1) + "%2Bdive.html");
        }
    }
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed (bash tools/install-deps.sh)";
    ASSERT_EQ(run("bash '" SCREENSHOT_SH "' '" + (dir / "out" / "index.html").string() + "' '" +
                  (dir / "overview.png").string() + "'"),
              0);
    const PngStats shot = pngStats(dir / "overview.png", {"c62828", "2e7d32"}, dir);
    EXPECT_GT(shot.near.at("c62828"), 100);  // the two failures' marks
    EXPECT_GT(shot.near.at("2e7d32"), 100);  // the two clean inputs'
    fs::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Figures for people on the sample's page: the same rounding and grouping
// as the readable summary, a unit beside every number, the duration as the
// summary counts it, axes no narrower than ten counts of their quantity.

Json checkPage(const fs::path& page, const fs::path& work) {
    EXPECT_EQ(run("/usr/bin/python3 '" REPORT_CHECK "' html '" + page.string() + "' >'" + (work / "check.json").string() +
                  "'"),
              0);
    return Json::parse(readFile(work / "check.json"));
}

TEST(ReportReadable, SampleAsTheReadableSummary) {
    const fs::path dir = freshDir("readable");
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' --report out --summary '" SAMPLE_DIR
                  "/dive.zrn' >summary.txt"),
              0);
    const Json check = checkPage(dir / "out" / "dive.html", dir);
    EXPECT_EQ(check["errors"], Json::array());
    const Json& shown = check["shown"];
    // Each range as the readable summary writes it: "battery: 14.79 to 14.80 V".
    std::map<std::string, std::string> text;
    for (const std::string& line : lines(readFile(dir / "summary.txt"))) {
        const size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        text[line.substr(0, colon)] = value;
    }
    const std::vector<std::pair<std::string, std::string>> ranges = {
        {"pressure_bar", "pressure"},         {"batt_v", "battery"},         {"vmodem_v", "modem supply"},
        {"ext_bar", "ext. pressure (sys)"},   {"int_psia", "int. pressure"}, {"temp_degc", "temperature"},
        {"hum_pct", "humidity"}};
    for (const auto& [key, name] : ranges) {
        const std::string lo = shown[key + ".min"].get<std::string>(), hi = shown[key + ".max"].get<std::string>();
        const std::string unit = text[name].substr(text[name].rfind(' '));
        EXPECT_EQ(text[name], (lo == hi ? lo : lo + " to " + hi) + unit) << key;
    }
    EXPECT_EQ(shown["batt_v.min"], "14.79");
    EXPECT_EQ(shown["bytes"], "138,172 (138.2 kB)");
    EXPECT_EQ(shown["records.inertial"], "7,500");
    EXPECT_EQ(shown["invalid_quaternions"], "37 (0.49 %)");
    EXPECT_EQ(shown["header.duration_s"], "0:05:00");
    EXPECT_EQ(shown["header.start_utc"], "2026-12-17 23:51:32");
    // The duration in the title is the summary's marker span.
    EXPECT_NE(check["meta"].get<std::string>().find("· " + text["marker span"].substr(0, 7)), std::string::npos)
        << check["meta"];
    EXPECT_NE(check["meta"].get<std::string>().find("0:05:00"), std::string::npos);
    // A unit beside every number of the tables but the header's version
    // and unit ID.
    for (const auto& [key, value] : check["cells"].items()) {
        if (key == "index_files" || key == "header.ver" || key == "header.id" || !value.is_string()) continue;
        const std::string v = value.get<std::string>();
        if (v.empty() || v.find_first_not_of("0123456789.-e+") != std::string::npos) continue;
        ASSERT_TRUE(check["units"].contains(key)) << key;
        EXPECT_NE(check["units"][key], "") << key;
    }
    // Every chart says the range of its values.
    for (const char* chart : {"pressure", "supply", "temp", "hum", "psia", "acc", "norm"})
        EXPECT_FALSE(check["charts"][chart]["ranges"].empty()) << chart;
    fs::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Chromium runs the page's script: reportHarness.html opens the page with a
// fragment, does the steps and writes down what each chart shows.

std::string urlEncoded(const std::string& s) {
    std::string out;
    char hex[4];
    for (const char c : s) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' || c == '_') {
            out += c;
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        }
    }
    return out;
}

const std::string kChromium =
    "timeout 120 /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
    "--disable-background-networking --disable-component-update --disable-sync --virtual-time-budget=60000 ";

Json harness(const fs::path& page, const std::string& fragment, const std::string& steps, const fs::path& work) {
    const std::string url = "file://" REPORT_HARNESS "?page=" + urlEncoded("file://" + page.string() + fragment) +
                            "&steps=" + urlEncoded(steps);
    const fs::path dom = work / "dom.html";
    EXPECT_EQ(run(kChromium + "--allow-file-access-from-files --user-data-dir='" + (work / "profile").string() +
                  "' --dump-dom '" + url + "' >'" + dom.string() + "' 2>/dev/null"),
              0);
    std::string text = readFile(dom);
    const size_t at = text.find("<pre id=\"result\">"), end = text.find("</pre>", at);
    if (at == std::string::npos || end == std::string::npos) return Json();
    text = text.substr(at + 17, end - at - 17);
    for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
             {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"}, {"&amp;", "&"}}) {
        for (size_t p = 0; (p = text.find(entity, p)) != std::string::npos; p += c.size()) text.replace(p, entity.size(), c);
    }
    return Json::parse(text, nullptr, false);
}

// Drawn by the script, every chart's value axis holds the range in view and
// is at least ten counts of its quantity wide; the internal pressure, which
// moves by a few counts, takes no more than the middle part of its axis.
TEST(ReportRendering, AxesSpanTheirPrecision) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed (bash tools/install-deps.sh)";
    const fs::path dir = freshDir("axes");
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' --report out '" SAMPLE_DIR "/dive.zrn'"), 0);
    const Json states = harness(dir / "out" / "dive.html", "", "", dir);
    ASSERT_TRUE(states.is_array()) << states.dump();
    const Json& charts = states[0]["charts"];
    const std::map<std::string, double> minSpans = {
        {"pressure", 10 * adcResolution(2)}, {"supply", 10 * adcResolution(0)}, {"temp", 10 * adcResolution(4)},
        {"hum", 10 * adcResolution(5)},      {"psia", 10 * adcResolution(3)},   {"acc", 10.0 / 65536},
        {"norm", 10.0 / 16384}};
    for (const auto& [chart, minSpan] : minSpans) {
        const Json& c = charts[chart];
        ASSERT_TRUE(c["axis"].is_array()) << chart;
        EXPECT_GE(c["axis"][1].get<double>() - c["axis"][0].get<double>(), minSpan * (1 - 1e-9)) << chart;
        EXPECT_FALSE(c["series"].empty()) << chart;
        for (const auto& [series, r] : c["series"].items()) {
            EXPECT_GE(r[0].get<double>(), c["axis"][0].get<double>()) << chart << " " << series;
            EXPECT_LE(r[1].get<double>(), c["axis"][1].get<double>()) << chart << " " << series;
        }
    }
    const Json& psia = charts["psia"];
    const double used = psia["series"]["internal pressure"][1].get<double>() - psia["series"]["internal pressure"][0].get<double>();
    EXPECT_LT(used, 0.6 * (psia["axis"][1].get<double>() - psia["axis"][0].get<double>()));
    // The whole recording's depth axis starts at the surface.
    EXPECT_EQ(charts["depth"]["axis"][0].get<double>(), 0.0);
    fs::remove_all(dir);
}

// The smallest and largest value of each charted series as the decoder
// gives them, over the whole recording and over one window [a, b).
struct Extremes {
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    void add(double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
};

class ExtremesSink : public Sink {
public:
    ExtremesSink(double a, double b) : a_(a), b_(b) {}
    InertialNeed inertialNeed() const override { return InertialNeed::records; }
    void record(const Record& r) override {
        if (!r.hasTime) return;
        const auto put = [&](const char* key, double v) {
            all[key].add(v);
            if (r.time >= a_ && r.time < b_) window[key].add(v);
        };
        if (r.type == inertialRecord) {
            put("acc0", r.inertial.acc[0]);
            put("acc1", r.inertial.acc[1]);
            put("acc2", r.inertial.acc[2]);
            if (r.inertial.valid) put("valid", r.inertial.norm);
        } else if (r.type == pressureRecord) {
            put("pressure", static_cast<double>(r.pressure.bar));
        }
        first = std::min(first, r.time);
        last = std::max(last, r.time);
    }
    std::map<std::string, Extremes> all, window;
    double first = HUGE_VAL, last = -HUGE_VAL;

private:
    double a_, b_;
};

// Decodes a recording held in memory into one sink.
bool decodeInto(const Bytes& bytes, Sink& sink) {
    Decoder decoder;
    decoder.addSink(sink);
    InputFile in;
    in.path = "in.zrn";
    decoder.begin(in);
    decoder.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return decoder.finish();
}

// A day at 50 records a second, made once for the tests that need it.
class LongRecording : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = freshDir("day");
        ASSERT_EQ(run("cd '" + dir_.string() + "' && '" ZARNSIM_EXE "' -s 86400 -r 50 -S 7 -o day.zrn && '" DAVORE_EXE
                      "' --report out day.zrn"),
                  0);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    static fs::path dir_;
};
fs::path LongRecording::dir_;

TEST_F(LongRecording, PageWithinFourMegabytes) {
    const std::string html = readFile(dir_ / "out" / "day.html");
    EXPECT_LE(html.size(), 4'000'000u);
    EXPECT_GT(html.size(), 500'000u);  // the day's series are in it
    const Json check = checkPage(dir_ / "out" / "day.html", dir_);
    EXPECT_EQ(check["errors"], Json::array());
    EXPECT_EQ(check["scripts"], 2);
    // 17,133 invalid records: their share per column, not a dot each (the
    // page carries no list of them).
    const size_t norm = html.find("data-chart=\"norm\"");
    ASSERT_NE(norm, std::string::npos);
    const std::string normFigure = html.substr(norm, html.find("</figure>", norm) - norm);
    EXPECT_NE(normFigure.find("their share below"), std::string::npos);
    EXPECT_NE(html.find("\"share\":true"), std::string::npos);
    EXPECT_NE(html.find("\"invalid\":null"), std::string::npos);
}

// One minute of the day, by its URL fragment: every chart shows that minute,
// with the extremes the decoder finds in it (within one step of the 16-bit
// values the page carries); without the fragment the whole day, exactly;
// keys and a drag move the window; Escape shows the whole day again.
TEST_F(LongRecording, ZoomIntoAMinute) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed (bash tools/install-deps.sh)";
    const std::string bytes = readFile(dir_ / "day.zrn");
    const auto decode = [&](ExtremesSink& sink) { return decodeInto(bytes, sink); };
    ExtremesSink span(0, 0);
    ASSERT_TRUE(decode(span));
    // A minute five hours and three minutes in, on the minute.
    const double a = std::floor((span.first + 5 * 3600 + 180) / 60) * 60, b = a + 60;
    ExtremesSink truth(a, b);
    ASSERT_TRUE(decode(truth));
    const auto iso = [](double t) {
        char buf[kUtcTextSize];
        std::string s(buf, renderUtc(buf, t));
        return s.substr(0, 19) + "Z";
    };
    const Json states = harness(dir_ / "out" / "day.html", "#t=" + iso(a) + "," + iso(b),
                                "key:ArrowRight key:+ key:Escape", dir_);
    ASSERT_TRUE(states.is_array()) << states.dump();
    ASSERT_EQ(states.size(), 4u);

    struct Shown {
        const char* chart;
        const char* series;
        int decimals;
    };
    const std::vector<Shown> shown = {{"acc", "acc0", 3}, {"acc", "acc1", 3},           {"acc", "acc2", 3},
                                      {"norm", "valid", 3}, {"pressure", "pressure", 3}};
    const Json& minute = states[0];
    EXPECT_EQ(minute["drawn"], "window");
    for (const auto& [id, chart] : minute["charts"].items()) {
        EXPECT_EQ(chart["t0"].get<double>(), a) << id;
        EXPECT_EQ(chart["t1"].get<double>(), b) << id;
    }
    for (const Shown& s : shown) {
        SCOPED_TRACE(s.series);
        const Extremes& day = truth.all[s.series];
        const Extremes& want = truth.window[s.series];
        ASSERT_LT(want.lo, HUGE_VAL);
        // One step of the carried values: 16 bits over the day's range.
        const double step = std::max((day.hi - day.lo) / 65535, std::string(s.series) == "valid" ? 1.0 / 65536 : 0.0) * 1.001;
        const Json& got = minute["charts"][s.chart]["series"][s.series];
        ASSERT_TRUE(got.is_array()) << minute["charts"][s.chart].dump();
        EXPECT_LE(got[0].get<double>(), want.lo + 1e-12);
        EXPECT_GE(got[0].get<double>(), want.lo - step);
        EXPECT_GE(got[1].get<double>(), want.hi - 1e-12);
        EXPECT_LE(got[1].get<double>(), want.hi + step);
        const std::string label = got[2].get<std::string>();
        EXPECT_NE(label.find(groupedRange(want.lo, want.hi, s.decimals)), std::string::npos) << label;
        // The whole day narrows to the minute: the minute's range lies
        // within the day's, and is not the day's.
        EXPECT_GE(got[0].get<double>(), day.lo - step);
    }
    EXPECT_GT(truth.window["acc0"].lo, truth.all["acc0"].lo);

    // ArrowRight: a quarter of the window later; +: its middle half;
    // Escape: the whole day, as the page was written.
    const Json& right = states[1]["charts"]["acc"];
    EXPECT_EQ(right["t0"].get<double>(), a + 15);
    EXPECT_EQ(right["t1"].get<double>(), b + 15);
    const Json& zoomed = states[2]["charts"]["acc"];
    EXPECT_NEAR(zoomed["t0"].get<double>(), a + 15 + 15, 0.1);
    EXPECT_NEAR(zoomed["t1"].get<double>(), a + 15 + 45, 0.1);
    const Json& whole = states[3];
    EXPECT_EQ(whole["hash"], "");
    EXPECT_EQ(whole["drawn"], "whole");
    for (const auto& [id, chart] : whole["charts"].items()) {
        EXPECT_EQ(chart["t0"].get<double>(), truth.first) << id;
        EXPECT_EQ(chart["t1"].get<double>(), truth.last) << id;
    }
    for (const Shown& s : shown) {
        const Json& got = whole["charts"][s.chart]["series"][s.series];
        EXPECT_EQ(got[0].get<double>(), truth.all[s.series].lo) << s.series;
        EXPECT_EQ(got[1].get<double>(), truth.all[s.series].hi) << s.series;
    }

    // Opened without a fragment: the whole day, drawn as written; the
    // norm's axis shows the valid band, not the invalid records' extremes,
    // and the share of invalid records has a chart of its own.
    const Json opened = harness(dir_ / "out" / "day.html", "", "", dir_);
    ASSERT_TRUE(opened.is_array());
    EXPECT_EQ(opened[0]["drawn"], "whole");
    EXPECT_EQ(opened[0]["charts"], whole["charts"]);
    const Json& axis = opened[0]["charts"]["norm"]["axis"];
    EXPECT_LT(axis[1].get<double>() - axis[0].get<double>(), 0.1);
    EXPECT_TRUE(opened[0]["charts"].contains("share"));
}

// With script disabled the page is what it was without script: the static
// charts of the whole recording, whatever the fragment says. Script is
// disabled by the policy a copy of the page declares (headless Chromium
// needs script for itself, so its own switch cannot be used).
TEST_F(LongRecording, WithoutScriptTheStaticCharts) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed (bash tools/install-deps.sh)";
    std::string html = readFile(dir_ / "out" / "day.html");
    const std::string charset = "<meta charset=\"utf-8\">";
    const size_t at = html.find(charset);
    ASSERT_NE(at, std::string::npos);
    html.insert(at + charset.size(), "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'\">");
    writeFile(dir_ / "noscript.html", html);
    const fs::path dom = dir_ / "static.html";
    ASSERT_EQ(run(kChromium + "--user-data-dir='" + (dir_ / "profile2").string() + "' --dump-dom 'file://" +
                  (dir_ / "noscript.html").string() + "#t=2026-07-08T14:03:00Z,2026-07-08T14:04:00Z' >'" + dom.string() +
                  "' 2>/dev/null"),
              0);
    const Json shown = checkPage(dom, dir_);
    const Json written = checkPage(dir_ / "out" / "day.html", dir_);
    EXPECT_EQ(shown["charts"].size(), 9u);
    EXPECT_EQ(shown["charts"], written["charts"]);
    const std::string text = readFile(dom);
    EXPECT_EQ(text.find("<body data-drawn"), std::string::npos);
    EXPECT_EQ(text.find("class=\"zoom\""), std::string::npos);
}

// The script, asked for the whole span of the sample as a window, finds
// the ranges the program wrote, within a step of the 16-bit values the page
// carries.
TEST(ReportRendering, ScriptFindsTheWrittenRanges) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed (bash tools/install-deps.sh)";
    const fs::path dir = freshDir("means");
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' --report out '" SAMPLE_DIR "/dive.zrn'"), 0);
    const Json opened = harness(dir / "out" / "dive.html", "", "", dir);
    ASSERT_TRUE(opened.is_array());
    const Json& written = opened[0]["charts"];
    const auto iso = [](double t) {
        char buf[kUtcTextSize];
        const std::string s(buf, renderUtc(buf, t));
        return s.substr(0, 23) + "Z";
    };
    const double t0 = written["acc"]["t0"].get<double>(), t1 = written["acc"]["t1"].get<double>();
    const Json drawn = harness(dir / "out" / "dive.html", "#t=" + iso(t0) + "," + iso(t1), "", dir);
    ASSERT_TRUE(drawn.is_array());
    EXPECT_EQ(drawn[0]["drawn"], "window");
    size_t compared = 0;
    for (const auto& [id, chart] : written.items()) {
        for (const auto& [name, r] : chart["series"].items()) {
            const Json& got = drawn[0]["charts"][id]["series"][name];
            ASSERT_TRUE(got.is_array()) << id << " " << name;
            // The norm is carried in steps of 1/65536 at the finest.
            const double step = std::max((r[1].get<double>() - r[0].get<double>()) / 65535,
                                         name == "valid" ? 1.0 / 65536 : 1e-12) * 1.001;
            EXPECT_NEAR(got[0].get<double>(), r[0].get<double>(), step) << id << " " << name;
            EXPECT_NEAR(got[1].get<double>(), r[1].get<double>(), step) << id << " " << name;
            ++compared;
        }
    }
    EXPECT_GE(compared, 10u);
    fs::remove_all(dir);
}

// The dives found, decoded here by the same analysis the run uses.
DiveResults divesOf(const Bytes& bytes) {
    DiveAnalysis dives(DiveOptions{});
    EXPECT_TRUE(decodeInto(bytes, dives));
    return dives.results();
}

std::string utcCell(double t) {
    char buf[kUtcTextSize];
    const std::string s(buf, renderUtc(buf, t));  // "YYYY-MM-DDThh:mm:ss.ffffffZ"
    return s.substr(0, 10) + " " + s.substr(11, 8);
}

// The two dives' rows show each dive's figures in its own column, rounded
// as people read them, and their bands lie over their times on the depth
// chart.
TEST(ReportDives, RowsAndBandsFollowTheDives) {
    const fs::path dir = freshDir("twodives");
    const Bytes bytes = depthRecording(twoDives(), true);
    writeFile(dir / "two.zrn", bytes);
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' --report out two.zrn"), 0);
    const Json check = checkPage(dir / "out" / "two.html", dir);
    const DiveResults found = divesOf(bytes);
    ASSERT_EQ(found.dives.size(), 2u);
    const Json& rows = check["dives"]["rows"];
    ASSERT_EQ(rows.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const Dive& d = found.dives[i];
        EXPECT_EQ(rows[i], Json({std::to_string(i + 1), utcCell(d.start), durationText(d.duration),
                                 groupedFixed(d.maxDepth, 1), utcCell(d.maxDepthTime), durationText(d.bottomTime),
                                 groupedFixed(d.descentRate, 2), groupedFixed(d.ascentRate, 2)}));
    }
    // Made to start 32 and 152 s in (the first readings deeper than 1 m).
    EXPECT_EQ(rows[0][1], "2020-09-13 12:27:12");
    EXPECT_EQ(rows[1][1], "2020-09-13 12:29:12");
    EXPECT_EQ(rows[1][3], "20.0");
    // Each row zooms to its dive; the depth chart shades both.
    const Json& zoom = check["zoom_rows"];
    ASSERT_EQ(zoom.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(zoom[i], Json({found.dives[i].start, found.dives[i].end})) << i;
    const Json& depth = check["charts"]["depth"];
    EXPECT_EQ(depth["bands"], 2);
    EXPECT_NEAR(depth["ranges"]["depth"][1].get<double>(), found.maxDepth, 1e-9);
    fs::remove_all(dir);
}

// Over a day whose surface level drifts, the depth chart measures each
// stretch of time from the level of its time, as the dives are: the deepest
// depth it shows is the deepest dive's within 2 cm (the chart's level is
// interpolated between points, each column's at its middle), where one
// level for the whole file (a day and a half, its level 0.04 bar apart)
// would be off by up to 20 cm.
TEST(ReportDives, DepthFromTheLevelOfItsTime) {
    const fs::path dir = freshDir("drift");
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" ZARNSIM_EXE "' --deployment . --days 3 --files 3 --drift 30 -S 5 && '" DAVORE_EXE
                  "' --report out DIVE0000.ZRN && '" DAVORE_EXE "' --summary --json DIVE0000.ZRN > summary.json"),
              0);
    const Json summary = Json::parse(readFile(dir / "summary.json"));
    ASSERT_GT(summary["dives"]["count"].get<int>(), 0);
    ASSERT_GT(summary["dives"]["surface_bar_max"].get<double>() - summary["dives"]["surface_bar_min"].get<double>(),
              0.01);
    const Json check = checkPage(dir / "out" / "DIVE0000.html", dir);
    EXPECT_NEAR(check["charts"]["depth"]["ranges"]["depth"][1].get<double>(),
                summary["dives"]["max_depth_m"].get<double>(), 0.02);
    fs::remove_all(dir);
}

// The depth chart takes part in the zoom: for a window inside the second
// dive, it shows that window's depths (the decoder's pressures there as
// depth, within a step of the values the page carries) on an axis that
// rescales to them, under that dive's band across the whole plot; between
// the dives, at the surface, no band; Escape shows the whole recording with both bands again.
TEST(ReportRendering, DepthChartZooms) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed (bash tools/install-deps.sh)";
    const fs::path dir = freshDir("depthzoom");
    const Bytes bytes = depthRecording(twoDives(), true);
    writeFile(dir / "two.zrn", bytes);
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' --report out two.zrn"), 0);
    const DiveResults found = divesOf(bytes);
    ASSERT_TRUE(found.surfaceBar.has_value());
    const auto iso = [](double t) {
        char buf[kUtcTextSize];
        const std::string s(buf, renderUtc(buf, t));
        return s.substr(0, 19) + "Z";
    };
    struct Window {
        double a, b;
        size_t bands;
    };
    for (const Window& w : {Window{kT + 160.0, kT + 220.0, 1}, Window{kT + 100.0, kT + 140.0, 0}}) {
        SCOPED_TRACE(w.a - kT);
        ExtremesSink truth(w.a, w.b);
        ASSERT_TRUE(decodeInto(bytes, truth));
        const Json states = harness(dir / "out" / "two.html", "#t=" + iso(w.a) + "," + iso(w.b), "key:Escape", dir);
        ASSERT_TRUE(states.is_array()) << states.dump();
        ASSERT_EQ(states.size(), 2u);
        const Json& chart = states[0]["charts"]["depth"];
        EXPECT_EQ(states[0]["drawn"], "window");
        EXPECT_EQ(chart["t0"].get<double>(), w.a);
        EXPECT_EQ(chart["bands"].size(), w.bands);
        if (w.bands == 1) {
            EXPECT_EQ(chart["bands"][0], Json({w.a, w.b}));
        }
        // The axis rescales to the depths in view: inside the dive, well
        // below the surface.
        if (w.bands == 1) EXPECT_GT(chart["axis"][0].get<double>(), 1.0);
        else EXPECT_EQ(chart["axis"][0].get<double>(), 0.0);
        const auto depthOf = [&](double bar) { return depthFromBar(bar, *found.surfaceBar, 1025); };
        const Extremes& all = truth.all["pressure"];
        const double step = depthOf(all.hi) - depthOf(all.hi - (all.hi - all.lo) / 65535 * 1.001);
        const Json& got = chart["series"]["depth"];
        ASSERT_TRUE(got.is_array()) << chart.dump();
        EXPECT_NEAR(got[0].get<double>(), depthOf(truth.window["pressure"].lo), step);
        EXPECT_NEAR(got[1].get<double>(), depthOf(truth.window["pressure"].hi), step);
        const Json& whole = states[1]["charts"]["depth"];
        EXPECT_EQ(states[1]["drawn"], "whole");
        EXPECT_EQ(whole["bands"].size(), 2u);
    }
    fs::remove_all(dir);
}

// Index file names at their longest (every byte written \xHH) each keep a
// place of their own in the list.
TEST(ReportRendering, LongIndexNamesDoNotOverlap) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed (bash tools/install-deps.sh)";
    const fs::path dir = freshDir("names");
    Bytes b = cat({zarnbuild::fileHdr(1, 7, 4, kT, 0, 60000), zarnbuild::secMarker(kT), repeat(unit(), 4)});
    for (int i = 0; i < 30; ++i) {
        std::string name(16, static_cast<char>(0x80 + i));
        if (i % 3 == 0) name = "LONG_NAME_" + std::to_string(i) + "_XYZ";
        b += zarnbuild::indexRecord(kT, 0, 1000, 0, name.c_str());
    }
    writeFile(dir / "names.zrn", b);
    ASSERT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' --report out names.zrn"), 0);
    const Json states = harness(dir / "out" / "names.html", "", "", dir);
    ASSERT_TRUE(states.is_array()) << states.dump();
    const Json& names = states[0]["names"];
    ASSERT_EQ(names.size(), 30u);
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t j = i + 1; j < names.size(); ++j) {
            const Json& p = names[i];
            const Json& q = names[j];
            const bool apart = p[2].get<double>() <= q[0].get<double>() + 0.5 || q[2].get<double>() <= p[0].get<double>() + 0.5 ||
                               p[3].get<double>() <= q[1].get<double>() + 0.5 || q[3].get<double>() <= p[1].get<double>() + 0.5;
            EXPECT_TRUE(apart) << i << " and " << j << ": " << p.dump() << " " << q.dump();
        }
        EXPECT_LE(names[i][2].get<double>(), 1200.0);
    }
    fs::remove_all(dir);
}

}  // namespace
