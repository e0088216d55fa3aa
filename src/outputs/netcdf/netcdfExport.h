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

#include <memory>
#include <string>

#include "decode/decoder.h"
#include "util/fileOut.h"
#include "util/messages.h"

namespace zarn {

struct NetcdfOptions {
    std::string folder;       // where the .nc files go
    std::string commandLine;  // recorded in each file's history
    double epsilon = 0.02;    // recorded as the file's epsilon
    TempFileWatch* watch = nullptr;  // told of the temporary files, if given
};

// Loads the NetCDF module, once for the process. Empty when NetCDF outputs
// can be made; otherwise one line (without the program's name) saying what
// is missing and what to install.
std::string netcdfUnavailable();

// A NetCDF output; null when the module cannot be loaded (see above).
std::unique_ptr<Sink> makeNetcdfOutput(const NetcdfOptions& options, Messages& messages);

// The words of a command line as a POSIX shell would take them back.
std::string shellCommandLine(int argc, char** argv);

}  // namespace zarn
