// The groups of a NetCDF file as the export writes them: the buffers a
// chunk of a group's records is gathered in, a buffer per variable, and the
// library calls that define a group, write its chunks, and write the dives
// group. Every call goes through the file's call() (ncFile.h).
#pragma once

#include <netcdf.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "analysis/dives.h"
#include "decode/decoder.h"
#include "outputs/netcdf/ncFile.h"
#include "outputs/netcdf/variables.h"
#include "schema/schema.h"

namespace zarn {

// The time of a record that has none: missing, as CF tools and xarray read
// a NaN fill value.
inline constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();

inline constexpr int kDeflateLevel = 1;

// The values of one chunk of a group's records, a buffer per variable.
using ColumnSet = std::array<std::vector<unsigned char>, kMaxVars>;

// A text value of the string variable: the rendered index file name.
using NameText = char[kMaxNameText + 1];

nc_type ncType(NcType t);
// The bytes of one value of the type in a ColumnSet's buffer.
size_t valueSize(nc_type t);

// A group as the decoding thread fills it.
struct Group {
    bool defined = false;                // its definition is on its way to the file
    uint64_t written = 0;                // records handed on to be written
    size_t n = 0;                        // records in the buffers
    std::shared_ptr<ColumnSet> col;      // the buffers being filled
};

// Stores a row's values in the group's buffers (with the angles and the
// dynamic body acceleration, for the inertial group, when the flags say so).
using Filler = void (*)(const RecordRow&, Group&, unsigned);

struct Kind {
    const char* name;
    const char* title;
    size_t chunk;  // records per chunk, and per write
    const NcVar* vars;
    int numVars;
    Filler fill;
};

// A group as the library knows it.
struct GroupIds {
    int id = 0;
    int var[kMaxVars] = {};
};

// Defines the group of kind `k` (of record type `type`) with its variables
// and their attributes. False when the file has failed.
bool defineGroup(NcFile& file, const Kind& k, uint8_t type, GroupIds& ids);

// Writes variable `v` of `count` records of the group, from record `start`
// on, from its buffer.
void writeColumn(NcFile& file, const Kind& k, const GroupIds& ids, int v, size_t start, size_t count,
                 const std::vector<unsigned char>& column);

// The dives group: one record per dive, and the settings they were found
// with (divesGroup.cpp).
void writeDives(NcFile& file, const DiveResults& dives, const DiveOptions& o);

}  // namespace zarn
