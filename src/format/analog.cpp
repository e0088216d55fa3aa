/*
 * Converts converter counts to volts, and to each channel's engineering unit through the adConv
 * table, with every channel above 6 clamped to the plain-volts row. For example, 32768 counts are
 * 1.25 V, which is 1.25 * 50 - 12.5 = 50 bar on channel 2.
 */
#include "format/analog.h"

namespace zarn {

namespace {
constexpr double kBattDivider = 12.11;
}

const AdConvEntry adConv[7] = {
    {12.11f, 0.0f, "Batt Volts"},  // 0: battery supply
    {12.11f, 0.0f, "Batt Volts"},  // 1: modem supply
    {50.0f, 12.5f, "bar"},         // 2: external pressure
    {50.0f, 12.5f, "psia"},        // 3: internal pressure
    {100.0f, 50.0f, "degC"},       // 4: temperature
    {47.175f, 23.82f, "%"},        // 5: relative humidity
    {1.0f, 0.0f, "Volts"},         // 6: plain volts, and every higher channel
};

double countsToVolts(uint16_t counts) {
    return counts * kAdcFullScaleVolts / 65536;
}

float adcEngValue(uint16_t channel, uint16_t counts, const char** unitsOut) {
    if (channel > 6) channel = 6;
    const AdConvEntry& row = adConv[channel];
    if (unitsOut != nullptr) *unitsOut = row.units;
    const double value = countsToVolts(counts) * static_cast<double>(row.scale) - static_cast<double>(row.offset);
    return static_cast<float>(value);
}

double supplyVolts(uint16_t counts) {
    // The double divider is used rather than the table's float 12.11f, so that supply volts and
    // adcResolution for channels 0 and 1 agree.
    return counts * kBattDivider * kAdcFullScaleVolts / 65536;
}

double adcResolution(uint16_t channel) {
    if (channel > 6) channel = 6;
    const double scale = channel <= 1 ? kBattDivider : static_cast<double>(adConv[channel].scale);
    return scale * kAdcFullScaleVolts / 65536;
}

}  // namespace zarn
