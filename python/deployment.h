// The Python module's deployment: the files of one unit analysed as one
// timeline (run/deployment.h), from which each file is then read with the
// deployment's surface level and dives.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "analysis/deployment.h"

namespace zarn::python {

class PyDeployment {
public:
    // Orders the files by their headers' start and analyses their
    // timeline; raises ValueError for files of several units, that overlap
    // in time, or that do not begin with a file header, and OSError for one
    // that cannot be read.
    PyDeployment(const std::vector<std::string>& paths, double epsilon, const DiveOptions& dives);

    // The files' paths in the deployment's order.
    std::vector<std::string> paths() const;
    TimelineSlice slice(size_t file) const;
    const Deployment& deployment() const { return d_; }

private:
    Deployment d_;
};

// Adds the class Deployment to the module.
void bindDeployment(pybind11::module_& m);

}  // namespace zarn::python
