/*
 * Wraps a deployment for Python. The constructor orders the given files and analyses them as one
 * timeline with the GIL released, then turns a failure into a Python error: the refusals it
 * collected, else an OSError for the first file that will not open, else a generic ValueError. An
 * error recorded by the dive analysis is raised afterwards. Once built, the object answers
 * paths(), slice(), dives(), which flattens every dive into per-column lists, and view_json().
 */
#include "deployment.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cmath>

#include <nlohmann/json.hpp>

#include "outputs/columns/columns.h"
#include "outputs/summary/deploymentView.h"
#include "run/deployment.h"
#include "schema/schema.h"

namespace py = pybind11;

namespace zarn::python {

PyDeployment::PyDeployment(const std::vector<std::string>& paths, double epsilon, const DiveOptions& dives) {
    std::vector<std::string> said;
    RunHooks hooks;
    // Collects each refusal line; they are joined with "; " into one ValueError message.
    hooks.refusal = [&](const std::string& line) { said.push_back(line); };
    const auto all = [&] {
        std::string s;
        for (const std::string& l : said) s += (s.empty() ? "" : "; ") + l;
        return s;
    };
    std::vector<size_t> leftOut;
    int status = 0;
    {
        // The GIL is released for the long work; the hooks only touch the C++ vector said, never a
        // Python object.
        py::gil_scoped_release release;
        status = orderDeployment(paths, d_, leftOut, hooks);
        // Analysis runs only when ordering succeeded.
        if (status == 0) status = analyseDeployment(d_, dives, epsilon, 1, hooks);
    }
    if (status != 0 && !said.empty()) throw py::value_error(all());
    if (status != 0) {
        // A file that could not be read whole.
        for (const DeploymentFile& f : d_.files) {
            // Cleared so that the OSError reports the errno of this fopen and not one left over
            // from earlier.
            errno = 0;
            // Files that open are skipped; the first one that does not raises OSError with its
            // name.
            if (std::FILE* in = std::fopen(f.path.c_str(), "rb")) {
                std::fclose(in);
                continue;
            }
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, f.path.c_str());
            throw py::error_already_set();
        }
        throw py::value_error("the deployment's files could not be read whole");
    }
    // std::runtime_error reaches Python as RuntimeError.
    if (!d_.dives->error().empty()) throw std::runtime_error(d_.dives->error());
}

std::vector<std::string> PyDeployment::paths() const {
    std::vector<std::string> p;
    for (const DeploymentFile& f : d_.files) p.push_back(f.path);
    return p;
}

TimelineSlice PyDeployment::slice(size_t file) const {
    // Raises IndexError instead of letting d_.slice see a bad index.
    if (file >= d_.files.size()) throw py::index_error("no file " + std::to_string(file) + " in the deployment");
    return d_.slice(file);
}

namespace {

// {column: list} of every dive of the deployment, as the files' dives
// tables have them, with first_file and last_file.
py::dict dives(const PyDeployment& p) {
    const Deployment& d = p.deployment();
    py::dict cols;
    // One list per column field, in the order of diveFields(); the same inColumns test is used
    // when appending and when naming the lists, so the two index counts stay in step.
    std::vector<py::list> values;
    for (const DiveField& f : diveFields())
        if ((f.outputs & inColumns) != 0) values.emplace_back();
    py::list first, last;
    d.dives->results().forEach([&](const Dive& raw) {
        const Dive x = localDive(raw, d.bases);
        size_t i = 0;
        for (const DiveField& f : diveFields()) {
            if ((f.outputs & inColumns) == 0) continue;
            const FieldValue v = f.read(x);
            switch (f.type) {
                case FieldType::flag: values[i].append(py::bool_(v.count != 0)); break;
                case FieldType::u16:
                case FieldType::u64: values[i].append(py::int_(v.count)); break;
                case FieldType::instant:
                    // A dive time that is NaN becomes kNoTimeNs instead of a converted number.
                    values[i].append(py::int_(std::isnan(v.real) ? kNoTimeNs : utcNanoseconds(v.real)));
                    break;
                default: values[i].append(py::float_(v.real)); break;
            }
            ++i;
        }
        // firstFile and lastFile index d.files, so each dive names its files by path.
        first.append(d.files[x.firstFile].path);
        last.append(d.files[x.lastFile].path);
    });
    size_t i = 0;
    for (const DiveField& f : diveFields())
        if ((f.outputs & inColumns) != 0) cols[f.pyName()] = values[i++];
    cols["first_file"] = first;
    cols["last_file"] = last;
    return cols;
}

}  // namespace

void bindDeployment(py::module_& m) {
    py::class_<PyDeployment>(m, "Deployment")
        .def("paths", &PyDeployment::paths)
        .def("dives", &dives)
        .def("view_json", [](const PyDeployment& p) {
            // Compact output with no indent; with ensure_ascii false, non-ASCII text stays as
            // UTF-8, and invalid UTF-8 is replaced rather than throwing.
            return deploymentJson(p.deployment())
                .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        });
}

}  // namespace zarn::python
