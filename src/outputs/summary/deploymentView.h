// The summary's view of a deployment (analysis/deployment.h), printed after
// its files' own: the files in order, the span, the gaps between files, the
// surface level and the dives of the whole timeline.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "analysis/deployment.h"
#include "outputs/summary/summary.h"

namespace zarn {

// What is wrong with the deployment as a whole ("no surface reading: depth
// uncertain"); empty when nothing is.
std::vector<std::string> deploymentProblems(const Deployment& d);
// The readable block as name / value pairs, in order.
std::vector<std::pair<std::string, std::string>> deploymentLines(const Deployment& d);
// The readable block, its names aligned, a line each.
std::string deploymentText(const Deployment& d);
// One JSON object whose one key is "deployment".
SummaryJson deploymentJson(const Deployment& d);

}  // namespace zarn
