// The variables of the NetCDF export: for each kind of record, one group
// whose variables are listed here in order (offset and time first), with
// their types and attributes. The export writes them; the Python module
// builds the same datasets from them.
#pragma once

#include "format/wireFormat.h"
#include "schema/schema.h"

namespace zarn {

// The type a variable is stored as.
enum class NcType { byte, ushort, int32, floatType, doubleType, uint64, string };

struct NcVar {
    const char* name;  // as the CSV column of the same value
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
};

// acc and quat: the recorder's fixed-point integers (24-bit in 1/65536,
// 16-bit in 1/16384) as 32-bit integers. 16-bit integers would be smaller,
// but readers take the default fill value of a 16-bit integer variable,
// -32767, for a missing value whether or not the file uses one, and a
// damaged record may hold it.
inline constexpr double kAccScale = 1.0 / 65536;
inline constexpr double kQuatScale = 1.0 / 16384;

constexpr int kMaxVars = 16;
inline constexpr char kTimeComment[] =
    "Missing (NaN) where a record came before any time base. Times may repeat or step back in a damaged "
    "recording, so the records are indexed by the record dimension; where they only increase, "
    "ds.swap_dims(record=\"time\") indexes them by time";

// Values the log format gives no physical unit: the recorder's own counts of
// a fixed-point unit, stored and shown as those counts divided by 2^16 (acc,
// max_val) or 2^14 (quat). CF's units are then "1" (a number), and the
// comment says what the number is.
inline constexpr char kAccComment[] =
    "The recorder's signed 24-bit count divided by 65536, along axis 0, 1 or 2 of the recorder's own frame; the "
    "log format gives it no physical unit";
inline constexpr char kQuatComment[] =
    "The orientation quaternion (quat0, quat1, quat2, quat3) = (w, x, y, z): the scalar part first, as the "
    "identity (1, 0, 0, 0) shows, in the recorder's own frame; the recorder's signed 16-bit count divided by "
    "16384";
inline constexpr char kMaxValComment[] =
    "The recorder's unsigned 32-bit count divided by 65536; the log format gives it no physical unit";
inline constexpr char kSeaWaterPressure[] = "sea_water_pressure";
inline constexpr char kAbsolutePressure[] =
    "Absolute pressure, as the unit measures it: the water's and the atmosphere's above it";

// Every group starts with these two.
inline constexpr NcVar kOffset = {"offset", NcType::uint64, "byte offset of the record in the input file", "byte",
                                  nullptr};
inline constexpr NcVar kTime = {"time", NcType::doubleType, "time of the record", kTimeUnits, kTimeComment, 0, "time",
                                true};

// The depth of an external pressure, after the record's other values.
inline constexpr char kDepthComment[] =
    "Depth below the surface of the record's external pressure (bar, or ext_bar in the system group): (pressure - "
    "surface_bar) * 100000 / (density_kg_m3 * 9.80665), with the file's surface_bar and the dives group's "
    "density_kg_m3; negative above the surface. NaN where the surface pressure is not known (no pressure readings, "
    "and none given)";

inline constexpr NcVar headerVars[] = {
    kOffset,
    kTime,
    {"ver", NcType::ushort, "format version of the recording", nullptr, nullptr},
    {"id", NcType::ushort, "identifier of the recording unit", nullptr, nullptr},
    {"rate", NcType::ushort, "inertial records per second", "s-1", nullptr},
    {"duration_s", NcType::doubleType, "duration of the recording", "s", nullptr},
};
inline constexpr NcVar markerVars[] = {kOffset, kTime};
inline constexpr NcVar inertialVars[] = {
    kOffset,
    kTime,
    {"sample", NcType::uint64, "inertial records since the latest second marker or file header", "1",
     "Counts from 0 at each time base: the record's time is the base plus sample / rate"},
    {"acc0", NcType::int32, "acceleration, axis 0", "1", kAccComment, kAccScale},
    {"acc1", NcType::int32, "acceleration, axis 1", "1", kAccComment, kAccScale},
    {"acc2", NcType::int32, "acceleration, axis 2", "1", kAccComment, kAccScale},
    {"quat0", NcType::int32, "orientation quaternion, component 0 (w, the scalar part)", "1", kQuatComment, kQuatScale},
    {"quat1", NcType::int32, "orientation quaternion, component 1 (x)", "1", kQuatComment, kQuatScale},
    {"quat2", NcType::int32, "orientation quaternion, component 2 (y)", "1", kQuatComment, kQuatScale},
    {"quat3", NcType::int32, "orientation quaternion, component 3 (z)", "1", kQuatComment, kQuatScale},
    {"norm", NcType::doubleType, "length of the orientation quaternion", "1",
     "In the unit of quat: 1 for a rotation; the square root of the components' squares summed in order"},
    {"valid", NcType::byte, "quaternion length within 1 +- epsilon", nullptr,
     "Every record is kept; select valid == 1 for the records the decoder accepts"},
};
inline constexpr NcVar pressureVars[] = {
    kOffset,
    kTime,
    {"counts", NcType::ushort, "external pressure, converter counts", "1", nullptr},
    {"volts", NcType::doubleType, "external pressure, sensor voltage", "V", nullptr},
    {"bar", NcType::floatType, "external pressure", "bar", kAbsolutePressure, 0, kSeaWaterPressure},
    {"depth_m", NcType::floatType, "depth of the external pressure", "m", kDepthComment, 0, "depth", true},
};
inline constexpr NcVar indexVars[] = {
    kOffset,
    kTime,
    {"duration_s", NcType::doubleType, "duration of the logged file", "s", nullptr},
    {"max_val", NcType::doubleType, "highest value recorded in the logged file", "1", kMaxValComment},
    {"file", NcType::string, "name of the logged file", nullptr,
     "Bytes outside printable ASCII are written \\xHH and the backslash \\\\"},
};
inline constexpr NcVar systemVars[] = {
    kOffset,
    kTime,
    {"batt_v", NcType::doubleType, "battery supply voltage", "V", nullptr},
    {"vmodem_v", NcType::doubleType, "modem supply voltage", "V", nullptr},
    {"ext_bar", NcType::floatType, "external pressure", "bar", kAbsolutePressure, 0, kSeaWaterPressure},
    {"int_psia", NcType::floatType, "internal pressure", "psi", "Absolute pressure"},
    {"temp_degc", NcType::floatType, "temperature", "degree_Celsius", nullptr},
    {"hum_pct", NcType::floatType, "relative humidity", "percent", nullptr},
    {"ext_depth_m", NcType::floatType, "depth of the external pressure", "m", kDepthComment, 0, "depth", true},
};

// The orientation of each inertial record, with --euler, after its other
// variables.
inline constexpr char kEulerComment[] =
    "From the quaternion, normalised first, in the recorder's own frame: the aerospace Z-Y-X angles, heading "
    "about z (0 to below 360), then pitch about the new y (-90 to 90), then roll about the newest x (above -180 "
    "to 180); at pitch +-90 (gimbal lock) roll is 0 and heading takes the whole turn; to the millionth of a "
    "degree. NaN where the quaternion is not valid";
inline constexpr NcVar eulerVars[] = {
    {"heading", NcType::doubleType, "heading", "degree", kEulerComment, 0, nullptr, true},
    {"pitch", NcType::doubleType, "pitch", "degree", kEulerComment, 0, nullptr, true},
    {"roll", NcType::doubleType, "roll", "degree", kEulerComment, 0, nullptr, true},
};

// The dives group: one record per dive, in the order found.
inline constexpr NcVar diveVars[] = {
    {"number", NcType::uint64, "number of the dive, from 1", nullptr, nullptr},
    {"start_utc", NcType::doubleType, "start of the dive: the first reading deeper than the threshold", kTimeUnits,
     nullptr},
    {"end_utc", NcType::doubleType, "end of the dive: the first reading after it back above the threshold", kTimeUnits,
     "The last reading where the recording ends under water"},
    {"duration_s", NcType::doubleType, "duration of the dive", "s", nullptr},
    {"max_depth_m", NcType::doubleType, "maximum depth of the dive", "m", nullptr},
    {"max_depth_utc", NcType::doubleType, "time of the maximum depth", kTimeUnits, nullptr},
    {"bottom_time_s", NcType::doubleType, "time deeper than 80 % of the maximum depth", "s",
     "From the first to the last reading deeper than 80 % of the dive's maximum depth"},
    {"descent_rate_m_s", NcType::doubleType, "descent rate, from the threshold to the bottom phase", "m s-1", nullptr},
    {"ascent_rate_m_s", NcType::doubleType, "ascent rate, from the bottom phase to the threshold", "m s-1", nullptr},
    {"first_offset", NcType::uint64, "byte offset of the dive's first pressure record", "byte", nullptr},
    {"last_offset", NcType::uint64, "byte offset of the dive's last pressure record deeper than the threshold", "byte",
     nullptr},
};

template <size_t N>
constexpr int numNcVars(const NcVar (&)[N]) {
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
    {kKindNames[0], "file header records", headerVars, numNcVars(headerVars)},
    {kKindNames[1], "second marker records", markerVars, numNcVars(markerVars)},
    {kKindNames[2], "inertial records", inertialVars, numNcVars(inertialVars)},
    {kKindNames[3], "external pressure records", pressureVars, numNcVars(pressureVars)},
    {kKindNames[4], "index records", indexVars, numNcVars(indexVars)},
    {kKindNames[5], "system records", systemVars, numNcVars(systemVars)},
};

}  // namespace zarn
