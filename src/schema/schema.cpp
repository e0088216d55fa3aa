#include "schema/schema.h"

namespace zarn {

namespace {

// Indexed by record type.
constexpr KindSchema kKinds[kNumRecordTypes] = {
    {kKindNames[fileHdrRcd], "file header records", fields::kHeader, {}, {}},
    {kKindNames[secMarkerRcd], "second marker records", fields::kMarker, {}, {}},
    {kKindNames[dataRcd], "inertial records", fields::kInertial, {}, fields::kAngles},
    {kKindNames[pressureRcd], "external pressure records", fields::kPressure, fields::kPressureDepth, {}},
    {kKindNames[indexRcd], "index records", fields::kIndex, {}, {}},
    {kKindNames[sysRcd], "system records", fields::kSystem, fields::kSystemDepth, {}},
};

}  // namespace

const KindSchema& kindSchema(uint8_t type) {
    return kKinds[type];
}

std::span<const DiveField> diveFields() {
    return fields::kDives;
}

}  // namespace zarn
