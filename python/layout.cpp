#include "layout.h"

#include <vector>

#include "format/render.h"
#include "outputs/netcdf/netcdfExport.h"
#include "schema/schema.h"

namespace zarn::python {

namespace {

// The numpy type a NetCDF variable of the field is stored as ("str": text).
const char* netcdfDtype(FieldType t) {
    switch (t) {
        case FieldType::u16: return "u2";
        case FieldType::u64: return "u8";
        case FieldType::flag: return "i1";
        case FieldType::fixed: return "i4";
        case FieldType::f32: return "f4";
        case FieldType::f64:
        case FieldType::instant:
        case FieldType::angle:
        case FieldType::millionths: return "f8";
        case FieldType::text: break;
    }
    return "str";
}

py::object textOrNone(const char* s) {
    return s != nullptr ? py::object(py::str(s)) : py::object(py::none());
}

}  // namespace

// {kind: (title, [(name, dtype, long_name, units, comment, scale_factor, standard_name, positive)])}, None
// where a variable has no such attribute: the NetCDF export's variables of
// each kind, with the depths of the external pressure (which the Python
// module adds to the records' columns).
py::dict netcdfLayout(bool euler, bool dba) {
    py::dict out;
    for (unsigned t = 0; t < kNumRecordTypes; ++t) {
        const KindSchema& k = kindSchema(static_cast<uint8_t>(t));
        py::list vars;
        forEachRunField(static_cast<uint8_t>(t), SchemaOptions{true, euler, dba}, [&](const RecordField& f) {
            if ((f.outputs & inNetcdf) == 0) return;
            const double scale = f.scaleFactor();
            vars.append(py::make_tuple(f.ncName(), netcdfDtype(f.type), f.longName,
                                       textOrNone(f.units),
                                       textOrNone(f.comment), scale != 0 ? py::object(py::float_(scale)) : py::object(py::none()),
                                       textOrNone(f.standardName), textOrNone(f.positive)));
        });
        out[k.name] = py::make_tuple(k.title, vars);
    }
    return out;
}

namespace {

const char* fieldTypeName(FieldType t) {
    switch (t) {
        case FieldType::u16: return "u16";
        case FieldType::u64: return "u64";
        case FieldType::flag: return "flag";
        case FieldType::fixed: return "fixed";
        case FieldType::f32: return "f32";
        case FieldType::f64: return "f64";
        case FieldType::text: return "text";
        case FieldType::instant: return "instant";
        case FieldType::angle: return "angle";
        case FieldType::millionths: return "millionths";
    }
    return "";
}

// A field of the columns: {"column": its name among the columns, "name": the
// CSV's (and the DataFrame's) name, "dtype", "type": its FieldType's name,
// "standard_name" or None, "derived": None, or "depth" for a depth the
// Python module adds}.
template <typename Row>
py::dict columnField(const Field<Row>& f, const char* derived) {
    py::dict d;
    d["column"] = f.pyName();
    d["name"] = f.name;
    d["dtype"] = dtypeOf(columnTypeOf(f.type));
    d["type"] = fieldTypeName(f.type);
    d["standard_name"] = textOrNone(f.standardName);
    d["derived"] = textOrNone(derived);
    return d;
}

}  // namespace

py::dict schemaOf() {
    py::dict out;
    for (unsigned t = 0; t < kNumRecordTypes; ++t) {
        const KindSchema& k = kindSchema(static_cast<uint8_t>(t));
        py::list fields;
        for (const RecordField& f : k.fields)
            if ((f.outputs & inColumns) != 0) fields.append(columnField(f, nullptr));
        for (const RecordField& f : k.depth)
            if ((f.outputs & inColumns) != 0) fields.append(columnField(f, "depth"));
        out[k.name] = fields;
    }
    py::list dives;
    for (const DiveField& f : diveFields())
        if ((f.outputs & inColumns) != 0) dives.append(columnField(f, nullptr));
    out["dives"] = dives;
    return out;
}

py::dtype dtypeOf(ColumnType t) {
    switch (t) {
        case ColumnType::u64: return py::dtype("<u8");
        case ColumnType::i64: return py::dtype("<i8");
        case ColumnType::f64: return py::dtype("<f8");
        case ColumnType::f32: return py::dtype("<f4");
        case ColumnType::u16: return py::dtype("<u2");
        case ColumnType::boolean: return py::dtype("?");
        case ColumnType::text: break;
    }
    return py::dtype("O");
}

// Text that holds a path, decoded as Python decodes file names (bytes that
// are not UTF-8 kept as surrogates).
py::object fsText(const std::string& s) {
    PyObject* o = PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

// [(name, value, dtype)]: the global attributes the NetCDF export gives
// this input, as it writes them at the input's end, but its history
// (the time and the command of an export). `path` is the input's name
// there; `r`: the analyses' options it was read with.
py::list netcdfGlobals(const RecordingSummary& s, const DiveResults& d, const std::string& path,
                       const ExportRequest& r) {
    py::list out;
    const auto add = [&](const char* name, py::object value, const char* dtype) {
        out.append(py::make_tuple(name, std::move(value), dtype));
    };
    std::string groups;
    for (unsigned t = 0; t < kNumRecordTypes; ++t) {
        if (s.records[t] == 0) continue;
        const KindSchema& k = kindSchema(static_cast<uint8_t>(t));
        groups += groups.empty() ? "" : ", ";
        groups += std::string(k.name) + " (" + k.title + ")";
    }
    if (d.surfaceBar)
        groups += std::string(groups.empty() ? "" : ", ") + "dives (the dives found in the external pressure)";
    const std::string comment =
        groups.empty() ? "The recording holds no complete record: the file has no group"
                       : "The records are in groups, one per kind of record in the recording: " + groups +
                             ". Each group has its own record dimension; those of records have a time coordinate "
                             "and the byte offset of each record. Open one with xarray.open_dataset(path, "
                             "group=\"inertial\"), say";
    add("Conventions", py::str("CF-1.8"), "str");
    add("title", fsText("Records of the recording " + path), "str");
    add("comment", py::str(comment), "str");
    add("source", fsText(path + ", " + std::to_string(s.bytes) + " bytes, decoded by davore " DAVORE_VERSION),
        "str");
    add("epsilon", py::float_(s.epsilon), "f8");
    if (s.header) {
        add("header_ver", py::int_(s.header->ver), "u2");
        add("header_id", py::int_(s.header->id), "u2");
        add("header_rate", py::int_(s.header->rate), "u2");
        char start[kUtcTextSize];
        renderUtc(start, s.header->start);
        add("header_start", py::str(start), "str");
        add("header_duration_s", py::float_(s.header->durationS), "f8");
    }
    std::vector<NcAttribute> recording = summaryAttributes(s);
    if (d.surfaceBar) {
        recording.push_back(NcAttribute::ofReal("surface_bar", *d.surfaceBar));
        recording.push_back(NcAttribute::ofText("surface_bar_estimated", d.surfaceEstimated ? "true" : "false"));
    }
    addDerivedAttributes(recording, r.euler, r.dba, r.dbaWindow, "1");
    for (const NcAttribute& a : recording) {
        switch (a.kind) {
            case NcAttribute::text: add(a.name.c_str(), py::str(a.textValue), "str"); break;
            case NcAttribute::count: add(a.name.c_str(), py::int_(a.countValue), "u8"); break;
            case NcAttribute::real: add(a.name.c_str(), py::float_(a.realValue), "f8"); break;
        }
    }
    return out;
}



// [(name, attributes, values)]: the variables of the NetCDF export's
// dives group, every dive, their values as the file holds them (counts,
// or seconds since 1970 and other reals).
py::list netcdfDives(const DiveResults& r) {
    std::vector<const DiveField*> fields;
    py::list out;
    std::vector<py::list> values;
    for (const DiveField& f : diveFields()) {
        if ((f.outputs & inNetcdf) == 0) continue;
        py::dict attrs;
        attrs["long_name"] = f.longName;
        if (f.units != nullptr) attrs["units"] = f.units;
        if (f.positive != nullptr) attrs["positive"] = f.positive;
        if (f.type == FieldType::instant) attrs["calendar"] = "standard";
        if (f.comment != nullptr) attrs["comment"] = f.comment;
        const bool isCount = f.type == FieldType::u64 || f.type == FieldType::u16;
        fields.push_back(&f);
        values.emplace_back();
        out.append(py::make_tuple(f.ncName(), attrs, isCount ? "u8" : "f8", values.back()));
    }
    // Every dive kept, those past the first thousand read back from their
    // spill once (a failed read raises RuntimeError with its reason).
    r.forEach([&](const Dive& d) {
        for (size_t i = 0; i < fields.size(); ++i) {
            const FieldValue x = fields[i]->read(d);
            const bool isCount = fields[i]->type == FieldType::u64 || fields[i]->type == FieldType::u16;
            values[i].append(isCount ? py::object(py::int_(x.count)) : py::object(py::float_(x.real)));
        }
    });
    return out;
}

// {name: value} of the dives group of the NetCDF export with the dive
// options given: its long_name, comment and the options in force.
py::dict divesGroupAttributes(const DiveOptions& o) {
    py::dict a;
    a["long_name"] = "dives found in the external pressure";
    a["comment"] =
        "Depth is (bar - surface_bar) * 100000 / (density * 9.80665) in metres; a dive runs from the first "
        "reading deeper than the threshold to the first reading after it that is not, and is kept when it "
        "lasts at least the minimum; the bottom phase is the time deeper than 80 % of its maximum depth";
    a["density_kg_m3"] = o.density;
    a["dive_threshold_m"] = o.threshold;
    a["dive_min_seconds"] = o.minSeconds;
    return a;
}

}  // namespace zarn::python
