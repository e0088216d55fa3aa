// NetCDF export: for each input, one self-describing NetCDF-4 file,
// DIR/<name>.nc, with a group per kind of record present in it holding every
// record of that kind as decoded, with units and a time coordinate.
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

std::unique_ptr<Sink> makeNetcdfOutput(const NetcdfOptions& options, Messages& messages);

// The words of a command line as a POSIX shell would take them back.
std::string shellCommandLine(int argc, char** argv);

}  // namespace zarn
