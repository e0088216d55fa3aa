// The command-line front end: the options, the usage text, and which
// outputs each input is decoded into.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/davoreMain.h"
#include "cli/exports.h"
#include "cli/options.h"
#include "decode/chunks.h"
#include "decode/fileInput.h"
#include "format/render.h"
#include "outputs/text/textOutput.h"
#include "run/span.h"
#include "util/writer.h"

namespace zarn {

// ---------------------------------------------------------------------------
// Command line

namespace {

void usage(Writer& out) {
    out.write(usageText());
}

// Writes out the buffered output; a failed write is the run's failure.
int finish(Writer& out, int status) {
    if (!out.flush()) {
        std::fprintf(stderr, "davore: error writing standard output: %s\n", std::strerror(out.error()));
        return 1;
    }
    return status;
}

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

// The text modes' flags.
struct TextModes {
    bool printDataRecs = false;  // -d
    bool totalsOnly = false;     // -t
    bool pressOnly = false;      // -p
    bool sysRecOnly = false;     // -s

    bool any() const { return printDataRecs || totalsOnly || pressOnly || sysRecOnly; }
    RunOptions runOptions() const { return RunOptions::of(printDataRecs, totalsOnly, pressOnly, sysRecOnly); }
};

// A short option that getopt refused: unknown, or without its value.
struct BadShort {
    unsigned char option;  // as a byte: getopt gives a byte above 0x7F as a negative number
    bool missingValue;
};

// A value of the depth and dive options: a whole finite number, above 0
// (the density) or at least 0 (the others). The option's name and what is
// wrong go to `error`.
struct AnalysisValue {
    int id;
    const char* value;
};

std::string optionName(int id) {
    return std::string("--") + findOption(id)->longName;
}

bool readAnalysisValue(const AnalysisValue& a, double& out, std::string& error) {
    const bool positive = a.id == optDensity || a.id == optZocWindow || a.id == optDbaWindow;  // above 0, else at least 0
    if (!wholeFiniteNumber(a.value)) {
        error = optionName(a.id) + " " + renderText(a.value) + ": not a number";
        return false;
    }
    out = std::strtod(a.value, nullptr);
    if (positive ? !(out > 0) : !(out >= 0)) {
        error = optionName(a.id) + " " + renderText(a.value) + ": must be " + (positive ? "above 0" : "0 or more");
        return false;
    }
    if (a.id == optDbaWindow && out > kMaxDbaWindow) {
        error = optionName(a.id) + " " + renderText(a.value) + ": must be at most 600 seconds";
        return false;
    }
    return true;
}

// The long option that getopt stopped at, without any "=value".
std::string longOptionWord(const char* arg) {
    const std::string word = arg != nullptr ? arg : "";
    return renderText(word.substr(0, word.find('=')));
}

// Whether getopt's error is about a long option: an unknown one (optopt 0),
// or one without its value or with a value it takes not (optopt its id). A
// short option's error names its letter, and only one that takes a value
// can lack it.
bool aboutLongOption(int optoptValue) {
    if (optoptValue == 0) return true;
    const OptionSpec* o = findOption(optoptValue);
    return o != nullptr && o->longName != nullptr && (o->shortName == '\0' || o->argName == nullptr);
}

}  // namespace

int davoreMain(int argc, char** argv) {
    Writer out(stdout);
    TextModes text;
    double epsilon = 0.02;
    ExportOptions ex;
    ex.argc = argc;
    ex.argv = argv;
    // Short options that are unknown or lack their value, and -e values that
    // are not numbers: what they mean depends on the mode, known only when
    // every option has been read.
    std::vector<BadShort> badShort;
    std::vector<const char*> badEpsilon;
    bool namesGiven = false;
    // The depth, dive and orientation options, read once the mode is known.
    std::vector<AnalysisValue> analysis;
    bool euler = false;
    bool dba = false;
    std::string spanGiven;  // --from or --to, the latest given
    unsigned threads = usableProcessors();
    const std::string shortOptions = shortOptionString();
    const std::vector<option> longOptions = longOptionArray();
    opterr = 0;  // the messages are this program's own
    int opt;
    while ((opt = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) > 0) {
        switch (opt) {
            case 'd': text.printDataRecs = true; break;
            case 't': text.totalsOnly = true; break;
            case 'p': text.pressOnly = true; break;
            case 's': text.sysRecOnly = true; break;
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
            case optDeployment: ex.deployment = true; break;
            case optDba: dba = true; break;
            case optCalibration: ex.calibration = optarg; break;
            case optFrom:
            case optTo: {
                double t = 0;
                if (!parseUtc(optarg, t)) {
                    errorLine(optionName(opt) + " " + renderText(optarg) +
                              ": not a UTC time such as 2024-03-01T12:00:00Z");
                    return 2;
                }
                (opt == optFrom ? ex.from : ex.to) = t;
                spanGiven = optionName(opt);
                break;
            }
            case optAttr: {
                const char* eq = std::strchr(optarg, '=');
                if (eq == nullptr) {
                    errorLine("--attr " + renderText(optarg) + ": not KEY=VALUE");
                    return 2;
                }
                ex.attributes.emplace_back(std::string(optarg, static_cast<size_t>(eq - optarg)), std::string(eq + 1));
                break;
            }
            case optThreads: {
                char* end = nullptr;
                errno = 0;
                const long n = std::strtol(optarg, &end, 10);
                if (*optarg < '0' || *optarg > '9' || *end != '\0' || errno != 0 || n < 1 || n > kMaxThreads) {
                    errorLine("--threads " + renderText(optarg) + ": must be a whole number from 1 to " +
                              std::to_string(kMaxThreads));
                    return 2;
                }
                threads = static_cast<unsigned>(n);
                break;
            }
            case optDbaWindow:
            case optDensity:
            case optSurfaceBar:
            case optDiveThreshold:
            case optDiveMinSeconds:
            case optZocWindow: analysis.push_back({opt, optarg}); break;
            default: {
                // An error about a long option is a usage error in every mode.
                if (aboutLongOption(optopt)) {
                    const char* arg = argv[optind - 1];
                    const std::string word = longOptionWord(arg);
                    if (optopt == 0) errorLine("unknown option " + word);
                    else if (std::strchr(arg, '=') != nullptr) errorLine("option " + word + " takes no value");
                    else errorLine("option " + word + " needs a value");
                    return 2;
                }
                badShort.push_back({static_cast<unsigned char>(optopt), opt == ':'});
                break;
            }
        }
    }
    // The exports, the summary and the review page refuse what the text
    // modes read as they always have.
    const bool strict = anyExport(ex) || ex.json;
    for (const BadShort& b : badShort) {
        const char c[2] = {static_cast<char>(b.option), '\0'};
        if (strict) {
            errorLine(b.missingValue ? std::string("option -") + c + " needs a value" : "unknown option -" + renderText(c));
            return 2;
        }
        // As the system's option parser says it, and the option is ignored.
        if (b.missingValue) std::fprintf(stderr, "%s: option requires an argument -- '%s'\n", argv[0], c);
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
    if (anyExport(ex) && text.any()) {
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
    if ((euler || dba || ex.deployment || ex.calibration != nullptr || !ex.attributes.empty() || !spanGiven.empty() ||
         !analysis.empty()) &&
        !anyExport(ex)) {
        errorLine((euler                      ? std::string("--euler")
                   : dba                      ? std::string("--dba")
                   : ex.deployment            ? std::string("--deployment")
                   : ex.calibration != nullptr ? std::string("--calibration")
                   : !ex.attributes.empty()    ? std::string("--attr")
                   : !spanGiven.empty()        ? spanGiven
                                              : optionName(analysis.front().id)) +
                  " goes with --csv, --netcdf, --summary or --report");
        return 2;
    }
    if (ex.from && ex.to && !(*ex.to > *ex.from)) {
        errorLine("--to must be later than --from");
        return 2;
    }
    ex.euler = euler;
    ex.dba = dba;
    for (const AnalysisValue& a : analysis) {
        double v = 0;
        std::string error;
        if (!readAnalysisValue(a, v, error)) {
            errorLine(error);
            return 2;
        }
        switch (a.id) {
            case optDensity: ex.dives.density = v; break;
            case optSurfaceBar: ex.dives.surfaceBar = v; break;
            case optDiveThreshold: ex.dives.threshold = v; break;
            case optZocWindow: ex.dives.zocWindowS = v * 3600; break;
            case optDbaWindow:
                if (!dba) {
                    errorLine("--dba-window goes with --dba");
                    return 2;
                }
                ex.dbaWindow = v;
                break;
            default: ex.dives.minSeconds = v; break;
        }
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
    ex.threads = threads;
    if (anyExport(ex)) return finish(out, runExports(ex, argv + optind, argc - optind, out));

    DecodeOptions decodeOptions;
    decodeOptions.epsilon = epsilon;
    decodeOptions.threads = threads;
    Decoder decoder(decodeOptions);
    TextOutput textOutput(text.runOptions(), out);
    decoder.addSink(textOutput);
    int status = 0;
    for (; optind < argc && !out.failed(); ++optind) {
        if (davoreFile(decoder, argv[optind]) != 0) status = 1;
    }
    return finish(out, status);
}

}  // namespace zarn
