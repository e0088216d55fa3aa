// The command-line front end: the options, the usage text, and which
// outputs each input is decoded into.
#include <getopt.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cli/davoreMain.h"
#include "cli/exports.h"
#include "decode/fileInput.h"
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

enum LongOption { optCsv = 256, optNetcdf, optReport, optSummary, optJson, optVersion };

const option longOptions[] = {
    {"csv", required_argument, nullptr, optCsv},
    {"netcdf", required_argument, nullptr, optNetcdf},
    {"report", required_argument, nullptr, optReport},
    {"summary", no_argument, nullptr, optSummary},
    {"json", no_argument, nullptr, optJson},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, optVersion},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int davoreMain(int argc, char** argv) {
    Writer out(stdout);
    RunOptions text;
    double epsilon = 0.02;
    ExportOptions ex;
    ex.argc = argc;
    ex.argv = argv;
    int opt;
    while ((opt = getopt_long(argc, argv, "dtpshe:", longOptions, nullptr)) > 0) {
        switch (opt) {
            case 'd': text.printDataRecs = 0xFFFF; break;
            case 't': text.totalsOnly = 0xFFFF; break;
            case 'p': text.pressOnly = 0xFFFF; break;
            case 's': text.sysRecOnly = 0xFFFF; break;
            case 'e': epsilon = std::strtod(optarg, nullptr); break;  // not atof: Windows' atof reads no inf or nan
            case 'h': usage(out); return finish(out, 0);
            case optCsv: ex.csvDir = optarg; break;
            case optNetcdf: ex.netcdfDir = optarg; break;
            case optReport: ex.reportDir = optarg; break;
            case optSummary: ex.summary = true; break;
            case optJson: ex.json = true; break;
            case optVersion: out.printf("davore %s\n", DAVORE_VERSION); return finish(out, 0);
            default: break;  // getopt has said what was wrong
        }
    }
    if (anyExport(ex) && (text.printDataRecs || text.totalsOnly || text.pressOnly || text.sysRecOnly)) {
        std::fprintf(stderr, "davore: the exports and the summary cannot be combined with -d, -t, -s or -p\n");
        return 2;
    }
    if (ex.json && !ex.summary) {
        std::fprintf(stderr, "davore: --json is a form of --summary: give both\n");
        return 2;
    }
    if (optind >= argc) {
        out.printf("No input file specified");
        usage(out);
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
