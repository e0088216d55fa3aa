/*
 * Runs the export command by checking the options and input names before anything is written,
 * creating the output folders, registering the wanted outputs and then handing each input to
 * davoreFile. Its own input-report output carries no records; it only prints the progress line and
 * open or read errors on standard error. It returns 2 for a refused command line, 1 when a folder
 * cannot be made or any input fails, and 0 otherwise.
 */
#include "exports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "csvExport.h"
#include "davore.h"
#include "fileOut.h"
#ifdef DAVORE_NETCDF
#include "netcdfExport.h"
#endif
#include "progress.h"
#include "reportExport.h"
#include "summary.h"

namespace {

// On Windows a drive colon also ends the folder part, so "C:run.dat" exports as "run".
bool isSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

// Input errors go to standard error, one line each, naming the file and
// the reason; the progress line is kept here too.
bool showProgress = false;

void reportBegin(const InputFile& in) {
    if (showProgress) progressBegin(in.path, in.sizeKnown, in.size);
}

bool reportEnd(const InputFile& in, const FileEnd& end) {
    if (showProgress) progressEnd();
    if (end.readError) std::fprintf(stderr, "davore: cannot read %s: %s\n", in.path, std::strerror(end.err));
    return true;
}

void reportOpenError(const InputFile& in, int err) {
    std::fprintf(stderr, "davore: cannot open %s: %s\n", in.path, std::strerror(err));
}

// The input report asks only for InertialNeed::count rather than decoded inertial records.
InertialNeed noInertial() {
    return InertialNeed::count;
}

const RecordSink noRecords[kNumRecordTypes] = {ignoreRecord, ignoreRecord, ignoreRecord,
                                                ignoreRecord, ignoreRecord, ignoreRecord};

// Registered ahead of every export, with ignore handlers for every record type and for inertial
// runs, unknown bytes and cut-off records.
const Output inputReport = {
    noInertial, reportBegin, noRecords, ignoreInertialRun, ignoreUnknown, ignoreCutOff, reportEnd, reportOpenError,
};

void progressStep(uint64_t bytesRead) {
    progressUpdate(bytesRead);
}

}  // namespace

std::string exportName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (isSeparator(*p)) base = p + 1;
    std::string name(base);
    // Only the last extension is dropped, and a leading dot is kept: "logs/run.2.dat" gives
    // "run.2", ".dat" stays ".dat", and "logs/" gives an empty name.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    return name;
}

int runExports(const ExportOptions& o, char** files, int count) {
#ifdef DAVORE_NETCDF
    constexpr bool haveNetcdf = true;
#else
    constexpr bool haveNetcdf = false;
#endif
    // A table of options that this build may lack; any one that is asked for but not compiled in
    // refuses the whole run with status 2.
    for (const auto& [asked, option] : {std::pair{o.netcdfDir != nullptr && !haveNetcdf, "--netcdf"}}) {
        if (asked) {
            std::fprintf(stderr, "davore: %s is not available in this build\n", option);
            return 2;
        }
    }
    // Refuse before anything is written: inputs that would overwrite each
    // other's files, or that have no name to write under.
    std::vector<std::string> names;
    const bool writesFiles = o.csvDir != nullptr || o.netcdfDir != nullptr || o.reportDir != nullptr;
    if (writesFiles) {
        std::map<std::string, const char*> seen;
        for (int i = 0; i < count; ++i) {
            names.push_back(exportName(files[i]));
            const std::string& n = names.back();
            // An empty name, "." or ".." would name a folder rather than a file inside the export
            // folders.
            if (n.empty() || n == "." || n == "..") {
                std::fprintf(stderr, "davore: %s has no file name to export under\n", files[i]);
                return 2;
            }
            // Names are compared after folders and extensions are stripped, so "a/x.dat" and
            // "b/x.bin" collide as "x" and the run is refused before any file is made.
            const auto [at, fresh] = seen.emplace(n, files[i]);
            if (!fresh) {
                std::fprintf(stderr, "davore: %s and %s would both be exported as %s; export them separately\n",
                             at->second, files[i], n.c_str());
                return 2;
            }
        }
    } else {
        // When nothing is written to files the names are not needed, and each input gets an empty
        // one.
        names.assign(static_cast<size_t>(count), std::string());
    }
    for (const char* dir : {o.csvDir, o.netcdfDir, o.reportDir}) {
        std::string error;
        if (dir != nullptr && !makeFolder(dir, error)) {
            std::fprintf(stderr, "davore: cannot create folder %s: %s\n", dir, error.c_str());
            return 1;
        }
    }

    clearOutputs();
    addOutput(&inputReport);
    // The summary is gathered for the review page too, and before it, so
    // that the page reads the finished summary at the end of each input.
    if (o.summary || o.reportDir != nullptr) {
        summarySetPrint(!o.summary ? SummaryPrint::none : o.json ? SummaryPrint::json : SummaryPrint::text);
        addOutput(&summaryOutput);
    }
    if (o.csvDir != nullptr) {
        csvSetFolder(o.csvDir);
        addOutput(&csvOutput);
    }
    if (o.reportDir != nullptr) {
        reportSetFolder(o.reportDir);
        addOutput(&reportOutput);
    }
#ifdef DAVORE_NETCDF
    if (o.netcdfDir != nullptr) {
        netcdfSetFolder(o.netcdfDir);
        netcdfSetCommandLine(o.argc, o.argv);
        addOutput(&netcdfOutput);
    }
#endif
    // Set before any input is read, because reportBegin and reportEnd both read this flag.
    showProgress = progressWanted();
    progressHook = showProgress ? progressStep : nullptr;

    int status = 0;
    for (int i = 0; i < count; ++i) {
        // A failing input sets status 1, but the remaining inputs are still exported.
        if (davoreFile(files[i], names[static_cast<size_t>(i)].c_str()) != 0) status = 1;
    }
    // Cleared so that no progress callback stays set after the run.
    progressHook = nullptr;
    return status;
}
