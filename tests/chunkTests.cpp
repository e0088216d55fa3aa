// Chunked decoding: an input decoded on several threads in chunks gives
// every sink exactly what decoding it in order gives, for every record's
// fields, every text mode, the summary, on damaged inputs whose chunk seams
// fall anywhere (a record cut by a seam, unknown bytes at a seam, a chunk of
// nothing but unknown bytes, a header in the middle, a marker first in a
// chunk), the sample, a simulated damaged recording and the fuzz corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "analysis/dives.h"
#include "decode/chunks.h"
#include "decode/decoder.h"
#include "eventLog.h"
#include "outputs/csv/csvExport.h"
#include "outputs/summary/summary.h"
#include "outputs/text/textOutput.h"
#include "recordWriter.h"
#include "run/rowFeed.h"
#include "testSupport.h"
#include "util/writer.h"

using namespace zarn;
namespace fs = std::filesystem;

namespace {

// What one case decodes into: sinks added to a decoder, and what they made.
class Outputs {
public:
    virtual ~Outputs() = default;
    virtual void add(Decoder& d) = 0;
    virtual std::string result() = 0;
};
using MakeOutputs = std::function<std::unique_ptr<Outputs>()>;

class LogOutputs : public Outputs {
public:
    explicit LogOutputs(InertialNeed need) : log_(need) {}
    void add(Decoder& d) override { d.addSink(log_); }
    std::string result() override {
        std::string counts;
        for (uint64_t n : log_.records) counts += std::to_string(n) + " ";
        return log_.text + counts + std::to_string(log_.unknownBytes) + " " + std::to_string(log_.cutOffs);
    }

private:
    EventLog log_;
};

class TextOutputs : public Outputs {
public:
    explicit TextOutputs(const RunOptions& o) : text_(o, writer_) { writer_.setMemory(&bytes_); }
    void add(Decoder& d) override { d.addSink(text_); }
    std::string result() override {
        writer_.flush();
        return bytes_ + "\ntotals " + std::to_string(text_.totDataRecs()) + " " + std::to_string(text_.deletedDataRecs());
    }

private:
    std::string bytes_;
    Writer writer_;
    TextOutput text_;
};

// As a run has them: the dive analysis, then the summary that takes it.
class SummaryOutputs : public Outputs {
public:
    explicit SummaryOutputs(SummaryPrint print) : dives_(DiveOptions{}), summary_(0.02, print, &writer_) {
        writer_.setMemory(&bytes_);
        summary_.takeDives(&dives_);
    }
    void add(Decoder& d) override {
        d.addSink(dives_);
        d.addSink(summary_);
    }
    std::string result() override {
        writer_.flush();
        return bytes_;
    }

private:
    std::string bytes_;
    Writer writer_;
    DiveAnalysis dives_;
    SummaryOutput summary_;
};

// The CSV files of a run that exports CSV only: the dive analysis, then the
// row feed with the CSV output; what the files hold, by name, and any
// failure said.
class CsvOutputs : public Outputs, Messages {
public:
    CsvOutputs(bool euler, std::optional<double> surfaceBar)
        : dir_(memoryDir()),
          dives_(diveOptions(surfaceBar)),
          summary_(0.02, SummaryPrint::none, nullptr),
          csv_(makeCsvOutput(CsvOptions{dir_.string(), SchemaOptions{true, euler}, nullptr}, *this)),
          feed_({csv_.get()}, dives_, summary_) {
        summary_.takeDives(&dives_);
    }
    ~CsvOutputs() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    void add(Decoder& d) override {
        d.addSink(dives_);
        d.addSink(feed_);
    }
    std::string result() override {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir_)) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::string all = errors_;
        for (const fs::path& f : files) all += f.filename().string() + ":\n" + readFile(f);
        return all;
    }
    void error(const std::string& line) override { errors_ += line + "\n"; }

private:
    // The files are synced when published: in a folder in memory, where
    // that costs nothing, where there is one (the cases make thousands).
    static fs::path memoryDir() {
        if (!fs::is_directory("/dev/shm")) return freshDir("chunkTests-csv");
        const fs::path dir = fs::path("/dev/shm") / ("davore-" + std::to_string(::getpid()) + "-chunkTests-csv");
        fs::remove_all(dir);
        fs::create_directories(dir);
        return dir;
    }
    static DiveOptions diveOptions(std::optional<double> surfaceBar) {
        DiveOptions o;
        o.surfaceBar = surfaceBar;
        o.keepAll = true;
        return o;
    }

    fs::path dir_;
    std::string errors_;
    DiveAnalysis dives_;
    SummaryOutput summary_;
    std::unique_ptr<Output> csv_;
    RowFeed feed_;
};

struct OutputCase {
    const char* name;
    MakeOutputs make;
};

const std::vector<OutputCase>& outputCases() {
    static const std::vector<OutputCase> cases = {
        {"records", [] { return std::make_unique<LogOutputs>(InertialNeed::records); }},
        {"counts", [] { return std::make_unique<LogOutputs>(InertialNeed::count); }},
        {"text", [] { return std::make_unique<TextOutputs>(RunOptions::of(false, false, false, false)); }},
        {"text -d", [] { return std::make_unique<TextOutputs>(RunOptions::of(true, false, false, false)); }},
        {"text -t", [] { return std::make_unique<TextOutputs>(RunOptions::of(false, true, false, false)); }},
        {"text -p", [] { return std::make_unique<TextOutputs>(RunOptions::of(false, false, true, false)); }},
        {"text -s", [] { return std::make_unique<TextOutputs>(RunOptions::of(false, false, false, true)); }},
        {"text -d -p", [] { return std::make_unique<TextOutputs>(RunOptions::of(true, false, true, false)); }},
        {"summary", [] { return std::make_unique<SummaryOutputs>(SummaryPrint::text); }},
        {"summary json", [] { return std::make_unique<SummaryOutputs>(SummaryPrint::json); }},
        {"csv", [] { return std::make_unique<CsvOutputs>(false, std::nullopt); }},
        {"csv, angles, surface given", [] { return std::make_unique<CsvOutputs>(true, 1.013); }},
    };
    return cases;
}

// Decodes `bytes` as one input on `threads` threads in chunks of `chunk`
// bytes (in order on one thread when threads is 1); what the outputs made,
// and the decoder's verdict.
std::string decode(const std::string& bytes, const MakeOutputs& make, unsigned threads, size_t chunk) {
    DecodeOptions o;
    o.threads = threads;
    o.chunkBytes = chunk;
    Decoder d(o);
    std::unique_ptr<Outputs> out = make();
    out->add(d);
    const InputFile in{"input.zrn", "input", true, bytes.size()};
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    int status;
    if (threads == 1) {
        d.begin(in);
        d.feed(data, bytes.size());
        status = d.finish() ? 0 : -1;
    } else {
        status = decodeBufferInChunks(d, in, data, bytes.size());
        EXPECT_NE(status, kNotChunked);
    }
    return out->result() + "\nstatus " + std::to_string(status);
}

// Every output case, with 2, 3 and 7 threads and each chunk size, against
// one thread.
void expectSameAsInOrder(const std::string& bytes, const std::vector<size_t>& chunks, const std::string& what) {
    for (const OutputCase& c : outputCases()) {
        const std::string inOrder = decode(bytes, c.make, 1, 0);
        for (unsigned threads : {2u, 3u, 7u})
            for (size_t chunk : chunks) {
                if (chunk >= bytes.size()) continue;
                ASSERT_EQ(decode(bytes, c.make, threads, chunk), inOrder)
                    << what << ": " << c.name << ", " << threads << " threads, chunks of " << chunk;
            }
    }
}

// A recording of `seconds` seconds at `rate` inertial records a second,
// with pressure every second and a system record every 3 s; `seed` varies
// the values, and now and then a quaternion is invalid.
std::string recording(unsigned seconds, unsigned rate, unsigned seed, unsigned start) {
    std::minstd_rand rng(seed);
    auto next = [&rng] { return static_cast<uint32_t>(rng()); };
    std::string b;
    zarnbuild::fileHdr(b, 3, 200 + seed, rate, start, 250, seconds * 1000);
    for (unsigned s = 0; s < seconds; ++s) {
        zarnbuild::secMarker(b, start + s);
        for (unsigned i = 0; i < rate; ++i) {
            const int q = (next() % 7 == 0) ? 9000 : 16384;
            zarnbuild::inertial(b, static_cast<int32_t>(next() % 0x1000000) - 0x800000,
                                static_cast<int32_t>(next() % 65536), -static_cast<int32_t>(next() % 65536), q, 0, 0, 0);
        }
        zarnbuild::pressure(b, 20000 + next() % 5000);
        if (s % 3 == 0) zarnbuild::systemRecord(b, start + s, 25000, 24000, 21000, 13000, 30000, 33000);
    }
    return b;
}

// Damage of every kind a seam may fall on: unknown bytes before the first
// header, between records and in a run long enough to fill chunks alone;
// a header in the middle (a second recording, with inertial records before
// its first marker); markers with no inertial records between; a record
// cut short mid-file (its bytes read as other records) and one cut off at
// the end.
std::string damagedFixture() {
    std::string b = zarnbuild::raw({0x77, 2, 0xFF});
    b += recording(3, 9, 1, 1700000000);
    b += zarnbuild::raw({9, 0xA0, 0x33});
    b += zarnbuild::indexRecord(1700000000, 5, 3000, 0x12345, "DIVE1.ZRN");
    b += std::string(70, '\xEE');
    b += zarnbuild::fileHdr(3, 9, 20, 1700001000, 500, 4000);
    for (int i = 0; i < 4; ++i) b += zarnbuild::inertial(i, -i, 7, 16384, 0, 0, 0);
    b += zarnbuild::secMarker(1700001000);
    b += zarnbuild::secMarker(1700001001);
    b += zarnbuild::systemRecord(1700001001, 1, 2, 3, 4, 5, 6).substr(0, 11);
    b += recording(2, 20, 2, 1700001002);
    b += zarnbuild::inertial(1, 2, 3, 16384, 0, 0, 0).substr(0, 10);
    return b;
}

TEST(Chunks, DamageAtEverySeamGivesWhatDecodingInOrderGives) {
    std::vector<size_t> chunks;
    for (size_t c = 1; c <= 40; ++c) chunks.push_back(c);
    for (size_t c : std::initializer_list<size_t>{47, 64, 100, 257, 1000}) chunks.push_back(c);
    expectSameAsInOrder(damagedFixture(), chunks, "damaged fixture");
}

TEST(Chunks, InputsWithoutRecordsOrWithoutAnEnd) {
    const std::vector<size_t> chunks = {1, 2, 5, 17, 18, 19, 31, 32, 33};
    const std::string hdr = zarnbuild::fileHdr(3, 1, 25, 1700000000, 0, 1000);
    for (const std::string& bytes :
         {std::string(200, '\xEE'), zarnbuild::repeat(zarnbuild::inertial(1, 2, 3, 16384, 0, 0, 0), 40),
          hdr + std::string(99, '\x02'), hdr + zarnbuild::indexRecord(1, 2, 3, 4, "X").substr(0, 31),
          zarnbuild::repeat(zarnbuild::secMarker(1700000000), 30) + zarnbuild::pressure(7).substr(0, 2)})
        expectSameAsInOrder(bytes, chunks, "input of " + std::to_string(bytes.size()) + " bytes");
}

TEST(Chunks, TheSampleAndASimulatedDamagedRecording) {
    expectSameAsInOrder(readFile(fs::path(SAMPLE_DIR) / "dive.zrn"), {1000, 4096, 65536}, "sample");
    const fs::path dir = freshDir("chunkTests-sim");
    ASSERT_EQ(run("'" ZARNSIM_EXE "' -s 400 -r 30 -S 5 -g 3 -j 40 -o '" + (dir / "sim.zrn").string() + "'"), 0);
    expectSameAsInOrder(readFile(dir / "sim.zrn"), {333, 4096, 100000}, "simulated");
}

TEST(Chunks, FuzzCorpus) {
    size_t inputs = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(TEST_DIR) / ".." / "fuzz" / "corpus")) {
        // The target's first byte picks its options: the rest is the file.
        const std::string bytes = readFile(entry.path());
        if (bytes.size() < 2) continue;
        expectSameAsInOrder(bytes.substr(1), {7, 100}, entry.path().filename().string());
        ++inputs;
    }
    EXPECT_GT(inputs, 100u);
}

// Only a sink that makes parts is fed in chunks; with any other, or one
// thread, or an input no larger than a chunk, nothing is read.
TEST(Chunks, WhenNotChunked) {
    class Whole : public Sink {};
    const std::string bytes = recording(2, 10, 3, 1700000000);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const InputFile in{"input.zrn", "input", true, bytes.size()};
    struct Case {
        unsigned threads;
        size_t chunk;
        bool wholeSink;
    };
    for (const Case& c : {Case{1, 10, false}, Case{2, bytes.size(), false}, Case{2, 10, true}}) {
        DecodeOptions o;
        o.threads = c.threads;
        o.chunkBytes = c.chunk;
        Decoder d(o);
        EventLog log(InertialNeed::records);
        Whole whole;
        d.addSink(log);
        if (c.wholeSink) d.addSink(whole);
        EXPECT_EQ(decodeBufferInChunks(d, in, data, bytes.size()), kNotChunked);
        EXPECT_EQ(log.text, "");
    }
}

// The program: every text mode and the summary of files larger than a
// chunk, with any thread count, the same bytes as with one thread; the
// option's values checked.
TEST(Chunks, ProgramThreadsOption) {
    const fs::path dir = freshDir("chunkTests-program");
    const std::string sim = (dir / "sim.zrn").string();
    ASSERT_EQ(run("'" ZARNSIM_EXE "' -M 3 -S 9 -g 2 -j 30 -o '" + sim + "'"), 0);
    const std::string files = "'" + sim + "' '" + SAMPLE_DIR + "/dive.zrn' '" + sim + "'";
    for (const char* mode : {"-d", "", "-t", "-p", "-s", "--summary", "--summary --json"}) {
        const std::string base = std::string("'" DAVORE_EXE "' ") + mode + " ";
        ASSERT_EQ(run(base + "--threads 1 " + files + " > '" + (dir / "one").string() + "'"), 0) << mode;
        const std::string one = readFile(dir / "one");
        for (const char* threads : {"2", "3", "7"}) {
            ASSERT_EQ(run(base + "--threads " + threads + " " + files + " > '" + (dir / "n").string() + "'"), 0);
            EXPECT_EQ(readFile(dir / "n"), one) << mode << " --threads " << threads;
        }
    }
    // The CSV files, with and without the angles and the dynamic body
    // acceleration (which has the input decoded in order).
    for (const char* options : {"--csv", "--euler --csv", "--dba --csv"}) {
        const std::string base = std::string("'" DAVORE_EXE "' ") + options + " '" + (dir / "csv").string() + "' ";
        std::map<std::string, std::string> one;
        for (const char* threads : {"1", "2", "3", "7"}) {
            fs::remove_all(dir / "csv");
            ASSERT_EQ(run(base + "--threads " + threads + " '" + sim + "' '" + SAMPLE_DIR + "/dive.zrn'"), 0);
            std::map<std::string, std::string> made;
            for (const auto& e : fs::directory_iterator(dir / "csv")) made[e.path().filename().string()] = readFile(e.path());
            if (one.empty()) one = made;
            else EXPECT_EQ(made, one) << options << " --threads " << threads;
        }
        EXPECT_EQ(one.size(), 14u) << options;
    }
    for (const char* bad : {"0", "-1", "257", "2x", "", " 2", "99999999999999999999"})
        EXPECT_EQ(run(std::string("'" DAVORE_EXE "' --threads '") + bad + "' '" + sim + "' >/dev/null 2>&1"), 2)
            << bad;
}

}  // namespace
