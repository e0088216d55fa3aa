#include "cli/exports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/dives.h"
#include "cli/progress.h"
#include "cli/tempCleanup.h"
#include "decode/fileInput.h"
#include "format/render.h"
#include "outputs/csv/csvExport.h"
#include "outputs/netcdf/netcdfExport.h"
#include "outputs/report/fleetPage.h"
#include "outputs/report/reportExport.h"
#include "outputs/summary/summary.h"
#include "util/fileOut.h"
#include "util/messages.h"

namespace zarn {

namespace {


void errorLine(const std::string& line) {
    std::fprintf(stderr, "davore: %s\n", line.c_str());
}

// What went wrong with each input, on standard error in one line per input
// that names the files and the reasons, once the input is done: whether it
// could not be opened or read, and what each output could not write. The
// progress line is kept here too.
class InputErrors : public Sink, public Messages {
public:
    explicit InputErrors(ProgressLine* progress) : progress_(progress) {}
    void begin(const InputFile& in) override {
        if (progress_ != nullptr) progress_->begin(in.path, in.sizeKnown, in.size);
    }
    bool end(const InputFile& in, const FileEnd& e) override {
        if (progress_ != nullptr) progress_->end();
        if (e.readError) error(std::string("cannot read ") + in.path + ": " + std::strerror(e.err));
        return true;
    }
    void openError(const InputFile& in, int err) override {
        error(std::string("cannot open ") + in.path + ": " + std::strerror(err));
    }
    void error(const std::string& line) override { lines_.push_back(line); }

    // Says what went wrong with the input just done, if anything.
    void report() {
        if (lines_.empty()) return;
        std::string all;
        for (const std::string& l : lines_) all += (all.empty() ? "" : "; ") + l;
        errorLine(renderText(all));
        lines_.clear();
    }

private:
    ProgressLine* progress_;
    std::vector<std::string> lines_;
};

// The files an input's export writes, by their final names.
std::vector<std::string> exportedFiles(const ExportOptions& o, const std::string& name) {
    std::vector<std::string> files;
    if (o.csvDir != nullptr) {
        for (const char* kind : kKindNames) files.push_back(joinPath(o.csvDir, name + "." + kind + ".csv"));
        files.push_back(joinPath(o.csvDir, name + ".dives.csv"));
    }
    if (o.netcdfDir != nullptr) files.push_back(joinPath(o.netcdfDir, name + ".nc"));
    if (o.reportDir != nullptr) files.push_back(joinPath(o.reportDir, name + ".html"));
    return files;
}

// An input's row of the overview page: its summary without the lists the
// page does not show (they may be long, and there may be many inputs).
FleetRow fleetRow(const RecordingSummary& s, const std::string& name, const char* dir) {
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
FleetRow refusedRow(const char* path, const std::string& name) {
    FleetRow r;
    r.name = name;
    r.summary.file = path;
    r.summary.status = SummaryStatus::openError;
    r.summary.err = EEXIST;
    return r;
}

bool writeOverview(const char* dir, const std::vector<FleetRow>& rows, TempFileWatch* watch) {
    const std::string page = renderFleetPage(rows);
    OutFile f(watch);
    if (!f.open(dir, "index.html")) {
        errorLine("cannot create " + renderText(joinPath(dir, "index.html")) + ": " + f.error());
        return false;
    }
    f.out().write(page.data(), page.size());
    if (!f.close()) {
        errorLine("cannot write " + renderText(joinPath(dir, "index.html")) + ": " + f.error());
        return false;
    }
    return true;
}

}  // namespace

int runExports(const ExportOptions& o, char** files, int count, Writer& out) {
    // The NetCDF module is loaded only when a NetCDF file is to be written;
    // without it (or the NetCDF library) the run stops before it starts.
    if (o.netcdfDir != nullptr) {
        if (const std::string missing = netcdfUnavailable(); !missing.empty()) {
            errorLine(missing);
            return 2;
        }
    }
    // Refuse before anything is written: inputs that would overwrite each
    // other's files, or that have no name to write under.
    std::vector<std::string> names;
    const bool writesFiles = o.csvDir != nullptr || o.netcdfDir != nullptr || o.reportDir != nullptr;
    if (writesFiles) {
        const std::vector<std::string> paths(files, files + count);
        ExportNames n = exportNames(paths, o.names);
        if (n.refusal != ExportNames::none) {
            errorLine(refusalText(n, paths, o.names, [](const std::string& s) { return renderText(s); }));
            return 2;
        }
        names = std::move(n.names);
    } else {
        names.assign(static_cast<size_t>(count), std::string());
    }
    for (const char* dir : {o.csvDir, o.netcdfDir, o.reportDir}) {
        std::string error;
        if (dir != nullptr && !makeFolder(dir, error)) {
            errorLine("cannot create folder " + renderText(dir) + ": " + error);
            return 1;
        }
    }
    // An input that one of the exports would replace (named like its own
    // export, or like another input's, or a second name of it) is refused,
    // as cp refuses to copy a file onto itself: the input whose export
    // would replace it is not exported, the others are.
    int status = 0;
    std::vector<bool> refused(static_cast<size_t>(count), false);
    if (writesFiles) {
        for (int j = 0; j < count; ++j) {
            for (const std::string& written : exportedFiles(o, names[static_cast<size_t>(j)])) {
                for (int i = 0; i < count && !refused[static_cast<size_t>(j)]; ++i) {
                    std::error_code ec;
                    if (!std::filesystem::equivalent(files[i], written, ec) || ec) continue;
                    errorLine("cannot export " + renderText(files[j]) + ": " + renderText(written) + " is the input " +
                              (i == j ? std::string("itself") : renderText(files[i])));
                    refused[static_cast<size_t>(j)] = true;
                    status = 1;
                }
            }
        }
    }

    TempFileWatch* watch = writesFiles ? &installTempFileCleanup() : nullptr;
    ProgressLine progress;
    const bool showProgress = progressWanted();
    Decoder decoder(DecodeOptions{o.epsilon});
    InputErrors messages(showProgress ? &progress : nullptr);
    decoder.addSink(messages);
    // Depth and dives, found once for every output that shows them (the
    // CSV's dives file, the NetCDF dives group, the summary, the review
    // page), before all of them, so that each reads the finished results at
    // the end of each input. The exports list every dive.
    DiveOptions diveOptions = o.dives;
    diveOptions.keepAll = o.csvDir != nullptr || o.netcdfDir != nullptr;
    DiveAnalysis dives(diveOptions);
    decoder.addSink(dives);
    // The summary is gathered for the review page and the NetCDF file too,
    // and before them, so that they read the finished summary at the end of
    // each input.
    const SummaryPrint print = !o.summary ? SummaryPrint::none : o.json ? SummaryPrint::json : SummaryPrint::text;
    SummaryOutput summary(o.epsilon, print, &out);
    summary.takeDives(&dives);
    if (o.summary || o.reportDir != nullptr || o.netcdfDir != nullptr) decoder.addSink(summary);
    std::vector<std::unique_ptr<Sink>> outputs;
    if (o.csvDir != nullptr) outputs.push_back(makeCsvOutput(o.csvDir, messages, watch, CsvExtras{&dives, o.euler}));
    if (o.reportDir != nullptr) outputs.push_back(makeReportOutput(o.reportDir, summary, messages, watch));
    if (o.netcdfDir != nullptr) {
        NetcdfOptions nc{o.netcdfDir, shellCommandLine(o.argc, o.argv), o.epsilon, watch, {}};
        nc.recordingAttributes = [&summary] { return summaryAttributes(summary.summary()); };
        nc.dives = &dives;
        nc.euler = o.euler;
        outputs.push_back(makeNetcdfOutput(nc, messages));
    }
    for (auto& sink : outputs) decoder.addSink(*sink);

    ReadProgress step;
    if (showProgress) step = [&progress](uint64_t bytes) { progress.update(bytes); };
    // With more than one input, the review pages get an overview page.
    const bool overview = o.reportDir != nullptr && count > 1;
    std::vector<FleetRow> fleet;
    for (int i = 0; i < count; ++i) {
        const std::string& name = names[static_cast<size_t>(i)];
        if (refused[static_cast<size_t>(i)]) {
            if (overview) fleet.push_back(refusedRow(files[i], name));
            continue;
        }
        if (davoreFile(decoder, files[i], name.c_str(), step) != 0) status = 1;
        messages.report();
        if (overview) fleet.push_back(fleetRow(summary.summary(), name, o.reportDir));
    }
    if (overview && !writeOverview(o.reportDir, fleet, watch)) status = 1;
    return status;
}

}  // namespace zarn
