// The simulator's random numbers: splitmix64, small, fast and the same on
// every platform, so that a seed gives the same recording everywhere.
#pragma once

#include <cstdint>

namespace zarnsim {

struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    double between(double a, double b) { return a + (b - a) * uniform(); }
    // Roughly bell-shaped in [-amplitude, amplitude].
    double noise(double amplitude) { return amplitude * ((uniform() + uniform() + uniform()) / 1.5 - 1.0); }
};

}  // namespace zarnsim
