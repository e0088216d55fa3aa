/*
 * Keeps one constexpr KindSchema per record type, indexed by the type. Each joins the kind's name
 * and NetCDF group title with its base field table and the derived tables a run may add, with
 * empty spans where there are none.
 */
#include "schema/schema.h"

namespace zarn {

namespace {

// Indexed by record type.
constexpr KindSchema kKinds[kNumRecordTypes] = {
    {kKindNames[headerRecord], "file header records", fields::kHeader, {}, {}, {}, {}},
    {kKindNames[markerRecord], "second marker records", fields::kMarker, {}, {}, {}, {}},
    {kKindNames[inertialRecord], "inertial records", fields::kInertial, {}, fields::kAngles, fields::kDba,
     fields::kCalInertial},
    {kKindNames[pressureRecord], "external pressure records", fields::kPressure, fields::kPressureDepth, {}, {},
     fields::kCalPressure},
    {kKindNames[indexRecord], "index records", fields::kIndex, {}, {}, {}, {}},
    {kKindNames[systemRecord], "system records", fields::kSystem, fields::kSystemDepth, {}, {}, fields::kCalSystem},
};

}  // namespace

// The type must be below kNumRecordTypes, as it indexes the array directly.
const KindSchema& kindSchema(uint8_t type) {
    return kKinds[type];
}

std::span<const DiveField> diveFields() {
    return fields::kDives;
}

}  // namespace zarn
