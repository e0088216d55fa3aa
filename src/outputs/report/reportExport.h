// The review page export: for each input, DIR/<name>.html, one
// self-contained page that shows the recording as charts with its summary.
#pragma once

#include <memory>
#include <string>

#include "decode/decoder.h"
#include "outputs/summary/summary.h"
#include "util/fileOut.h"
#include "util/messages.h"

namespace zarn {

// The page of each input is drawn from its series and from `summary`, which
// must be added to the decoder before this output, so that its summary is
// finished when the page is drawn. `watch` (if any) is told of its
// temporary files.
std::unique_ptr<Sink> makeReportOutput(const std::string& folder, const SummaryOutput& summary, Messages& messages,
                                       TempFileWatch* watch = nullptr);

}  // namespace zarn
