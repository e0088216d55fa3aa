// Analog conversion: the unit's converter gives 65536 counts over 2.5 V;
// each channel maps volts to its engineering unit as volts * scale - offset,
// computed in double precision and kept as a float.
#pragma once

#include <cstdint>

namespace zarn {

constexpr double kAdcFullScaleVolts = 2.5;

struct AdConvEntry {
    float scale;
    float offset;
    const char* units;
};
// Channels 0 to 5: battery, modem supply, external pressure, internal
// pressure, temperature, relative humidity; 6 (and every higher channel):
// plain volts.
extern const AdConvEntry adConv[7];

double countsToVolts(uint16_t counts);
float adcEngValue(uint16_t channel, uint16_t counts, const char** unitsOut = nullptr);
// The supply voltage of a system record's Batt or Vmodem word.
double supplyVolts(uint16_t counts);
// What one count is worth on a channel, in its engineering unit (for the
// supplies, channels 0 and 1, in the volts supplyVolts gives).
double adcResolution(uint16_t channel);

}  // namespace zarn
