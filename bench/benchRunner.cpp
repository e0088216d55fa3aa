// Benchmark driver: writes recordings with the generator, then times whole
// process runs of the decoder in each mode side by side with `cat`, taking
// turns so that the machine's noise falls on all of them alike, and reports
// throughput, ratios and peak memory.
//
//   benchRunner BUILD_DIR WORK_DIR [ROUNDS [LABEL=DAVORE]...]
//
// With LABEL=DAVORE, older builds of the decoder are timed in the same
// rounds (their exports too, where they have them), so that each change can
// be measured against what it replaces.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Passed to every posix_spawnp call, so each child inherits this process's environment, including
// the PATH that posix_spawnp searches for "cat" and "sh".
extern char** environ;

namespace {

// One run's measurement, as runOnce reports it.
struct Result {
    double seconds;
    // Taken from wait4's ru_maxrss, the child's peak resident size; the tables print it as KiB.
    long maxRssKb;
    double cpuSeconds;  // user and system
};

double cpuOf(const rusage& ru) {
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs argv with standard output sent to `outFd`; returns wall time, peak
// RSS and CPU time.
Result runOnce(const std::vector<std::string>& args, int outFd) {
    // The pointers point into the caller's strings, so `args` must outlive the spawn. The
    // const_cast only fits the spawn call's parameter type.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only standard output is redirected. Standard error stays on the terminal, so a failing
    // command's messages stay visible.
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    // The clock starts before the spawn, so wall time includes creating and loading the process,
    // which is what the start-up section measures.
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    // A command that cannot be started ends the whole benchmark rather than leaving an empty row.
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    int status = 0;
    rusage ru{};
    // wait4 blocks until this child exits and reports that child's own usage, so concurrent or
    // earlier children never add to it.
    wait4(pid, &status, 0, &ru);
    const auto t1 = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&fa);
    // A nonzero exit or a death by signal also ends the benchmark, so no timing of a failed run is
    // ever recorded.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(1);
    }
    return {std::chrono::duration<double>(t1 - t0).count(), ru.ru_maxrss, cpuOf(ru)};
}

// Runs argv and counts the bytes and lines it writes.
std::pair<uint64_t, uint64_t> countOutput(const std::vector<std::string>& args) {
    // The read end stays with this process. The child gets the write end as its standard output.
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    // The child keeps only the write end of the pipe.
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::exit(1);
    // The parent must close its own write end, or read would never see end of file while this
    // process still held a writer open.
    close(fds[1]);
    static char buf[1 << 16];
    uint64_t bytes = 0, lines = 0;
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
        bytes += static_cast<uint64_t>(n);
        // Lines are counted as newline bytes, so a last line without '\n' is not counted.
        lines += static_cast<uint64_t>(std::count(buf, buf + n, '\n'));
    }
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    return {bytes, lines};
}

// Takes the vector by value, so sorting leaves the caller's samples in round order. For example,
// {3, 1, 2} gives 2, and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

uint64_t fileSize(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return static_cast<uint64_t>(st.st_size);
}

// Whether argv runs to a status of 0 (output discarded).
bool succeeds(const std::vector<std::string>& args, int devNull) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, devNull, 1);
    // Standard error is discarded too, so probing an option an older build rejects prints nothing.
    posix_spawn_file_actions_adddup2(&fa, devNull, 2);
    pid_t pid;
    const bool spawned = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    // Short-circuiting means waitpid runs only when a process was actually spawned, since `pid` is
    // unset otherwise.
    return spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One row of the table. `secs` and `cpu` gain one sample per round, and `rss` keeps the largest
// peak seen.
struct Cmd {
    std::string label;
    std::vector<std::string> args;
    std::string outFile = {};  // standard output goes here, else to /dev/null
    std::vector<double> secs = {}, cpu = {};
    long rss = 0;
};

// Runs each command `rounds` times, in turns.
void timeInTurns(std::vector<Cmd>& cmds, int rounds, int devNull) {
    // Rounds form the outer loop and commands the inner one. Three commands over two rounds run A
    // B C A B C, so a slow stretch of the machine is shared by all rows rather than landing on
    // one.
    for (int r = 0; r < rounds; ++r) {
        for (Cmd& c : cmds) {
            // The output file is truncated on each run, so every run writes a fresh copy instead
            // of appending to the last.
            const int out = c.outFile.empty() ? devNull : open(c.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const Result res = runOnce(c.args, out);
            // Only a descriptor opened here is closed. devNull is shared by every run.
            if (out != devNull) close(out);
            c.secs.push_back(res.seconds);
            c.cpu.push_back(res.cpuSeconds);
            c.rss = std::max(c.rss, res.maxRssKb);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: benchRunner BUILD_DIR WORK_DIR [ROUNDS [LABEL=DAVORE]...]\n");
        return 2;
    }
    const std::string build = argv[1], work = argv[2];
    // ROUNDS is floored at 5: "3" becomes 5, and a non-number, which atoi reads as 0, also becomes
    // 5. Without the argument, 7 rounds are run.
    const int rounds = argc > 3 ? std::max(5, std::atoi(argv[3])) : 7;
    const std::string davore = build + "/davore", davorePrintf = build + "/bench/davorePrintf";
    const std::string big = work + "/big.zrn", small = work + "/small.zrn";
    const std::string sample = build + "/../examples/dive.zrn";
    // Opened once and shared as the discarded output of every child.
    const int devNull = open("/dev/null", O_WRONLY);
    // Earlier builds to time beside this one: LABEL=PATH (or PATH, labelled
    // "baseline").
    std::vector<std::pair<std::string, std::string>> baselines;
    // The split is at the first '=': "old=/x/davore" gives label "old" and path "/x/davore". A
    // label cannot contain '=', but a path can.
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        if (eq == std::string::npos) baselines.emplace_back("baseline", a);
        else baselines.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
    // A folder in memory, for the CSV export without the disk.
    char shmTemplate[] = "/dev/shm/davore-bench-XXXXXX";
    // mkdtemp fills in the XXXXXX in place. If it fails, the SHM rows write under WORK_DIR
    // instead, and that folder is not removed at the end.
    const char* shmMade = mkdtemp(shmTemplate);
    const std::string shm = shmMade != nullptr ? shmMade : work + "/shm";

    std::printf("writing recordings with the generator...\n");
    // Flushed so the message shows before the generator runs. Standard output may be
    // block-buffered when piped.
    std::fflush(stdout);
    // The two recordings differ only in -M. The peak-memory section compares them as the 100 MB
    // and 10 MB files.
    runOnce({build + "/zarnsim", "-M", "100", "-r", "100", "-S", "7", "-o", big}, devNull);
    runOnce({build + "/zarnsim", "-M", "10", "-r", "100", "-S", "7", "-o", small}, devNull);
    // Decimal megabytes; this is the numerator of every MB/s figure.
    const double bigMb = static_cast<double>(fileSize(big)) / 1e6;

    // The CSV export's files, copied by cat on the same disk: what the disk
    // alone takes for them.
    std::vector<std::string> catCsv = {"cat"};
    // These are the files the CSV export writes into WORK_DIR/csv. They exist only after "davore
    // --csv DIR FILE" has run, which that row does earlier in the list during the warm-up round.
    for (const char* kind : {"header", "marker", "inertial", "pressure", "index", "system"})
        catCsv.push_back(work + "/csv/big." + kind + ".csv");
    // Order matters: cmds[0] (cat) is the "x cat" reference, and cmds[3] and cmds[4] are read by
    // index for the -d comparison below.
    std::vector<Cmd> cmds = {
        {"cat FILE", {"cat", big}},
        {"davore FILE", {davore, big}},
        {"davore -t FILE", {davore, "-t", big}},
        {"davore -d FILE", {davore, "-d", big}},
        {"printf build -d FILE", {davorePrintf, "-d", big}},
        {"davore --csv DIR FILE", {davore, "--csv", work + "/csv", big}},
        {"cat CSV files > copy", catCsv, work + "/csv-copy"},
        // The same, and the copy made durable, as the export makes its files.
        {"cat CSV files > copy; sync", {"sh", "-c", "\"$@\" > \"$0\" && sync \"$0\"", work + "/csv-copy-synced", "cat",
                                        catCsv[1], catCsv[2], catCsv[3], catCsv[4], catCsv[5], catCsv[6]}},
        {"davore --csv SHM FILE", {davore, "--csv", shm, big}},
        {"davore --csv SHM --euler FILE", {davore, "--csv", shm + "/euler", "--euler", big}},
        {"davore --csv DIR --euler FILE", {davore, "--csv", work + "/csv-euler", "--euler", big}},
        {"davore --summary FILE", {davore, "--summary", big}},
        {"davore --netcdf DIR FILE", {davore, "--netcdf", work + "/nc", big}},
        {"davore --report DIR FILE", {davore, "--report", work + "/report", big}},
    };
    // Every baseline gets its plain and -d rows. Its exports are added only if a probe on the
    // small recording succeeds.
    for (const auto& [label, exe] : baselines) {
        cmds.push_back({label + " FILE", {exe, big}});
        cmds.push_back({label + " -d FILE", {exe, "-d", big}});
        // The exports of a baseline that has them.
        const std::string nc = work + "/nc-" + label, csv = shm + "/" + label;
        if (succeeds({exe, "--netcdf", nc, small}, devNull))
            cmds.push_back({label + " --netcdf DIR FILE", {exe, "--netcdf", nc, big}});
        if (succeeds({exe, "--csv", csv, small}, devNull))
            cmds.push_back({label + " --csv SHM FILE", {exe, "--csv", csv, big}});
    }
    // Warm the page cache and the binaries, and make the files that cat copies.
    timeInTurns(cmds, 1, devNull);
    // Warm-up samples are discarded. The comma operator performs all three resets.
    for (Cmd& c : cmds) c.secs.clear(), c.cpu.clear(), c.rss = 0;
    timeInTurns(cmds, rounds, devNull);

    std::printf("\ninput: %s, %.1f MB; %d alternating rounds, output to /dev/null\n\n", big.c_str(), bigMb, rounds);
    std::printf("%-30s %9s %9s %9s %10s %8s %10s %10s\n", "command", "min s", "median s", "max s", "MB/s", "x cat",
                "peak RSS", "CPU s");
    const double catMedian = median(cmds[0].secs);
    for (const Cmd& c : cmds) {
        const double med = median(c.secs);
        // MB/s is input size over median time: 100 MB at 0.25 s gives 400. "x cat" is the median
        // over cat's median: 0.5 / 0.05 gives 10.00.
        std::printf("%-30s %9.4f %9.4f %9.4f %10.0f %8.2f %7ld KiB %10.4f\n", c.label.c_str(),
                    *std::min_element(c.secs.begin(), c.secs.end()), med,
                    *std::max_element(c.secs.begin(), c.secs.end()), bigMb / med, med / catMedian, c.rss,
                    median(c.cpu));
    }
    std::printf("(CPU s: user and system time of all the process's threads, median; the exports run on\n"
                " several threads, so on an idle machine their wall time is below their CPU time)\n");

    // A separate, untimed run, used only to learn the -d output's size in bytes and lines.
    const auto [outBytes, outLines] = countOutput({davore, "-d", big});
    // Read by index: cmds[3] is "davore -d FILE" and cmds[4] is "printf build -d FILE". Reordering
    // the list changes what these mean.
    const double fast = median(cmds[3].secs), slow = median(cmds[4].secs);
    std::printf("\n-d output: %.1f MB, %llu lines\n", static_cast<double>(outBytes) / 1e6,
                static_cast<unsigned long long>(outLines));
    // Output bytes over the median time: 500 MB of output in 1.0 s gives 500 MB/s.
    std::printf("  davore:       %8.1f MB/s output, %6.2f M lines/s\n", static_cast<double>(outBytes) / 1e6 / fast,
                static_cast<double>(outLines) / 1e6 / fast);
    std::printf("  printf build: %8.1f MB/s output, %6.2f M lines/s\n", static_cast<double>(outBytes) / 1e6 / slow,
                static_cast<double>(outLines) / 1e6 / slow);
    // A value above 1 means davore writes the same output faster than the printf build.
    std::printf("  davore -d output throughput is %.1fx the printf build's\n", slow / fast);

    // Ratios that the exports are held to, from the medians of the same rounds.
    auto medianOf = [&](const std::string& label) {
        for (const Cmd& c : cmds)
            if (c.label == label) return median(c.secs);
        return 0.0;
    };
    auto cpuMedianOf = [&](const std::string& label) {
        for (const Cmd& c : cmds)
            if (c.label == label) return median(c.cpu);
        return 0.0;
    };
    std::printf("\nratios (medians of the same rounds):\n");
    std::printf("  davore --csv SHM / davore -d:         %.2f\n", medianOf("davore --csv SHM FILE") / fast);
    std::printf("  davore --csv DIR / davore -d:         %.2f\n", medianOf("davore --csv DIR FILE") / fast);
    // For each of SHM and DIR, the wall-time ratio and the CPU-time ratio of the export with
    // --euler over the export without it.
    for (const char* to : {"SHM", "DIR"}) {
        const std::string without = std::string("davore --csv ") + to + " FILE";
        const std::string with = std::string("davore --csv ") + to + " --euler FILE";
        std::printf("  --csv %s --euler / --csv %s:        %.2f (CPU time: %.2f)\n", to, to, medianOf(with) / medianOf(without),
                    cpuMedianOf(with) / cpuMedianOf(without));
    }
    // Compares the export with copying the same files. csv-copy's size is the total of the six
    // files that cat wrote.
    std::printf("  davore --csv DIR / cat CSV files:     %.2f (%.1f MB written); with the copy synced: %.2f\n",
                medianOf("davore --csv DIR FILE") / medianOf("cat CSV files > copy"),
                static_cast<double>(fileSize(work + "/csv-copy")) / 1e6,
                medianOf("davore --csv DIR FILE") / medianOf("cat CSV files > copy; sync"));
    std::printf("  davore --summary / davore -d:         %.2f\n", medianOf("davore --summary FILE") / fast);
    std::printf("  davore --netcdf / davore -d:          %.2f (CPU time: %.2f)\n", medianOf("davore --netcdf DIR FILE") / fast,
                cpuMedianOf("davore --netcdf DIR FILE") / cpuMedianOf("davore -d FILE"));
    const double ncSize = static_cast<double>(fileSize(work + "/nc/big.nc")) / 1e6;
    std::printf("  NetCDF size / input size:             %.2f (%.1f MB for %.1f MB)\n", ncSize / bigMb, ncSize, bigMb);
    // For each baseline, a ratio below 1 means the current build is faster.
    for (const auto& [label, exe] : baselines) {
        const double baseD = medianOf(label + " -d FILE");
        std::printf("\n  %s (%s):\n", label.c_str(), exe.c_str());
        std::printf("    davore -d / its -d:                 %.3f\n", fast / baseD);
        std::printf("    davore FILE / its FILE:             %.3f\n", medianOf("davore FILE") / medianOf(label + " FILE"));
        // A missing row gives 0, so a baseline without the export skips its lines.
        if (const double nc = medianOf(label + " --netcdf DIR FILE"); nc > 0) {
            const double size = static_cast<double>(fileSize(work + "/nc-" + label + "/big.nc")) / 1e6;
            std::printf("    its --netcdf / davore -d:           %.2f (CPU time: %.2f; file %.1f MB, %.2f of the input)\n",
                        nc / fast, cpuMedianOf(label + " --netcdf DIR FILE") / cpuMedianOf("davore -d FILE"), size,
                        size / bigMb);
        }
        if (const double csv = medianOf(label + " --csv SHM FILE"); csv > 0)
            std::printf("    its --csv SHM / davore -d:          %.2f\n", csv / fast);
    }
    // Report time minus summary time is what building the page adds. The page size is in decimal
    // kB.
    const double summary = medianOf("davore --summary FILE"), report = medianOf("davore --report DIR FILE");
    std::printf("  davore --report / --summary:          %.2f (%.3f s more); the page is %.0f kB\n", report / summary,
                report - summary, static_cast<double>(fileSize(work + "/report/big.html")) / 1e3);

    // Start-up: the small sample recording, where loading the program is
    // most of the work; CPU time (user and system) of each run.
    std::vector<Cmd> starts = {
        {"davore SAMPLE", {davore, sample}},
        {"davore -t SAMPLE", {davore, "-t", sample}},
        {"davore --summary SAMPLE", {davore, "--summary", sample}},
        {"davore --version", {davore, "--version"}},
    };
    // Baselines get only the plain and -t runs on the sample.
    for (const auto& [label, exe] : baselines) {
        starts.push_back({label + " SAMPLE", {exe, sample}});
        starts.push_back({label + " -t SAMPLE", {exe, "-t", sample}});
    }
    // One discarded warm-up round. `rss` is not reset because this section never prints it.
    timeInTurns(starts, 1, devNull);
    for (Cmd& c : starts) c.secs.clear(), c.cpu.clear();
    // At least 20 runs, and four per ROUND: 7 rounds give 28, and 5 give 20.
    const int startRounds = std::max(20, 4 * rounds);
    timeInTurns(starts, startRounds, devNull);
    std::printf("\nstart-up, %s (%.0f kB), %d alternating runs each:\n", sample.c_str(),
                static_cast<double>(fileSize(sample)) / 1e3, startRounds);
    // Searches `starts`, not `cmds`.
    auto cpuOfLabel = [&](const std::string& label) {
        for (const Cmd& c : starts)
            if (c.label == label) return median(c.cpu);
        return 0.0;
    };
    for (const Cmd& c : starts)
        std::printf("  %-24s median CPU %6.2f ms, wall %6.2f ms\n", c.label.c_str(), median(c.cpu) * 1e3,
                    median(c.secs) * 1e3);
    for (const auto& [label, exe] : baselines) {
        std::printf("  davore SAMPLE / %s SAMPLE, CPU: %.2f; -t: %.2f\n", label.c_str(),
                    cpuOfLabel("davore SAMPLE") / cpuOfLabel(label + " SAMPLE"),
                    cpuOfLabel("davore -t SAMPLE") / cpuOfLabel(label + " -t SAMPLE"));
    }

    std::printf("\npeak memory, 100 MB file vs 10 MB file:\n");
    // Each mode runs once on each recording, with no warm-up, and gives a single sample. The empty
    // mode is a plain decode, and the exports overwrite the folders used by the timed rounds.
    const std::vector<std::vector<std::string>> modes = {
        {}, {"-d"}, {"--csv", work + "/csv"}, {"--netcdf", work + "/nc"}, {"--summary"}, {"--report", work + "/report"}};
    for (const std::vector<std::string>& mode : modes) {
        std::vector<std::string> onBig = {davore}, onSmall = {davore};
        onBig.insert(onBig.end(), mode.begin(), mode.end());
        onSmall.insert(onSmall.end(), mode.begin(), mode.end());
        onBig.push_back(big);
        onSmall.push_back(small);
        const long rb = runOnce(onBig, devNull).maxRssKb, rs = runOnce(onSmall, devNull).maxRssKb;
        // Only the option itself is printed (for example "--csv"), not its folder.
        std::printf("  davore %-14s %7ld KiB vs %7ld KiB (difference %ld KiB)\n", mode.empty() ? "" : mode[0].c_str(),
                    rb, rs, rb - rs);
    }
    if (shmMade != nullptr) std::filesystem::remove_all(shm);

    std::printf("\nformatting one inertial line:\n");
    // Flushed so this process's buffered text reaches the shared descriptor before the child's
    // output.
    std::fflush(stdout);
    // Descriptor 1 is passed, so formatBench writes straight to this program's standard output.
    runOnce({build + "/bench/formatBench", "--benchmark_min_time=1"}, 1);
    return 0;
}
