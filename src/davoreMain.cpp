// The command-line front end and the analog channel conversion.
#include <getopt.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "davore.h"
#include "exports.h"

// ---------------------------------------------------------------------------
// Analog conversion: the converter gives 65536 counts over 2.5 V; each
// channel maps volts to its unit as volts * scale - offset.

const AdConvEntry adConv[7] = {
    {12.11f, 0.0f, "Batt Volts"},  // 0: battery supply
    {12.11f, 0.0f, "Batt Volts"},  // 1: modem supply
    {50.0f, 12.5f, "bar"},         // 2: external pressure
    {50.0f, 12.5f, "psia"},        // 3: internal pressure
    {100.0f, 50.0f, "degC"},       // 4: temperature
    {47.175f, 23.82f, "%"},        // 5: relative humidity
    {1.0f, 0.0f, "Volts"},         // 6: plain volts, and every higher channel
};

// Maps a 16-bit count linearly onto 0 to 2.5 V: 32768 counts give 1.25 V, and the top count,
// 65535, stays just under full scale.
double countsToVolts(uint16_t counts) {
    return counts * kAdcFullScaleVolts / 65536;
}

// Any channel above 6 uses the plain-volts row, so every channel number indexes the table.
// Example: channel 2 at 32768 counts gives 1.25 * 50 - 12.5 = 50 bar.
float adcEngValue(uint16_t channel, uint16_t counts, const char** unitsOut) {
    if (channel > 6) channel = 6;
    const AdConvEntry& row = adConv[channel];
    if (unitsOut != nullptr) *unitsOut = row.units;
    // The arithmetic is done in double, and the result is narrowed to float only on return.
    const double value = countsToVolts(counts) * static_cast<double>(row.scale) - static_cast<double>(row.offset);
    return static_cast<float>(value);
}

// ---------------------------------------------------------------------------
// Command line

namespace {

// The text goes into the output buffer, so it reaches standard output only when finish flushes it.
void usage() {
    outPrintf("%s\n",
              "\nDAVORE [-d] [-t] [-s] [-p] [-e epsilon] <filename>\tDavore a ZARN binary file"
              "\n\t[-d] Print full data records (else prints summaries each second)"
              "\n\t[-t] Print only totals, not individual records (except header)"
              "\n\t[-s] Print only System Records"
              "\n\t[-p] Print only Pressure Records"
              "\n\t[-e epsilon] Use epsilon to validate quaternions (default 0.02)");
    outPrintf("%s\n", "\nDAVORE [-h]\tPrint this message");
    outPrintf("%s\n",
              "\nDAVORE --csv DIR [-e epsilon] <filename>\tExport the records as CSV files in DIR"
              "\nDAVORE --netcdf DIR [-e epsilon] <filename>\tExport the records as a NetCDF file in DIR"
              "\nDAVORE --report DIR [-e epsilon] <filename>\tWrite a review page (summary and charts) to DIR"
              "\nDAVORE --summary [--json] [-e epsilon] <filename>\tSummarise each file: contents, gaps, damage"
              "\nDAVORE --help\tPrint this message"
              "\nDAVORE --version\tPrint the version");
}

// Writes out the buffered output; a failed write is the run's failure.
int finish(int status) {
    // A failed write turns any status into exit status 1.
    if (!outFlush()) {
        std::fprintf(stderr, "davore: error writing standard output: %s\n", std::strerror(outErrno()));
        return 1;
    }
    return status;
}

// The codes start at 256, so no long option can be taken for a single-character option.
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
    ExportOptions ex;
    ex.argc = argc;
    ex.argv = argv;
    int opt;
    // getopt_long returns -1 once the options end. An unknown option returns '?', which is
    // positive and falls to the default case.
    while ((opt = getopt_long(argc, argv, "dtpshe:", longOptions, nullptr)) > 0) {
        switch (opt) {
            case 'd': printDataRecs = 0xFFFF; break;
            case 't': totalsOnly = 0xFFFF; break;
            case 'p': pressOnly = 0xFFFF; break;
            case 's': sysRecOnly = 0xFFFF; break;
            // Without an end pointer, an argument is read as far as it parses, and one with no
            // number at all gives 0.
            case 'e': epsilon = std::strtod(optarg, nullptr); break;  // not atof: Windows' atof reads no inf or nan
            case 'h': usage(); return finish(0);
            case optCsv: ex.csvDir = optarg; break;
            case optNetcdf: ex.netcdfDir = optarg; break;
            case optReport: ex.reportDir = optarg; break;
            case optSummary: ex.summary = true; break;
            case optJson: ex.json = true; break;
            case optVersion: outPrintf("davore %s\n", DAVORE_VERSION); return finish(0);
            default: break;  // getopt has said what was wrong
        }
    }
    // These two errors return without finish, because nothing has been buffered yet.
    if (anyExport(ex) && (printDataRecs || totalsOnly || pressOnly || sysRecOnly)) {
        std::fprintf(stderr, "davore: the exports and the summary cannot be combined with -d, -t, -s or -p\n");
        return 2;
    }
    if (ex.json && !ex.summary) {
        std::fprintf(stderr, "davore: --json is a form of --summary: give both\n");
        return 2;
    }
    // optind now indexes the first operand. The message has no newline of its own; usage's leading
    // "\n" ends the line.
    if (optind >= argc) {
        outPrintf("No input file specified");
        usage();
        return finish(2);
    }
    // The exports take over all the remaining operands; the text output is not used.
    if (anyExport(ex)) return finish(runExports(ex, argv + optind, argc - optind));

    // In text mode, textOutput is the only output fed by the decode loop.
    clearOutputs();
    addOutput(&textOutput);
    int status = 0;
    // A file that fails sets status 1, but the remaining files are still decoded. The loop stops
    // only once a write has failed, since later output would be dropped.
    for (; optind < argc && !outFailed(); ++optind) {
        if (davoreFile(argv[optind]) != 0) status = 1;
    }
    return finish(status);
}
