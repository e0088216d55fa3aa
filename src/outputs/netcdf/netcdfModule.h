// What the NetCDF module (davore-netcdf.so, built from netcdfModule.cpp and
// linked with the NetCDF library) offers the library that loads it
// (netcdfExport.cpp): one entry point, davoreNetcdfModule, giving the
// module's interface version, the program version it was built with, the
// function that makes a NetCDF output, and the one that puts the module's
// deflate filter in place for the process. The module is built with the
// program from the same source and the same compiler; a module of any other
// version is refused, since objects pass between the two as they are.
#pragma once

#include "decode/decoder.h"
#include "outputs/netcdf/netcdfExport.h"
#include "util/messages.h"

namespace zarn {

// Raised whenever the interface below or the types it passes change.
inline constexpr int kNetcdfModuleInterface = 5;

struct NetcdfModule {
    int interface;        // kNetcdfModuleInterface of the module's build
    const char* version;  // DAVORE_VERSION of the module's build
    // A new output, owned by the caller, who deletes it through Output.
    Output* (*makeOutput)(const NetcdfOptions& options, Messages& messages);
    // useFastNetcdfDeflate (netcdfExport.h).
    bool (*useFastDeflate)();
};

}  // namespace zarn

// The name of the module's file, and of its entry point.
#define DAVORE_NETCDF_MODULE_FILE "davore-netcdf.so"
#define DAVORE_NETCDF_MODULE_ENTRY "davoreNetcdfModule"

extern "C" {
using DavoreNetcdfModuleEntry = const zarn::NetcdfModule* (*)();
}
