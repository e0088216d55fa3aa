/*
 * Maps the export's value types to NetCDF types and sizes, defines a group (its unlimited record
 * dimension and each variable's chunking, compression, cache, fill value and attributes), and
 * writes one variable's values for a run of records. Every library call goes through NcFile::call,
 * which makes no call once one has failed, so unchecked calls still leave their failure in the
 * file, and defineGroup reports it at its end.
 */
#include "outputs/netcdf/groupWriter.h"

#include <cstring>

namespace zarn {

nc_type ncType(NcType t) {
    switch (t) {
        case NcType::byte: return NC_BYTE;
        case NcType::ushort: return NC_USHORT;
        case NcType::int32: return NC_INT;
        case NcType::floatType: return NC_FLOAT;
        case NcType::doubleType: return NC_DOUBLE;
        case NcType::uint64: return NC_UINT64;
        case NcType::string: return NC_STRING;
    }
    // Reached only for a value outside the enumeration.
    return NC_STRING;
}

size_t valueSize(nc_type t) {
    switch (t) {
        case NC_BYTE: return 1;
        case NC_USHORT: return 2;
        case NC_INT:
        case NC_FLOAT: return 4;
        case NC_DOUBLE:
        case NC_UINT64: return 8;
        // A string value sits in its column as a fixed NameText buffer, so this is its size in the
        // buffer, not in the file.
        default: return sizeof(NameText);  // NC_STRING
    }
}

bool defineGroup(NcFile& file, const Kind& k, uint8_t type, GroupIds& g) {
    const int ncid = file.id();
    int dim = 0;
    // These two calls and each nc_def_var are checked at once: every later call needs the ids they
    // give.
    if (!file.call([&] { return nc_def_grp(ncid, k.name, &g.id); })) return false;
    if (!file.call([&] { return nc_def_dim(g.id, "record", NC_UNLIMITED, &dim); })) return false;
    file.putText(g.id, NC_GLOBAL, "long_name", k.title);
    for (int v = 0; v < k.numVars; ++v) {
        const NcVar& d = k.vars[v];
        int& id = g.var[v];
        if (!file.call([&] { return nc_def_var(g.id, d.name, ncType(d.type), 1, &dim, &id); })) return false;
        const size_t chunk = k.chunk;
        // One chunk length per dimension; the only dimension is the record one.
        file.call([&] { return nc_def_var_chunking(g.id, id, NC_CHUNKED, &chunk); });
        // Strings are of variable length: the library compresses none.
        if (d.type != NcType::string) file.call([&] { return nc_def_var_deflate(g.id, id, 1, 1, kDeflateLevel); });
        // No chunk cache: a chunk is compressed and written as soon as it is
        // put whole, and no copy of it is kept.
        file.call([&] { return nc_set_var_chunk_cache(g.id, id, 1, 1, 1.0f); });
        // NaN, declared missing: a record without a time, and the
        // orientation of an invalid quaternion.
        if (d.nanMissing) {
            const float nanFloat = std::numeric_limits<float>::quiet_NaN();
            // The fill takes the variable's type: a float NaN for a float variable, otherwise the
            // double kNoTime.
            const void* fill = d.type == NcType::floatType ? static_cast<const void*>(&nanFloat) : &kNoTime;
            file.call([&] { return nc_def_var_fill(g.id, id, NC_FILL, fill); });
        }
        if (d.standardName != nullptr) file.putText(g.id, id, "standard_name", d.standardName);
        // Variable 1 serves as the time coordinate: it alone gets the calendar, and every other
        // variable names "time" as its coordinates.
        if (v == 1) file.putText(g.id, id, "calendar", "standard");
        file.putText(g.id, id, "long_name", d.longName);
        // A scale factor of 0 means none is declared.
        if (d.scaleFactor != 0) {
            const double scale = d.scaleFactor;
            file.call([&] { return nc_put_att_double(g.id, id, "scale_factor", NC_DOUBLE, 1, &scale); });
        }
        if (d.units != nullptr) file.putText(g.id, id, "units", d.units);
        if (d.positive != nullptr) file.putText(g.id, id, "positive", d.positive);
        if (d.comment != nullptr) file.putText(g.id, id, "comment", d.comment);
        if (v != 1) file.putText(g.id, id, "coordinates", "time");
    }
    if (type == inertialRecord) {
        // Variable 11 of the inertial group is the validity flag: 0 invalid, 1 valid.
        const int valid = g.var[11];
        const signed char flags[2] = {0, 1};
        file.call([&] { return nc_put_att_schar(g.id, valid, "flag_values", NC_BYTE, 2, flags); });
        file.putText(g.id, valid, "flag_meanings", "invalid valid");
    }
    return !file.failed();
}

void writeColumn(NcFile& file, const Kind& k, const GroupIds& g, int v, size_t start, size_t count,
                 const std::vector<unsigned char>& column) {
    const NcType type = k.vars[v].type;
    const void* data = column.data();
    std::vector<const char*> names;
    if (type == NcType::string) {
        const auto* texts = reinterpret_cast<const NameText*>(column.data());
        names.assign(count, nullptr);
        // nc_put_vara takes a string variable's values as an array of pointers, so one points at
        // each fixed buffer of the column.
        for (size_t i = 0; i < count; ++i) names[i] = texts[i];
        data = names.data();
    }
    // A string is written with its length and its place in the heap.
    const uint64_t bytes = count * (valueSize(ncType(type)) + (type == NcType::string ? 32 : 0));
    file.call([&] { return nc_put_vara(g.id, g.var[v], &start, &count, data); }, bytes);
}

}  // namespace zarn
