// The Python module's descriptions of its data: the fields of the columns
// and their dtypes, and the NetCDF export's variables, attributes and
// groups, from which the package builds its DataFrames and xarray Datasets
// as the exports write them.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "analysis/dives.h"
#include "outputs/columns/columns.h"
#include "outputs/summary/summary.h"
#include "run/run.h"

namespace zarn::python {

namespace py = pybind11;

// The numpy type of a column.
py::dtype dtypeOf(ColumnType t);

// Text that holds a path, decoded as Python decodes file names (bytes that
// are not UTF-8 kept as surrogates).
py::object fsText(const std::string& s);

// {kind: (title, [(name, dtype, long_name, units, comment, scale_factor,
// standard_name, positive)])}: the NetCDF export's variables of each kind.
py::dict netcdfLayout(bool euler, bool dba);

// {kind: [field], "dives": [field]}: the fields the columns carry, in order.
py::dict schemaOf();

// [(name, value, dtype)]: the global attributes the NetCDF export gives an
// input, but its history; `path` is the input's name there.
py::list netcdfGlobals(const RecordingSummary& s, const DiveResults& d, const std::string& path,
                       const ExportRequest& r);

// [(name, attributes, dtype, values)]: the variables of the dives group.
py::list netcdfDives(const DiveResults& r);

// {name: value}: the dives group's own attributes.
py::dict divesGroupAttributes(const DiveOptions& o);

}  // namespace zarn::python
