#include "run/run.h"

#include <cerrno>
#include <cstring>
#include <cctype>
#include <memory>
#include <unordered_map>
#include <utility>

#include "analysis/calibration.h"
#include "decode/partLog.h"
#include "format/render.h"
#include "outputs/csv/csvExport.h"
#include "outputs/netcdf/netcdfExport.h"
#include "outputs/report/fleetPage.h"
#include "outputs/report/reportExport.h"
#include "outputs/summary/summary.h"
#include "run/deployment.h"
#include "run/rowFeed.h"
#include "run/span.h"

namespace zarn {

namespace {

CsvOptions csvOptions(const ExportRequest& o, TempFileWatch* watch) {
    return CsvOptions{o.csvDir.value_or(""), SchemaOptions{true, o.euler, o.dba, !o.calibration.empty()}, watch};
}

const std::vector<OutputKind> kOutputKinds = {
    {"csv", &ExportRequest::csvDir,
     [](const ExportRequest& o, const std::string& name) { return csvFileNames(name, csvOptions(o, nullptr)); }},
    {"netcdf", &ExportRequest::netcdfDir,
     [](const ExportRequest&, const std::string& name) { return std::vector<std::string>{name + ".nc"}; }},
    {"report", &ExportRequest::reportDir,
     [](const ExportRequest&, const std::string& name) { return std::vector<std::string>{name + ".html"}; }},
    {"summary", nullptr, [](const ExportRequest&, const std::string&) { return std::vector<std::string>{}; }},
};

bool asked(const ExportRequest& o, const OutputKind& k) {
    return k.folder == nullptr ? o.summary : (o.*k.folder).has_value();
}

// The files an input's export writes, by their paths.
std::vector<std::string> exportedFiles(const ExportRequest& o, const std::string& name) {
    std::vector<std::string> files;
    for (const OutputKind& k : kOutputKinds) {
        if (k.folder == nullptr || !asked(o, k)) continue;
        for (const std::string& f : k.files(o, name)) files.push_back(joinPath(*(o.*k.folder), f));
    }
    return files;
}

// The overview page of the review pages, written when there are several inputs.
constexpr char kOverviewName[] = "index";
constexpr char kOverviewFile[] = "index.html";

// Whether an input exported as `name` would have its review page named
// like the overview page (on Windows, whose names ignore case, in any case).
bool namedLikeOverview(const std::string& name) {
#ifdef _WIN32
    if (name.size() != sizeof kOverviewName - 1) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != kOverviewName[i]) return false;
    return true;
#else
    return name == kOverviewName;
#endif
}

// An input's row of the overview page: its summary without the lists the
// page does not show (they may be long, and there may be many inputs).
// `pageWritten`: this run wrote its review page (a page an earlier run left
// is not linked: it is not of this input as it is now).
FleetRow fleetRow(const RecordingSummary& s, const std::string& name, bool pageWritten) {
    FleetRow r;
    r.name = name;
    r.summary = s;
    r.summary.events = SummaryEvents();
    r.summary.indexFiles.clear();
    r.pageWritten = pageWritten;
    return r;
}

// The row of an input that was refused before it was read.
FleetRow refusedRow(const std::string& path, const std::string& name) {
    FleetRow r;
    r.name = name;
    r.summary.file = path;
    r.summary.status = SummaryStatus::openError;
    r.summary.err = EEXIST;
    return r;
}

}  // namespace

FleetLine refusedFleetLine(const std::string& path, const std::string& name) {
    return renderFleetLine(refusedRow(path, name));
}

bool writeOverviewPage(const std::string& dir, const std::vector<FleetLine>& lines, const RunHooks& hooks) {
    const std::string page = renderFleetPage(lines);
    OutFile f(hooks.watch);
    if (!f.open(dir, kOverviewFile)) {
        hooks.refusal("cannot create " + renderText(joinPath(dir, kOverviewFile)) + ": " + f.error());
        return false;
    }
    f.out().write(page.data(), page.size());
    if (!f.close()) {
        hooks.refusal("cannot write " + renderText(joinPath(dir, kOverviewFile)) + ": " + f.error());
        return false;
    }
    return true;
}

namespace {

// Which input each file identity is: of the file it names and of the name
// itself (a symbolic link), the first input where several are one file.
using InputIds = std::unordered_map<FileId, size_t, FileIdHash>;
InputIds inputIds(const std::vector<std::string>& inputs) {
    InputIds ids;
    ids.reserve(inputs.size() * 2);
    for (size_t i = 0; i < inputs.size(); ++i) {
        FileId id;
        if (fileId(inputs[i], true, id)) ids.emplace(id, i);
        if (fileId(inputs[i], false, id)) ids.emplace(id, i);
    }
    return ids;
}

// The input that a file written at `path` would replace, if any. A rename
// replaces the name itself: a symbolic link there is replaced, not the file
// it names, so it is the name's own identity that counts.
const size_t* inputAt(const InputIds& ids, const std::string& path) {
    FileId id;
    if (!fileId(path, false, id)) return nullptr;
    const auto at = ids.find(id);
    return at == ids.end() ? nullptr : &at->second;
}

// An input that one of the exports would replace (named like its own
// export, or like another input's, or a second name of it) is refused, as
// cp refuses to copy a file onto itself: the input whose export would
// replace it is not exported, the others are. Each name is looked at once.
std::vector<bool> refuseInputsReplaced(const ExportRequest& o, const std::vector<std::string>& inputs,
                                       const std::vector<std::string>& names, const InputIds& ids,
                                       const RunHooks& hooks) {
    std::vector<bool> refused(inputs.size(), false);
    for (size_t j = 0; j < inputs.size() && !ids.empty(); ++j) {
        for (const std::string& written : exportedFiles(o, names[j])) {
            const size_t* i = inputAt(ids, written);
            if (i == nullptr) continue;
            hooks.refusal("cannot export " + renderText(inputs[j]) + ": " + renderText(written) + " is the input " +
                          (*i == j ? std::string("itself") : renderText(inputs[*i])));
            refused[j] = true;
            break;
        }
    }
    return refused;
}

// The calibration file's global attributes: its name, content and checksum.
std::vector<NcAttribute> calibrationAttributes(const Calibration& c) {
    return {NcAttribute::ofText("calibration_file", c.path), NcAttribute::ofText("calibration_sha256", c.sha256),
            NcAttribute::ofText("calibration", c.content)};
}

// Loads the calibration and refuses the run where it is bad, or where an
// input (a regular file, whose first file header can be read ahead) is of
// a unit it has no block for.
bool loadRunCalibration(const ExportRequest& o, const std::vector<std::string>& inputs, Calibration& c,
                        const RunHooks& hooks) {
    std::string error;
    if (!loadCalibration(o.calibration, c, error)) {
        hooks.refusal(renderText(error));
        return false;
    }
    for (const std::string& input : inputs) {
        uint16_t unit = 0;
        if (firstUnitId(input, unit) && c.find(unit) == nullptr) {
            hooks.refusal(renderText(o.calibration) + ": \"" + std::to_string(unit) + "\": no block for unit " +
                          std::to_string(unit) + ", the unit of " + renderText(input));
            return false;
        }
    }
    return true;
}

// An input that could not be opened or read, said through the run's
// messages: one line each.
class InputErrors : public Sink {
public:
    explicit InputErrors(Messages& m) : messages_(m) {}
    InertialNeed inertialNeed() const override { return InertialNeed::none; }
    bool end(const InputFile& in, const FileEnd& e) override {
        if (e.readError) messages_.error(std::string("cannot read ") + in.path + ": " + std::strerror(e.err));
        return true;
    }
    void openError(const InputFile& in, int err) override {
        messages_.error(std::string("cannot open ") + in.path + ": " + std::strerror(err));
    }
    std::unique_ptr<Sink> makePart() override { return emptyPart(); }

private:
    Messages& messages_;
};

}  // namespace

const std::vector<OutputKind>& outputKinds() {
    return kOutputKinds;
}

bool writesFiles(const ExportRequest& o) {
    for (const OutputKind& k : kOutputKinds)
        if (k.folder != nullptr && asked(o, k)) return true;
    return false;
}

namespace {

// The run of the inputs in the order given; `deployment`, when not null,
// holds the files of a deployment, the first of the inputs, whose
// timeline is analysed before the first output is written.
int runInputs(const ExportRequest& o, const std::vector<std::string>& inputs, std::vector<std::string> names,
              const RunHooks& hooks, Writer* out, Deployment* deployment, int status) {
    // The NetCDF module is loaded only when a NetCDF file is to be written;
    // without it (or the NetCDF library) the run stops before it starts.
    if (o.netcdfDir) {
        if (const std::string missing = netcdfUnavailable(); !missing.empty()) {
            hooks.refusal(missing);
            return 2;
        }
    }
    for (size_t i = 0; i < o.attributes.size(); ++i) {
        const auto& [key, value] = o.attributes[i];
        std::string fault = attributeFault(key, value);
        for (size_t k = 0; k < i && fault.empty(); ++k)
            if (o.attributes[k].first == key) fault = "given twice";
        if (!fault.empty()) {
            hooks.refusal("attribute " + renderText(key) + ": " + fault);
            return 2;
        }
    }
    Calibration calibration;
    if (!o.calibration.empty() && !loadRunCalibration(o, inputs, calibration, hooks)) return 2;
    const Calibration* cal = o.calibration.empty() ? nullptr : &calibration;
    // Refuse before anything is written: inputs that would overwrite each
    // other's files, or that have no name to write under.
    const bool files = writesFiles(o);
    if (files && names.empty()) {
        ExportNames n = exportNames(inputs, o.names);
        if (n.refusal != ExportNames::none) {
            hooks.refusal(refusalText(n, inputs, o.names, [](const std::string& s) { return renderText(s); }));
            return 2;
        }
        names = std::move(n.names);
    }
    names.resize(inputs.size());
    // With more than one input, the review pages get an overview page,
    // which no input's own page may be named like.
    const bool overview = o.reportDir && inputs.size() > 1;
    for (size_t i = 0; overview && i < inputs.size(); ++i) {
        if (!namedLikeOverview(names[i])) continue;
        hooks.refusal(renderText(inputs[i]) + " would be exported as " + renderText(names[i]) + ", and its page " +
                      renderText(joinPath(*o.reportDir, names[i] + ".html")) + " is the overview page's name" +
                      (o.names == NameRule::base ? "; --names path names the inputs after their folders"
                                                 : "; export it separately"));
        return 2;
    }
    // The deployment's timeline, before any folder or file is made: two
    // files that overlap in time refuse the run.
    if (deployment != nullptr) {
        const int analysed = analyseDeployment(*deployment, o.dives, o.epsilon, o.threads, hooks);
        if (analysed == 2) return 2;
        status = std::max(status, analysed);
    }
    for (const OutputKind& k : kOutputKinds) {
        std::string error;
        if (k.folder != nullptr && asked(o, k) && !makeFolder(*(o.*k.folder), error)) {
            hooks.refusal("cannot create folder " + renderText(*(o.*k.folder)) + ": " + error);
            return 1;
        }
    }
    const InputIds ids = files ? inputIds(inputs) : InputIds();
    if (overview) {
        const std::string page = joinPath(*o.reportDir, kOverviewFile);
        if (const size_t* i = inputAt(ids, page)) {
            hooks.refusal("cannot write the overview page " + renderText(page) + ": it is the input " +
                          renderText(inputs[*i]));
            return 2;
        }
    }
    std::vector<bool> refused = files ? refuseInputsReplaced(o, inputs, names, ids, hooks)
                                      : std::vector<bool>(inputs.size(), false);
    for (bool r : refused)
        if (r) status = 1;

    Messages& messages = *hooks.messages;
    DecodeOptions decodeOptions;
    decodeOptions.epsilon = o.epsilon;
    decodeOptions.threads = o.threads;
    Decoder decoder(decodeOptions);
    if (hooks.observer != nullptr) decoder.addSink(*hooks.observer);
    InputErrors inputErrors(messages);
    decoder.addSink(inputErrors);
    // The analyses first: each sees every record before the outputs, and
    // ends before them. The exports list every dive.
    DiveOptions diveOptions = o.dives;
    diveOptions.keepAll = o.csvDir || o.netcdfDir;
    DiveAnalysis dives(diveOptions);
    // With a span, each sink sees only its records, through a filter of its own.
    const TimeSpan span{o.from, o.to};
    std::vector<std::unique_ptr<SpanFilter>> filters;
    const auto addSink = [&](Sink& s, std::function<void(const SpanCut&)> beforeEnd = {}) {
        if (!span.any()) return decoder.addSink(s);
        filters.push_back(std::make_unique<SpanFilter>(s, span, std::move(beforeEnd)));
        decoder.addSink(*filters.back());
    };
    addSink(dives);
    // The dynamic body acceleration: the inertial rows come to the outputs
    // from it, each with its values.
    DbaOptions dbaOptions;
    dbaOptions.windowS = o.dbaWindow;
    if (cal != nullptr) dbaOptions.units = cal->accUnit.c_str();
    DbaAnalysis dba(dbaOptions, &dives);
    dba.setCalibration(cal);
    if (o.dba) addSink(dba);
    const SummaryPrint print = !o.summary ? SummaryPrint::none : o.json ? SummaryPrint::json : SummaryPrint::text;
    SummaryOutput summary(o.epsilon, print, out);
    summary.takeDives(&dives);
    if (o.dba) summary.takeDba(&dba);
    summary.takeAttributes(o.attributes, cal);
    if (o.summary || o.reportDir || o.netcdfDir || hooks.fleetLine)
        addSink(summary, [&](const SpanCut& c) {
            summary.takeTrim(RecordingSummary::Trim{span.from, span.to, c.before, c.after, c.noTime});
        });

    std::vector<std::unique_ptr<Output>> outputs;
    if (o.csvDir) outputs.push_back(makeCsvOutput(csvOptions(o, hooks.watch), messages));
    const Output* report = nullptr;
    if (o.reportDir) {
        outputs.push_back(makeReportOutput(*o.reportDir, messages, hooks.watch));
        report = outputs.back().get();
    }
    if (o.netcdfDir) {
        NetcdfOptions nc;
        nc.folder = *o.netcdfDir;
        nc.commandLine = o.commandLine;
        nc.epsilon = o.epsilon;
        nc.watch = hooks.watch;
        // The summary's, then the deployment's.
        nc.recordingAttributes = [](const RecordingSummary& s) {
            std::vector<NcAttribute> a = summaryAttributes(s);
            for (const auto& [key, value] : s.attributes) a.push_back(NcAttribute::ofText(key, value));
            if (s.trim) {
                if (s.trim->from) a.push_back(NcAttribute::ofText("trim_from_utc", formatUtcPlain(*s.trim->from)));
                if (s.trim->to) a.push_back(NcAttribute::ofText("trim_to_utc", formatUtcPlain(*s.trim->to)));
            }
            return a;
        };
        nc.dives = true;
        nc.euler = o.euler;
        nc.dba = o.dba;
        nc.dbaWindow = o.dbaWindow;
        nc.dbaUnits = cal != nullptr ? cal->accUnitsCf() : dbaOptions.units;
        if (cal != nullptr) {
            nc.calibrated = true;
            nc.calAccUnits = cal->accUnitsCf();
            nc.runAttributes = calibrationAttributes(*cal);
            if (o.euler)
                nc.runAttributes.push_back(NcAttribute::ofText(
                    "orientation_frame",
                    "heading, pitch and roll are of the animal where the unit's block of the calibration file gives "
                    "a tag-to-body rotation (the quaternion times the rotation's inverse), else of the recorder"));
        }
        std::unique_ptr<Output> netcdf = makeNetcdfOutput(nc, messages);
        if (!netcdf) {
            messages.error(netcdfUnavailable());
            return 1;
        }
        outputs.push_back(std::move(netcdf));
    }
    std::vector<Output*> fed;
    for (auto& x : outputs) fed.push_back(x.get());
    RowFeed feed(fed, dives, summary, o.dba ? &dba : nullptr);
    feed.setCalibration(cal);
    if (!fed.empty()) addSink(feed);

    std::vector<FleetLine> fleet;
    const bool lines = overview || hooks.fleetLine;
    // Each input's row of the overview, to the page or to the caller.
    const auto addLine = [&](const FleetRow& row) {
        FleetLine line = renderFleetLine(row);
        if (hooks.fleetLine) hooks.fleetLine(line);
        if (overview) fleet.push_back(std::move(line));
    };
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (refused[i]) {
            if (lines) addLine(refusedRow(inputs[i], names[i]));
            continue;
        }
        if (deployment != nullptr)
            dives.useTimeline(i < deployment->files.size() ? deployment->slice(i) : TimelineSlice{});
        if (davoreFile(decoder, inputs[i].c_str(), names[i].c_str(), hooks.progress) != 0) status = 1;
        // The dives could not be found, or the rows waiting for their depths
        // not kept (a temporary file that could not be written): said once.
        const std::string& lost = !dives.error().empty() ? dives.error() : feed.error();
        if (!lost.empty()) messages.error(lost);
        if (o.dba && lost.empty() && !dba.results().error.empty()) messages.error(dba.results().error);
        if (hooks.inputDone) hooks.inputDone();
        if (lines) addLine(fleetRow(summary.summary(), names[i], feed.wrote(report)));
    }
    if (deployment != nullptr && o.summary) summary.printDeployment(*deployment);
    if (overview && !writeOverviewPage(*o.reportDir, fleet, hooks)) status = 1;
    return status;
}

}  // namespace

int runExports(const ExportRequest& o, const std::vector<std::string>& inputs, std::vector<std::string> names,
               const RunHooks& hooks, Writer* out) {
    if (!o.deployment) return runInputs(o, inputs, std::move(names), hooks, out, nullptr, 0);
    // A deployment: its files in the order of their start, then the inputs
    // left out of it, each read alone.
    Deployment deployment;
    std::vector<size_t> leftOut;
    const int ordered = orderDeployment(inputs, deployment, leftOut, hooks);
    if (ordered == 2) return 2;
    std::vector<size_t> order;
    for (const DeploymentFile& f : deployment.files) order.push_back(f.input);
    order.insert(order.end(), leftOut.begin(), leftOut.end());
    std::vector<std::string> byOrder, namesByOrder;
    for (size_t i : order) {
        byOrder.push_back(inputs[i]);
        if (!names.empty()) namesByOrder.push_back(names[i]);
    }
    if (names.empty() && writesFiles(o)) {
        // Named as the inputs were given, whatever their order now.
        ExportNames n = exportNames(inputs, o.names);
        if (n.refusal != ExportNames::none) {
            hooks.refusal(refusalText(n, inputs, o.names, [](const std::string& s) { return renderText(s); }));
            return 2;
        }
        for (size_t i : order) namesByOrder.push_back(n.names[i]);
    }
    return runInputs(o, byOrder, std::move(namesByOrder), hooks, out, &deployment, ordered);
}

}  // namespace zarn
