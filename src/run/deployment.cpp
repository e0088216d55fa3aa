/*
 * Builds a deployment from a run's inputs in two passes. orderDeployment reads each input's first
 * 18 bytes for a header's unit and start, keeps the inputs that have one, stable-sorts them by
 * start and refuses files of mixed units. analyseDeployment then decodes the kept files in that
 * order into one timeline feed and refuses files whose timed spans overlap. orderDeployment must
 * run first, because analyseDeployment takes the paths from d.files and relies on their start
 * order for the overlap check.
 */
#include "run/deployment.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "decode/fileInput.h"
#include "format/render.h"
#include "format/wireFormat.h"
#include "outputs/summary/summary.h"

namespace zarn {

namespace {

// The unit and start of the header an input begins with; false when it
// begins with none (or cannot be opened).
bool readHeader(const std::string& path, DeploymentFile& f) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    uint8_t b[18];
    const size_t n = std::fread(b, 1, sizeof b, in);
    std::fclose(in);
    // A short read or a first byte other than the header type counts as no header, and the input
    // is left out rather than refused.
    if (n != sizeof b || b[0] != headerRecord) return false;
    f.unit = getMotWord(b + 4);
    // Seconds from the long at byte 8 plus milliseconds from the word at byte 12: 100 s and 250 ms
    // give 100.25.
    f.headerStart = static_cast<double>(getMotLong(b + 8)) + getMotWord(b + 12) / 1000.0;
    return true;
}

std::string timeText(double t) {
    return formatUtcPlain(t);
}

}  // namespace

int orderDeployment(const std::vector<std::string>& inputs, Deployment& d, std::vector<size_t>& leftOut,
                    const RunHooks& hooks) {
    int status = 0;
    d.files.clear();
    for (size_t i = 0; i < inputs.size(); ++i) {
        DeploymentFile f;
        f.path = inputs[i];
        f.input = i;
        if (readHeader(inputs[i], f)) {
            d.files.push_back(std::move(f));
            continue;
        }
        leftOut.push_back(i);
        hooks.refusal(renderText(inputs[i]) + " does not begin with a file header: not part of the deployment, read alone");
        status = 1;
    }
    // Inputs with equal starts keep their command-line order.
    std::stable_sort(d.files.begin(), d.files.end(),
                     [](const DeploymentFile& a, const DeploymentFile& b) { return a.headerStart < b.headerStart; });
    // One unit: else the files of each unit are named.
    std::map<uint16_t, std::vector<const DeploymentFile*>> units;
    for (const DeploymentFile& f : d.files) units[f.unit].push_back(&f);
    // The map lists the units in ascending order, each with its files in start order. Returning 2
    // here takes precedence over a status of 1 from inputs left out.
    if (units.size() > 1) {
        std::string line = "the deployment's files are of " + std::to_string(units.size()) + " units:";
        bool firstUnit = true;
        for (const auto& [unit, files] : units) {
            line += firstUnit ? " " : "; ";
            firstUnit = false;
            line += "unit ";
            line += std::to_string(unit);
            line += ':';
            // Appended piece by piece: mingw's g++ 12 takes `" " + text` for
            // an overlapping copy (a false -Wrestrict).
            for (const DeploymentFile* f : files) {
                line += ' ';
                line += renderText(f->path);
            }
        }
        hooks.refusal(line);
        return 2;
    }
    return status;
}

int analyseDeployment(Deployment& d, const DiveOptions& dives, double epsilon, unsigned threads,
                      const RunHooks& hooks) {
    DiveOptions whole = dives;
    whole.keepAll = true;  // the deployment view counts the dives across files among them all
    d.dives = std::make_unique<DiveAnalysis>(whole);
    DecodeOptions decodeOptions;
    decodeOptions.epsilon = epsilon;
    decodeOptions.threads = threads;
    Decoder decoder(decodeOptions);
    TimelineFeed feed(d);
    decoder.addSink(feed);
    int status = 0;
    for (size_t i = 0; i < d.files.size(); ++i) {
        feed.nextFile(i);
        // A file that fails sets status 1, but the remaining files are still read.
        if (davoreFile(decoder, d.files[i].path.c_str(), nullptr, hooks.progress) != 0) status = 1;
    }
    if (d.files.empty()) feed.nextFile(0);
    // Files that overlap in time are no one timeline.
    const DeploymentFile* before = nullptr;
    for (const DeploymentFile& f : d.files) {
        if (!f.timed) continue;
        // Only timed files are compared, each against the timed file before it in start order. A
        // file that starts exactly where the previous one ends passes. The refusal returns before
        // feed.finish is called.
        if (before != nullptr && f.first < before->last) {
            hooks.refusal(renderText(before->path) + " (" + timeText(before->first) + " to " + timeText(before->last) +
                          ") and " + renderText(f.path) + " (" + timeText(f.first) + " to " + timeText(f.last) +
                          ") overlap in time: they are no one deployment");
            return 2;
        }
        before = &f;
    }
    if (!feed.finish()) status = 1;
    return status;
}

}  // namespace zarn
