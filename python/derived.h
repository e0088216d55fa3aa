// What the Python module derives from the columns' values, as the exports
// derive it: the Euler angles of the quaternions and the dynamic body
// acceleration.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace zarn::python {

namespace py = pybind11;

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Heading, pitch and roll of each quaternion, NaN where `valid` is false;
// with `millionths`, rounded as the exports write them.
py::tuple eulerOf(Doubles w, Doubles x, Doubles y, Doubles z,
                  py::array_t<bool, py::array::c_style | py::array::forcecast> valid, bool millionths);

// The dynamic body acceleration of each inertial record: (static_acc0..2,
// dynamic_acc0..2, odba, vedba).
py::tuple dbaColumns(py::array_t<uint64_t, py::array::c_style | py::array::forcecast> offset, Doubles time,
                     Doubles acc0, Doubles acc1, Doubles acc2,
                     py::array_t<uint64_t, py::array::c_style | py::array::forcecast> headerOffset,
                     py::array_t<uint16_t, py::array::c_style | py::array::forcecast> headerRate, double windowS);

}  // namespace zarn::python
