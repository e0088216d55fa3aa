// The decoder as a library: what it hands on does not depend on how its
// input is fed, on which outputs ask for what, on how many inputs one
// decoder reads, or on how many decoders run at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "decode/decoder.h"
#include "eventLog.h"
#include "outputs/csv/csvExport.h"
#ifdef DAVORE_NETCDF
#include "outputs/netcdf/netcdfExport.h"
#endif
#include "outputs/report/reportExport.h"
#include "outputs/summary/summary.h"
#include "outputs/text/textOutput.h"
#include "run/rowFeed.h"
#include "recordWriter.h"
#include "testSupport.h"
#include "util/writer.h"

using namespace zarn;

namespace {

// A recording of `seconds` seconds at `rate` records per second, with
// pressure every second, a system record every 10 s and an index record;
// `seed` varies the values.
zarnbuild::Bytes recording(unsigned seconds, unsigned rate, unsigned seed) {
    std::minstd_rand rng(seed);
    auto next = [&rng] { return static_cast<uint32_t>(rng()); };
    zarnbuild::Bytes b;
    zarnbuild::fileHdr(b, 3, 200 + seed, rate, 1700000000 + seed * 1000, 250, seconds * 1000);
    for (unsigned s = 0; s < seconds; ++s) {
        zarnbuild::secMarker(b, 1700000000 + seed * 1000 + s);
        for (unsigned i = 0; i < rate; ++i) {
            const int q = (next() % 50 == 0) ? 9000 : 16384;  // now and then an invalid quaternion
            zarnbuild::inertial(b, static_cast<int32_t>(next() % 0x1000000) - 0x800000,
                                static_cast<int32_t>(next() % 65536), -static_cast<int32_t>(next() % 65536), q, 0, 0, 0);
        }
        zarnbuild::pressure(b, 20000 + next() % 5000);
        if (s % 10 == 0) zarnbuild::systemRecord(b, 1700000000 + seed * 1000 + s, 25000, 24000, 21000, 13000, 30000, 33000);
    }
    zarnbuild::indexRecord(b, 1700000000 + seed * 1000, 5, seconds * 1000, 0x12345, "DIVE" + std::to_string(seed) + ".ZRN");
    return b;
}

// The same with damage: unknown bytes between records, a record cut short
// in the middle, and a record cut off at the end.
zarnbuild::Bytes damaged(unsigned seed) {
    zarnbuild::Bytes b = recording(4, 25, seed);
    zarnbuild::Bytes mid = recording(2, 25, seed + 1);
    mid.resize(mid.size() - 7);  // the index record loses its tail...
    return zarnbuild::cat({zarnbuild::raw({0x77, 0xFF}), b, zarnbuild::raw({9, 9, 9}), mid, recording(1, 25, seed + 2), zarnbuild::secMarker(5).substr(0, 3)});
}

const InputFile kInput{"input.zrn", "input", true, 0};

// The log of decoding `bytes` fed in pieces of the sizes `pieces` gives
// (cycled), or whole when it gives none.
std::string logOf(const zarnbuild::Bytes& bytes, InertialNeed need, const std::vector<size_t>& pieces) {
    Decoder d;
    EventLog log(need);
    d.addSink(log);
    d.begin(kInput);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (pieces.empty()) {
        d.feed(data, bytes.size());
    } else {
        for (size_t at = 0, i = 0; at < bytes.size(); ++i) {
            const size_t n = std::min(bytes.size() - at, pieces[i % pieces.size()]);
            d.feed(data + at, n);
            at += n;
        }
    }
    d.finish();
    return log.text;
}

TEST(Feeding, EverySplitGivesTheSameRecordsAndEvents) {
    std::minstd_rand rng(7);
    std::vector<size_t> random;
    for (int i = 0; i < 500; ++i) random.push_back(rng() % 60);  // zero-length pieces too
    for (const zarnbuild::Bytes& input : {recording(3, 50, 1), damaged(2), zarnbuild::Bytes(), zarnbuild::raw({0, 1, 2}), zarnbuild::raw({200})}) {
        for (InertialNeed need : {InertialNeed::records, InertialNeed::count}) {
            const std::string whole = logOf(input, need, {});
            EXPECT_EQ(logOf(input, need, {1}), whole);
            EXPECT_EQ(logOf(input, need, {17}), whole);
            EXPECT_EQ(logOf(input, need, random), whole);
        }
    }
}

TEST(Feeding, NoBytesYetIsNotTheEndOfTheInput) {
    const zarnbuild::Bytes marker = zarnbuild::secMarker(1700000000);
    Decoder d;
    EventLog log(InertialNeed::records);
    d.addSink(log);
    d.begin(kInput);
    d.feed(reinterpret_cast<const uint8_t*>(marker.data()), 4);
    d.feed(nullptr, 0);
    EXPECT_EQ(log.text, "begin input.zrn\n");  // nothing yet: the marker is not whole
    d.feed(reinterpret_cast<const uint8_t*>(marker.data()) + 4, 2);
    char line[64];
    std::snprintf(line, sizeof line, "1 @0 t=1:%a 1700000000\n", 1700000000.0);
    EXPECT_EQ(log.text, std::string("begin input.zrn\n") + line);
    d.feed(reinterpret_cast<const uint8_t*>(marker.data()), 3);
    d.finish();
    EXPECT_EQ(log.text, std::string("begin input.zrn\n") + line + "cut 1 @6 3/6\nend 9\n");
}

// Counting inertial records instead of decoding them is a promise the
// decoder keeps only while every sink asks for counts alone; either way the
// counts are the same.
TEST(Feeding, CountOnlyAndFullDecodingAgree) {
    for (const zarnbuild::Bytes& input : {recording(3, 50, 1), damaged(2), zarnbuild::repeat(zarnbuild::inertial(1, 2, 3, 16384, 0, 0, 0), 1000)}) {
        Decoder alone, beside;
        EventLog countAlone(InertialNeed::count), countBeside(InertialNeed::count), full(InertialNeed::records);
        alone.addSink(countAlone);
        beside.addSink(countBeside);
        beside.addSink(full);
        for (Decoder* d : {&alone, &beside}) {
            d->begin(kInput);
            d->feed(reinterpret_cast<const uint8_t*>(input.data()), input.size());
            d->finish();
        }
        EXPECT_EQ(countAlone.text, countBeside.text);
        for (unsigned t = 0; t < kNumRecordTypes; ++t) EXPECT_EQ(countAlone.records[t], full.records[t]) << t;
        EXPECT_EQ(countAlone.unknownBytes, full.unknownBytes);
        EXPECT_EQ(countAlone.cutOffs, full.cutOffs);
    }
}

// A sink that wants nothing of the inertial records gets every other event,
// the same whether the inertial records are counted or decoded for others.
TEST(Feeding, NoInertialRecordsForASinkThatWantsNone) {
    const std::string inertialLine = std::to_string(unsigned{inertialRecord}) + " @";
    for (const zarnbuild::Bytes& input : {recording(3, 50, 1), damaged(2)}) {
        for (InertialNeed other : {InertialNeed::count, InertialNeed::records}) {
            SCOPED_TRACE(other == InertialNeed::count ? "beside a counting sink" : "beside a decoding sink");
            Decoder d;
            EventLog none(InertialNeed::none), full(InertialNeed::records), beside(other);
            d.addSink(none);
            d.addSink(beside);
            Decoder reference;
            reference.addSink(full);
            for (Decoder* dec : {&d, &reference}) {
                dec->begin(kInput);
                dec->feed(reinterpret_cast<const uint8_t*>(input.data()), input.size());
                dec->finish();
            }
            ASSERT_GT(full.records[inertialRecord], 0u);
            EXPECT_EQ(none.records[inertialRecord], 0u);
            EXPECT_EQ(beside.records[inertialRecord], full.records[inertialRecord]);
            std::string expected;
            std::istringstream lines(full.text);
            for (std::string line; std::getline(lines, line);)
                if (line.rfind(inertialLine, 0) != 0) expected += line + "\n";
            EXPECT_EQ(none.text, expected);
        }
    }
}

// ---------------------------------------------------------------------------
// Every output, through the library: what one decoder gives for several
// inputs, read into text, JSON lines and the files of a folder.

struct Outcome {
    std::string text, json;
    std::map<std::string, std::string> files;  // name -> content (a NetCDF file as ncdump shows it)
    std::vector<std::string> messages;
};

class Collect : public Messages {
public:
    std::vector<std::string> lines;
    void error(const std::string& line) override { lines.push_back(line); }
};

std::string memText(FILE* f, char*& buf, size_t& len) {
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

// The files of a folder, a NetCDF file as ncdump shows it. Run it only
// while no other thread writes NetCDF files: a child process inherits the
// descriptors (and so the locks) of the files being written at that moment.
std::map<std::string, std::string> filesIn(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() == ".nc") {
            // The history attribute holds the time of the export.
            const fs::path dump = e.path().string() + ".cdl";
            if (run("ncdump '" + e.path().string() + "' | grep -v ':history = ' > '" + dump.string() + "'") != 0)
                ADD_FAILURE() << "ncdump " << name;
            out[name] = readFile(dump);
            fs::remove(dump);
        } else {
            out[name] = readFile(e.path());
        }
    }
    return out;
}

Outcome decodeAll(const std::vector<std::pair<std::string, zarnbuild::Bytes>>& inputs, const fs::path& dir, bool netcdf) {
    char *textBuf = nullptr, *jsonBuf = nullptr;
    size_t textLen = 0, jsonLen = 0;
    FILE* textFile = open_memstream(&textBuf, &textLen);
    FILE* jsonFile = open_memstream(&jsonBuf, &jsonLen);
    Outcome o;
    {
        Writer textOut(textFile), jsonOut(jsonFile);
        Collect messages;
        Decoder d(DecodeOptions{0.03});
        TextOutput text(RunOptions{}, textOut);
        SummaryOutput summary(0.03, SummaryPrint::json, &jsonOut);
        d.addSink(text);
        d.addSink(summary);
        auto csv = makeCsvOutput(CsvOptions{dir.string(), {}, nullptr}, messages);
        auto report = makeReportOutput(dir.string(), messages);
        DiveAnalysis dives{DiveOptions{}};
        std::vector<Output*> outputs = {csv.get(), report.get()};
#ifdef DAVORE_NETCDF
        std::unique_ptr<Output> nc;
        if (netcdf) {
            nc = makeNetcdfOutput(NetcdfOptions{dir.string(), "davore", 0.03}, messages);
            if (nc == nullptr) {
                ADD_FAILURE() << netcdfUnavailable();
                return {};
            }
            outputs.push_back(nc.get());
        }
#else
        (void)netcdf;
#endif
        RowFeed feed(outputs, dives, summary);
        d.addSink(feed);
        for (const auto& [name, bytes] : inputs) {
            const InputFile in{name.c_str(), name.c_str(), true, bytes.size()};
            d.begin(in);
            d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            EXPECT_TRUE(d.finish()) << name;
        }
        textOut.flush();
        jsonOut.flush();
        o.messages = messages.lines;
    }
    o.text = memText(textFile, textBuf, textLen);
    o.json = memText(jsonFile, jsonBuf, jsonLen);
    return o;
}

const std::vector<std::pair<std::string, zarnbuild::Bytes>>& inputs() {
    static const std::vector<std::pair<std::string, zarnbuild::Bytes>> in = {
        {"first", recording(20, 100, 3)}, {"second", damaged(4)}, {"third", recording(5, 16, 5)}};
    return in;
}

// Equal sets of files; the names of those that differ are told.
bool sameFiles(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    bool same = a.size() == b.size();
    for (const auto& [name, content] : a) {
        const auto it = b.find(name);
        if (it == b.end() || it->second != content) {
            ADD_FAILURE() << name << " differs";
            same = false;
        }
    }
    return same;
}

bool withNetcdf() {
#ifdef DAVORE_NETCDF
    return true;
#else
    return false;
#endif
}

TEST(SeveralInputs, OneRunEqualsSeparateRuns) {
    const fs::path base = freshDir("one-run");
    Outcome separate;
    for (size_t i = 0; i < inputs().size(); ++i) {
        const fs::path dir = base / ("alone" + std::to_string(i));
        fs::create_directories(dir);
        Outcome o = decodeAll({inputs()[i]}, dir, withNetcdf());
        o.files = filesIn(dir);
        separate.text += o.text;
        separate.json += o.json;
        separate.files.insert(o.files.begin(), o.files.end());
    }
    fs::create_directories(base / "together");
    Outcome together = decodeAll(inputs(), base / "together", withNetcdf());
    together.files = filesIn(base / "together");
    EXPECT_TRUE(together.messages.empty());
    EXPECT_EQ(together.text, separate.text);
    EXPECT_EQ(together.json, separate.json);
    EXPECT_EQ(together.files.size(), withNetcdf() ? 24u : 21u);  // 6 CSV, a page (and a .nc) for each
    EXPECT_TRUE(sameFiles(together.files, separate.files));
    fs::remove_all(base);
}

// Several decoders on several threads at once, each with every output, give
// what one thread gives alone.
TEST(SeveralInputs, DecodersOnThreadsEqualOneAtATime) {
    const fs::path base = freshDir("threads");
    fs::create_directories(base / "alone");
    Outcome alone = decodeAll(inputs(), base / "alone", withNetcdf());
    alone.files = filesIn(base / "alone");
    constexpr int kThreads = 4;
    std::vector<Outcome> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        const fs::path dir = base / ("thread" + std::to_string(t));
        fs::create_directories(dir);
        threads.emplace_back([&got, t, dir] {
            for (int round = 0; round < 3; ++round) got[static_cast<size_t>(t)] = decodeAll(inputs(), dir, withNetcdf());
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) got[static_cast<size_t>(t)].files = filesIn(base / ("thread" + std::to_string(t)));
    for (const Outcome& o : got) {
        EXPECT_TRUE(o.messages.empty());
        for (const std::string& m : o.messages) ADD_FAILURE() << m;
        EXPECT_EQ(o.text, alone.text);
        EXPECT_EQ(o.json, alone.json);
        EXPECT_TRUE(sameFiles(o.files, alone.files));
    }
    fs::remove_all(base);
}

}  // namespace
