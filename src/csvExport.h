// CSV export: for each input, one CSV file per kind of record present in it,
// DIR/<name>.<kind>.csv, holding every record of that kind as decoded.
#pragma once

#include "davore.h"

extern const Output csvOutput;
// The folder the CSV files go to.
void csvSetFolder(const char* dir);
