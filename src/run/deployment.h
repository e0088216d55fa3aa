// A run's inputs as one deployment (--deployment): ordered by their
// headers' start, checked to be of one unit and not to overlap in time, and
// their pressure readings analysed as one timeline (analysis/deployment.h)
// before any output is written.
#pragma once

#include <string>
#include <vector>

#include "analysis/deployment.h"
#include "run/run.h"

namespace zarn {

// Reads each input's header: the inputs that start with one make the
// deployment, in the order of their start (d.files); the others are left
// out (`leftOut`, each said through hooks.refusal), to be read alone.
// Returns 0, 1 when some were left out, or 2 when the files are of
// several units (said through hooks.refusal: the run is refused).
int orderDeployment(const std::vector<std::string>& inputs, Deployment& d, std::vector<size_t>& leftOut,
                    const RunHooks& hooks);

// The timeline's pass over the deployment's files. Returns 0, 1 when a
// file could not be read whole, or 2 when two files overlap in time (said
// through hooks.refusal: the run is refused).
int analyseDeployment(Deployment& d, const DiveOptions& dives, double epsilon, unsigned threads,
                      const RunHooks& hooks);

}  // namespace zarn
