// One run: every input decoded once into the analyses (summary, dives) and
// the outputs asked for (CSV, NetCDF, review page, printed summary). The
// command line and the Python module both run exports through here.
//
// The run owns the order: the analyses see each record first, and are ended
// before the outputs, which get their finished results at their end
// (outputs/output.h). Rows that need an analysis's result (depths, which need
// the surface pressure estimated from the whole input) are held here, in one
// place, and handed to the outputs once the result is known.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/dba.h"
#include "analysis/dives.h"
#include "decode/fileInput.h"
#include "outputs/exportNames.h"
#include "outputs/output.h"
#include "outputs/report/fleetPage.h"
#include "util/fileOut.h"
#include "util/messages.h"
#include "util/writer.h"

namespace zarn {

struct ExportRequest {
    std::optional<std::string> csvDir, netcdfDir, reportDir;  // absent: not that export
    bool summary = false;  // print each input's summary
    bool json = false;     // as JSON lines
    NameRule names = NameRule::base;
    double epsilon = 0.02;
    DiveOptions dives;   // depth and dives, for every output
    bool euler = false;  // heading, pitch and roll in the inertial CSV and NetCDF
    bool dba = false;    // dynamic body acceleration in the inertial CSV and NetCDF, mean VeDBA in the summary
    double dbaWindow = kDefaultDbaWindow;  // seconds
    // The calibration file (analysis/calibration.h): calibrated columns
    // beside the raw ones, DBA in its unit and the animal's axes, its content
    // and checksum in the NetCDF file and the page. Empty: none.
    std::string calibration;
    // The deployment's attributes (KEY, VALUE), in order: in the NetCDF
    // file's global attributes, the summary and the page.
    std::vector<std::pair<std::string, std::string>> attributes;
    // Keep only the records of [from, to) (run/span.h): absent, that side
    // is open.
    std::optional<double> from, to;
    unsigned threads = 1;  // that decode one input at once (decode/chunks.h)
    // The inputs are the files of one deployment (run/deployment.h): taken
    // in the order of their start, analysed as one timeline.
    bool deployment = false;
    std::string commandLine;  // recorded in the files that keep a history
};

// One kind of output: what asks for it and which files it makes.
struct OutputKind {
    const char* name;
    std::optional<std::string> ExportRequest::*folder;  // the folder it writes to; null for the printed summary
    // The files it makes in its folder of the input exported as `name`.
    std::vector<std::string> (*files)(const ExportRequest&, const std::string& name);
};
const std::vector<OutputKind>& outputKinds();

// Whether the options ask for any file to be written.
bool writesFiles(const ExportRequest& o);

// What a run tells its caller.
struct RunHooks {
    // What went wrong with an input (it could not be opened or read) or an
    // output, a line each.
    Messages* messages = nullptr;
    Sink* observer = nullptr;        // sees every input first (a progress line, say); may be null
    TempFileWatch* watch = nullptr;  // told of the temporary files; may be null
    ReadProgress progress;           // bytes read so far of the current input
    std::function<void()> inputDone;  // after each input
    // A line that refuses the run or an input before anything is written.
    std::function<void(const std::string&)> refusal;
    // Each input's row of an overview page, when set, whatever the number
    // of inputs: for a caller that runs the inputs apart and writes the
    // overview of them all itself (writeOverviewPage).
    std::function<void(const FleetLine&)> fleetLine;
};

// Decodes each input once into every output asked for. `names` are the
// inputs' export names, or empty to make them by the options' rule. The
// summary is printed through `out` (may be null when none is). Returns the
// exit status: 0, 1 when an input could not be read or an output not
// written, 2 when the request is refused before anything is written.
int runExports(const ExportRequest& o, const std::vector<std::string>& inputs, std::vector<std::string> names,
               const RunHooks& hooks, Writer* out);

// Writes DIR/index.html, the overview page of the rows given, as a run of
// several inputs writes it; false, with the reason told to hooks.refusal,
// when it cannot be written.
bool writeOverviewPage(const std::string& dir, const std::vector<FleetLine>& lines, const RunHooks& hooks);

// The overview's row of an input refused before it was read (its export
// would replace another input), as a run shows it.
FleetLine refusedFleetLine(const std::string& path, const std::string& name);

}  // namespace zarn
