// --deployment: the files of one unit read as one timeline. Against the same
// bytes read as one file, against the simulator's truth, and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recordWriter.h"
#include "testSupport.h"

namespace {

using Table = std::vector<std::map<std::string, std::string>>;

// A CSV file of numbers and times (no quoted fields) as rows by column name.
Table readCsv(const fs::path& p) {
    Table t;
    const std::vector<std::string> ls = lines(readFile(p));
    if (ls.empty()) return t;
    const auto split = [](const std::string& l) {
        std::vector<std::string> cells;
        size_t from = 0;
        for (size_t at; (at = l.find(',', from)) != std::string::npos; from = at + 1) cells.push_back(l.substr(from, at - from));
        cells.push_back(l.substr(from));
        return cells;
    };
    const std::vector<std::string> names = split(ls[0]);
    for (size_t i = 1; i < ls.size(); ++i) {
        const std::vector<std::string> cells = split(ls[i]);
        std::map<std::string, std::string> row;
        for (size_t c = 0; c < names.size() && c < cells.size(); ++c) row[names[c]] = cells[c];
        t.push_back(std::move(row));
    }
    return t;
}

// The last JSON line a run printed: the deployment's object.
nlohmann::json lastJson(const fs::path& p) {
    std::string last;
    for (const std::string& l : lines(readFile(p)))
        if (!l.empty()) last = l;
    return nlohmann::json::parse(last);
}

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// The converter's counts of a pressure in bar.
unsigned countsOf(double bar) {
    return static_cast<unsigned>(std::lround((bar + 12.5) / 50.0 / 2.5 * 65536.0));
}

// A file of unit `unit`: a header at `start`, then one marker and one
// pressure reading a second at the depths given (metres under 1.01325 bar).
zarnbuild::Bytes file(unsigned unit, uint32_t start, const std::vector<double>& depths) {
    zarnbuild::Bytes b;
    zarnbuild::fileHdr(b, 1, unit, 0, start, 0, static_cast<uint32_t>(depths.size() * 1000));
    for (size_t s = 0; s < depths.size(); ++s) {
        zarnbuild::secMarker(b, start + static_cast<uint32_t>(s));
        zarnbuild::pressure(b, countsOf(1.01325 + depths[s] * 1025.0 * 9.80665 / 1e5));
    }
    return b;
}

// Surface, then a dive to 20 m that the end of the file cuts; the next file
// goes on with it and comes back up.
std::vector<double> profile(size_t surface, size_t deep, bool deepFirst) {
    std::vector<double> d;
    if (!deepFirst) d.insert(d.end(), surface, 0.0);
    d.insert(d.end(), deep, 20.0);
    if (deepFirst) d.insert(d.end(), surface, 0.0);
    return d;
}

// Simulated deployments (several seeds) read with --deployment, the files
// named out of order, and the same bytes read as one file: every reading's
// depth and every dive the same. The file that lies wholly under water has,
// in its deployment, each depth within 0.3 m of the truth (the true surface
// pressure of its time), and alone says that its depth is uncertain.
TEST(Deployment, AsOneFileAndAgainstTheTruth) {
    const fs::path dir = freshDir("deployment-sim");
    for (const char* seed : {"1", "2", "3"}) {
        SCOPED_TRACE(std::string("seed ") + seed);
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_EQ(run("cd " + quoted(dir) + " && '" ZARNSIM_EXE "' --deployment . --days 4 --files 4 -S " + seed +
                      " -m truth.json"),
                  0);
        const nlohmann::json truth = nlohmann::json::parse(readFile(dir / "truth.json"));
        std::vector<std::string> names;
        zarnbuild::Bytes all;
        std::string underWater;
        for (const auto& f : truth["files"]) {
            names.push_back(f["name"].get<std::string>());
            all += readFile(dir / names.back());
            if (f["under_water"].get<bool>()) underWater = names.back();
        }
        ASSERT_FALSE(underWater.empty());
        writeFile(dir / "all.zrn", all);
        std::string given;  // the last file first
        for (size_t i = names.size(); i-- > 0;) given += " " + names[i];
        ASSERT_EQ(run("cd " + quoted(dir) + " && '" DAVORE_EXE "' --csv many --summary --json --deployment" + given +
                      " > many.json"),
                  0);
        ASSERT_EQ(run("cd " + quoted(dir) + " && '" DAVORE_EXE "' --csv one all.zrn"), 0);

        // Depths: the files' readings one after the other are the whole's.
        Table many;
        for (const std::string& n : names) {
            const Table t = readCsv(dir / "many" / (n.substr(0, n.find('.')) + ".pressure.csv"));
            many.insert(many.end(), t.begin(), t.end());
        }
        const Table one = readCsv(dir / "one" / "all.pressure.csv");
        ASSERT_EQ(many.size(), one.size());
        for (size_t i = 0; i < one.size(); ++i) {
            ASSERT_EQ(many[i].at("utc"), one[i].at("utc"));
            ASSERT_EQ(many[i].at("depth_m"), one[i].at("depth_m")) << "at " << one[i].at("utc");
        }

        // Dives: each of the whole's once, in every file it has readings
        // in, numbered alike; all but the offsets (of the files) the same.
        std::map<std::string, std::vector<std::map<std::string, std::string>>> byNumber;
        for (const std::string& n : names)
            for (const auto& row : readCsv(dir / "many" / (n.substr(0, n.find('.')) + ".dives.csv")))
                byNumber[row.at("number")].push_back(row);
        const Table dives = readCsv(dir / "one" / "all.dives.csv");
        ASSERT_EQ(byNumber.size(), dives.size());
        size_t across = 0;
        for (const auto& d : dives) {
            const auto& rows = byNumber.at(d.at("number"));
            across += rows.size() > 1 ? 1 : 0;
            for (const auto& row : rows)
                for (const auto& [key, value] : d)
                    if (key != "first_offset" && key != "last_offset") {
                        EXPECT_EQ(row.at(key), value) << key;
                    }
        }

        // The deployment's view: the files in time order, no gaps, the
        // dives across files named with both files, none cut by a boundary.
        const nlohmann::json view = lastJson(dir / "many.json").at("deployment");
        ASSERT_EQ(view["files"].size(), names.size());
        for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(view["files"][i]["file"], names[i]);
        EXPECT_EQ(view["unit"], truth["unit"]);
        EXPECT_TRUE(view["gaps"].empty());
        EXPECT_TRUE(view["problems"].empty()) << view["problems"];
        EXPECT_EQ(view["dives"]["count"].get<size_t>(), dives.size());
        EXPECT_EQ(view["dives"]["across_files"].get<size_t>(), across);
        EXPECT_GE(across, 1u);
        size_t named = 0;
        for (const auto& d : view["dives"]["list"]) {
            if (d["first_file"] == d["last_file"]) continue;
            ++named;
            EXPECT_EQ(d["cut"], 0);
            // In the dives of each file from its first to its last.
            const auto at = [&](const nlohmann::json& n) {
                return std::find(names.begin(), names.end(), n.get<std::string>()) - names.begin();
            };
            EXPECT_EQ(static_cast<std::ptrdiff_t>(byNumber.at(std::to_string(d["number"].get<uint64_t>())).size()),
                      at(d["last_file"]) - at(d["first_file"]) + 1);
        }
        EXPECT_EQ(named, across);

        // The underwater file's depths against the true surface of their time.
        const auto& surface = truth["surface"];
        const auto trueSurface = [&](double t) {
            for (size_t k = 0; k + 1 < surface.size(); ++k) {
                const double t0 = surface[k][0], t1 = surface[k + 1][0];
                if (t < t0 || t > t1) continue;
                const double s0 = surface[k][1], s1 = surface[k + 1][1];
                return s0 + (s1 - s0) * (t - t0) / (t1 - t0);
            }
            return surface.back()[1].get<double>();
        };
        const Table under = readCsv(dir / "many" / (underWater.substr(0, underWater.find('.')) + ".pressure.csv"));
        ASSERT_FALSE(under.empty());
        double worst = 0;
        for (const auto& r : under) {
            const double t = std::stod(r.at("time_s")), bar = std::stod(r.at("bar"));
            const double depth = (bar - trueSurface(t)) * 1e5 / (1025.0 * 9.80665);
            worst = std::max(worst, std::abs(std::stod(r.at("depth_m")) - depth));
        }
        EXPECT_LT(worst, 0.3);
        EXPECT_GT(std::stod(under.front().at("depth_m")), 10.0);
        // Alone, it has no surface: said so.
        ASSERT_EQ(run("cd " + quoted(dir) + " && '" DAVORE_EXE "' --summary --json " + underWater + " > alone.json"), 0);
        const nlohmann::json alone = lastJson(dir / "alone.json");
        EXPECT_NE(std::find(alone["problems"].begin(), alone["problems"].end(), "no surface reading: depth uncertain"),
                  alone["problems"].end());
    }
    fs::remove_all(dir);
}

// Two files of one unit, the first ending under water, the second going on
// under water after a pause: one dive, named with both files, not cut; the
// pause reported as a gap between the files.
TEST(Deployment, DiveAcrossFilesAndGap) {
    const fs::path dir = freshDir("deployment-across");
    const uint32_t t = 1800000000;
    writeFile(dir / "a.zrn", file(42, t, profile(60, 30, false)));
    writeFile(dir / "b.zrn", file(42, t + 95, profile(60, 30, true)));
    ASSERT_EQ(run("cd " + quoted(dir) + " && '" DAVORE_EXE "' --summary --json --csv out --deployment b.zrn a.zrn > s.json"), 0);
    const nlohmann::json view = lastJson(dir / "s.json").at("deployment");
    ASSERT_EQ(view["gaps"].size(), 1u);
    EXPECT_EQ(view["gaps"][0]["after_file"], "a.zrn");
    EXPECT_EQ(view["gaps"][0]["before_file"], "b.zrn");
    EXPECT_EQ(view["gaps"][0]["seconds"], 6.0);
    ASSERT_EQ(view["dives"]["count"], 1);
    const auto& d = view["dives"]["list"][0];
    EXPECT_EQ(d["first_file"], "a.zrn");
    EXPECT_EQ(d["last_file"], "b.zrn");
    EXPECT_EQ(d["cut"], 0);
    EXPECT_EQ(d["duration_s"], 65.0);  // from the first deep reading of a.zrn to the first back up in b.zrn
    // Each file's dives list the one dive, its first offset within a.zrn,
    // its last within b.zrn (a second is a marker and a reading, 10 bytes).
    const Table a = readCsv(dir / "out" / "a.dives.csv"), b = readCsv(dir / "out" / "b.dives.csv");
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].at("number"), "1");
    EXPECT_EQ(b[0].at("number"), "1");
    for (const Table* x : {&a, &b}) {
        EXPECT_EQ((*x)[0].at("first_offset"), std::to_string(18 + 60 * 10 + 6));
        EXPECT_EQ((*x)[0].at("last_offset"), std::to_string(18 + 29 * 10 + 6));
    }
    // Alone, each file has the dive cut by its start or end.
    ASSERT_EQ(run("cd " + quoted(dir) + " && '" DAVORE_EXE "' --summary --json a.zrn > alone.json"), 0);
    EXPECT_EQ(lastJson(dir / "alone.json")["dives"]["list"][0]["cut"], 1);
    fs::remove_all(dir);
}

// What is no one deployment: refused before anything is written, or a file
// left out of it and read alone, the others' outputs still written.
TEST(Deployment, Refusals) {
    const uint32_t t = 1800000000;
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, zarnbuild::Bytes>> files;
        int status;
        const char* says;   // in the error line
        bool written;       // a.zrn's exports made (alone, if not in the deployment)
    };
    const std::vector<Case> cases = {
        {"two units", {{"a.zrn", file(1, t, profile(30, 0, false))}, {"b.zrn", file(2, t + 30, profile(30, 0, false))}},
         2, "of 2 units: unit 1: a.zrn; unit 2: b.zrn", false},
        {"overlap", {{"a.zrn", file(1, t, profile(30, 0, false))}, {"b.zrn", file(1, t + 20, profile(30, 0, false))}},
         2, "overlap in time", false},
        {"one empty file", {{"a.zrn", zarnbuild::Bytes()}}, 1, "a.zrn does not begin with a file header", true},
        {"an empty file among others",
         {{"a.zrn", file(1, t, profile(30, 0, false))}, {"e.zrn", zarnbuild::Bytes()},
          {"b.zrn", file(1, t + 30, profile(30, 0, false))}},
         1, "e.zrn does not begin with a file header", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = freshDir("deployment-refused");
        std::string given;
        for (const auto& [name, bytes] : c.files) {
            writeFile(dir / name, bytes);
            given += std::string(" ") + name;
        }
        EXPECT_EQ(run("cd " + quoted(dir) + " && '" DAVORE_EXE "' --csv out --summary --deployment" + given +
                      " > summary 2> errors"),
                  c.status);
        EXPECT_NE(readFile(dir / "errors").find(c.says), std::string::npos) << readFile(dir / "errors");
        EXPECT_EQ(fs::exists(dir / "out" / "a.pressure.csv"), c.written);
        EXPECT_EQ(fs::exists(dir / "out"), c.status != 2);
        if (c.status != 2) {
            EXPECT_NE(readFile(dir / "summary").find("deployment:"), std::string::npos);
        }
        fs::remove_all(dir);
    }
}

}  // namespace
