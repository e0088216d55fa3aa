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

#include "deployment.h"
#include "depths.h"
#include "derived.h"
#include "layout.h"

namespace py = pybind11;
using namespace zarn;
using namespace zarn::python;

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

// Dive options that keep every dive, for the NetCDF export's dives group.
DiveOptions keepingAll(DiveOptions o) {
    o.keepAll = true;
    return o;
}

[[noreturn]] void raiseOsError(int err, const std::string& path);

// One input decoded into columns and, when asked, its summary.
class Reader {
public:
    Reader(double epsilon, size_t chunkRows, bool withSummary, std::string name, const DiveOptions& dives = {})
        : name_(std::move(name)),
          decoder_(DecodeOptions{epsilon}),
          columns_(chunkRows),
          summary_(epsilon, SummaryPrint::none, nullptr),
          dives_(std::make_shared<DiveAnalysis>(keepingAll(dives))) {
        decoder_.addSink(columns_);
        if (withSummary) {
            // The dive analysis before the summary, which takes its results
            // at each input's end.
            decoder_.addSink(*dives_);
            summary_.takeDives(dives_.get());
            decoder_.addSink(summary_);
        }
    }

    // Room for the records of each kind, when they are known beforehand.
    void reserve(const uint64_t records[kNumRecordTypes]) { columns_.reserve(records); }

    // The records of each kind the whole input holds, counted by a first
    // pass: each piece gets room for just its rows, made ready ahead.
    void expect(const std::vector<uint64_t>& records) {
        if (records.size() != kNumRecordTypes) throw py::value_error("a count for each kind of record is needed");
        columns_.expect(records.data());
    }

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
    // The input is the file `file` of a deployment.
    void useTimeline(const PyDeployment& d, size_t file) { dives_->useTimeline(d.slice(file)); }

    // What the NetCDF export adds to the columns: {"globals": netcdfGlobals,
    // "dives": netcdfDives}.
    py::dict netcdfExtras(const std::string& path, const ExportRequest& r) const {
        py::dict d;
        d["globals"] = netcdfGlobals(summary_.summary(), dives_->results(), path, r);
        d["dives"] = netcdfDives(dives_->results());
        return d;
    }

    // (surface bar or None, estimated, count, {column: list}) of the dives
    // found: a column for each of the dives' fields, named by its pyName.
    py::tuple dives() const {
        const DiveResults& r = dives_->results();
        std::vector<const DiveField*> fields;
        py::dict cols;
        std::vector<py::list> values;
        for (const DiveField& f : diveFields()) {
            if ((f.outputs & inColumns) == 0) continue;
            fields.push_back(&f);
            values.emplace_back();
        }
        // Every dive: those past the first thousand from their temporary file.
        try {
            r.forEach([&](const Dive& d) {
                for (size_t i = 0; i < fields.size(); ++i) values[i].append(fieldToPython(*fields[i], fields[i]->read(d)));
            });
        } catch (const SpillError& e) {
            raiseOsError(e.err(), name_);
        }
        for (size_t i = 0; i < fields.size(); ++i) cols[fields[i]->pyName()] = values[i];
        return py::make_tuple(r.surfaceBar ? py::object(py::float_(*r.surfaceBar)) : py::object(py::none()),
                              r.surfaceEstimated, r.count, cols);
    }

    // The depths of the pressure readings, from the surface level the
    // dive analysis found (after finish).
    Depths depths() const { return Depths(dives_, dives_->options().density); }

private:
    std::string name_;
    Decoder decoder_;
    ColumnsOutput columns_;
    SummaryOutput summary_;
    std::shared_ptr<DiveAnalysis> dives_;  // shared with the depths made from it
};

// The analyses' options of the Python functions, by their names there (the
// command line's long names, with _ for -), each setting its part of the
// run's request; the Python side checks their values first. An option of a
// new analysis is a row here and a row in davore's own table.
struct AnalysisOption {
    const char* name;
    void (*set)(ExportRequest&, const py::handle&);
};
const AnalysisOption kAnalysisOptions[] = {
    {"density", [](ExportRequest& r, const py::handle& v) { r.dives.density = v.cast<double>(); }},
    {"surface_bar",
     [](ExportRequest& r, const py::handle& v) {
         if (!v.is_none()) r.dives.surfaceBar = v.cast<double>();
     }},
    {"dive_threshold", [](ExportRequest& r, const py::handle& v) { r.dives.threshold = v.cast<double>(); }},
    {"dive_min_seconds", [](ExportRequest& r, const py::handle& v) { r.dives.minSeconds = v.cast<double>(); }},
    {"zoc_window", [](ExportRequest& r, const py::handle& v) { r.dives.zocWindowS = v.cast<double>() * 3600; }},
    {"euler", [](ExportRequest& r, const py::handle& v) { r.euler = v.cast<bool>(); }},
    {"dba", [](ExportRequest& r, const py::handle& v) { r.dba = v.cast<bool>(); }},
    {"dba_window", [](ExportRequest& r, const py::handle& v) { r.dbaWindow = v.cast<double>(); }},
};

// The run's request with the analyses' options given ({name: value}); an
// option not known raises ValueError.
ExportRequest requestOf(const py::dict& options, double epsilon = 0.02) {
    ExportRequest r;
    r.epsilon = epsilon;
    for (const auto& [key, value] : options) {
        const std::string name = py::str(key);
        const AnalysisOption* o = nullptr;
        for (const AnalysisOption& a : kAnalysisOptions)
            if (name == a.name) o = &a;
        if (o == nullptr) throw py::value_error("no analysis option " + name);
        o->set(r, value);
    }
    return r;
}

DiveOptions diveOptions(const py::dict& o) { return requestOf(o).dives; }

py::list analysisOptionNames() {
    py::list names;
    for (const AnalysisOption& a : kAnalysisOptions) names.append(a.name);
    return names;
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
// regular file, so that every column is made at its size at once. Returns
// (columns, summary JSON, dives, netcdfExtras).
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
    reader->depths().add(chunks[0]);
    return py::make_tuple(chunks[0], reader->summaryJsonText(), reader->dives(),
                          reader->netcdfExtras(name, requestOf(dives)));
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
    reader->depths().add(chunks[0]);
    return py::make_tuple(chunks[0], reader->summaryJsonText(), reader->dives(),
                          reader->netcdfExtras(name, requestOf(dives)));
}

// The counts of a first pass: (the depths of the pressure readings, from
// the surface level found in them or the surface pressure given; the
// records of each kind).
py::tuple firstPassResult(const std::shared_ptr<DiveAnalysis>& dives, const RecordCounter& counter) {
    py::list counts;
    for (uint64_t n : counter.records) counts.append(n);
    return py::make_tuple(Depths(dives, dives->options().density), counts);
}

// A first pass over the file at a path, decoding no inertial record.
py::tuple firstPassOfPath(const std::string& pathBytes, const py::dict& options) {
    const std::string path = checkedPath(pathBytes);
    auto dives = std::make_shared<DiveAnalysis>(diveOptions(options));
    RecordCounter counter;
    Decoder d;
    d.addSink(*dives);
    d.addSink(counter);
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
    return firstPassResult(dives, counter);
}

// The same over the bytes of a bytes-like object.
py::tuple firstPassOfBuffer(const py::object& data, const py::dict& options) {
    const ByteView view(data);
    auto dives = std::make_shared<DiveAnalysis>(diveOptions(options));
    RecordCounter counter;
    Decoder d;
    d.addSink(*dives);
    d.addSink(counter);
    SignalCheck signals;
    {
        py::gil_scoped_release release;
        d.begin(InputFile{"<bytes>", nullptr, true, view.size()});
        if (feedChecked(d, view.data(), view.size(), signals)) d.finish();
    }
    if (signals.raised) throw py::error_already_set();
    return firstPassResult(dives, counter);
}

// The summary's JSON line of a file, as the command prints it (also for a
// file that cannot be opened or read), its dives found with the analyses'
// options given.
std::string summaryOfPath(const std::string& path, double epsilon, const py::dict& options) {
    const DiveOptions diveOpts = diveOptions(options);
    py::gil_scoped_release release;
    Decoder d(DecodeOptions{epsilon});
    DiveAnalysis dives{diveOpts};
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
// export), through the command's run, with the analyses' options given: the
// same outputs, and the same refusals of an input that its own export would
// replace. Returns (ok, messages, its row of the overview page as
// (clean, html)).
py::tuple exportFile(const std::string& path, const std::string& name, const std::string& csvDir,
                     const std::string& netcdfDir, const std::string& reportDir, double epsilon,
                     const std::string& commandLine, const py::dict& options) {
    ExportRequest r = requestOf(options, epsilon);
    Collect messages;
    FleetLine line;
    int status = 0;
    {
        py::gil_scoped_release release;
        if (!csvDir.empty()) r.csvDir = csvDir;
        if (!netcdfDir.empty()) r.netcdfDir = netcdfDir;
        if (!reportDir.empty()) r.reportDir = reportDir;
        r.commandLine = commandLine;
        RunHooks hooks;
        hooks.messages = &messages;
        hooks.refusal = [&messages](const std::string& l) { messages.error(l); };
        hooks.fleetLine = [&line](const FleetLine& l) { line = l; };
        status = runExports(r, {path}, {name}, hooks, nullptr);
    }
    py::list lines;
    for (const std::string& l : messages.lines) lines.append(l);
    return py::make_tuple(status == 0, lines, py::make_tuple(line.clean, py::bytes(line.html)));
}

// Writes the overview page DIR/index.html of the rows ([(clean, html)]) that
// exportFile gave; (ok, messages).
py::tuple writeOverview(const std::string& dir, const py::list& rows) {
    std::vector<FleetLine> lines;
    for (const py::handle& row : rows) {
        const auto t = row.cast<py::tuple>();
        lines.push_back(FleetLine{t[0].cast<bool>(), t[1].cast<std::string>()});
    }
    Collect messages;
    bool ok = false;
    {
        py::gil_scoped_release release;
        RunHooks hooks;
        hooks.messages = &messages;
        hooks.refusal = [&messages](const std::string& l) { messages.error(l); };
        ok = writeOverviewPage(dir, lines, hooks);
    }
    py::list out;
    for (const std::string& l : messages.lines) out.append(l);
    return py::make_tuple(ok, out);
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
    m.def("euler", &eulerOf, py::arg("w"), py::arg("x"), py::arg("y"), py::arg("z"), py::arg("valid"),
          py::arg("millionths") = false);
    m.def("dba", &dbaColumns, py::arg("offset"), py::arg("time"), py::arg("acc0"), py::arg("acc1"), py::arg("acc2"),
          py::arg("header_offset"), py::arg("header_rate"), py::arg("window"));
    m.def("analysis_options", &analysisOptionNames);
    bindDeployment(m);
    m.def(
        "deployment",
        [](const std::vector<std::string>& paths, double epsilon, const py::dict& options) {
            return std::make_unique<PyDeployment>(paths, epsilon, diveOptions(options));
        },
        py::arg("paths"), py::arg("epsilon"), py::arg("options"));
    m.def("first_pass_path", &firstPassOfPath, py::arg("path"), py::arg("options"));
    m.def("first_pass_buffer", &firstPassOfBuffer, py::arg("data"), py::arg("options"));
    py::class_<Depths>(m, "Depths")
        .def(py::init<std::optional<double>, double>(), py::arg("surface_bar"), py::arg("density"))
        .def("add", &Depths::add, py::arg("kinds"));
    m.def("netcdf_layout", &netcdfLayout, py::arg("euler") = false, py::arg("dba") = false);
    m.def(
        "dives_group_attributes", [](const py::dict& options) { return divesGroupAttributes(diveOptions(options)); },
        py::arg("options"));
    m.def("schema", &schemaOf);
    m.def("summary_json", &summaryOfPath, py::arg("path"), py::arg("epsilon"), py::arg("options") = py::dict());
    m.def("export_names", &namesOf, py::arg("paths"), py::arg("rule"));
    m.def("export_file", &exportFile, py::arg("path"), py::arg("name"), py::arg("csv_dir"), py::arg("netcdf_dir"),
          py::arg("report_dir"), py::arg("epsilon"), py::arg("command_line"), py::arg("options") = py::dict());
    m.def("write_overview", &writeOverview, py::arg("dir"), py::arg("rows"));
    m.def(
        "refused_overview_row",
        [](const std::string& path, const std::string& name) {
            const FleetLine l = refusedFleetLine(path, name);
            return py::make_tuple(l.clean, py::bytes(l.html));
        },
        py::arg("path"), py::arg("name"));
    py::class_<Reader>(m, "Reader")
        .def(py::init([](double epsilon, size_t chunkRows, bool withSummary, std::string name, const py::dict& dives) {
                 return std::make_unique<Reader>(epsilon, chunkRows, withSummary, std::move(name), diveOptions(dives));
             }),
             py::arg("epsilon"), py::arg("chunk_rows"), py::arg("with_summary"), py::arg("name"), py::arg("dives"))
        .def("dives", &Reader::dives)
        .def("depths", &Reader::depths)
        .def("use_timeline", &Reader::useTimeline, py::arg("deployment"), py::arg("file"), py::keep_alive<1, 2>())
        .def(
            "netcdf_extras",
            [](const Reader& r, const std::string& path, const py::dict& options) {
                return r.netcdfExtras(path, requestOf(options));
            },
            py::arg("path"), py::arg("options"))
        .def("begin", &Reader::begin, py::arg("size_known"), py::arg("size"))
        .def("expect", &Reader::expect, py::arg("records"))
        .def("feed", &Reader::feed, py::arg("data"))
        .def("finish", &Reader::finish)
        .def("take_chunks", &Reader::takeChunks)
        .def("summary_json", &Reader::summaryJsonText);
}
