/*
 * Adds depth columns to the per-kind column dicts of the Python module. A Depths either shares a
 * finished dive analysis and reads a surface level that changes over time, or uses one fixed
 * surface pressure. For each kind that has depth fields and a sea water pressure field, add()
 * reads the pressure and offset arrays and fills one float array of depths. A cursor kept per
 * record type carries over between calls, so the pieces must come in input order.
 */
#include "depths.h"

#include <pybind11/numpy.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "schema/schema.h"

namespace zarn::python {

Depths::Depths(std::shared_ptr<const DiveAnalysis> dives, double density)
    : dives_(std::move(dives)), density_(density) {}

Depths::Depths(std::optional<double> surfaceBar, double density) : fixed_(surfaceBar), density_(density) {}

void Depths::add(py::dict kinds) {
    // Without a surface pressure every depth is NaN.
    const bool known = dives_ ? dives_->results().surfaceBar.has_value() : fixed_.has_value();
    for (unsigned t = 0; t < kNumRecordTypes; ++t) {
        const KindSchema& k = kindSchema(static_cast<uint8_t>(t));
        if (k.depth.empty() || !kinds.contains(k.name)) continue;
        // The reading the depth is of: the kind's own sea water pressure.
        const char* barName = nullptr;
        // Finds the kind's field carrying the sea water pressure standard name; if several do, the
        // last one wins.
        for (const RecordField& f : k.fields)
            if (f.standardName != nullptr && std::strcmp(f.standardName, fields::kSeaWaterPressure) == 0) barName = f.pyName();
        if (barName == nullptr) continue;
        py::dict columns = kinds[k.name];
        const auto bar = columns[barName].cast<py::array_t<float, py::array::c_style | py::array::forcecast>>();
        const auto offset = columns["offset"].cast<py::array_t<uint64_t, py::array::c_style | py::array::forcecast>>();
        const py::ssize_t n = bar.size();
        // Raises ValueError when the offset and pressure columns differ in length.
        if (offset.size() != n) throw py::value_error(std::string("the columns of ") + k.name + " differ in length");
        py::array_t<float> depth(n);
        const float* b = bar.data();
        const uint64_t* o = offset.data();
        float* d = depth.mutable_data();
        // The cursor is made only on the first piece of each type; later pieces go on from where
        // it stopped.
        if (dives_ && known && !cursor_[t]) cursor_[t] = dives_->surface();
        {
            // Only raw buffers are used inside the loop, so the GIL can be released.
            py::gil_scoped_release release;
            for (py::ssize_t i = 0; i < n; ++i) {
                if (!known) d[i] = std::nanf("");
                else if (dives_) d[i] = depthOfBar(b[i], cursor_[t]->at(o[i]), density_);
                else d[i] = depthOfBar(b[i], *fixed_, density_);
            }
        }
        // The one depth array is put under every depth field of the kind that is shown in the
        // columns.
        for (const RecordField& f : k.depth)
            if ((f.outputs & inColumns) != 0) columns[f.pyName()] = depth;
    }
}

}  // namespace zarn::python
