// The command-line front end: the options, the usage text, and which
// outputs each input is decoded into.
#include <getopt.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/davoreMain.h"
#include "cli/exports.h"
#include "decode/fileInput.h"
#include "format/render.h"
#include "outputs/text/textOutput.h"
#include "util/writer.h"

namespace zarn {

// ---------------------------------------------------------------------------
// Command line

namespace {

void usage(Writer& out) {
    out.printf("%s\n",
              "\nDAVORE [-d] [-t] [-s] [-p] [-e epsilon] <filename>\tDavore a ZARN binary file"
              "\n\t[-d] Print full data records (else prints summaries each second)"
              "\n\t[-t] Print only totals, not individual records (except header)"
              "\n\t[-s] Print only System Records"
              "\n\t[-p] Print only Pressure Records"
              "\n\t[-e epsilon] Use epsilon to validate quaternions (default 0.02)");
    out.printf("%s\n", "\nDAVORE [-h]\tPrint this message");
    out.printf("%s\n",
              "\nDAVORE --csv DIR [-e epsilon] <filename>\tExport the records as CSV files in DIR"
              "\nDAVORE --netcdf DIR [-e epsilon] <filename>\tExport the records as a NetCDF file in DIR"
              "\nDAVORE --report DIR [-e epsilon] <filename>\tWrite a review page (summary and charts) to DIR"
              "\nDAVORE --summary [--json] [-e epsilon] <filename>\tSummarise each file: contents, gaps, damage"
              "\n\t[--euler] Add heading, pitch and roll (degrees) to the inertial CSV and NetCDF"
              "\n\t[--density KG_M3] Water density for depth (default 1025)"
              "\n\t[--surface-bar BAR] Surface pressure for depth (default: estimated from the recording)"
              "\n\t[--dive-threshold M] A dive is deeper than M metres (default 1)"
              "\n\t[--dive-min-seconds S] A dive lasts S seconds or more (default 10)"
              "\nDAVORE --names base|path ...\tName each input's files after its file name (base, the default) or its path"
              "\nDAVORE --help\tPrint this message"
              "\nDAVORE --version\tPrint the version");
}

// Writes out the buffered output; a failed write is the run's failure.
int finish(Writer& out, int status) {
    if (!out.flush()) {
        std::fprintf(stderr, "davore: error writing standard output: %s\n", std::strerror(out.error()));
        return 1;
    }
    return status;
}

enum LongOption {
    optCsv = 256,
    optNetcdf,
    optReport,
    optSummary,
    optJson,
    optVersion,
    optEuler,
    optDensity,
    optSurfaceBar,
    optDiveThreshold,
    optDiveMinSeconds,
    optNames
};

const option longOptions[] = {
    {"csv", required_argument, nullptr, optCsv},
    {"netcdf", required_argument, nullptr, optNetcdf},
    {"report", required_argument, nullptr, optReport},
    {"summary", no_argument, nullptr, optSummary},
    {"json", no_argument, nullptr, optJson},
    {"names", required_argument, nullptr, optNames},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, optVersion},
    {"euler", no_argument, nullptr, optEuler},
    {"density", required_argument, nullptr, optDensity},
    {"surface-bar", required_argument, nullptr, optSurfaceBar},
    {"dive-threshold", required_argument, nullptr, optDiveThreshold},
    {"dive-min-seconds", required_argument, nullptr, optDiveMinSeconds},
    {nullptr, 0, nullptr, 0},
};

// Whether `text` is a number and nothing else, and finite: what -e must be
// for the exports, the summary and the review page.
bool wholeFiniteNumber(const char* text) {
    if (*text == '\0' || std::strchr(" \t\n\v\f\r", *text) != nullptr) return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    return *end == '\0' && std::isfinite(v);
}

void errorLine(const std::string& line) {
    std::fprintf(stderr, "davore: %s\n", line.c_str());
}

// A value of the depth and dive options: a whole finite number, above 0
// (the density) or at least 0 (the others). The option's name and what is
// wrong go to `error`.
struct AnalysisValue {
    const char* option;
    const char* value;
    bool positive;  // above 0, else at least 0
};

bool readAnalysisValue(const AnalysisValue& a, double& out, std::string& error) {
    if (!wholeFiniteNumber(a.value)) {
        error = std::string(a.option) + " " + renderText(a.value) + ": not a number";
        return false;
    }
    out = std::strtod(a.value, nullptr);
    if (a.positive ? !(out > 0) : !(out >= 0)) {
        error = std::string(a.option) + " " + renderText(a.value) + ": must be " +
                (a.positive ? "above 0" : "0 or more");
        return false;
    }
    return true;
}

// The long option that getopt stopped at, without any "=value".
std::string longOptionWord(const char* arg) {
    const std::string word = arg != nullptr ? arg : "";
    return renderText(word.substr(0, word.find('=')));
}

}  // namespace

int davoreMain(int argc, char** argv) {
    Writer out(stdout);
    RunOptions text;
    double epsilon = 0.02;
    ExportOptions ex;
    ex.argc = argc;
    ex.argv = argv;
    // Short options that are unknown or lack their value, and -e values that
    // are not numbers: what they mean depends on the mode, known only when
    // every option has been read.
    std::vector<int> badShort;  // the option, negative when its value is missing
    std::vector<const char*> badEpsilon;
    bool namesGiven = false;
    // The depth, dive and orientation options, read once the mode is known.
    std::vector<AnalysisValue> analysis;
    bool euler = false;
    opterr = 0;  // the messages are this program's own
    int opt;
    while ((opt = getopt_long(argc, argv, ":dtpshe:", longOptions, nullptr)) > 0) {
        switch (opt) {
            case 'd': text.printDataRecs = 0xFFFF; break;
            case 't': text.totalsOnly = 0xFFFF; break;
            case 'p': text.pressOnly = 0xFFFF; break;
            case 's': text.sysRecOnly = 0xFFFF; break;
            case 'e':
                epsilon = std::strtod(optarg, nullptr);  // not atof: Windows' atof reads no inf or nan
                if (!wholeFiniteNumber(optarg)) badEpsilon.push_back(optarg);
                break;
            case 'h': usage(out); return finish(out, 0);
            case optCsv: ex.csvDir = optarg; break;
            case optNetcdf: ex.netcdfDir = optarg; break;
            case optReport: ex.reportDir = optarg; break;
            case optSummary: ex.summary = true; break;
            case optJson: ex.json = true; break;
            case optNames:
                if (std::strcmp(optarg, "base") == 0) {
                    ex.names = NameRule::base;
                } else if (std::strcmp(optarg, "path") == 0) {
                    ex.names = NameRule::path;
                } else {
                    errorLine("--names takes base or path, not " + renderText(optarg));
                    return 2;
                }
                namesGiven = true;
                break;
            case optVersion: out.printf("davore %s\n", DAVORE_VERSION); return finish(out, 0);
            case optEuler: euler = true; break;
            case optDensity: analysis.push_back({"--density", optarg, true}); break;
            case optSurfaceBar: analysis.push_back({"--surface-bar", optarg, false}); break;
            case optDiveThreshold: analysis.push_back({"--dive-threshold", optarg, false}); break;
            case optDiveMinSeconds: analysis.push_back({"--dive-min-seconds", optarg, false}); break;
            default: {
                // An error about a long option (unknown: optopt 0; a value
                // missing or not wanted: the option's own value) is a usage
                // error in every mode.
                const bool aboutLong = optopt == 0 || optopt >= 256 || optopt == 'h';
                if (aboutLong) {
                    const char* arg = argv[optind - 1];
                    const std::string word = longOptionWord(arg);
                    if (optopt == 0) errorLine("unknown option " + word);
                    else if (std::strchr(arg, '=') != nullptr) errorLine("option " + word + " takes no value");
                    else errorLine("option " + word + " needs a value");
                    return 2;
                }
                badShort.push_back(opt == ':' ? -optopt : optopt);
                break;
            }
        }
    }
    // The exports, the summary and the review page refuse what the text
    // modes read as they always have.
    const bool strict = anyExport(ex) || ex.json;
    for (const int o : badShort) {
        const char c[2] = {static_cast<char>(o < 0 ? -o : o), '\0'};
        if (strict) {
            errorLine(o < 0 ? std::string("option -") + c + " needs a value" : "unknown option -" + renderText(c));
            return 2;
        }
        // As the system's option parser says it, and the option is ignored.
        if (o < 0) std::fprintf(stderr, "%s: option requires an argument -- '%s'\n", argv[0], c);
        else std::fprintf(stderr, "%s: invalid option -- '%s'\n", argv[0], c);
    }
    for (const char* value : badEpsilon) {
        if (strict) {
            errorLine("-e " + renderText(value) + ": epsilon must be a number, such as 0.05");
            return 2;
        }
        char read[64];
        std::snprintf(read, sizeof read, "%g", std::strtod(value, nullptr));
        errorLine("warning: -e " + renderText(value) + " is not a whole finite number; read as " + read);
    }
    if (anyExport(ex) && (text.printDataRecs || text.totalsOnly || text.pressOnly || text.sysRecOnly)) {
        std::fprintf(stderr, "davore: the exports and the summary cannot be combined with -d, -t, -s or -p\n");
        return 2;
    }
    if (ex.json && !ex.summary) {
        std::fprintf(stderr, "davore: --json is a form of --summary: give both\n");
        return 2;
    }
    if (namesGiven && ex.csvDir == nullptr && ex.netcdfDir == nullptr && ex.reportDir == nullptr) {
        std::fprintf(stderr, "davore: --names names the files of --csv, --netcdf or --report: give one of them\n");
        return 2;
    }
    // Depth, dives and orientation are computed for the exports, the summary
    // and the review page only; the text modes print what they always have.
    if ((euler || !analysis.empty()) && !anyExport(ex)) {
        errorLine(std::string(euler ? "--euler" : analysis.front().option) +
                  " goes with --csv, --netcdf, --summary or --report");
        return 2;
    }
    ex.euler = euler;
    for (const AnalysisValue& a : analysis) {
        double v = 0;
        std::string error;
        if (!readAnalysisValue(a, v, error)) {
            errorLine(error);
            return 2;
        }
        const std::string name = a.option;
        if (name == "--density") ex.dives.density = v;
        else if (name == "--surface-bar") ex.dives.surfaceBar = v;
        else if (name == "--dive-threshold") ex.dives.threshold = v;
        else ex.dives.minSeconds = v;
    }
    if (optind >= argc) {
        // Where standard output carries data (the summary's JSON lines), a
        // usage error goes to standard error.
        Writer err(stderr);
        Writer& to = strict ? err : out;
        to.printf("No input file specified");
        usage(to);
        if (strict) err.flush();
        return finish(out, 2);
    }
    ex.epsilon = epsilon;
    if (anyExport(ex)) return finish(out, runExports(ex, argv + optind, argc - optind, out));

    Decoder decoder(DecodeOptions{epsilon});
    TextOutput textOutput(text, out);
    decoder.addSink(textOutput);
    int status = 0;
    for (; optind < argc && !out.failed(); ++optind) {
        if (davoreFile(decoder, argv[optind]) != 0) status = 1;
    }
    return finish(out, status);
}

}  // namespace zarn
