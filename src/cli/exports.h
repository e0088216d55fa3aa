// The front end of the exports, the summary and the review page: what they
// write where, the checks made before anything is written, and the one pass
// over each input that feeds all of them.
#pragma once

#include <optional>
#include <string>

#include "outputs/exportNames.h"
#include "analysis/dives.h"
#include "analysis/dba.h"
#include "util/writer.h"

namespace zarn {

struct ExportOptions {
    const char* csvDir = nullptr;
    const char* netcdfDir = nullptr;
    const char* reportDir = nullptr;
    bool summary = false;
    bool json = false;
    NameRule names = NameRule::base;  // --names
    double epsilon = 0.02;
    DiveOptions dives;   // depth and dives, for every output
    bool euler = false;  // heading, pitch and roll in the inertial CSV and NetCDF
    bool dba = false;    // dynamic body acceleration
    double dbaWindow = kDefaultDbaWindow;  // seconds
    const char* calibration = nullptr;  // the calibration file; null: none
    std::vector<std::pair<std::string, std::string>> attributes;  // --attr, in order
    std::optional<double> from, to;  // --from, --to: seconds since 1970
    unsigned threads = 1;  // that decode one input at once
    bool deployment = false;  // --deployment
    // The whole command line, recorded in the files that keep a history.
    int argc = 0;
    char** argv = nullptr;
};

inline bool anyExport(const ExportOptions& o) {
    return o.csvDir != nullptr || o.netcdfDir != nullptr || o.reportDir != nullptr || o.summary;
}

// Decodes each input once into every requested output; the summary is
// printed through `out`. Returns the exit status: 0, 1 when an input could
// not be read or an output not written, 2 when the request is refused
// before anything is written.
int runExports(const ExportOptions& o, char** files, int count, Writer& out);

}  // namespace zarn
