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

// An input's row of the page, rendered: what the page needs of it, so that
// rows made apart (on other machines) make one page.
struct FleetLine {
    bool clean = true;  // listed after the inputs that are not
    std::string html;   // its table row
};

FleetLine renderFleetLine(const FleetRow& row);
std::string renderFleetPage(const std::vector<FleetLine>& lines);
std::string renderFleetPage(const std::vector<FleetRow>& rows);

}  // namespace zarn
