#include "cli/exports.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/progress.h"
#include "cli/tempCleanup.h"
#include "decode/partLog.h"
#include "format/render.h"
#include "outputs/netcdf/netcdfExport.h"
#include "run/run.h"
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
class InputLines : public Sink, public Messages {
public:
    explicit InputLines(ProgressLine* progress) : progress_(progress) {}
    InertialNeed inertialNeed() const override { return InertialNeed::none; }
    void begin(const InputFile& in) override {
        if (progress_ != nullptr) progress_->begin(in.path, in.sizeKnown, in.size);
    }
    bool end(const InputFile&, const FileEnd&) override {
        if (progress_ != nullptr) progress_->end();
        return true;
    }
    void error(const std::string& line) override { lines_.push_back(line); }
    std::unique_ptr<Sink> makePart() override { return emptyPart(); }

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

}  // namespace

int runExports(const ExportOptions& o, char** files, int count, Writer& out) {
    ExportRequest r;
    if (o.csvDir != nullptr) r.csvDir = o.csvDir;
    if (o.netcdfDir != nullptr) r.netcdfDir = o.netcdfDir;
    if (o.reportDir != nullptr) r.reportDir = o.reportDir;
    r.summary = o.summary;
    r.json = o.json;
    r.names = o.names;
    r.epsilon = o.epsilon;
    r.dives = o.dives;
    r.euler = o.euler;
    r.dba = o.dba;
    r.dbaWindow = o.dbaWindow;
    if (o.calibration != nullptr) r.calibration = o.calibration;
    r.attributes = o.attributes;
    r.from = o.from;
    r.to = o.to;
    r.threads = o.threads;
    r.deployment = o.deployment;
    if (r.netcdfDir) {
        r.commandLine = shellCommandLine(o.argc, o.argv);
        // The program owns its process: the NetCDF files are compressed by
        // the module's own deflate filter, on both cores (the library
        // leaves HDF5's in place unless asked).
        if (netcdfUnavailable().empty()) useFastNetcdfDeflate();
    }

    ProgressLine progress;
    const bool showProgress = progressWanted();
    InputLines messages(showProgress ? &progress : nullptr);
    RunHooks hooks;
    hooks.messages = &messages;
    hooks.observer = &messages;
    if (writesFiles(r)) hooks.watch = &installTempFileCleanup();
    if (showProgress) hooks.progress = [&progress](uint64_t bytes) { progress.update(bytes); };
    hooks.inputDone = [&messages] { messages.report(); };
    hooks.refusal = [](const std::string& line) { errorLine(line); };
    return zarn::runExports(r, std::vector<std::string>(files, files + count), {}, hooks, &out);
}

}  // namespace zarn
