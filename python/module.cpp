// The compiled half of the Python module: decodes a recording (a path, a
// bytes-like object, or blocks fed from a file object) into the columns of
// each kind of record, handed to numpy without a copy, and its summary as
// JSON text. The decoding runs with the interpreter's lock released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "analysis/dives.h"
#include "analysis/orientation.h"
#include "decode/decoder.h"
#include "decode/fileInput.h"
#include "outputs/columns/columns.h"
#include "outputs/exportNames.h"
#include "outputs/netcdf/netcdfExport.h"
#include "outputs/summary/summary.h"
#include "run/run.h"
#include "analysis/dba.h"
#include "schema/schema.h"

namespace py = pybind11;
using namespace zarn;

namespace {

// Counts the records of each kind, decoding no inertial record.
class RecordCounter : public Sink {
public:
    uint64_t records[kNumRecordTypes] = {};
    void record(const Record& r) override { ++records[r.type]; }
    void inertialRun(uint64_t n) override { records[inertialRecord] += n; }
};

// The bytes of a bytes-like object, held for as long as the view lives: a
// C-contiguous buffer only (any other raises BufferError or ValueError, as
// the object's own buffer refuses), whatever its item size or dimensions.
// Made and destroyed with the interpreter's lock held.
class ByteView {
public:
    explicit ByteView(const py::handle& object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    }
    ~ByteView() { PyBuffer_Release(&view_); }
    ByteView(const ByteView&) = delete;
    ByteView& operator=(const ByteView&) = delete;
    const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
    size_t size() const { return static_cast<size_t>(view_.len); }

private:
    Py_buffer view_{};
};

// Runs the interpreter's signal handlers (Ctrl+C) from a loop that runs with
// the lock released: at most every 100 ms, taking the lock for the moment.
// After a handler raised, the exception is set and `raised` is true.
class SignalCheck {
public:
    bool raised = false;
    // True when a handler raised; `now` checks whatever the time.
    bool operator()(bool now = false) {
        const auto t = std::chrono::steady_clock::now();
        if (!now && t - last_ < std::chrono::milliseconds(100)) return false;
        last_ = t;
        py::gil_scoped_acquire acquire;
        raised = PyErr_CheckSignals() != 0;
        return raised;
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Feeds bytes to a decoder in blocks, checking for signals between them;
// false when a signal handler raised.
bool feedChecked(Decoder& d, const uint8_t* bytes, size_t n, SignalCheck& signals) {
    constexpr size_t kBlock = size_t{1} << 24;
    for (size_t at = 0; at < n; at += kBlock) {
        if (signals()) return false;
        d.feed(bytes + at, std::min(kBlock, n - at));
    }
    return true;
}

// A path given as bytes (the Python side encodes it as open() does), with
// no NUL byte in it, which the system would take as its end.
std::string checkedPath(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return path;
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

// A column as a numpy array that owns the column's memory (texts as a list).
py::object columnToPython(ArrayColumn& c, size_t rows) {
    if (c.type == ColumnType::text) {
        py::list texts;
        for (const std::string& s : c.texts) texts.append(py::str(s));
        return texts;
    }
    auto* owned = new ColumnBuffer(std::move(c.data));
    py::capsule free(owned, [](void* p) { delete static_cast<ColumnBuffer*>(p); });
    const auto size = static_cast<py::ssize_t>(columnValueSize(c.type));
    return py::array(dtypeOf(c.type), {static_cast<py::ssize_t>(rows)}, {size}, owned->data(), free);
}

// {kind: {column: array}}
py::dict chunkToPython(ColumnChunk& chunk) {
    py::dict kinds;
    for (unsigned t = 0; t < kNumRecordTypes; ++t) {
        py::dict cols;
        KindColumns& k = chunk.kinds[t];
        for (ArrayColumn& c : k.columns) cols[c.name] = columnToPython(c, k.rows);
        kinds[kKindNames[t]] = cols;
    }
    return kinds;
}

// A field's value as a Python number or text, as the columns hold it.
template <typename Row>
py::object fieldToPython(const Field<Row>& f, const FieldValue& v) {
    switch (f.type) {
        case FieldType::u16:
        case FieldType::u64: return py::int_(v.count);
        case FieldType::flag: return py::bool_(v.count != 0);
        case FieldType::fixed: return py::float_(std::ldexp(static_cast<double>(v.raw), -f.fracBits));
        case FieldType::f32: return py::float_(v.real32);
        case FieldType::f64: return py::float_(v.real);
        case FieldType::text: return py::str(v.text);
        case FieldType::instant: return py::int_(std::isnan(v.real) ? kNoTimeNs : utcNanoseconds(v.real));
        case FieldType::angle:
        case FieldType::millionths: return py::float_(v.real / 1e6);
    }
    return py::none();
}

// One input decoded into columns and, when asked, its summary.
class Reader {
public:
    Reader(double epsilon, size_t chunkRows, bool withSummary, std::string name, const DiveOptions& dives = {})
        : name_(std::move(name)),
          decoder_(DecodeOptions{epsilon}),
          columns_(chunkRows),
          summary_(epsilon, SummaryPrint::none, nullptr),
          dives_(dives) {
        decoder_.addSink(columns_);
        if (withSummary) {
            // The dive analysis before the summary, which takes its results
            // at each input's end.
            decoder_.addSink(dives_);
            summary_.takeDives(&dives_);
            decoder_.addSink(summary_);
        }
    }

    // Room for the records of each kind, when they are known beforehand.
    void reserve(const uint64_t records[kNumRecordTypes]) { columns_.reserve(records); }

    void begin(bool sizeKnown, uint64_t size) {
        decoder_.begin(InputFile{name_.c_str(), nullptr, sizeKnown, size});
    }

    // Feeds the bytes of a bytes-like object, the interpreter's lock released.
    void feed(const py::object& data) {
        const ByteView bytes(data);
        py::gil_scoped_release release;
        decoder_.feed(bytes.data(), bytes.size());
    }

    void finish() {
        py::gil_scoped_release release;
        decoder_.finish();
    }

    // The chunks sealed so far, as {kind: {column: array}}.
    py::list takeChunks() {
        py::list out;
        for (ColumnChunk& c : columns_.ready()) out.append(chunkToPython(c));
        columns_.ready().clear();
        return out;
    }

    std::string summaryJsonText() const {
        return summaryJson(summary_.summary()).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }

    Decoder& decoder() { return decoder_; }

    // (surface bar or None, estimated, count, {column: list}) of the dives
    // found: a column for each of the dives' fields, named by its pyName.
    py::tuple dives() const {
        const DiveResults& r = dives_.results();
        py::dict cols;
        for (const DiveField& f : diveFields()) {
            if ((f.outputs & inColumns) == 0) continue;
            py::list values;
            for (const Dive& d : r.dives) values.append(fieldToPython(f, f.read(d)));
            cols[f.pyName()] = values;
        }
        return py::make_tuple(r.surfaceBar ? py::object(py::float_(*r.surfaceBar)) : py::object(py::none()),
                              r.surfaceEstimated, r.count, cols);
    }

private:
    std::string name_;
    Decoder decoder_;
    ColumnsOutput columns_;
    SummaryOutput summary_;
    DiveAnalysis dives_;
};

DiveOptions diveOptions(const py::dict& o) {
    DiveOptions d;
    if (o.contains("density")) d.density = o["density"].cast<double>();
    if (o.contains("threshold")) d.threshold = o["threshold"].cast<double>();
    if (o.contains("min_seconds")) d.minSeconds = o["min_seconds"].cast<double>();
    if (o.contains("surface_bar") && !o["surface_bar"].is_none()) d.surfaceBar = o["surface_bar"].cast<double>();
    return d;
}

[[noreturn]] void raiseOsError(int err, const std::string& path) {
    errno = err;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

// What readFileInto returns when a signal handler raised.
constexpr int kInterrupted = -1;

// Reads a file through a decoder, checking for signals between blocks and
// going on after a read that a signal interrupted; returns 0, the errno of a
// failed read, or kInterrupted.
int readFileInto(Decoder& d, FILE* fp, SignalCheck& signals) {
    constexpr size_t kBlock = size_t{1} << 20;
    const auto block = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
    for (;;) {
        if (signals()) return kInterrupted;
        errno = 0;
        const size_t got = std::fread(block.get(), 1, kBlock, fp);
        d.feed(block.get(), got);
        if (got == kBlock) continue;
        if (!std::ferror(fp)) return 0;
        if (errno != EINTR) return errno != 0 ? errno : EIO;
        if (signals(true)) return kInterrupted;
        std::clearerr(fp);
    }
}

// Raises the error of a read that ended with `err` (kInterrupted: the
// exception a signal handler set).
void raiseReadError(int err, const std::string& path) {
    if (err == kInterrupted) throw py::error_already_set();
    if (err != 0) raiseOsError(err, path);
}

// Opens the file at `path` to be read; null, with `err` set, when it cannot be.
FILE* openInput(const std::string& path, int& err) {
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) err = errno != 0 ? errno : ENOENT;
    return fp;
}

// Decodes the file at `path` whole: a first pass counts the records of a
// regular file, so that every column is made at its size at once.
py::tuple readPath(const std::string& pathBytes, double epsilon, const std::string& name, const py::dict& dives) {
    const std::string path = checkedPath(pathBytes);
    auto reader = std::make_unique<Reader>(epsilon, 0, true, name, diveOptions(dives));
    int err = 0;
    SignalCheck signals;
    {
        py::gil_scoped_release release;
        if (FILE* fp = openInput(path, err)) {
            struct stat st {};
            const bool regular = fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode);
            if (regular) {
                Decoder counting;
                RecordCounter counter;
                counting.addSink(counter);
                counting.begin(InputFile{path.c_str(), nullptr, true, static_cast<uint64_t>(st.st_size)});
                err = readFileInto(counting, fp, signals);
                counting.finish();
                if (err == 0) {
                    reader->reserve(counter.records);
                    std::rewind(fp);
                }
            }
            if (err == 0) {
                reader->begin(regular, regular ? static_cast<uint64_t>(st.st_size) : 0);
                err = readFileInto(reader->decoder(), fp, signals);
                if (err == 0) reader->decoder().finish();
            }
            std::fclose(fp);
        }
    }
    raiseReadError(err, path);
    py::list chunks = reader->takeChunks();
    return py::make_tuple(chunks[0], reader->summaryJsonText(), reader->dives());
}

// Decodes a bytes-like object whole, counting its records first.
py::tuple readBuffer(const py::object& data, double epsilon, const std::string& name, const py::dict& dives) {
    const ByteView view(data);
    const uint8_t* bytes = view.data();
    const size_t n = view.size();
    auto reader = std::make_unique<Reader>(epsilon, 0, true, name, diveOptions(dives));
    SignalCheck signals;
    {
        py::gil_scoped_release release;
        Decoder counting;
        RecordCounter counter;
        counting.addSink(counter);
        counting.begin(InputFile{name.c_str(), nullptr, true, n});
        if (feedChecked(counting, bytes, n, signals)) {
            counting.finish();
            reader->reserve(counter.records);
            reader->begin(true, n);
            if (feedChecked(reader->decoder(), bytes, n, signals)) reader->decoder().finish();
        }
    }
    if (signals.raised) throw py::error_already_set();
    py::list chunks = reader->takeChunks();
    return py::make_tuple(chunks[0], reader->summaryJsonText(), reader->dives());
}

// Heading, pitch and roll of each quaternion, NaN where `valid` is false.
py::tuple eulerOf(py::array_t<double, py::array::c_style | py::array::forcecast> w,
                  py::array_t<double, py::array::c_style | py::array::forcecast> x,
                  py::array_t<double, py::array::c_style | py::array::forcecast> y,
                  py::array_t<double, py::array::c_style | py::array::forcecast> z,
                  py::array_t<bool, py::array::c_style | py::array::forcecast> valid) {
    const auto n = w.size();
    if (x.size() != n || y.size() != n || z.size() != n || valid.size() != n)
        throw py::value_error("the quaternion's columns differ in length");
    py::array_t<double> heading(n), pitch(n), roll(n);
    const double *pw = w.data(), *px = x.data(), *py_ = y.data(), *pz = z.data();
    const bool* pv = valid.data();
    double *h = heading.mutable_data(), *p = pitch.mutable_data(), *r = roll.mutable_data();
    {
        py::gil_scoped_release release;
        const double nan = std::nan("");
        for (py::ssize_t i = 0; i < n; ++i) {
            const Euler e = pv[i] ? eulerFromQuaternion(pw[i], px[i], py_[i], pz[i]) : Euler{nan, nan, nan};
            h[i] = e.heading;
            p[i] = e.pitch;
            r[i] = e.roll;
        }
    }
    return py::make_tuple(heading, pitch, roll);
}

// The dynamic body acceleration of each inertial record, as the exports
// compute it: (static_acc0..2, dynamic_acc0..2, odba, vedba), from the
// inertial records' offsets, times and accelerations and the file headers'
// offsets and rates (each header starts a stretch of the records after it).
py::tuple dbaColumns(py::array_t<uint64_t, py::array::c_style | py::array::forcecast> offset,
                py::array_t<double, py::array::c_style | py::array::forcecast> time,
                py::array_t<double, py::array::c_style | py::array::forcecast> acc0,
                py::array_t<double, py::array::c_style | py::array::forcecast> acc1,
                py::array_t<double, py::array::c_style | py::array::forcecast> acc2,
                py::array_t<uint64_t, py::array::c_style | py::array::forcecast> headerOffset,
                py::array_t<uint16_t, py::array::c_style | py::array::forcecast> headerRate, double windowS) {
    const auto n = offset.size();
    if (time.size() != n || acc0.size() != n || acc1.size() != n || acc2.size() != n)
        throw py::value_error("the inertial columns differ in length");
    if (headerOffset.size() != headerRate.size()) throw py::value_error("the header columns differ in length");
    if (!(windowS > 0) || windowS > kMaxDbaWindow) throw py::value_error("dba_window must be above 0 and at most 600");
    std::vector<py::array_t<double>> out;
    for (int k = 0; k < 8; ++k) out.emplace_back(n);
    double* to[8];
    for (int k = 0; k < 8; ++k) to[k] = out[static_cast<size_t>(k)].mutable_data();
    const uint64_t* off = offset.data();
    const double* t = time.data();
    const double* acc[3] = {acc0.data(), acc1.data(), acc2.data()};
    const uint64_t* ho = headerOffset.data();
    const uint16_t* hr = headerRate.data();
    const auto nh = headerOffset.size();
    {
        py::gil_scoped_release release;
        DbaWindow<py::ssize_t> window(windowS);
        const auto put = [&](const py::ssize_t& i, const DbaValues& v) {
            const double values[8] = {v.staticAcc[0], v.staticAcc[1], v.staticAcc[2], v.dynamic[0],
                                      v.dynamic[1],   v.dynamic[2],   v.odba,         v.vedba};
            for (int k = 0; k < 8; ++k) to[k][i] = values[k] / 1e6;
        };
        py::ssize_t h = 0;
        for (py::ssize_t i = 0; i < n; ++i) {
            for (; h < nh && ho[h] < off[i]; ++h) window.startStretch(hr[h], put);
            int32_t raw[3];
            for (int j = 0; j < 3; ++j) raw[j] = static_cast<int32_t>(std::ldexp(acc[j][i], 16));
            window.add(i, raw, !std::isnan(t[i]), std::isnan(t[i]) ? 0.0 : t[i], put);
        }
        window.flush(put);
    }
    return py::make_tuple(out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]);
}

// The depth of each external pressure reading from the surface pressure,
// as the exports compute it; NaN where the surface pressure is not known.
py::array_t<float> depthOf(py::array_t<float, py::array::c_style | py::array::forcecast> bar,
                           std::optional<double> surfaceBar, double density) {
    const auto n = bar.size();
    py::array_t<float> depth(n);
    const float* b = bar.data();
    float* d = depth.mutable_data();
    py::gil_scoped_release release;
    for (py::ssize_t i = 0; i < n; ++i)
        d[i] = surfaceBar ? depthOfBar(b[i], *surfaceBar, density) : std::nanf("");
    return depth;
}

// The surface pressure a recording's depths are measured from, estimated
// from its pressure readings (None without any), from the file at a path.
std::optional<double> surfaceOfPath(const std::string& pathBytes) {
    const std::string path = checkedPath(pathBytes);
    DiveAnalysis dives{DiveOptions{}};
    Decoder d;
    d.addSink(dives);
    int err = 0;
    SignalCheck signals;
    {
        py::gil_scoped_release release;
        if (FILE* fp = openInput(path, err)) {
            d.begin(InputFile{path.c_str(), nullptr, false, 0});
            err = readFileInto(d, fp, signals);
            if (err == 0) d.finish();
            std::fclose(fp);
        }
    }
    raiseReadError(err, path);
    return dives.results().surfaceBar;
}

// The same from the bytes of a bytes-like object.
std::optional<double> surfaceOfBuffer(const py::object& data) {
    const ByteView view(data);
    DiveAnalysis dives{DiveOptions{}};
    Decoder d;
    d.addSink(dives);
    SignalCheck signals;
    {
        py::gil_scoped_release release;
        d.begin(InputFile{"<bytes>", nullptr, true, view.size()});
        if (feedChecked(d, view.data(), view.size(), signals)) d.finish();
    }
    if (signals.raised) throw py::error_already_set();
    return dives.results().surfaceBar;
}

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

// The long_name the NetCDF export gives a field: the schema's, but for the
// system records' housing values, whose long names in the files written
// (and in the datasets built like them) are shorter than the schema's.
// {kind: (title, [(name, dtype, long_name, units, comment, scale_factor, standard_name, positive)])}, None
// where a variable has no such attribute: the NetCDF export's variables of
// each kind, with the depths of the external pressure (which the Python
// module adds to the records' columns).
py::dict netcdfLayout() {
    py::dict out;
    for (unsigned t = 0; t < kNumRecordTypes; ++t) {
        const KindSchema& k = kindSchema(static_cast<uint8_t>(t));
        py::list vars;
        forEachRunField(static_cast<uint8_t>(t), SchemaOptions{true, false}, [&](const RecordField& f) {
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

// {kind: [field], "dives": [field]}: the fields the columns carry, in order.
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

// The summary's JSON line of a file, as the command prints it (also for a
// file that cannot be opened or read), its dives found with the command's
// default options.
std::string summaryOfPath(const std::string& path, double epsilon) {
    py::gil_scoped_release release;
    Decoder d(DecodeOptions{epsilon});
    DiveAnalysis dives{DiveOptions{}};
    d.addSink(dives);
    SummaryOutput summary(epsilon, SummaryPrint::none, nullptr);
    summary.takeDives(&dives);
    d.addSink(summary);
    davoreFile(d, path.c_str());
    return summaryJson(summary.summary()).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

py::list namesOf(const std::vector<std::string>& paths, const std::string& rule) {
    if (rule != "base" && rule != "path") throw py::value_error("names must be \"base\" or \"path\", not \"" + rule + "\"");
    const NameRule r = rule == "path" ? NameRule::path : NameRule::base;
    const ExportNames n = exportNames(paths, r);
    if (n.refusal != ExportNames::none)
        throw py::value_error(refusalText(n, paths, r, [](const std::string& s) { return s; }));
    py::list out;
    for (const std::string& s : n.names) out.append(s);
    return out;
}

// The outputs' messages, kept.
class Collect : public Messages {
public:
    std::vector<std::string> lines;
    void error(const std::string& line) override { lines.push_back(line); }
};

// Exports one file under `name` into the folders given (empty: not that
// export), through the command's run: the same outputs, and the same
// refusals of an input that its own export would replace. Returns (ok,
// messages).
py::tuple exportFile(const std::string& path, const std::string& name, const std::string& csvDir,
                     const std::string& netcdfDir, const std::string& reportDir, double epsilon,
                     const std::string& commandLine) {
    Collect messages;
    int status = 0;
    {
        py::gil_scoped_release release;
        ExportRequest r;
        if (!csvDir.empty()) r.csvDir = csvDir;
        if (!netcdfDir.empty()) r.netcdfDir = netcdfDir;
        if (!reportDir.empty()) r.reportDir = reportDir;
        r.epsilon = epsilon;
        r.commandLine = commandLine;
        RunHooks hooks;
        hooks.messages = &messages;
        hooks.refusal = [&messages](const std::string& line) { messages.error(line); };
        status = runExports(r, {path}, {name}, hooks, nullptr);
    }
    py::list lines;
    for (const std::string& l : messages.lines) lines.append(l);
    return py::make_tuple(status == 0, lines);
}

}  // namespace

PYBIND11_MODULE(_davore, m) {
    m.doc() = "The compiled decoder under the davore package; use the functions of davore itself.";
    m.attr("version") = DAVORE_VERSION;
    py::list kinds, lengths;
    for (unsigned t = 0; t < kNumRecordTypes; ++t) {
        kinds.append(kKindNames[t]);
        lengths.append(rcdLen[t]);
    }
    m.attr("kinds") = py::tuple(kinds);            // the kinds of record, by type byte
    m.attr("record_lengths") = py::tuple(lengths);  // their lengths in bytes, type byte included
    m.def("read_path", &readPath, py::arg("path"), py::arg("epsilon"), py::arg("name"), py::arg("dives"));
    m.def("read_buffer", &readBuffer, py::arg("data"), py::arg("epsilon"), py::arg("name"), py::arg("dives"));
    m.def("euler", &eulerOf, py::arg("w"), py::arg("x"), py::arg("y"), py::arg("z"), py::arg("valid"));
    m.def("dba", &dbaColumns, py::arg("offset"), py::arg("time"), py::arg("acc0"), py::arg("acc1"), py::arg("acc2"),
          py::arg("header_offset"), py::arg("header_rate"), py::arg("window"));
    m.def("depth", &depthOf, py::arg("bar"), py::arg("surface_bar"), py::arg("density"));
    m.def("surface_bar_path", &surfaceOfPath, py::arg("path"));
    m.def("surface_bar_buffer", &surfaceOfBuffer, py::arg("data"));
    m.def("netcdf_layout", &netcdfLayout);
    m.def("schema", &schemaOf);
    m.def("summary_json", &summaryOfPath, py::arg("path"), py::arg("epsilon"));
    m.def("export_names", &namesOf, py::arg("paths"), py::arg("rule"));
    m.def("export_file", &exportFile, py::arg("path"), py::arg("name"), py::arg("csv_dir"), py::arg("netcdf_dir"),
          py::arg("report_dir"), py::arg("epsilon"), py::arg("command_line"));
    py::class_<Reader>(m, "Reader")
        .def(py::init([](double epsilon, size_t chunkRows, bool withSummary, std::string name, const py::dict& dives) {
                 return std::make_unique<Reader>(epsilon, chunkRows, withSummary, std::move(name), diveOptions(dives));
             }),
             py::arg("epsilon"), py::arg("chunk_rows"), py::arg("with_summary"), py::arg("name"), py::arg("dives"))
        .def("dives", &Reader::dives)
        .def("begin", &Reader::begin, py::arg("size_known"), py::arg("size"))
        .def("feed", &Reader::feed, py::arg("data"))
        .def("finish", &Reader::finish)
        .def("take_chunks", &Reader::takeChunks)
        .def("summary_json", &Reader::summaryJsonText);
}
