// The overview page of many recordings, DIR/index.html: one row per input
// with its name, unit ID, start, span, records, dives (count, deepest, time
// in dives) and verdict (with its reasons), linked to its own review page. Failures come first; a few lines
// of the page's own script sort the table by any column when its heading is
// clicked. Self-contained: no network, no other file.
#pragma once

#include <string>
#include <vector>

#include "outputs/summary/summary.h"

namespace zarn {

struct FleetRow {
    std::string name;  // the name its files are written under
    RecordingSummary summary;
    bool pageWritten = false;  // its review page is there to link to
};

std::string renderFleetPage(const std::vector<FleetRow>& rows);

}  // namespace zarn
