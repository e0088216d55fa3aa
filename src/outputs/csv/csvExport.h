// CSV export: for each input, one CSV file per kind of record present in it,
// DIR/<name>.<kind>.csv, holding every record of that kind as decoded.
#pragma once

#include <memory>
#include <string>

#include "decode/decoder.h"
#include "util/messages.h"

namespace zarn {

// The CSV output writing to `folder`; it says what failed through `messages`.
std::unique_ptr<Sink> makeCsvOutput(const std::string& folder, Messages& messages);

}  // namespace zarn
