#include "cli/options.h"

#include <cstring>

namespace zarn {

namespace {

// getopt_long tells the options apart by their ids alone: an option with a
// letter is returned as the letter, one with a long name only as a number
// no letter can be, and no two share one.
constexpr bool idsSound() {
    for (const OptionSpec& a : kOptions) {
        if (a.shortName != '\0' ? a.id != a.shortName : a.id < 256) return false;
        if (a.shortName == '\0' && a.longName == nullptr) return false;
        for (const OptionSpec& b : kOptions)
            if (&a != &b && a.id == b.id) return false;
    }
    return true;
}
static_assert(idsSound(), "every option needs an id of its own: its letter, or 256 and up");

// The original usage lines, byte for byte as the program has always printed
// them; kOptions marks the options they name.
constexpr const char* kOriginalLines =
    "\nDAVORE [-d] [-t] [-s] [-p] [-e epsilon] <filename>\tDavore a ZARN binary file"
    "\n\t[-d] Print full data records (else prints summaries each second)"
    "\n\t[-t] Print only totals, not individual records (except header)"
    "\n\t[-s] Print only System Records"
    "\n\t[-p] Print only Pressure Records"
    "\n\t[-e epsilon] Use epsilon to validate quaternions (default 0.02)"
    "\n"
    "\nDAVORE [-h]\tPrint this message"
    "\n";

// "--name VALUE", or "--name" for an option that takes none.
std::string longWithValue(const OptionSpec& o) {
    std::string s = std::string("--") + o.longName;
    if (o.argName != nullptr) s += std::string(" ") + o.argName;
    return s;
}

}  // namespace

const OptionSpec* findOption(int id) {
    for (const OptionSpec& o : kOptions)
        if (o.id == id) return &o;
    return nullptr;
}

std::string shortOptionString() {
    std::string s = ":";
    for (const OptionSpec& o : kOptions) {
        if (o.shortName == '\0') continue;
        s += o.shortName;
        if (o.argName != nullptr) s += ':';
    }
    return s;
}

std::vector<option> longOptionArray() {
    std::vector<option> longs;
    for (const OptionSpec& o : kOptions) {
        if (o.longName != nullptr)
            longs.push_back({o.longName, o.argName != nullptr ? required_argument : no_argument, nullptr, o.id});
    }
    longs.push_back({nullptr, 0, nullptr, 0});
    return longs;
}

std::string usageText() {
    std::string text = kOriginalLines;
    text += '\n';
    for (const OptionSpec& o : kOptions) {
        switch (o.line) {
            case UsageLine::none: break;
            case UsageLine::command:
                text += "DAVORE " + longWithValue(o) + o.operands + "\t" + o.help + "\n";
                break;
            case UsageLine::modifier:
                text += "\t[" + longWithValue(o) + "] " + o.help + "\n";
                break;
        }
    }
    return text;
}

}  // namespace zarn
