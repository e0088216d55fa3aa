// The names each input's files are written under, the same for the command
// line, the Python module and the cluster functions.
//
//  - base (the default): the input's file name without its folders and its
//    last extension: "logs/dive.zrn" gives "dive".
//  - path: the input's path relative to the folder all inputs share, without
//    the last extension, each folder separator written as '+':
//    "unit246/DIVE0000.ZRN" and "unit516/DIVE0000.ZRN" give "unit246+DIVE0000"
//    and "unit516+DIVE0000". Empty and "." folders are left out. On Windows,
//    the characters its file system refuses in a name (<>:"|?* and control
//    characters) are written '_'.
// Inputs that would still be written under one name, or that have no name
// to write under, are refused before anything is written.
#pragma once

#include <string>
#include <vector>

namespace zarn {

enum class NameRule { base, path };

struct ExportNames {
    std::vector<std::string> names;  // one per input, in order; empty when refused
    enum Refusal { none, noName, collision } refusal = none;
    size_t first = 0, second = 0;    // the inputs refused: noName first; collision both
    std::string clash;               // the name two inputs would share
};

ExportNames exportNames(const std::vector<std::string>& paths, NameRule rule);

// Why the inputs are refused, each input's path shown through `show`.
template <typename Show>
std::string refusalText(const ExportNames& n, const std::vector<std::string>& paths, NameRule rule, Show show) {
    if (n.refusal == ExportNames::noName) return show(paths[n.first]) + " has no file name to export under";
    return show(paths[n.first]) + " and " + show(paths[n.second]) + " would both be exported as " + show(n.clash) +
           (rule == NameRule::base ? "; --names path names them after their folders" : "; export them separately");
}

}  // namespace zarn
