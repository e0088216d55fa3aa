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
    std::string error;               // why the inputs are refused
};

ExportNames exportNames(const std::vector<std::string>& paths, NameRule rule);

}  // namespace zarn
