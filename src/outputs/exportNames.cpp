/*
 * Turns each input path into the name its files are written under: the base file name without its
 * last extension, prefixed under the path rule by each folder that not every input shares, each
 * folder followed by '+'. The whole set is refused, with its names cleared, at the first input
 * with no usable base name or the first name an earlier input already took.
 */
#include "outputs/exportNames.h"

#include <map>

namespace zarn {

namespace {

bool isSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

// The file name of a path, after its last separator.
std::string baseOf(const std::string& path) {
    size_t at = 0;
    for (size_t i = 0; i < path.size(); ++i)
        if (isSeparator(path[i])) at = i + 1;
    return path.substr(at);
}

// The folders of a path, without empty and "." ones.
std::vector<std::string> foldersOf(const std::string& path) {
    std::vector<std::string> folders;
    std::string part;
    // Only the characters before the base name are walked, so the base never becomes a folder; a
    // part is kept only when a separator closes it.
    for (size_t i = 0; i < path.size() - baseOf(path).size(); ++i) {
        if (!isSeparator(path[i])) {
            part += path[i];
            continue;
        }
        if (!part.empty() && part != ".") folders.push_back(part);
        part.clear();
    }
    return folders;
}

std::string withoutExtension(std::string name) {
    const size_t dot = name.rfind('.');
    // A dot at position 0 is kept, so ".profile" stays whole, while "a.b.zrn" gives "a.b".
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    return name;
}

std::string safeForFiles(std::string name) {
#ifdef _WIN32
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || std::string("<>:\"|?*").find(c) != std::string::npos) c = '_';
#endif
    return name;
}

}  // namespace

ExportNames exportNames(const std::vector<std::string>& paths, NameRule rule) {
    ExportNames out;
    std::vector<std::vector<std::string>> folders;
    for (const std::string& p : paths) folders.push_back(foldersOf(p));
    // The folders every input shares.
    size_t shared = 0;
    if (rule == NameRule::path && !folders.empty()) {
        // Counts the leading folders equal in every input, stopping as soon as any input runs out
        // of folders: "a/b/x" and "a/c/y" share 1.
        for (;; ++shared) {
            bool same = true;
            for (const auto& f : folders) same = same && f.size() > shared && f[shared] == folders[0][shared];
            if (!same) break;
        }
    }
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string base = withoutExtension(baseOf(paths[i]));
        if (base.empty() || base == "." || base == "..") {
            out.refusal = ExportNames::noName;
            out.first = i;
            out.names.clear();
            return out;
        }
        std::string name;
        if (rule == NameRule::path)
            for (size_t k = shared; k < folders[i].size(); ++k) name += folders[i][k] + "+";
        name = safeForFiles(name + base);
        // emplace keeps the earlier index for a name, so a collision reports the earlier input as
        // first.
        const auto [at, fresh] = seen.emplace(name, i);
        if (!fresh) {
            out.refusal = ExportNames::collision;
            out.first = at->second;
            out.second = i;
            out.clash = name;
            out.names.clear();
            return out;
        }
        out.names.push_back(name);
    }
    return out;
}

}  // namespace zarn
