#include "schema/schema.h"

namespace zarn {

namespace {

// Indexed by record type.
constexpr KindSchema kKinds[kNumRecordTypes] = {
    {kKindNames[headerRecord], "file header records", fields::kHeader, {}, {}, {}},
    {kKindNames[markerRecord], "second marker records", fields::kMarker, {}, {}, {}},
    {kKindNames[inertialRecord], "inertial records", fields::kInertial, {}, fields::kAngles, fields::kDba},
    {kKindNames[pressureRecord], "external pressure records", fields::kPressure, fields::kPressureDepth, {}, {}},
    {kKindNames[indexRecord], "index records", fields::kIndex, {}, {}, {}},
    {kKindNames[systemRecord], "system records", fields::kSystem, fields::kSystemDepth, {}, {}},
};

}  // namespace

const KindSchema& kindSchema(uint8_t type) {
    return kKinds[type];
}

std::span<const DiveField> diveFields() {
    return fields::kDives;
}

}  // namespace zarn
