// NetCDF export: for each input, one self-describing NetCDF-4 file,
// DIR/<name>.nc, with a group per kind of record present in it holding every
// record of that kind as decoded, with units and a time coordinate.
//
// The export itself lives in a module of its own, davore-netcdf.so, the only
// part of the program linked with the NetCDF library: it is loaded when the
// first NetCDF output is made, so that every other mode starts without
// loading that library and the many it depends on, and runs on a machine
// that lacks them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "outputs/output.h"
#include "util/fileOut.h"
#include "util/messages.h"

namespace zarn {

// A global attribute of the file: a text, a count or a real number.
struct NcAttribute {
    enum Kind { text, count, real };
    std::string name;
    Kind kind = text;
    std::string textValue;
    uint64_t countValue = 0;
    double realValue = 0;

    static NcAttribute ofText(std::string n, std::string v) { return {std::move(n), text, std::move(v), 0, 0}; }
    static NcAttribute ofCount(std::string n, uint64_t v) { return {std::move(n), count, {}, v, 0}; }
    static NcAttribute ofReal(std::string n, double v) { return {std::move(n), real, {}, 0, v}; }
};

struct RecordingSummary;

struct NetcdfOptions {
    std::string folder;       // where the .nc files go
    std::string commandLine;  // recorded in each file's history
    double epsilon = 0.02;    // recorded as the file's epsilon
    TempFileWatch* watch = nullptr;  // told of the temporary files, if given
    // The global attributes that describe the whole recording, made from
    // the run's summary of it at the end of each input (summaryAttributes).
    // None when empty.
    std::function<std::vector<NcAttribute>(const RecordingSummary&)> recordingAttributes = {};
    // The run's dives of each input: a `dives` group and the surface
    // pressure used.
    bool dives = false;
    // heading, pitch and roll of each inertial record in its group (NaN
    // where the quaternion is not valid).
    bool euler = false;
    // The dynamic body acceleration of each inertial record in its group
    // (the row's), in `dbaUnits`.
    bool dba = false;
    double dbaWindow = 0;
    std::string dbaUnits = "1";
    // The calibrated values of each inertial, pressure and system record
    // (the row's), the acceleration's in `calAccUnits`.
    bool calibrated = false;
    std::string calAccUnits = {};
    // Global attributes of the run's own (the calibration file's content
    // and checksum, the deployment's attributes), after the others.
    std::vector<NcAttribute> runAttributes = {};
};

// The global attributes of a recording's summary: unit ID, first and last
// second marker, complete records of each kind, unknown bytes, whether it is
// clean and the verdict.
std::vector<NcAttribute> summaryAttributes(const RecordingSummary& s);

// The global attributes that say how the derived variables of the inertial
// group were made: the angles' convention with `euler`, the dynamic body
// acceleration's window and convention with `dba` (in `dbaUnits`, "1" for
// the recording's own unit). Inline: the NetCDF module and the Python
// module both write them.
inline void addDerivedAttributes(std::vector<NcAttribute>& a, bool euler, bool dba, double dbaWindow,
                                 const std::string& dbaUnits) {
    if (euler)
        a.push_back(NcAttribute::ofText(
            "orientation_convention",
            "heading, pitch and roll of the inertial group: aerospace Z-Y-X angles in degrees, of the "
            "quaternion (w, x, y, z) normalised first, in the recorder's own frame"));
    if (dba) {
        a.push_back(NcAttribute::ofReal("dba_window_s", dbaWindow));
        a.push_back(NcAttribute::ofText(
            "dba_convention",
            std::string(dbaUnits == "1" ? "static_acc: the running mean of each axis's acceleration"
                                        : "static_acc: the running mean of each axis's calibrated acceleration in "
                                          "the animal's axes (body_acc)") +
                " over dba_window_s centred on the record, within stretches without gaps; dynamic_acc = " +
                (dbaUnits == "1" ? "acc" : "body_acc") +
                " - static_acc; odba = sum of |dynamic_acc|; vedba = sqrt(sum of dynamic_acc^2); in " +
                std::string(dbaUnits == "1" ? "the recording's own unit of acceleration (acc's)" : dbaUnits)));
    }
}

// Loads the NetCDF module, once for the process. Empty when NetCDF outputs
// can be made; otherwise one line (without the program's name) saying what
// is missing and what to install.
std::string netcdfUnavailable();

// Puts the NetCDF module's deflate filter, libdeflate's, in place of the
// HDF5 library's own for the whole process, once: NetCDF outputs then
// compress several times as fast, on two cores, into the same standard zlib
// streams that every reader reads. It changes HDF5's state for everything
// else in the process too (any other code that writes or reads HDF5 files
// there), so the library never does it by itself: a program calls it, when
// it owns the process, before it makes its first NetCDF output (the davore
// program does; the Python module does not, for h5py or netCDF4 may share
// its interpreter). Without it, the outputs compress with HDF5's own
// deflate: other compressed bytes, the same values. False when it cannot be
// done (the module cannot be loaded, or its HDF5 does not let the filter be
// replaced).
bool useFastNetcdfDeflate();

// A NetCDF output; null when the module cannot be loaded (see above).
std::unique_ptr<Output> makeNetcdfOutput(const NetcdfOptions& options, Messages& messages);

// The words of a command line as a POSIX shell would take them back.
std::string shellCommandLine(int argc, char** argv);

}  // namespace zarn
