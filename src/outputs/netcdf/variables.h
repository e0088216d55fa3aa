// The variables of the NetCDF export, made from the schema: for each kind of
// record, one group whose variables are the kind's fields that NetCDF
// carries, in their order (offset and time first), with their types and
// attributes. The export writes them; the Python module builds the same
// datasets from the schema.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "format/wireFormat.h"
#include "schema/schema.h"

namespace zarn {

// The type a variable is stored as.
enum class NcType { byte, ushort, int32, floatType, doubleType, uint64, string };

struct NcVar {
    const char* name;
    NcType type;
    const char* longName;
    const char* units;    // CF units (udunits syntax); null when the value is no quantity
    const char* comment;  // null when there is nothing to add
    // Stored packed as the recorder's own integers, with this CF
    // scale_factor (a power of two, so that readers unpack them to the
    // decoded values exactly); 0 when stored as the value itself.
    double scaleFactor = 0;
    const char* standardName = nullptr;  // CF standard name, where one fits
    bool nanMissing = false;             // NaN is its fill value: declared missing
    const char* positive = nullptr;      // CF "positive" of a vertical coordinate
};

// acc and quat are kept as 32-bit integers: 16-bit integers would be
// smaller, but readers take the default fill value of a 16-bit integer
// variable, -32767, for a missing value whether or not the file uses one,
// and a damaged record may hold it.
constexpr NcType ncTypeOf(FieldType t) {
    switch (t) {
        case FieldType::u16: return NcType::ushort;
        case FieldType::u64: return NcType::uint64;
        case FieldType::flag: return NcType::byte;
        case FieldType::fixed: return NcType::int32;
        case FieldType::f32: return NcType::floatType;
        case FieldType::f64:
        case FieldType::instant:
        case FieldType::angle:
        case FieldType::millionths: return NcType::doubleType;
        case FieldType::text: return NcType::string;
    }
    return NcType::string;
}

template <typename Row>
constexpr NcVar ncVarOf(const Field<Row>& f) {
    return {f.ncName(), ncTypeOf(f.type), f.longName, f.units,      f.comment,
            f.scaleFactor(), f.standardName, f.nanMissing, f.positive};
}

// How many fields of a schema table NetCDF carries.
template <typename Field, size_t N>
constexpr size_t ncCount(const Field (&fields)[N]) {
    size_t k = 0;
    for (const Field& f : fields) k += (f.outputs & inNetcdf) != 0 ? 1 : 0;
    return k;
}

// The variables of a schema table, and of the table of derived fields that
// follows it: the fields that NetCDF carries.
template <typename Field>
constexpr void addNcVars(std::span<const Field> fields, NcVar* vars, size_t& k) {
    for (const Field& f : fields)
        if ((f.outputs & inNetcdf) != 0) vars[k++] = ncVarOf(f);
}
template <size_t Total, typename Field, size_t N>
constexpr std::array<NcVar, Total> ncVarsOf(const Field (&fields)[N]) {
    std::array<NcVar, Total> vars{};
    size_t k = 0;
    addNcVars(std::span<const Field>(fields), vars.data(), k);
    return vars;
}
template <size_t Total, typename Field, size_t N, size_t M>
constexpr std::array<NcVar, Total> ncVarsOf(const Field (&fields)[N], const Field (&more)[M]) {
    std::array<NcVar, Total> vars{};
    size_t k = 0;
    addNcVars(std::span<const Field>(fields), vars.data(), k);
    addNcVars(std::span<const Field>(more), vars.data(), k);
    return vars;
}

constexpr int kMaxVars = 32;

inline constexpr auto headerVars = ncVarsOf<ncCount(fields::kHeader)>(fields::kHeader);
inline constexpr auto markerVars = ncVarsOf<ncCount(fields::kMarker)>(fields::kMarker);
inline constexpr auto inertialVars = ncVarsOf<ncCount(fields::kInertial)>(fields::kInertial);
inline constexpr auto pressureVars = ncVarsOf<ncCount(fields::kPressure) + ncCount(fields::kPressureDepth)>(
    fields::kPressure, fields::kPressureDepth);
inline constexpr auto indexVars = ncVarsOf<ncCount(fields::kIndex)>(fields::kIndex);
inline constexpr auto systemVars = ncVarsOf<ncCount(fields::kSystem) + ncCount(fields::kSystemDepth)>(
    fields::kSystem, fields::kSystemDepth);
// The orientation of each inertial record, with --euler, after its other
// variables.
inline constexpr auto eulerVars = ncVarsOf<ncCount(fields::kAngles)>(fields::kAngles);
// The dynamic body acceleration of each inertial record, with --dba, after
// the angles if any.
inline constexpr auto dbaVars = ncVarsOf<ncCount(fields::kDba)>(fields::kDba);
// The calibrated values, with --calibration, last.
inline constexpr auto calInertialVars = ncVarsOf<ncCount(fields::kCalInertial)>(fields::kCalInertial);
inline constexpr auto calPressureVars = ncVarsOf<ncCount(fields::kCalPressure)>(fields::kCalPressure);
inline constexpr auto calSystemVars = ncVarsOf<ncCount(fields::kCalSystem)>(fields::kCalSystem);

template <size_t N>
constexpr int numNcVars(const std::array<NcVar, N>&) {
    return static_cast<int>(N);
}

struct NcGroupLayout {
    const char* name;
    const char* title;  // the group's long_name
    const NcVar* vars;
    int numVars;
};

// Indexed by record type.
inline constexpr NcGroupLayout kNcGroups[kNumRecordTypes] = {
    {kKindNames[0], "file header records", headerVars.data(), numNcVars(headerVars)},
    {kKindNames[1], "second marker records", markerVars.data(), numNcVars(markerVars)},
    {kKindNames[2], "inertial records", inertialVars.data(), numNcVars(inertialVars)},
    {kKindNames[3], "external pressure records", pressureVars.data(), numNcVars(pressureVars)},
    {kKindNames[4], "index records", indexVars.data(), numNcVars(indexVars)},
    {kKindNames[5], "system records", systemVars.data(), numNcVars(systemVars)},
};

}  // namespace zarn
