// CSV export: for each input, one CSV file per kind of record,
// DIR/<name>.<kind>.csv, holding every record of that kind as decoded, its
// columns those of the kind's schema; with depths, the pressure and system
// rows end with the depth of their external pressure and DIR/<name>.dives.csv
// holds one row per dive.
#pragma once

#include <memory>
#include <string>

#include "outputs/output.h"
#include "util/fileOut.h"
#include "util/messages.h"

namespace zarn {

struct CsvOptions {
    std::string folder;
    SchemaOptions columns;           // depth: the depth columns and the dives file; angles: heading, pitch, roll
    TempFileWatch* watch = nullptr;  // told of the temporary files, if given
};

// The CSV output; it says what failed through `messages`.
std::unique_ptr<Output> makeCsvOutput(const CsvOptions& options, Messages& messages);

// The names of the files the CSV export makes of the input exported as `name`.
std::vector<std::string> csvFileNames(const std::string& name, const CsvOptions& options);

}  // namespace zarn
