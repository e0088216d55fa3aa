// The library's side of the NetCDF export: finds and loads the NetCDF module
// (netcdfModule.h) when a NetCDF output is first asked for.
//
// Where the module is looked for, in order:
//  - by its file name, through the search path of the program or Python
//    module that holds this code (the Python module's run path names the
//    folder the module is installed in, or the build folder);
//  - beside the running program (a build folder), and in the folder it is
//    installed in relative to the program's own (lib/davore under the
//    prefix: DAVORE_NETCDF_MODULE_FROM_PROGRAM).
// The program itself has no run path: its start-up looks nowhere for
// libraries but where the system keeps them.
#include "outputs/netcdf/netcdfExport.h"

#include <cstring>
#include <mutex>
#include <string>

#ifndef _WIN32
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "format/render.h"
#include "outputs/netcdf/netcdfModule.h"
#include "outputs/summary/summary.h"

#ifndef DAVORE_NETCDF_PACKAGE
#define DAVORE_NETCDF_PACKAGE "the NetCDF C library"
#endif
#ifndef DAVORE_NETCDF_MODULE_FROM_PROGRAM
#define DAVORE_NETCDF_MODULE_FROM_PROGRAM "../lib/davore"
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

// The folder of the running program, or "".
std::string programFolder() {
#ifdef __linux__
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        const std::string p(path, static_cast<size_t>(n));
        const size_t slash = p.rfind('/');
        if (slash != std::string::npos) return p.substr(0, slash);
    }
#endif
    return {};
}

// Loads the module from the first place it is found. Null, with the
// loader's message in `why`, when it is nowhere or cannot be loaded.
void* openModule(std::string& why) {
    void* handle = ::dlopen(DAVORE_NETCDF_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return handle;
    why = ::dlerror();
    // Found by name but not loadable: that is the reason.
    if (why.find("cannot open shared object file") == std::string::npos ||
        why.rfind(DAVORE_NETCDF_MODULE_FILE ":", 0) != 0)
        return nullptr;
    const std::string folder = programFolder();
    if (folder.empty()) return nullptr;
    for (const std::string& candidate : {folder + "/" DAVORE_NETCDF_MODULE_FILE,
                                         folder + "/" DAVORE_NETCDF_MODULE_FROM_PROGRAM "/" DAVORE_NETCDF_MODULE_FILE}) {
        if (::access(candidate.c_str(), F_OK) != 0) continue;
        handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) why = ::dlerror();
        return handle;
    }
    return nullptr;
}

LoadedModule load() {
    LoadedModule l;
    std::string why;
    void* handle = openModule(why);
    if (handle == nullptr) {
        l.problem = loadProblem(why.c_str());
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

bool useFastNetcdfDeflate() {
    const LoadedModule& l = loadedModule();
    return l.module != nullptr && l.module->useFastDeflate();
}

std::unique_ptr<Output> makeNetcdfOutput(const NetcdfOptions& options, Messages& messages) {
    const LoadedModule& l = loadedModule();
    if (l.module == nullptr) return nullptr;
    return std::unique_ptr<Output>(l.module->makeOutput(options, messages));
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
