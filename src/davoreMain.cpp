// The command-line front end and the analog channel conversion.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "davore.h"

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

double countsToVolts(uint16_t counts) {
    return counts * kAdcFullScaleVolts / 65536;
}

float adcEngValue(uint16_t channel, uint16_t counts, const char** unitsOut) {
    if (channel > 6) channel = 6;
    const AdConvEntry& row = adConv[channel];
    if (unitsOut != nullptr) *unitsOut = row.units;
    const double value = countsToVolts(counts) * static_cast<double>(row.scale) - static_cast<double>(row.offset);
    return static_cast<float>(value);
}

// ---------------------------------------------------------------------------
// Command line

namespace {

void usage() {
    outPrintf("%s\n",
              "\nDAVORE [-d] [-t] [-s] [-p] [-e epsilon] <filename>\tDavore a ZARN binary file"
              "\n\t[-d] Print full data records (else prints summaries each second)"
              "\n\t[-t] Print only totals, not individual records (except header)"
              "\n\t[-s] Print only System Records"
              "\n\t[-p] Print only Pressure Records"
              "\n\t[-e epsilon] Use epsilon to validate quaternions (default 0.02)");
    outPrintf("%s\n", "\nDAVORE [-h]\tPrint this message");
}

// Writes out the buffered output; a failed write is the run's failure.
int finish(int status) {
    if (!outFlush()) {
        std::fprintf(stderr, "davore: error writing standard output: %s\n", std::strerror(outErrno()));
        return 1;
    }
    return status;
}

}  // namespace

int davoreMain(int argc, char** argv) {
    int opt;
    while ((opt = getopt(argc, argv, "dtpshe:")) > 0) {
        switch (opt) {
            case 'd': printDataRecs = 0xFFFF; break;
            case 't': totalsOnly = 0xFFFF; break;
            case 'p': pressOnly = 0xFFFF; break;
            case 's': sysRecOnly = 0xFFFF; break;
            case 'e': epsilon = std::atof(optarg); break;
            case 'h': usage(); return finish(0);
            default: break;  // getopt has said what was wrong
        }
    }
    if (optind >= argc) {
        outPrintf("No input file specified");
        usage();
        return finish(2);
    }
    int status = 0;
    for (; optind < argc && !outFailed(); ++optind) {
        if (davoreFile(argv[optind]) != 0) status = 1;
    }
    return finish(status);
}
