// NetCDF export: for each input, one self-describing NetCDF-4 file,
// DIR/<name>.nc, with a group per kind of record present in it holding every
// record of that kind as decoded, with units and a time coordinate.
#pragma once

#include "davore.h"

extern const Output netcdfOutput;
// The folder the .nc files go to, and the command line recorded in each
// file's history.
void netcdfSetFolder(const char* dir);
void netcdfSetCommandLine(int argc, char** argv);
