// The review page's tables: the summary as cards of figures (every key of
// the JSON summary, each with its exact value beside the one shown), the
// value ranges, the problems, recordings, implausible readings, gaps and
// index files; and the dives.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "outputs/summary/summary.h"

namespace zarn {

// The summary section, from the JSON summary `j` of s.
void summarySection(std::string& html, const nlohmann::ordered_json& j, const RecordingSummary& s);
// The dives the summary found: a line with their count, the deepest and
// the time spent in them, then a table of the first ones; or a sentence
// saying why there are none. Nothing where the summary looked for none.
void divesSection(std::string& html, const RecordingSummary& s);

// "2026-12-17 23:51:32" (the unit, UTC, goes beside it).
std::string utcText(double t);
// Where the depth is measured from: "1.013 bar at the surface (estimated
// from the recording), water of 1,025 kg/m³".
std::string depthBasisText(const RecordingSummary::Dives& dv);

}  // namespace zarn
