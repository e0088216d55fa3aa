// CSV export: for each input, one CSV file per kind of record present in it,
// DIR/<name>.<kind>.csv, holding every record of that kind as decoded.
#pragma once

#include <memory>
#include <string>

#include "decode/decoder.h"
#include "util/fileOut.h"
#include "util/messages.h"

namespace zarn {

// The CSV output writing to `folder`; it says what failed through `messages`
// and tells `watch` (if any) of its temporary files.
std::unique_ptr<Sink> makeCsvOutput(const std::string& folder, Messages& messages, TempFileWatch* watch = nullptr);

}  // namespace zarn
