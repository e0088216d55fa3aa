#include "run/run.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "format/render.h"
#include "outputs/csv/csvExport.h"
#include "outputs/netcdf/netcdfExport.h"
#include "outputs/report/fleetPage.h"
#include "outputs/report/reportExport.h"
#include "outputs/summary/summary.h"
#include "run/rowFeed.h"

namespace zarn {

namespace {

CsvOptions csvOptions(const ExportRequest& o, TempFileWatch* watch) {
    return CsvOptions{o.csvDir.value_or(""), SchemaOptions{true, o.euler}, watch};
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

// An input's row of the overview page: its summary without the lists the
// page does not show (they may be long, and there may be many inputs).
FleetRow fleetRow(const RecordingSummary& s, const std::string& name, const std::string& dir) {
    FleetRow r;
    r.name = name;
    r.summary = s;
    r.summary.events = SummaryEvents();
    r.summary.indexFiles.clear();
    std::error_code ec;
    r.pageWritten = std::filesystem::is_regular_file(joinPath(dir, name + ".html"), ec);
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

bool writeOverview(const std::string& dir, const std::vector<FleetRow>& rows, const RunHooks& hooks) {
    const std::string page = renderFleetPage(rows);
    OutFile f(hooks.watch);
    if (!f.open(dir, "index.html")) {
        hooks.refusal("cannot create " + renderText(joinPath(dir, "index.html")) + ": " + f.error());
        return false;
    }
    f.out().write(page.data(), page.size());
    if (!f.close()) {
        hooks.refusal("cannot write " + renderText(joinPath(dir, "index.html")) + ": " + f.error());
        return false;
    }
    return true;
}

// An input that one of the exports would replace (named like its own
// export, or like another input's, or a second name of it) is refused, as
// cp refuses to copy a file onto itself: the input whose export would
// replace it is not exported, the others are.
std::vector<bool> refuseInputsReplaced(const ExportRequest& o, const std::vector<std::string>& inputs,
                                       const std::vector<std::string>& names, const RunHooks& hooks) {
    std::vector<bool> refused(inputs.size(), false);
    for (size_t j = 0; j < inputs.size(); ++j) {
        for (const std::string& written : exportedFiles(o, names[j])) {
            for (size_t i = 0; i < inputs.size() && !refused[j]; ++i) {
                std::error_code ec;
                if (!std::filesystem::equivalent(inputs[i], written, ec) || ec) continue;
                hooks.refusal("cannot export " + renderText(inputs[j]) + ": " + renderText(written) + " is the input " +
                              (i == j ? std::string("itself") : renderText(inputs[i])));
                refused[j] = true;
            }
        }
    }
    return refused;
}

// An input that could not be opened or read, said through the run's
// messages: one line each.
class InputErrors : public Sink {
public:
    explicit InputErrors(Messages& m) : messages_(m) {}
    bool end(const InputFile& in, const FileEnd& e) override {
        if (e.readError) messages_.error(std::string("cannot read ") + in.path + ": " + std::strerror(e.err));
        return true;
    }
    void openError(const InputFile& in, int err) override {
        messages_.error(std::string("cannot open ") + in.path + ": " + std::strerror(err));
    }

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

int runExports(const ExportRequest& o, const std::vector<std::string>& inputs, std::vector<std::string> names,
               const RunHooks& hooks, Writer* out) {
    // The NetCDF module is loaded only when a NetCDF file is to be written;
    // without it (or the NetCDF library) the run stops before it starts.
    if (o.netcdfDir) {
        if (const std::string missing = netcdfUnavailable(); !missing.empty()) {
            hooks.refusal(missing);
            return 2;
        }
    }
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
    for (const OutputKind& k : kOutputKinds) {
        std::string error;
        if (k.folder != nullptr && asked(o, k) && !makeFolder(*(o.*k.folder), error)) {
            hooks.refusal("cannot create folder " + renderText(*(o.*k.folder)) + ": " + error);
            return 1;
        }
    }
    std::vector<bool> refused = files ? refuseInputsReplaced(o, inputs, names, hooks)
                                      : std::vector<bool>(inputs.size(), false);
    int status = 0;
    for (bool r : refused)
        if (r) status = 1;

    Messages& messages = *hooks.messages;
    Decoder decoder(DecodeOptions{o.epsilon});
    if (hooks.observer != nullptr) decoder.addSink(*hooks.observer);
    InputErrors inputErrors(messages);
    decoder.addSink(inputErrors);
    // The analyses first: each sees every record before the outputs, and
    // ends before them. The exports list every dive.
    DiveOptions diveOptions = o.dives;
    diveOptions.keepAll = o.csvDir || o.netcdfDir;
    DiveAnalysis dives(diveOptions);
    decoder.addSink(dives);
    const SummaryPrint print = !o.summary ? SummaryPrint::none : o.json ? SummaryPrint::json : SummaryPrint::text;
    SummaryOutput summary(o.epsilon, print, out);
    summary.takeDives(&dives);
    if (o.summary || o.reportDir || o.netcdfDir) decoder.addSink(summary);

    std::vector<std::unique_ptr<Output>> outputs;
    if (o.csvDir) outputs.push_back(makeCsvOutput(csvOptions(o, hooks.watch), messages));
    if (o.reportDir) outputs.push_back(makeReportOutput(*o.reportDir, messages, hooks.watch));
    std::vector<Output*> fed;
    for (auto& x : outputs) fed.push_back(x.get());
    RowFeed feed(fed, dives, summary);
    if (!fed.empty()) decoder.addSink(feed);
    // The NetCDF export reads the analyses' results through its options; it
    // comes after them, and ends after them.
    std::unique_ptr<Sink> netcdf;
    if (o.netcdfDir) {
        NetcdfOptions nc{*o.netcdfDir, o.commandLine, o.epsilon, hooks.watch, {}};
        nc.recordingAttributes = [&summary] { return summaryAttributes(summary.summary()); };
        nc.dives = &dives;
        nc.euler = o.euler;
        netcdf = makeNetcdfOutput(nc, messages);
        if (!netcdf) {
            messages.error(netcdfUnavailable());
            return 1;
        }
        decoder.addSink(*netcdf);
    }

    // With more than one input, the review pages get an overview page.
    const bool overview = o.reportDir && inputs.size() > 1;
    std::vector<FleetRow> fleet;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (refused[i]) {
            if (overview) fleet.push_back(refusedRow(inputs[i], names[i]));
            continue;
        }
        if (davoreFile(decoder, inputs[i].c_str(), names[i].c_str(), hooks.progress) != 0) status = 1;
        if (hooks.inputDone) hooks.inputDone();
        if (overview) fleet.push_back(fleetRow(summary.summary(), names[i], *o.reportDir));
    }
    if (overview && !writeOverview(*o.reportDir, fleet, hooks)) status = 1;
    return status;
}

}  // namespace zarn
