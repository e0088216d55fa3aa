// Micro-benchmark: one inertial line formatted by the project's formatter
// and by snprintf with the same format string, on the same records.
#include <benchmark/benchmark.h>

#include <cmath>
#include <iterator>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "analysis/orientation.h"
#include "util/numberFormat.h"

using namespace zarn;

namespace {

// A record in its raw fixed-point form: acc scaled by 65536 and quat by 16384, as snprintfLine
// divides them. `q` holds the quantised quaternion read back as doubles, and `norm` is its length.
struct Rec {
    int32_t acc[3];
    int16_t quat[4];
    double q[4];
    double norm;
};

// Plausible records: accelerations up to about 2 g, unit quaternions.
const std::vector<Rec>& records() {
    // Built once, on the first call. The fixed seed means every run and every benchmark uses the
    // same 4096 records.
    static const std::vector<Rec> recs = [] {
        std::mt19937_64 rng(42);
        std::normal_distribution<double> gauss(0.0, 1.0);
        std::vector<Rec> v(4096);
        for (Rec& r : v) {
            // Scaled by 65536: an acceleration of 9.8 becomes 642253.
            for (int32_t& a : r.acc) a = static_cast<int32_t>(std::lround(gauss(rng) * 9.8 * 65536.0));
            double u[4], n = 0;
            for (double& x : u) {
                x = gauss(rng);
                n += x * x;
            }
            n = std::sqrt(n);
            for (int j = 0; j < 4; ++j) {
                // A random direction is normalised and then quantised to units of 1/16384: a
                // component of 0.5 becomes 8192. `q` reads the rounded value back, so `norm` can
                // differ slightly from 1.
                r.quat[j] = static_cast<int16_t>(std::lround(u[j] / n * 16384.0));
                r.q[j] = r.quat[j] / 16384.0;
            }
            r.norm = std::sqrt(((r.q[0] * r.q[0] + r.q[1] * r.q[1]) + r.q[2] * r.q[2]) + r.q[3] * r.q[3]);
        }
        return v;
    }();
    return recs;
}

void formatter(benchmark::State& state) {
    const auto& recs = records();
    char buf[kMaxInertialLine];
    size_t i = 0;
    for (auto _ : state) {
        // Cycles through the 4096 records. The mask works only because that count is a power of
        // two.
        const Rec& r = recs[i++ & 4095];
        benchmark::DoNotOptimize(formatInertialLine(buf, r.acc, r.quat, r.norm));
        // Forces the writes into `buf` to be treated as used, so the formatting cannot be dropped.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(formatter);

void snprintfLine(benchmark::State& state) {
    const auto& recs = records();
    char buf[256];
    size_t i = 0;
    for (auto _ : state) {
        const Rec& r = recs[i++ & 4095];
        // The same format string that the fuzz target checks formatInertialLine against, so both
        // benchmarks produce the same text.
        benchmark::DoNotOptimize(std::snprintf(
            buf, sizeof buf, "Inertial Data  acc: %8.5f %8.5f %8.5f  quat: %8.5f %8.5f %8.5f %8.5f norm: %9.6f\n",
            r.acc[0] / 65536.0, r.acc[1] / 65536.0, r.acc[2] / 65536.0, r.q[0], r.q[1], r.q[2], r.q[3], r.norm));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(snprintfLine);

// The numbers of a CSV inertial row, each kind on its own: acc and quat
// from their raw values, the time of a record at 100 per second, the norm,
// and heading, pitch and roll from the quaternion and as text.
template <auto Rec::*raw, int fracBits>
void csvFraction(benchmark::State& state) {
    const auto& recs = records();
    char buf[kMaxShortest];
    size_t i = 0;
    for (auto _ : state) {
        const Rec& r = recs[i++ & 4095];
        char* p = buf;
        // Each value is written from the start of `buf`, so one iteration times three acc values
        // or four quat values, one after another.
        for (auto v : r.*raw) p = putShortestBinaryFraction(buf, v, fracBits);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    // Items are single values: iterations × 3 for acc and × 4 for quat.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(recs[0].*raw)));
}
// The fraction bits match the scales above: 16 for acc (65536) and 14 for quat (16384).
BENCHMARK(csvFraction<&Rec::acc, 16>)->Name("csvAcc");
BENCHMARK(csvFraction<&Rec::quat, 14>)->Name("csvQuat");

void euler(benchmark::State& state) {
    const auto& recs = records();
    size_t i = 0;
    for (auto _ : state) {
        const Rec& r = recs[i++ & 4095];
        benchmark::DoNotOptimize(eulerFromQuaternion(r.q[0], r.q[1], r.q[2], r.q[3]));
    }
}
BENCHMARK(euler);

// The same angles in millionths, a batch at a time.
void eulerMany(benchmark::State& state) {
    const auto& recs = records();
    // The copies and the pointer array are built once, outside the timed loop.
    std::vector<Inertial> inertial(recs.size());
    std::vector<const Inertial*> ptrs;
    for (size_t i = 0; i < recs.size(); ++i) {
        for (int j = 0; j < 4; ++j) inertial[i].quat[j] = recs[i].q[j];
        inertial[i].norm = recs[i].norm;
        ptrs.push_back(&inertial[i]);
    }
    std::vector<Euler> out(recs.size());
    for (auto _ : state) {
        // Each iteration converts the whole batch of 4096, and items per second counts records.
        millionthsOfMany(ptrs.data(), ptrs.size(), out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * recs.size()));
}
BENCHMARK(eulerMany);

void csvMicroDegrees(benchmark::State& state) {
    const auto& recs = records();
    char buf[kMaxUnsigned + 9];
    size_t i = 0;
    for (auto _ : state) {
        const Rec& r = recs[i++ & 4095];
        // q[1] lies in [-1, 1] and maps to 0 to 360: 0.5 gives 270 degrees, written as 270000000
        // millionths.
        const double degrees = r.q[1] * 180.0 + 180.0;
        benchmark::DoNotOptimize(putMillionths(buf, static_cast<uint64_t>(std::rint(degrees * 1e6))));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(csvMicroDegrees);

void csvTime(benchmark::State& state) {
    char buf[kMaxShortest];
    uint64_t sample = 0;
    for (auto _ : state) {
        // At 100 records per second, sample 12345 adds 123.45 s. The modulo repeats the values
        // after 360000 samples.
        benchmark::DoNotOptimize(putShortest(buf, 1797551492.0 + static_cast<double>(sample++ % 360000) / 100));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(csvTime);

void csvNorm(benchmark::State& state) {
    const auto& recs = records();
    char buf[kMaxShortest];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(putShortest(buf, recs[i++ & 4095].norm));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(csvNorm);

void csvCount(benchmark::State& state) {
    char buf[kMaxShortest];
    uint64_t n = 10000000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(putUnsigned(buf, n));
        // The value changes on every call, so no result can be reused.
        n += 18;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(csvCount);

// Prints the usual table, then the two in ns per line and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps each benchmark's adjusted real time per iteration. Aggregate runs are skipped.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // The line prints only when both benchmarks ran, which a benchmark filter can prevent.
        // snprintf at 120 ns and the formatter at 30 ns gives 4.0x.
        if (ns_.count("formatter") && ns_.count("snprintfLine"))
            std::printf("inertial line: formatter %.1f ns, snprintf %.1f ns, formatter is %.1fx faster\n",
                        ns_["formatter"], ns_["snprintfLine"], ns_["snprintfLine"] / ns_["formatter"]);
    }

private:
    std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
