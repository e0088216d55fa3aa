// CSV export: for each input, one CSV file per kind of record,
// DIR/<name>.<kind>.csv, holding every record of that kind as decoded, and
// when asked, DIR/<name>.dives.csv.
#pragma once

#include <memory>
#include <string>

#include "decode/decoder.h"
#include "util/fileOut.h"
#include "util/messages.h"

namespace zarn {

class DiveAnalysis;

// What the CSV export writes besides the records.
struct CsvExtras {
    // DIR/<name>.dives.csv, one row per dive that this sink (added to the
    // decoder before the CSV output) finds; none when null.
    const DiveAnalysis* dives = nullptr;
    // heading, pitch and roll of each inertial record (empty where the
    // quaternion is not valid), after its other columns.
    bool euler = false;
};

// The CSV output writing to `folder`; it says what failed through `messages`
// and tells `watch` (if any) of its temporary files.
std::unique_ptr<Sink> makeCsvOutput(const std::string& folder, Messages& messages, TempFileWatch* watch = nullptr,
                                    CsvExtras extras = {});

}  // namespace zarn
