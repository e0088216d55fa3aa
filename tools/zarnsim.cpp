// zarnsim: writes the record stream of one simulated deployment of a ZARN
// unit, the same for the same options and seed.
//
// The unit dives: it stays at the surface, descends to a bottom depth, stays
// there, ascends and surfaces again. Each second it writes a second marker,
// `rate` inertial records (a smoothly turning orientation, with gravity seen
// in that orientation plus some motion as the acceleration), and a pressure
// record. Each minute it writes a system record (battery slowly falling,
// temperature following depth, humidity steady), and every two minutes an
// index record naming a log file and the highest pressure so far. A small
// share of inertial records carries a damaged quaternion.
//
// With -m it also writes a manifest of what it simulated, for tests to check
// the decoder's output against. -g and -j damage the recording in ways the
// manifest records: seconds left out whole (as when the unit loses them) and
// runs of bytes that are no record type put between records. Without them
// the recording is the same as ever for the same options and seed.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recordWriter.h"
#include "simRandom.h"
#include "zarnsimDeployment.h"

namespace {

using zarnsim::Rng;

struct Options {
    uint32_t seconds = 300;
    unsigned rate = 25;
    uint64_t seed = 1;
    double megabytes = 0;  // when set, as many seconds as this size needs
    uint32_t leaveOut = 0;  // seconds left out whole
    uint32_t junkRuns = 0;  // runs of unknown bytes put before markers
    const char* out = nullptr;
    const char* manifest = nullptr;
};

void usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: zarnsim [-s seconds] [-r rate] [-S seed] [-M megabytes] [-g gaps] [-j junk] [-m manifest]\n"
                 "               -o output\n"
                 "  -s seconds   length of the recording (default 300)\n"
                 "  -r rate      inertial records per second, 1 to 65535 (default 25)\n"
                 "  -S seed      seed of the simulation (default 1)\n"
                 "  -M megabytes make the recording about this large instead (overrides -s)\n"
                 "  -g gaps      leave this many seconds out whole (never the first or last two)\n"
                 "  -j junk      put this many runs of 1 to 5 unknown bytes before markers\n"
                 "  -m manifest  also write what was simulated, one fact per line\n"
                 "  -o output    file to write\n"
                 "       zarnsim --deployment dir ... (zarnsim --deployment x --help for its options)\n"
                 "       zarnsim --help\n");
}

constexpr double kGravity = 9.80665;
constexpr double kPi = 3.14159265358979323846;

// Counts that the analog converter gives for a value on a channel that maps
// volts to units as volts * scale - offset.
unsigned toCounts(double value, double scale, double offset) {
    const double volts = (value + offset) / scale;
    const double counts = std::round(volts / 2.5 * 65536.0);
    return static_cast<unsigned>(std::clamp(counts, 0.0, 65535.0));
}

// Depth in metres at second t of a dive of `total` seconds to `bottom` m.
double depthAt(double t, double total, double bottom) {
    const double descentStart = 0.1 * total, bottomStart = 0.3 * total;
    const double ascentStart = 0.6 * total, surfaced = 0.9 * total;
    if (t <= descentStart || t >= surfaced) return 0.0;
    if (t < bottomStart) return bottom * (t - descentStart) / (bottomStart - descentStart);
    if (t <= ascentStart) return bottom;
    return bottom * (surfaced - t) / (surfaced - ascentStart);
}

// Absolute pressure in bar at a depth in sea water.
double barAt(double depth) {
    return 1.01325 + depth * 1025.0 * kGravity / 1e5;
}

struct Quat {
    double w, x, y, z;
};

Quat fromEuler(double roll, double pitch, double yaw) {
    const double cr = std::cos(roll / 2), sr = std::sin(roll / 2);
    const double cp = std::cos(pitch / 2), sp = std::sin(pitch / 2);
    const double cy = std::cos(yaw / 2), sy = std::sin(yaw / 2);
    return {cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
            cr * cp * sy - sr * sp * cy};
}

// The world's "up" vector (0, 0, 1) seen in the body frame of q.
void upInBody(const Quat& q, double out[3]) {
    out[0] = 2 * (q.x * q.z - q.w * q.y);
    out[1] = 2 * (q.y * q.z + q.w * q.x);
    out[2] = q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z;
}

int32_t fixed16(double v) {
    return static_cast<int32_t>(std::clamp(std::round(v * 65536.0), -8388608.0, 8388607.0));
}
int fixed14(double v) {
    return static_cast<int>(std::clamp(std::round(v * 16384.0), -32768.0, 32767.0));
}

class Writer {
public:
    explicit Writer(FILE* f) : file_(f) {}
    zarnbuild::Bytes& buf() { return buf_; }
    uint64_t offset() const { return spilled_ + buf_.size(); }  // of the next byte
    bool spill(bool force) {
        if (buf_.size() >= (1u << 20) || (force && !buf_.empty())) {
            if (std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) return false;
            spilled_ += buf_.size();
            buf_.clear();
        }
        return true;
    }

private:
    FILE* file_;
    zarnbuild::Bytes buf_;
    uint64_t spilled_ = 0;
};

// Marks `count` distinct seconds among [from, to) in `chosen`, drawn from
// `rng`; fewer when the range holds fewer.
void choose(std::vector<char>& chosen, uint32_t from, uint32_t to, uint32_t count, Rng& rng,
            const std::vector<char>& excluded) {
    std::vector<uint32_t> pool;
    for (uint32_t s = from; s < to; ++s)
        if (!excluded[s]) pool.push_back(s);
    for (uint32_t i = 0; i < count && !pool.empty(); ++i) {
        const size_t at = static_cast<size_t>(rng.next() % pool.size());
        chosen[pool[at]] = 1;
        pool[at] = pool.back();
        pool.pop_back();
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--deployment" || a.rfind("--deployment=", 0) == 0) return deploymentMain(argc, argv);
    }
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help") {
            usage(stdout);
            return 0;
        }
    Options o;
    int c;
    while ((c = getopt(argc, argv, "s:r:S:M:g:j:m:o:h")) != -1) {
        switch (c) {
            case 's': o.seconds = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
            case 'r': o.rate = static_cast<unsigned>(std::strtoul(optarg, nullptr, 10)); break;
            case 'S': o.seed = std::strtoull(optarg, nullptr, 10); break;
            case 'M': o.megabytes = std::atof(optarg); break;
            case 'g': o.leaveOut = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
            case 'j': o.junkRuns = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
            case 'm': o.manifest = optarg; break;
            case 'o': o.out = optarg; break;
            case 'h': usage(stdout); return 0;
            default: usage(); return 2;
        }
    }
    if (o.out == nullptr || o.rate == 0 || o.rate > 65535 || (o.seconds == 0 && o.megabytes <= 0)) {
        usage();
        return 2;
    }
    // Bytes per second: marker, inertial records, pressure, and the share of
    // the system and index records.
    const double perSecond = 6 + 18.0 * o.rate + 4 + 18.0 / 60 + 32.0 / 120;
    if (o.megabytes > 0) o.seconds = static_cast<uint32_t>(std::ceil(o.megabytes * 1e6 / perSecond));

    FILE* out = std::fopen(o.out, "wb");
    if (out == nullptr) {
        std::perror(o.out);
        return 1;
    }
    FILE* manifest = nullptr;
    if (o.manifest != nullptr && (manifest = std::fopen(o.manifest, "w")) == nullptr) {
        std::perror(o.manifest);
        return 1;
    }

    Rng rng{o.seed * 0x2545F4914F6CDD1Dull + 12345};
    const uint32_t start = 1767225600u + static_cast<uint32_t>(rng.next() % (365u * 86400u));  // during 2026
    const unsigned unitId = static_cast<unsigned>(1 + rng.next() % 999);
    const double bottom = 20.0 + 30.0 * rng.uniform();  // metres
    const double total = o.seconds;
    const double yawRate = 0.02 + 0.05 * rng.uniform();  // rad/s
    const double damagedShare = 0.004;

    // The damage draws from a generator of its own, so that the seconds
    // kept are the same as without it.
    Rng damageRng{o.seed * 0x9E3779B97F4A7C15ull + 777};
    std::vector<char> leftOut(o.seconds, 0), junkBefore(o.seconds, 0);
    if (o.seconds > 4) choose(leftOut, 2, o.seconds - 2, o.leaveOut, damageRng, junkBefore);
    choose(junkBefore, 0, o.seconds, o.junkRuns, damageRng, leftOut);

    Writer w(out);
    zarnbuild::fileHdr(w.buf(), 1, unitId, o.rate, start, 0, o.seconds * 1000u);
    if (manifest != nullptr) {
        std::fprintf(manifest, "start %u\nunit %u\n", start, unitId);
        // The dive profile: surface pressure, then when the descent starts,
        // the bottom is reached, the ascent starts and the unit surfaces
        // (seconds since 1970), and the bottom depth in metres.
        std::fprintf(manifest, "surface_bar %.6f\ndive %.3f %.3f %.3f %.3f %.6f\n", barAt(0.0), start + 0.1 * total,
                     start + 0.3 * total, start + 0.6 * total, start + 0.9 * total, bottom);
    }

    uint64_t dataRecs = 0, damaged = 0, systemRecs = 0, indexRecs = 0;
    double maxBar = 0;
    unsigned indexNo = 0;
    bool ok = true;
    for (uint32_t s = 0; s < o.seconds && ok; ++s) {
        if (junkBefore[s]) {
            const unsigned len = 1 + static_cast<unsigned>(damageRng.next() % 5);
            if (manifest != nullptr)
                std::fprintf(manifest, "junk %llu %u\n", static_cast<unsigned long long>(w.offset()), len);
            for (unsigned i = 0; i < len; ++i) zarnbuild::putU8(w.buf(), 6 + static_cast<unsigned>(damageRng.next() % 250));
        }
        // A second left out is simulated all the same and then dropped.
        const size_t secondStart = w.buf().size();
        const bool kept = !leftOut[s];
        if (!kept && manifest != nullptr) std::fprintf(manifest, "left_out %u\n", s);
        zarnbuild::secMarker(w.buf(), start + s);
        const double depth = depthAt(s, total, bottom);
        const double verticalSpeed = depthAt(s + 1.0, total, bottom) - depth;
        for (unsigned k = 0; k < o.rate; ++k) {
            const double t = s + static_cast<double>(k) / o.rate;
            const double roll = 0.25 * std::sin(2 * kPi * t / 7.0) + 0.05 * std::sin(2 * kPi * t / 1.3);
            const double pitch = 0.3 * std::sin(2 * kPi * t / 23.0) - 0.4 * std::clamp(verticalSpeed, -1.0, 1.0);
            const double yaw = std::remainder(yawRate * t, 2 * kPi);
            const Quat q = fromEuler(roll, pitch, yaw);
            double up[3];
            upInBody(q, up);
            const double surge = 0.6 * std::sin(2 * kPi * t / 2.1);  // swimming strokes
            const double acc[3] = {kGravity * up[0] + surge + rng.noise(0.05), kGravity * up[1] + rng.noise(0.05),
                                   kGravity * up[2] + 0.2 * surge + rng.noise(0.05)};
            int qs[4] = {fixed14(q.w), fixed14(q.x), fixed14(q.y), fixed14(q.z)};
            if (rng.uniform() < damagedShare) {
                // A damaged quaternion: far from unit length.
                const double f = rng.uniform() < 0.5 ? 0.3 + 0.5 * rng.uniform() : 1.2 + 0.5 * rng.uniform();
                for (int& v : qs) v = fixed14(v / 16384.0 * f);
                damaged += kept ? 1 : 0;
            }
            zarnbuild::inertial(w.buf(), fixed16(acc[0]), fixed16(acc[1]), fixed16(acc[2]), qs[0], qs[1], qs[2], qs[3]);
            dataRecs += kept ? 1 : 0;
        }
        const double bar = barAt(depth) + rng.noise(0.002);
        maxBar = std::max(maxBar, bar);
        zarnbuild::pressure(w.buf(), toCounts(bar, 50.0, 12.5));
        if (manifest != nullptr && kept) std::fprintf(manifest, "pressure %u %.6f\n", s, bar);
        if (s % 60 == 59) {
            const double hours = s / 3600.0;
            const double batt = 14.8 - 0.05 * hours + rng.noise(0.01);
            const double vmodem = 12.0 + rng.noise(0.01);
            const double temp = 22.0 - 12.0 * depth / bottom + rng.noise(0.05);
            const double hum = 35.0 + rng.noise(0.3);
            const double intPsia = 14.7 + 0.1 * std::sin(hours) + rng.noise(0.01);
            const double battCounts = std::round(batt * 65536.0 / (12.11 * 2.5));
            const double modemCounts = std::round(vmodem * 65536.0 / (12.11 * 2.5));
            zarnbuild::systemRecord(w.buf(), start + s, static_cast<unsigned>(battCounts), static_cast<unsigned>(modemCounts),
                         toCounts(bar, 50.0, 12.5), toCounts(intPsia, 50.0, 12.5), toCounts(temp, 100.0, 50.0),
                         toCounts(hum, 47.175, 23.82));
            systemRecs += kept ? 1 : 0;
        }
        if (s % 120 == 119) {
            char name[17];
            std::snprintf(name, sizeof name, "DIVE%04u.ZRN", indexNo++);
            const auto maxRaw = static_cast<uint32_t>(std::round(maxBar * 65536.0));
            zarnbuild::indexRecord(w.buf(), start + s, 0, 120000, maxRaw, name);
            if (manifest != nullptr && kept) std::fprintf(manifest, "index %s\n", name);
            indexRecs += kept ? 1 : 0;
        }
        if (!kept) w.buf().resize(secondStart);
        ok = w.spill(false);
    }
    ok = ok && w.spill(true);
    if (std::fclose(out) != 0 || !ok) {
        std::perror(o.out);
        return 1;
    }
    if (manifest != nullptr) {
        std::fprintf(manifest, "seconds %u\nrate %u\ndata %llu\ndamaged %llu\nsystem %llu\nindex_records %llu\n",
                     o.seconds, o.rate, static_cast<unsigned long long>(dataRecs),
                     static_cast<unsigned long long>(damaged), static_cast<unsigned long long>(systemRecs),
                     static_cast<unsigned long long>(indexRecs));
        if (std::fclose(manifest) != 0) {
            std::perror(o.manifest);
            return 1;
        }
    }
    return 0;
}
