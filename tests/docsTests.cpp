// The documentation against the program: the manual page's SYNOPSIS and
// OPTIONS, the bash completion and the usage text each name exactly the
// options of the command line's table (src/cli/options.h), with a value
// where the option takes one; and the manual page lists every key of the
// summary's JSON line that davore writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "recordWriter.h"
#include "testSupport.h"

namespace {

using Names = std::set<std::string>;
// Each option named, and whether a value is written after it.
using Named = std::map<std::string, bool>;

// Every name of the table's options ("-h", "--help"), and whether each
// takes a value.
Named tableOptions(unsigned modes = ~0u) {
    Named all;
    for (const zarn::OptionSpec& o : zarn::kOptions) {
        if ((o.modes & modes) == 0) continue;
        if (o.shortName != '\0') all[std::string("-") + o.shortName] = o.argName != nullptr;
        if (o.longName != nullptr) all[std::string("--") + o.longName] = o.argName != nullptr;
    }
    return all;
}

Names namesOf(const Named& named) {
    Names n;
    for (const auto& [name, value] : named) n.insert(name);
    return n;
}

std::string listed(const Names& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : " ") + n;
    return s;
}

// What is in `a` and not in `b`.
Names without(const Names& a, const Names& b) {
    Names d;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(d, d.end()));
    return d;
}

// ---------------------------------------------------------------------------
// The manual page's source

// The line with man(7)'s escapes of a minus sign and of a few characters
// undone.
std::string unescaped(std::string line) {
    for (const auto& [from, to] : std::initializer_list<std::pair<const char*, const char*>>{
             {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\c", ""}, {"\\&", ""}, {"\\|", ""}}) {
        for (size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + std::strlen(to)))
            line.replace(at, std::strlen(from), to);
    }
    return line;
}

// A macro line's words: its name, then its arguments, quotes taken off.
std::vector<std::string> macroWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (const char c : unescaped(line)) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

bool isOption(const std::string& w) {
    return std::regex_match(w, std::regex("--?[a-z][a-z-]*"));
}

// The options a macro line names; an option takes a value when the word
// after it is a name (not punctuation such as ", ").
void optionsOfLine(const std::string& line, Named& into) {
    const std::vector<std::string> w = macroWords(line);
    for (size_t i = 1; i < w.size(); ++i) {
        if (!isOption(w[i])) continue;
        std::string next = i + 1 < w.size() ? w[i + 1] : "";
        next.erase(0, next.find_first_not_of(' '));
        into[w[i]] = !next.empty() && std::isalpha(static_cast<unsigned char>(next[0]));
    }
}

std::vector<std::string> section(const std::vector<std::string>& page, const std::string& name) {
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string& l : page) {
        if (l.rfind(".SH ", 0) == 0) {
            in = l == ".SH " + name || l == ".SH \"" + name + "\"";
            continue;
        }
        if (in) lines.push_back(l);
    }
    return lines;
}

// The tags of a section's .TP list: the line after each .TP.
std::vector<std::string> tags(const std::vector<std::string>& lines) {
    std::vector<std::string> t;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == ".TP") t.push_back(lines[i + 1]);
    return t;
}

const std::vector<std::string>& manPage() {
    static const std::vector<std::string> page = lines(readFile(MAN_PAGE));
    return page;
}

// The options of each synopsis form (.SY ... .YS).
std::vector<Named> synopsisForms() {
    std::vector<Named> forms;
    for (const std::string& l : section(manPage(), "SYNOPSIS")) {
        if (l.rfind(".SY", 0) == 0) forms.emplace_back();
        else if (!forms.empty()) optionsOfLine(l, forms.back());
    }
    return forms;
}

Named allOf(const std::vector<Named>& forms) {
    Named all;
    for (const Named& f : forms) all.insert(f.begin(), f.end());
    return all;
}

TEST(ManPage, SynopsisNamesEveryOptionAndNoOther) {
    const std::vector<Named> forms = synopsisForms();
    ASSERT_FALSE(forms.empty());
    const Named page = allOf(forms), table = tableOptions();
    EXPECT_EQ(listed(without(namesOf(table), namesOf(page))), "") << "in the table, not in the SYNOPSIS";
    EXPECT_EQ(listed(without(namesOf(page), namesOf(table))), "") << "in the SYNOPSIS, not in the table";
    for (const auto& [name, value] : page)
        if (table.count(name)) {
            EXPECT_EQ(value, table.at(name)) << name << ": whether it takes a value";
        }
}

// The text output's form and the exports' form each name exactly the options
// of their mode; the other forms name options of the information mode only.
TEST(ManPage, EachSynopsisFormIsOneMode) {
    const std::vector<Named> forms = synopsisForms();
    for (const unsigned mode : {zarn::textMode, zarn::exportMode}) {
        const Names want = namesOf(tableOptions(mode));
        EXPECT_EQ(std::count_if(forms.begin(), forms.end(), [&](const Named& f) { return namesOf(f) == want; }), 1)
            << "no SYNOPSIS form names exactly: " << listed(want);
    }
    const Named info = tableOptions(zarn::infoMode);
    for (const Named& f : forms) {
        const Names names = namesOf(f);
        if (names == namesOf(tableOptions(zarn::textMode)) || names == namesOf(tableOptions(zarn::exportMode)))
            continue;
        EXPECT_EQ(listed(without(names, namesOf(info))), "") << "a SYNOPSIS form of these and information options";
    }
}

TEST(ManPage, OptionsSectionDescribesEveryOptionAndNoOther) {
    Named page;
    for (const std::string& tag : tags(section(manPage(), "OPTIONS"))) optionsOfLine(tag, page);
    const Named table = tableOptions();
    EXPECT_EQ(listed(without(namesOf(table), namesOf(page))), "") << "in the table, not described in OPTIONS";
    EXPECT_EQ(listed(without(namesOf(page), namesOf(table))), "") << "described in OPTIONS, not in the table";
    for (const auto& [name, value] : page)
        if (table.count(name)) {
            EXPECT_EQ(value, table.at(name)) << name << ": whether it takes a value";
        }
}

// ---------------------------------------------------------------------------
// The bash completion

// The lines of the script's function `name`.
std::vector<std::string> shellFunction(const std::string& name) {
    std::vector<std::string> body;
    bool in = false;
    for (const std::string& l : lines(readFile(COMPLETION))) {
        if (l.rfind(name + "() {", 0) == 0) in = true;
        else if (in && l == "}") break;
        else if (in) body.push_back(l);
    }
    return body;
}

TEST(Completion, OffersEveryOptionAndNoOther) {
    Names offered;
    const std::regex wordList("compgen -W \"(-[^\"]*)\"");
    for (const std::string& l : shellFunction("_davore")) {
        std::smatch m;
        if (!std::regex_search(l, m, wordList)) continue;
        std::istringstream words(m[1].str());
        for (std::string w; words >> w;) offered.insert(w);
    }
    const Names table = namesOf(tableOptions());
    EXPECT_EQ(listed(without(table, offered)), "") << "in the table, not offered";
    EXPECT_EQ(listed(without(offered, table)), "") << "offered, not in the table";
}

// The word after an option that takes a value is completed as that value
// (a folder, a number, base or path), never as a file or an option.
TEST(Completion, CompletesTheValueOfEveryOptionThatTakesOne) {
    Names completed;
    const std::regex pattern("\\s*(-[-a-z]*(\\s*\\|\\s*-[-a-z]*)*)\\)");
    for (const std::string& l : shellFunction("_davore")) {
        std::smatch m;
        if (!std::regex_match(l, m, pattern)) continue;
        std::string alternatives = m[1].str();
        std::replace(alternatives.begin(), alternatives.end(), '|', ' ');
        std::istringstream words(alternatives);
        for (std::string w; words >> w;) completed.insert(w);
    }
    Names takeValue;
    for (const auto& [name, value] : tableOptions())
        if (value) takeValue.insert(name);
    EXPECT_EQ(listed(completed), listed(takeValue));
}

// ---------------------------------------------------------------------------
// The usage text

std::string usageText() {
    const fs::path dir = freshDir("docsUsage");
    EXPECT_EQ(run("'" DAVORE_EXE "' --help > '" + (dir / "out").string() + "'"), 0);
    const std::string text = readFile(dir / "out");
    fs::remove_all(dir);
    return text;
}

TEST(Usage, NamesEveryOption) {
    const std::string usage = usageText();
    for (const zarn::OptionSpec& o : zarn::kOptions) {
        if (o.original) {
            EXPECT_NE(usage.find(std::string("[-") + o.shortName), std::string::npos) << o.shortName;
        }
        if (o.longName != nullptr) {
            EXPECT_NE(usage.find(std::string("--") + o.longName), std::string::npos) << o.longName;
        }
    }
}

// ---------------------------------------------------------------------------
// The summary's JSON keys

// The manual page's list of the keys: each tag's keys, and the text under it.
std::map<std::string, std::string> manJsonKeys() {
    std::map<std::string, std::string> keys;
    const std::vector<std::string> summary = section(manPage(), "SUMMARY");
    auto at = std::find_if(summary.begin(), summary.end(),
                           [](const std::string& l) { return l.rfind(".B davore \\-\\-summary \\-\\-json", 0) == 0; });
    EXPECT_NE(at, summary.end()) << "no list of the JSON keys";
    std::vector<std::string> tagKeys;
    for (; at != summary.end(); ++at) {
        if (*at == ".TP" && at + 1 != summary.end()) {
            tagKeys.clear();
            for (const std::string& w : macroWords(*++at))
                if (std::regex_match(w, std::regex("[a-z_]+"))) tagKeys.push_back(w);
            for (const std::string& k : tagKeys) keys[k];
        } else if (at->rfind(".PP", 0) == 0) {
            tagKeys.clear();
        } else {
            for (const std::string& k : tagKeys) keys[k] += unescaped(*at) + "\n";
        }
    }
    return keys;
}

// The summary's JSON line of a recording with something in every key: the
// sample (a dive, its recording) followed by a second recording with a gap
// between its markers, an implausible reading, an unknown byte and a record
// cut off at the end.
nlohmann::ordered_json summaryOfEverything() {
    const fs::path dir = freshDir("docsJson");
    const uint32_t t = 1800000000;
    writeFile(dir / "in.zrn", readFile(SAMPLE_DIR "/dive.zrn") +
                                  zarnbuild::cat({zarnbuild::fileHdr(1, 7, 1, t, 0, 60), zarnbuild::secMarker(t),
                                                  zarnbuild::secMarker(t + 3), zarnbuild::pressure(0),
                                                  zarnbuild::raw({9, 2, 0, 0})}));
    writeFile(dir / "cal.json", R"({"246": {"acc_unit": "g"}, "7": {"acc_unit": "g", "attributes": {"animal": "F12"}}})");
    EXPECT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE
                  "' --summary --json --dba --calibration cal.json --attr site=x --from 2000-01-01 in.zrn > out"),
              0);
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(readFile(dir / "out"));
    // With --deployment, the deployment's object after the files': of the
    // sample and a file of its unit that starts well after it ends (a gap).
    const std::string sample = readFile(SAMPLE_DIR "/dive.zrn");
    const uint16_t unit = static_cast<uint16_t>((uint8_t(sample[4]) << 8) | uint8_t(sample[5]));
    writeFile(dir / "later.zrn", zarnbuild::cat({zarnbuild::fileHdr(1, unit, 1, t, 0, 60), zarnbuild::secMarker(t),
                                                 zarnbuild::pressure(20000)}));
    EXPECT_EQ(run("cd '" + dir.string() + "' && '" DAVORE_EXE "' --summary --json --deployment later.zrn " +
                  SAMPLE_DIR "/dive.zrn > out"),
              0);
    std::string last;
    for (const std::string& l : lines(readFile(dir / "out")))
        if (!l.empty()) last = l;
    j["deployment"] = nlohmann::ordered_json::parse(last).at("deployment");
    fs::remove_all(dir);
    return j;
}

TEST(ManPage, ListsEveryJsonKeyOfTheSummary) {
    const nlohmann::ordered_json j = summaryOfEverything();
    const std::map<std::string, std::string> page = manJsonKeys();
    Names written, listedKeys;
    for (const auto& [key, value] : j.items()) written.insert(key);
    for (const auto& [key, text] : page) listedKeys.insert(key);
    EXPECT_EQ(listed(without(written, listedKeys)), "") << "written, not in the manual page";
    EXPECT_EQ(listed(without(listedKeys, written)), "") << "in the manual page, not written";

    // The keys within an object, or within the objects of a list, are named
    // under the key that holds them.
    std::function<void(const std::string&, const nlohmann::ordered_json&)> inner =
        [&](const std::string& top, const nlohmann::ordered_json& v) {
            const nlohmann::ordered_json* o = &v;
            if (v.is_array() && !v.empty()) o = &v.front();
            if (!o->is_object()) return;
            std::string text = page.count(top) ? page.at(top) : "";
            // The deployment's dives are described as the files'.
            if (top == "deployment" && page.count("dives")) text += page.at("dives");
            for (const auto& [key, value] : o->items()) {
                EXPECT_TRUE(std::regex_search(text, std::regex("(^|[^a-z_])" + key + "([^a-z_]|$)")))
                    << top << ": its key " << key << " is not named";
                inner(top, value);
            }
        };
    for (const auto& [key, value] : j.items()) {
        ASSERT_FALSE(value.is_null()) << key << " is null: the recording should give it a value";
        if (value.is_array()) {
            ASSERT_FALSE(value.empty()) << key << " is empty";
        }
        inner(key, value);
    }
}

}  // namespace
