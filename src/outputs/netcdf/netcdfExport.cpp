// The library's side of the NetCDF export: finds and loads the NetCDF module
// (netcdfModule.h) when a NetCDF output is first asked for.
//
// The module is found by its file name alone, through the search path of
// the program or Python module that holds this code: their run path names
// the folder the module is in (lib/davore under the installation's prefix,
// found relative to the program's own folder; the build folder in a build
// tree).
#include "outputs/netcdf/netcdfExport.h"

#include <cstring>
#include <mutex>
#include <string>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include "format/render.h"
#include "outputs/netcdf/netcdfModule.h"
#include "outputs/summary/summary.h"

#ifndef DAVORE_NETCDF_PACKAGE
#define DAVORE_NETCDF_PACKAGE "the NetCDF C library"
#endif

namespace zarn {

namespace {

struct LoadedModule {
    const NetcdfModule* module = nullptr;
    std::string problem;  // why there is none
};

#ifdef DAVORE_NETCDF
// Why loading failed, from the loader's message, which begins with the file
// it could not load: the module itself, or a library it needs.
std::string loadProblem(const char* why) {
    const std::string text = why != nullptr ? why : "unknown error";
    const std::string file = text.substr(0, text.find(": "));
    const std::string module = DAVORE_NETCDF_MODULE_FILE;
    const bool moduleItself =
        file.size() >= module.size() && file.compare(file.size() - module.size(), module.size(), module) == 0;
    if (moduleItself)
        return "--netcdf needs the module " DAVORE_NETCDF_MODULE_FILE
               ", which is not installed with this davore (" + text + "); reinstall davore";
    return "--netcdf needs the NetCDF C library, which cannot be loaded (" + text +
           "); install it: apt-get install " DAVORE_NETCDF_PACKAGE;
}

LoadedModule load() {
    LoadedModule l;
    void* handle = ::dlopen(DAVORE_NETCDF_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        l.problem = loadProblem(::dlerror());
        return l;
    }
    // Kept loaded for the life of the process: the outputs it makes may
    // outlive any one caller, and the NetCDF library is not made to be
    // unloaded.
    const auto entry = reinterpret_cast<DavoreNetcdfModuleEntry>(::dlsym(handle, DAVORE_NETCDF_MODULE_ENTRY));
    const NetcdfModule* m = entry != nullptr ? entry() : nullptr;
    if (m == nullptr || m->interface != kNetcdfModuleInterface || std::strcmp(m->version, DAVORE_VERSION) != 0) {
        l.problem = "--netcdf needs the module " DAVORE_NETCDF_MODULE_FILE " of davore " DAVORE_VERSION
                    ", but the one found is of another version; reinstall davore";
        return l;
    }
    l.module = m;
    return l;
}
#endif

// The module, loaded by the first caller. This is the one piece of state the
// library keeps outside objects: loading a shared object is process-wide in
// any case, so it is done once (std::call_once makes concurrent first callers
// wait for it) and never changed afterwards.
const LoadedModule& loadedModule() {
    static LoadedModule loaded;
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef DAVORE_NETCDF
        loaded = load();
#else
        loaded.problem = "--netcdf is not available in this build";
#endif
    });
    return loaded;
}

}  // namespace

std::string netcdfUnavailable() {
    return loadedModule().problem;
}

std::unique_ptr<Sink> makeNetcdfOutput(const NetcdfOptions& options, Messages& messages) {
    const LoadedModule& l = loadedModule();
    if (l.module == nullptr) return nullptr;
    return std::unique_ptr<Sink>(l.module->makeOutput(options, messages));
}

std::vector<NcAttribute> summaryAttributes(const RecordingSummary& s) {
    std::vector<NcAttribute> a;
    auto utcSecond = [](uint32_t t) {
        char text[kUtcTextSize];
        const size_t n = renderUtc(text, static_cast<double>(t));
        return std::string(text, n - 8) + "Z";  // without ".ffffff"
    };
    if (s.header) a.push_back(NcAttribute::ofCount("unit_id", s.header->id));
    if (s.firstMarker) a.push_back(NcAttribute::ofText("first_marker_utc", utcSecond(*s.firstMarker)));
    if (s.lastMarker) a.push_back(NcAttribute::ofText("last_marker_utc", utcSecond(*s.lastMarker)));
    for (uint8_t t = 0; t < kNumRecordTypes; ++t)
        a.push_back(NcAttribute::ofCount(std::string("records_") + kKindNames[t], s.records[t]));
    a.push_back(NcAttribute::ofCount("unknown_bytes", s.unknownBytes));
    a.push_back(NcAttribute::ofText("clean", summaryClean(s) ? "true" : "false"));
    a.push_back(NcAttribute::ofText("verdict", summaryVerdict(s)));
    return a;
}

std::string shellCommandLine(int argc, char** argv) {
    // Words quoted for a POSIX shell where they hold anything but plain
    // characters, so that the line can be run again as it stands.
    std::string line;
    for (int i = 0; i < argc; ++i) {
        const char* w = argv[i];
        if (i > 0) line += ' ';
        const bool plain = *w != '\0' && std::strspn(w,
                                                     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                     "0123456789_-+=.,/:@%") == std::strlen(w);
        if (plain) {
            line += w;
            continue;
        }
        line += '\'';
        for (; *w; ++w) {
            if (*w == '\'') line += "'\\''";
            else line += *w;
        }
        line += '\'';
    }
    return line;
}

}  // namespace zarn
