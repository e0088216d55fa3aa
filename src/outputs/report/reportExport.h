// The review page export: for each input, DIR/<name>.html, one
// self-contained page that shows the recording as charts with its summary.
#pragma once

#include <memory>
#include <string>

#include "outputs/output.h"
#include "util/fileOut.h"
#include "util/messages.h"

namespace zarn {

// The page of each input is drawn from its series and from the run's summary
// of it. `watch` (if any) is told of its temporary files.
std::unique_ptr<Output> makeReportOutput(const std::string& folder, Messages& messages, TempFileWatch* watch = nullptr);

}  // namespace zarn
