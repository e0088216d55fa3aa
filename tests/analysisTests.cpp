// Depth, dives and orientation: the formulas against rows computed by hand,
// and the dives found in simulated deployments against what the generator
// simulated.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/dives.h"
#include "analysis/orientation.h"
#include "decode/decoder.h"
#include "decode/fileInput.h"
#include "recordWriter.h"
#include "testSupport.h"

using namespace zarn;

namespace {

TEST(Orientation, HandComputedRows) {
    const double h = std::sqrt(0.5);  // cos 45 degrees = sin 45 degrees
    struct Row {
        const char* what;
        double w, x, y, z;
        double heading, pitch, roll;
    };
    const Row rows[] = {
        {"identity", 1, 0, 0, 0, 0, 0, 0},
        {"90 about z", h, 0, 0, h, 90, 0, 0},
        {"-90 about z", h, 0, 0, -h, 270, 0, 0},
        {"90 about x", h, h, 0, 0, 0, 0, 90},
        {"180 about x", 0, 1, 0, 0, 0, 0, 180},
        {"30 about y", std::cos(M_PI / 12), 0, std::sin(M_PI / 12), 0, 0, 30, 0},
        {"90 about y (gimbal lock)", h, 0, h, 0, 0, 90, 0},
        {"-90 about y (gimbal lock)", h, 0, -h, 0, 0, -90, 0},
        // 90 about z then 90 about the new y: heading 90 at pitch 90.
        {"gimbal lock with heading", 0.5, -0.5, 0.5, 0.5, 90, 90, 0},
        {"not of length 1", 2, 0, 0, 2, 90, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Euler e = eulerFromQuaternion(r.w, r.x, r.y, r.z);
        EXPECT_NEAR(e.heading, r.heading, 1e-9);
        EXPECT_NEAR(e.pitch, r.pitch, 1e-9);
        EXPECT_NEAR(e.roll, r.roll, 1e-9);
    }
    const Euler none = eulerFromQuaternion(0, 0, 0, 0);
    EXPECT_TRUE(std::isnan(none.heading) && std::isnan(none.pitch) && std::isnan(none.roll));
}

// The exports convert with the norm the decoder gave the record; that must
// be the very length the conversion would take itself, so that they agree
// with the Python module's conversion of the quaternion columns.
TEST(Orientation, DecodedNormIsTheLengthTheConversionTakes) {
    struct Angles : Sink {
        InertialNeed inertialNeed() const override { return InertialNeed::records; }
        void record(const Record& r) override {
            if (r.type != inertialRecord) return;
            const Inertial& d = r.inertial;
            const Euler own = eulerFromQuaternion(d.quat[0], d.quat[1], d.quat[2], d.quat[3]);
            const Euler given = eulerFromQuaternion(d.quat[0], d.quat[1], d.quat[2], d.quat[3], d.norm);
            same += own.heading == given.heading && own.pitch == given.pitch && own.roll == given.roll;
            ++count;
        }
        int same = 0, count = 0;
    } angles;
    zarnbuild::Bytes bytes;
    std::minstd_rand rng(3);
    for (int i = 0; i < 20000; ++i) {
        auto q = [&] { return static_cast<int>(rng() % 65536) - 32768; };
        zarnbuild::inertial(bytes, 0, 0, 0, q(), q(), q(), q());
    }
    Decoder decoder;
    decoder.addSink(angles);
    decoder.begin(InputFile{"angles.zrn", "angles", true, 0});
    decoder.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    decoder.finish();
    EXPECT_EQ(angles.count, 20000);
    EXPECT_EQ(angles.same, angles.count);
}

// The angles of many quaternions at once are those of one at a time, to
// the millionth: for every kind of quaternion the recorder can write, and
// where the quick arc tangents could decide otherwise (near the ends of the
// ranges, at gimbal lock, at ties of the rounding).
TEST(Orientation, ManyAtOnceEqualOneAtATime) {
    std::vector<Inertial> quats;
    auto add = [&](int w, int x, int y, int z) {
        Inertial d{};
        const int raw[4] = {w, x, y, z};
        for (int j = 0; j < 4; ++j) d.quat[j] = static_cast<int16_t>(raw[j]) / 16384.0;
        d.norm = std::sqrt(((d.quat[0] * d.quat[0] + d.quat[1] * d.quat[1]) + d.quat[2] * d.quat[2]) + d.quat[3] * d.quat[3]);
        quats.push_back(d);
    };
    std::minstd_rand rng(11);
    auto any = [&] { return static_cast<int>(rng() % 65536) - 32768; };
    auto near = [&](int v) { return v + static_cast<int>(rng() % 9) - 4; };
    for (int i = 0; i < 200000; ++i) add(any(), any(), any(), any());
    for (int i = 0; i < 20000; ++i) {
        add(near(16384), near(0), near(0), near(0));             // heading near 0, roll near 0
        add(near(0), near(16384), near(0), near(0));             // roll near 180
        add(near(0), near(0), near(0), near(16384));             // heading near 180
        add(near(11585), near(0), near(11585), near(0));         // pitch near 90: gimbal lock
        add(near(11585), near(0), near(-11585), near(0));        // pitch near -90
        add(near(8192), near(8192), near(8192), near(8192));     // all four alike
    }
    add(16383, 128, -128, 1);  // heading rounds to 360
    add(1, 16383, 128, -128);  // roll rounds to -180
    add(0, 0, 0, 0);           // length 0
    add(-32768, -32768, -32768, -32768);
    // Rows whose millionths come within the quick path's margin of a half
    // are among the random ones (about 120 of their 600,000 angles).
    std::vector<const Inertial*> ptrs;
    for (const Inertial& d : quats) ptrs.push_back(&d);
    for (size_t count : {ptrs.size(), size_t{1}, size_t{7}, size_t{9}}) {
        std::vector<Euler> many(count);
        millionthsOfMany(ptrs.data(), count, many.data());
        for (size_t i = 0; i < count; ++i) {
            const Inertial& d = quats[i];
            const Euler one = millionthsOf(eulerFromQuaternion(d.quat[0], d.quat[1], d.quat[2], d.quat[3], d.norm));
            auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
            ASSERT_TRUE(same(many[i].heading, one.heading) && same(many[i].pitch, one.pitch) && same(many[i].roll, one.roll))
                << i << ": " << d.quat[0] << " " << d.quat[1] << " " << d.quat[2] << " " << d.quat[3] << " gives "
                << many[i].heading << " " << many[i].pitch << " " << many[i].roll << ", one at a time " << one.heading << " "
                << one.pitch << " " << one.roll;
        }
    }
}

TEST(Depth, HandComputedRows) {
    EXPECT_NEAR(depthFromBar(2.01325, 1.01325, 1025), 9.948450858321252, 1e-12);  // 1 bar over the surface
    EXPECT_NEAR(depthFromBar(1.5, 1.01325, 1030), 4.818901618126278, 1e-12);
    EXPECT_EQ(depthFromBar(1.01325, 1.01325, 1025), 0.0);
    EXPECT_LT(depthFromBar(1.0, 1.01325, 1025), 0.0);  // above the surface reading
}

// What the generator wrote into its manifest.
struct Manifest {
    double surfaceBar = 0;
    double descent = 0, bottom = 0, ascent = 0, surfaced = 0, bottomDepth = 0;
    uint32_t start = 0;
    std::vector<std::pair<double, double>> pressure;  // time, bar (the exact values, before the converter)
};

Manifest readManifest(const fs::path& p) {
    Manifest m;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string key;
        f >> key;
        if (key == "surface_bar") f >> m.surfaceBar;
        else if (key == "dive") f >> m.descent >> m.bottom >> m.ascent >> m.surfaced >> m.bottomDepth;
        else if (key == "start") f >> m.start;
        else if (key == "pressure") {
            double s, bar;
            f >> s >> bar;
            m.pressure.emplace_back(m.start + s, bar);
        }
    }
    return m;
}

DiveResults divesOf(const fs::path& file, const DiveOptions& opt) {
    Decoder d;
    DiveAnalysis dives(opt);
    d.addSink(dives);
    EXPECT_EQ(davoreFile(d, file.string().c_str()), 0);
    return dives.results();
}

TEST(Dives, FoundAsSimulated) {
    const fs::path dir = freshDir("dives");
    struct Case {
        const char* args;
        double threshold;
    };
    const Case cases[] = {{"-s 300 -S 1", 1.0}, {"-s 300 -S 2", 3.0}, {"-s 600 -S 3 -g 20 -j 15", 1.0},
                          {"-s 400 -S 4 -g 8 -j 40", 5.0}, {"-s 200 -S 5 -r 10", 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args) + ", threshold " + std::to_string(c.threshold));
        ASSERT_EQ(run("cd '" + dir.string() + "' && '" ZARNSIM_EXE "' " + c.args + " -m rec.txt -o rec.zrn"), 0);
        const Manifest m = readManifest(dir / "rec.txt");
        ASSERT_GT(m.bottomDepth, 0);

        // Given the surface pressure: the dive of the simulated profile,
        // to the second where it crosses the threshold and to the centimetre
        // at its deepest.
        DiveOptions given;
        given.threshold = c.threshold;
        given.surfaceBar = m.surfaceBar;
        const DiveResults r = divesOf(dir / "rec.zrn", given);
        ASSERT_EQ(r.count, 1u);
        const Dive& d = r.dives[0];
        double firstDeep = -1, firstBack = -1, deepest = 0;
        for (const auto& [t, bar] : m.pressure) {
            const double depth = depthFromBar(bar, m.surfaceBar, 1025);
            if (firstDeep < 0 && depth > c.threshold) firstDeep = t;
            if (firstDeep >= 0 && firstBack < 0 && depth <= c.threshold) firstBack = t;
            deepest = std::max(deepest, depth);
        }
        EXPECT_NEAR(d.start, firstDeep, 1.0);
        EXPECT_NEAR(d.end, firstBack, 1.0);
        EXPECT_NEAR(d.maxDepth, deepest, 0.01);
        EXPECT_NEAR(d.maxDepth, m.bottomDepth, 0.05);  // the profile's bottom, give or take the sensor's noise
        EXPECT_GE(d.maxDepthTime, m.bottom - 1);
        EXPECT_LE(d.maxDepthTime, m.ascent + 1);
        // The bottom phase holds the flat bottom of the profile, and more as
        // the slopes pass 80 % of the maximum.
        EXPECT_GE(d.bottomTime, m.ascent - m.bottom - 2);
        EXPECT_LE(d.bottomTime, m.ascent - m.bottom + 0.5 * (m.bottom - m.descent) + 2);
        const double rate = m.bottomDepth / (m.bottom - m.descent);
        EXPECT_NEAR(d.descentRate, rate, 0.25 * rate);
        EXPECT_NEAR(d.ascentRate, m.bottomDepth / (m.surfaced - m.ascent), 0.25 * rate);
        EXPECT_LT(d.firstOffset, d.lastOffset);

        // Estimated from the recording: the surface within the sensor's
        // noise and a converter count, and the same dive.
        DiveOptions estimated;
        estimated.threshold = c.threshold;
        const DiveResults e = divesOf(dir / "rec.zrn", estimated);
        ASSERT_TRUE(e.surfaceEstimated);
        EXPECT_NEAR(*e.surfaceBar, m.surfaceBar, 0.006);
        ASSERT_EQ(e.count, 1u);
        EXPECT_NEAR(e.dives[0].start, d.start, 1.0);
        EXPECT_NEAR(e.dives[0].maxDepth, d.maxDepth, 0.06);
    }
}

TEST(Dives, ShortDivesAndNoPressure) {
    // Pressure readings, one a second: a 5 s excursion below 1 m and a 12 s
    // one; the surface given.
    zarnbuild::Bytes b;
    zarnbuild::fileHdr(b, 1, 7, 1, 1700000000, 0, 60000);
    const double deep = 1.01325 + 2 * 1025 * kGravity / 1e5;  // 2 m
    auto counts = [](double bar) { return static_cast<unsigned>(std::lround((bar + 12.5) / 50 / 2.5 * 65536)); };
    for (unsigned s = 0; s < 60; ++s) {
        zarnbuild::secMarker(b, 1700000000 + s);
        const bool under = (s >= 10 && s < 15) || (s >= 30 && s < 42);
        zarnbuild::pressure(b, counts(under ? deep : 1.01325));
    }
    const fs::path file = freshDir("short-dives") / "rec.zrn";
    writeFile(file, b);
    DiveOptions opt;
    opt.surfaceBar = 1.01325;
    const DiveResults r = divesOf(file, opt);
    ASSERT_EQ(r.count, 1u);
    EXPECT_EQ(r.dives[0].start, 1700000030.0);
    EXPECT_EQ(r.dives[0].end, 1700000042.0);
    EXPECT_EQ(r.dives[0].number, 1u);
    opt.minSeconds = 5;
    EXPECT_EQ(divesOf(file, opt).count, 2u);

    writeFile(file, zarnbuild::secMarker(1700000000));
    const DiveResults none = divesOf(file, DiveOptions());
    EXPECT_FALSE(none.surfaceBar.has_value());
    EXPECT_EQ(none.count, 0u);
}

// Pressure readings one a second from the depths given (m), below a surface
// of 1.01325 bar, as the converter's nearest count.
zarnbuild::Bytes profile(const std::vector<double>& depths) {
    zarnbuild::Bytes b;
    zarnbuild::fileHdr(b, 1, 7, 0, 1700000000, 0, 0);
    for (size_t s = 0; s < depths.size(); ++s) {
        zarnbuild::secMarker(b, 1700000000 + static_cast<uint32_t>(s));
        const double bar = 1.01325 + depths[s] * 1025 * kGravity / 1e5;
        zarnbuild::pressure(b, static_cast<unsigned>(std::lround((bar + 12.5) / 50 / 2.5 * 65536)));
    }
    return b;
}

// Hand-built profiles: the phases' durations, the wiggles and the cut flag.
TEST(Dives, PhasesOfHandBuiltProfiles) {
    struct Case {
        const char* name;
        std::vector<double> depths;
        double descent, bottom, ascent;  // s
        uint64_t wiggles;
        bool cut;
    };
    std::vector<double> v = {0, 0};
    for (int i = 1; i <= 10; ++i) v.push_back(2.0 * i);  // to 20 m at 2 m/s
    for (int i = 9; i >= 0; --i) v.push_back(2.0 * i);
    v.push_back(0);
    std::vector<double> wiggly = {0, 0, 10, 20, 20, 18, 20, 18, 20, 20, 10, 0, 0};
    const Case cases[] = {
        // Straight down to 20 m, 5 s there, straight up.
        {"square", {0, 0, 20, 20, 20, 20, 20, 20, 0, 0}, 0, 5, 1, 0, false},
        // Down and up at once: the bottom phase is the readings deeper than
        // 16 m (18, 20, 18 m).
        {"V", v, 8, 2, 9, 0, false},
        // Two rises of 2 m, each followed by a fall of 2 m.
        {"wiggles", wiggly, 1, 6, 2, 2, false},
        // Under water from the first reading, and to the last.
        {"cut at the start", {20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 0, 0}, 0, 11, 1, 0, true},
        {"cut at the end", {0, 0, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20}, 0, 11, 0, 0, true},
    };
    const fs::path file = freshDir("phases") / "rec.zrn";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, profile(c.depths));
        DiveOptions opt;
        opt.surfaceBar = 1.01325;
        opt.minSeconds = 1;
        const DiveResults r = divesOf(file, opt);
        ASSERT_EQ(r.count, 1u);
        const Dive& d = r.dives[0];
        EXPECT_EQ(d.descentTime, c.descent);
        EXPECT_EQ(d.bottomTime, c.bottom);
        EXPECT_EQ(d.ascentTime, c.ascent);
        EXPECT_EQ(d.descentTime + d.bottomTime + d.ascentTime, d.duration);
        EXPECT_EQ(d.wiggles, c.wiggles);
        EXPECT_EQ(d.cut, c.cut);
        EXPECT_TRUE(std::isnan(d.surfaceAfter));  // the only dive
    }
    // The post-dive surface interval: from one dive's end to the next one's start.
    writeFile(file, profile({0, 20, 20, 0, 0, 0, 0, 20, 20, 0}));
    DiveOptions opt;
    opt.surfaceBar = 1.01325;
    opt.minSeconds = 1;
    const DiveResults r = divesOf(file, opt);
    ASSERT_EQ(r.count, 2u);
    EXPECT_EQ(r.dives[0].surfaceAfter, 4.0);
    EXPECT_TRUE(std::isnan(r.dives[1].surfaceAfter));
}

// Bytes that are not a recording, though some read as pressure records by
// chance: no depth and no dives.
TEST(Dives, NoneInWhatIsNotARecording) {
    zarnbuild::Bytes b(700, '\xEE');
    b += profile(std::vector<double>(30, 20.0));
    const fs::path file = freshDir("not-a-recording") / "rec.zrn";
    writeFile(file, b);
    const DiveResults r = divesOf(file, DiveOptions());
    EXPECT_TRUE(r.notRecording);
    EXPECT_FALSE(r.surfaceBar.has_value());
    EXPECT_EQ(r.count, 0u);
    // The same readings after a little damage are a recording with a dive.
    writeFile(file, zarnbuild::Bytes(3, '\xEE') + profile({0, 0, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 0, 0}));
    DiveOptions opt;
    opt.surfaceBar = 1.01325;
    EXPECT_EQ(divesOf(file, opt).count, 1u);
}

// Simulated deployments of ten days whose sensor's zero drifts by 5 cm a day,
// their files read as one recording (their bytes one after the other): every
// dive deeper than three times the threshold found, and no other, each to
// within 0.3 m at its deepest. The file that lies wholly under water, alone,
// has no surface: its depth is said to be uncertain.
TEST(Dives, DeploymentAgainstTheTruth) {
    const fs::path dir = freshDir("deployment");
    for (const char* seed : {"1", "2", "3"}) {
        SCOPED_TRACE(std::string("seed ") + seed);
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_EQ(run("cd '" + dir.string() + "' && '" ZARNSIM_EXE "' --deployment . --days 10 --drift 5 --files 5 -S " +
                      seed + " -m truth.json"),
                  0);
        const nlohmann::json truth = nlohmann::json::parse(readFile(dir / "truth.json"));
        zarnbuild::Bytes all;
        std::string underWater;
        for (const auto& f : truth["files"]) {
            all += readFile(dir / f["name"].get<std::string>());
            if (f["under_water"].get<bool>()) underWater = f["name"].get<std::string>();
        }
        ASSERT_FALSE(underWater.empty());
        writeFile(dir / "all.zrn", all);
        DiveOptions every;
        every.keepAll = true;
        DiveResults r = divesOf(dir / "all.zrn", every);
        EXPECT_TRUE(r.surfaceUncertain.empty()) << r.surfaceUncertain;
        std::vector<Dive> kept;
        r.forEach([&](const Dive& d) { kept.push_back(d); });
        r.dives = std::move(kept);
        EXPECT_EQ(r.dives.size(), r.count);
        const double deep = 3 * DiveOptions{}.threshold;
        // Each dive of the truth deeper than 3 m: one found, overlapping it.
        size_t found = 0, truthDeep = 0;
        for (const auto& t : truth["dives"]) {
            const double start = t["start"], end = t["end"], maxDepth = t["max_depth_m"];
            if (maxDepth <= deep) continue;
            ++truthDeep;
            int matches = 0;
            for (const Dive& d : r.dives) {
                if (d.end < start || d.start > end) continue;
                ++matches;
                EXPECT_NEAR(d.maxDepth, maxDepth, 0.3) << "dive at " << start;
            }
            EXPECT_EQ(matches, 1) << "dive at " << start << ", " << maxDepth << " m";
        }
        // Each dive found deeper than 3 m: one of the truth's, as deep
        // give or take the 0.3 m.
        for (const Dive& d : r.dives) {
            if (!(d.maxDepth > deep)) continue;
            int matches = 0;
            for (const auto& t : truth["dives"])
                if (!(d.end < t["start"].get<double>() || d.start > t["end"].get<double>()) &&
                    t["max_depth_m"].get<double>() > deep - 0.3)
                    ++matches;
            found += matches == 1 ? 1 : 0;
            EXPECT_EQ(matches, 1) << "dive found at " << d.start;
        }
        EXPECT_GE(found, truthDeep);
        EXPECT_GT(truthDeep, 100u);

        const DiveResults alone = divesOf(dir / underWater, DiveOptions{});
        EXPECT_EQ(alone.surfaceUncertain, "no surface period found");
        EXPECT_EQ(*alone.surfaceBar, kStandardAtmosphereBar);
    }
}

}  // namespace
