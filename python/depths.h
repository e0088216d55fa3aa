// The depths of the external pressure readings in the Python module's
// columns, as the exports compute them: each reading against the surface
// level of its own time (analysis/surfaceLevel.h), or against the surface
// pressure given.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>

#include "analysis/dives.h"
#include "decode/records.h"

namespace zarn::python {

namespace py = pybind11;

class Depths {
public:
    // From a dive analysis that has ended its input (shared: the level is
    // read from it as the pieces come); none where it found no surface.
    Depths(std::shared_ptr<const DiveAnalysis> dives, double density);
    // A surface pressure given, with no readings seen.
    Depths(std::optional<double> surfaceBar, double density);

    // Puts the depth columns of the kinds that have them into `kinds`
    // ({kind: {column: array}}), from their pressure and offset columns.
    // Each kind's readings come in the order of the input, piece after
    // piece: the level is read on from where the last piece left it.
    void add(py::dict kinds);

private:
    std::shared_ptr<const DiveAnalysis> dives_;
    std::optional<double> fixed_;  // without dives_
    double density_;
    std::optional<SurfaceLevel::Cursor> cursor_[kNumRecordTypes];
};

}  // namespace zarn::python
