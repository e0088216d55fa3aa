#include "cli/exports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/progress.h"
#include "cli/tempCleanup.h"
#include "decode/fileInput.h"
#include "outputs/csv/csvExport.h"
#ifdef DAVORE_NETCDF
#include "outputs/netcdf/netcdfExport.h"
#endif
#include "outputs/report/reportExport.h"
#include "outputs/summary/summary.h"
#include "util/fileOut.h"
#include "util/messages.h"

namespace zarn {

namespace {

bool isSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

// The outputs' messages, one line each on standard error.
class StderrMessages : public Messages {
public:
    void error(const std::string& line) override { std::fprintf(stderr, "davore: %s\n", line.c_str()); }
};

// Input errors go to standard error, one line each, naming the file and the
// reason; the progress line is kept here too.
class InputReport : public Sink {
public:
    explicit InputReport(ProgressLine* progress) : progress_(progress) {}
    void begin(const InputFile& in) override {
        if (progress_ != nullptr) progress_->begin(in.path, in.sizeKnown, in.size);
    }
    bool end(const InputFile& in, const FileEnd& e) override {
        if (progress_ != nullptr) progress_->end();
        if (e.readError) std::fprintf(stderr, "davore: cannot read %s: %s\n", in.path, std::strerror(e.err));
        return true;
    }
    void openError(const InputFile& in, int err) override {
        std::fprintf(stderr, "davore: cannot open %s: %s\n", in.path, std::strerror(err));
    }

private:
    ProgressLine* progress_;
};

}  // namespace

std::string exportName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (isSeparator(*p)) base = p + 1;
    std::string name(base);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    return name;
}

int runExports(const ExportOptions& o, char** files, int count, Writer& out) {
#ifndef DAVORE_NETCDF
    if (o.netcdfDir != nullptr) {
        std::fprintf(stderr, "davore: --netcdf is not available in this build\n");
        return 2;
    }
#endif
    // Refuse before anything is written: inputs that would overwrite each
    // other's files, or that have no name to write under.
    std::vector<std::string> names;
    const bool writesFiles = o.csvDir != nullptr || o.netcdfDir != nullptr || o.reportDir != nullptr;
    if (writesFiles) {
        std::map<std::string, const char*> seen;
        for (int i = 0; i < count; ++i) {
            names.push_back(exportName(files[i]));
            const std::string& n = names.back();
            if (n.empty() || n == "." || n == "..") {
                std::fprintf(stderr, "davore: %s has no file name to export under\n", files[i]);
                return 2;
            }
            const auto [at, fresh] = seen.emplace(n, files[i]);
            if (!fresh) {
                std::fprintf(stderr, "davore: %s and %s would both be exported as %s; export them separately\n",
                             at->second, files[i], n.c_str());
                return 2;
            }
        }
    } else {
        names.assign(static_cast<size_t>(count), std::string());
    }
    for (const char* dir : {o.csvDir, o.netcdfDir, o.reportDir}) {
        std::string error;
        if (dir != nullptr && !makeFolder(dir, error)) {
            std::fprintf(stderr, "davore: cannot create folder %s: %s\n", dir, error.c_str());
            return 1;
        }
    }

    TempFileWatch* watch = writesFiles ? &installTempFileCleanup() : nullptr;
    StderrMessages messages;
    ProgressLine progress;
    const bool showProgress = progressWanted();
    Decoder decoder(DecodeOptions{o.epsilon});
    InputReport inputReport(showProgress ? &progress : nullptr);
    decoder.addSink(inputReport);
    // The summary is gathered for the review page too, and before it, so
    // that the page reads the finished summary at the end of each input.
    const SummaryPrint print = !o.summary ? SummaryPrint::none : o.json ? SummaryPrint::json : SummaryPrint::text;
    SummaryOutput summary(o.epsilon, print, &out);
    if (o.summary || o.reportDir != nullptr) decoder.addSink(summary);
    std::vector<std::unique_ptr<Sink>> outputs;
    if (o.csvDir != nullptr) outputs.push_back(makeCsvOutput(o.csvDir, messages, watch));
    if (o.reportDir != nullptr) outputs.push_back(makeReportOutput(o.reportDir, summary, messages, watch));
#ifdef DAVORE_NETCDF
    if (o.netcdfDir != nullptr)
        outputs.push_back(makeNetcdfOutput(
            NetcdfOptions{o.netcdfDir, shellCommandLine(o.argc, o.argv), o.epsilon, watch}, messages));
#endif
    for (auto& sink : outputs) decoder.addSink(*sink);

    ReadProgress step;
    if (showProgress) step = [&progress](uint64_t bytes) { progress.update(bytes); };
    int status = 0;
    for (int i = 0; i < count; ++i) {
        if (davoreFile(decoder, files[i], names[static_cast<size_t>(i)].c_str(), step) != 0) status = 1;
    }
    return status;
}

}  // namespace zarn
