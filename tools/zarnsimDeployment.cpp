// zarnsim --deployment: a deployment of many days, as the unit writes it:
// many dives, their depths and durations drawn from what diving animals do
// (seconds-long shallow dives to hour-long deep ones), with surface intervals
// between them; a pressure sensor whose zero drifts; the whole split into
// several files (DIVE0000.ZRN, DIVE0001.ZRN, ...), each ending with an index
// record naming it, one of them wholly within a long deep dive. A manifest
// (JSON) holds the truth: each file's span, each dive's start, end and
// maximum depth, and the true surface pressure through the deployment.
#include <getopt.h>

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

constexpr double kGravity = 9.80665;
constexpr double kPi = 3.14159265358979323846;

struct Dive {
    double start = 0;     // s from the deployment's start: leaves the surface
    double descent = 0;   // s to the bottom
    double bottom = 0;    // s at the bottom
    double ascent = 0;    // s back to the surface
    double depth = 0;     // m, the bottom
    double wiggle = 0;    // m, amplitude of the bottom's wiggles (upwards)
    double period = 30;   // s, of the wiggles
    double maxDepth = 0;  // m, the deepest second
    double end() const { return start + descent + bottom + ascent; }
};

double depthIn(const Dive& d, double t) {
    const double u = t - d.start;
    if (u <= 0 || u >= d.descent + d.bottom + d.ascent) return 0.0;
    if (u < d.descent) return d.depth * u / d.descent;
    if (u <= d.descent + d.bottom) {
        const double b = u - d.descent;
        return d.depth - d.wiggle * (1 - std::cos(2 * kPi * b / d.period)) / 2;
    }
    return d.depth * (d.descent + d.bottom + d.ascent - u) / d.ascent;
}

// A dive of each kind: shallow and short, medium, deep and long.
Dive drawDive(Rng& rng, double start, bool longDeep) {
    Dive d;
    d.start = start;
    double duration;
    const double u = rng.uniform();
    if (longDeep) {
        d.depth = rng.between(120, 200);
        duration = rng.between(2700, 3300);
    } else if (u < 0.45) {
        d.depth = rng.between(1.5, 8.0);
        duration = rng.between(15, 90);
    } else if (u < 0.88) {
        d.depth = 10.0 * std::exp(rng.between(0, 2.0));
        duration = std::clamp(d.depth * rng.between(3, 6), 60.0, 600.0);
    } else {
        d.depth = rng.between(100, 400);
        duration = rng.between(1200, 3600);
    }
    d.descent = d.depth / rng.between(0.8, 1.8);
    d.ascent = d.depth / rng.between(0.6, 1.4);
    if (d.descent + d.ascent > 0.8 * duration) {
        const double f = 0.8 * duration / (d.descent + d.ascent);
        d.descent *= f;
        d.ascent *= f;
    }
    d.bottom = duration - d.descent - d.ascent;
    if (d.depth > 8 && rng.uniform() < 0.7) {
        d.wiggle = std::min(3.0, 0.1 * d.depth) * rng.uniform();
        d.period = rng.between(20, 60);
    }
    return d;
}

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: zarnsim --deployment dir [--days days] [--drift cm_per_day] [--files n] [-r rate]\n"
                 "               [-S seed] [-m manifest.json]\n"
                 "  --deployment dir  write the deployment's files DIVE0000.ZRN, ... in dir (which exists)\n"
                 "  --days days       length of the deployment (default 10)\n"
                 "  --drift cm        the pressure sensor's zero drifts this many centimetres a day (default 5)\n"
                 "  --files n         split it into n files (default 5, at least 3)\n"
                 "  -r rate           inertial records per second, 0 to 65535 (default 0)\n"
                 "  -S seed           seed of the simulation (default 1)\n"
                 "  -m manifest       also write the truth as JSON\n");
}

}  // namespace

int deploymentMain(int argc, char** argv) {
    std::string dir;
    double days = 10, driftCm = 5;
    unsigned files = 5, rate = 0;
    uint64_t seed = 1;
    const char* manifestPath = nullptr;
    static const option longOptions[] = {{"deployment", required_argument, nullptr, 'D'},
                                         {"days", required_argument, nullptr, 'd'},
                                         {"drift", required_argument, nullptr, 'f'},
                                         {"files", required_argument, nullptr, 'n'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    int c;
    optind = 1;
    while ((c = getopt_long(argc, argv, "r:S:m:h", longOptions, nullptr)) != -1) {
        switch (c) {
            case 'D': dir = optarg; break;
            case 'd': days = std::atof(optarg); break;
            case 'f': driftCm = std::atof(optarg); break;
            case 'n': files = static_cast<unsigned>(std::strtoul(optarg, nullptr, 10)); break;
            case 'r': rate = static_cast<unsigned>(std::strtoul(optarg, nullptr, 10)); break;
            case 'S': seed = std::strtoull(optarg, nullptr, 10); break;
            case 'm': manifestPath = optarg; break;
            case 'h': usage(stdout); return 0;
            default: usage(stderr); return 2;
        }
    }
    if (dir.empty() || optind != argc || !(days >= 0.1 && days <= 400) || files < 3 || files > 9999 || rate > 65535 ||
        !std::isfinite(driftCm)) {
        usage(stderr);
        return 2;
    }
    Rng rng{seed * 0x2545F4914F6CDD1Dull + 4242};
    const uint32_t start = 1767225600u + static_cast<uint32_t>(rng.next() % (300u * 86400u));
    const unsigned unitId = static_cast<unsigned>(1 + rng.next() % 999);
    const double total = std::floor(days * 86400);
    const double offset0 = rng.between(-0.03, 0.03);   // bar, the zero's offset at the start
    const double driftBar = driftCm / 100 * 1025.0 * kGravity / 1e5;  // bar a day
    const double weatherPhase = rng.between(0, 2 * kPi);
    // The surface pressure the unit reads: the standard atmosphere with the
    // weather's slow swing, and the zero's offset.
    auto surfaceAt = [&](double t) {
        return 1.01325 + 0.004 * std::sin(2 * kPi * t / (3 * 86400) + weatherPhase) + offset0 + driftBar * t / 86400;
    };

    // The dives, and the long deep one a file lies within.
    std::vector<Dive> dives;
    double t = rng.between(120, 900);
    size_t longAt = SIZE_MAX;
    while (true) {
        const bool forceLong = longAt == SIZE_MAX && t > 0.55 * total;
        Dive d = drawDive(rng, t, forceLong);
        if (d.end() + 60 > total) break;
        d.maxDepth = 0;
        for (double s = std::ceil(d.start); s <= d.end(); ++s) d.maxDepth = std::max(d.maxDepth, depthIn(d, s));
        if (forceLong) longAt = dives.size();
        dives.push_back(d);
        const double duration = d.end() - d.start;
        t = d.end() + (rng.uniform() < 0.03 ? rng.between(3600, 3 * 3600) : 20 + duration * rng.between(0.15, 0.6));
    }
    // The files' boundaries: even, but one file wholly within the long dive.
    std::vector<double> bounds;
    double lo = -1, hi = -1;
    if (longAt != SIZE_MAX) {
        lo = std::ceil(dives[longAt].start + 600);
        hi = std::floor(dives[longAt].end() - 600);
        bounds = {lo, hi};
    }
    const unsigned even = longAt != SIZE_MAX ? files - 1 : files;
    for (unsigned k = 1; k < even; ++k) {
        const double b = std::floor(total * k / even);
        if (longAt != SIZE_MAX && b > lo - 900 && b < hi + 900) continue;
        bounds.push_back(b);
    }
    bounds.push_back(0);
    bounds.push_back(total);
    std::sort(bounds.begin(), bounds.end());

    FILE* manifest = nullptr;
    if (manifestPath != nullptr && (manifest = std::fopen(manifestPath, "w")) == nullptr) {
        std::perror(manifestPath);
        return 1;
    }
    if (manifest != nullptr)
        std::fprintf(manifest, "{\"unit\": %u, \"start\": %u, \"seconds\": %.0f, \"drift_bar_per_day\": %.9f,\n \"files\": [",
                     unitId, start, total, driftBar);
    size_t dive = 0;  // the first dive not yet over
    for (size_t f = 0; f + 1 < bounds.size(); ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "DIVE%04zu.ZRN", f);
        const std::string path = dir + "/" + name;
        FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) {
            std::perror(path.c_str());
            return 1;
        }
        const auto from = static_cast<uint32_t>(bounds[f]), to = static_cast<uint32_t>(bounds[f + 1]);
        zarnbuild::Bytes b;
        zarnbuild::fileHdr(b, 1, unitId, rate, start + from, 0, (to - from) * 1000u);
        double maxBar = 0;
        bool ok = true;
        for (uint32_t s = from; s < to && ok; ++s) {
            while (dive < dives.size() && dives[dive].end() < s) ++dive;
            const double depth = dive < dives.size() ? depthIn(dives[dive], s) : 0.0;
            zarnbuild::secMarker(b, start + s);
            for (unsigned k = 0; k < rate; ++k)
                zarnbuild::inertial(b, static_cast<int32_t>(rng.noise(3000)), static_cast<int32_t>(rng.noise(3000)),
                                    642000 + static_cast<int32_t>(rng.noise(3000)), 16384, 0, 0, 0);
            const double bar = surfaceAt(s) + depth * 1025.0 * kGravity / 1e5 + rng.noise(0.002);
            maxBar = std::max(maxBar, bar);
            const auto counts = static_cast<unsigned>(std::clamp(std::round((bar + 12.5) / 50.0 / 2.5 * 65536.0), 0.0, 65535.0));
            zarnbuild::pressure(b, counts);
            if (s % 60 == 59) {
                const auto barCounts = counts;
                zarnbuild::systemRecord(b, start + s, 20000, 16000, barCounts, 17800, 23000, 30000);
            }
            if (b.size() >= (1u << 20)) {
                ok = std::fwrite(b.data(), 1, b.size(), out) == b.size();
                b.clear();
            }
        }
        zarnbuild::indexRecord(b, start + to - 1, 0, (to - from) * 1000u, static_cast<uint32_t>(std::round(maxBar * 65536.0)),
                               name);
        ok = ok && std::fwrite(b.data(), 1, b.size(), out) == b.size();
        if (std::fclose(out) != 0 || !ok) {
            std::perror(path.c_str());
            return 1;
        }
        if (manifest != nullptr)
            std::fprintf(manifest, "%s\n  {\"name\": \"%s\", \"start\": %u, \"end\": %u, \"under_water\": %s}",
                         f ? "," : "", name, start + from, start + to, bounds[f] == lo && bounds[f + 1] == hi ? "true" : "false");
    }
    if (manifest != nullptr) {
        std::fprintf(manifest, "],\n \"dives\": [");
        for (size_t i = 0; i < dives.size(); ++i)
            std::fprintf(manifest, "%s\n  {\"start\": %.3f, \"end\": %.3f, \"max_depth_m\": %.6f}", i ? "," : "",
                         start + dives[i].start, start + dives[i].end(), dives[i].maxDepth);
        std::fprintf(manifest, "],\n \"surface\": [");
        for (double s = 0; s <= total; s += 3600)
            std::fprintf(manifest, "%s[%.0f, %.6f]", s > 0 ? ", " : "", start + s, surfaceAt(s));
        std::fprintf(manifest, "]}\n");
        if (std::fclose(manifest) != 0) {
            std::perror(manifestPath);
            return 1;
        }
    }
    return 0;
}
