// The command line's options, in one table: getopt_long's arrays and the
// usage text are made from it, and a test holds the manual page and the
// bash completion to it.
#pragma once

#include <getopt.h>

#include <string>
#include <vector>

namespace zarn {

// What getopt_long returns for each option: its letter, or a number from 256
// up for an option with a long name only.
enum OptionId : int {
    optCsv = 256,
    optNetcdf,
    optReport,
    optSummary,
    optJson,
    optEuler,
    optDensity,
    optSurfaceBar,
    optDiveThreshold,
    optDiveMinSeconds,
    optZocWindow,
    optNames,
    optVersion,
    optDba,
    optDbaWindow,
    optThreads,
    optCalibration,
    optAttr,
    optFrom,
    optTo,
    optDeployment,
};

// The modes an option applies to.
enum OptionMode : unsigned {
    textMode = 1u,    // the text output: no option, -d, -t, -s, -p
    exportMode = 2u,  // the exports, the summary and the review page
    infoMode = 4u,    // prints something of its own and exits
};

// Where an option has a line of its own among the usage text's lines that
// follow the original ones.
enum class UsageLine {
    none,      // none: in the original lines only, or in another option's line
    command,   // "DAVORE --csv DIR [-e epsilon] <filename>\tExport ..."
    modifier,  // "\t[--euler] Add heading, ..."
};

struct OptionSpec {
    int id;
    char shortName;        // '\0': none
    const char* longName;  // nullptr: none
    const char* argName;   // the value's name in the usage text; nullptr: takes no value
    const char* help;      // what the option does, as the usage text says it
    unsigned modes;        // OptionMode bits
    bool original;         // named in the original usage lines
    UsageLine line;
    const char* operands;  // a command line's words after the option and its value
};

// Every option, in the order of the usage text's lines.
inline constexpr OptionSpec kOptions[] = {
    {'d', 'd', nullptr, nullptr, "Print full data records (else prints summaries each second)", textMode, true,
     UsageLine::none, ""},
    {'t', 't', nullptr, nullptr, "Print only totals, not individual records (except header)", textMode, true,
     UsageLine::none, ""},
    {'s', 's', nullptr, nullptr, "Print only System Records", textMode, true, UsageLine::none, ""},
    {'p', 'p', nullptr, nullptr, "Print only Pressure Records", textMode, true, UsageLine::none, ""},
    {'e', 'e', nullptr, "epsilon", "Use epsilon to validate quaternions (default 0.02)", textMode | exportMode, true,
     UsageLine::none, ""},
    {optCsv, '\0', "csv", "DIR", "Export the records as CSV files in DIR", exportMode, false, UsageLine::command,
     " [-e epsilon] <filename>"},
    {optNetcdf, '\0', "netcdf", "DIR", "Export the records as a NetCDF file in DIR", exportMode, false,
     UsageLine::command, " [-e epsilon] <filename>"},
    {optReport, '\0', "report", "DIR", "Write a review page (summary and charts) to DIR", exportMode, false,
     UsageLine::command, " [-e epsilon] <filename>"},
    {optSummary, '\0', "summary", nullptr, "Summarise each file: contents, gaps, damage", exportMode, false,
     UsageLine::command, " [--json] [-e epsilon] <filename>"},
    {optJson, '\0', "json", nullptr, "Print the summary as one JSON object per file", exportMode, false,
     UsageLine::none, ""},
    {optEuler, '\0', "euler", nullptr, "Add heading, pitch and roll (degrees) to the inertial CSV and NetCDF",
     exportMode, false, UsageLine::modifier, ""},
    {optDensity, '\0', "density", "KG_M3", "Water density for depth (default 1025)", exportMode, false,
     UsageLine::modifier, ""},
    {optSurfaceBar, '\0', "surface-bar", "BAR", "Surface pressure for depth (default: estimated from the recording)",
     exportMode, false, UsageLine::modifier, ""},
    {optDiveThreshold, '\0', "dive-threshold", "M", "A dive is deeper than M metres (default 1)", exportMode, false,
     UsageLine::modifier, ""},
    {optDiveMinSeconds, '\0', "dive-min-seconds", "S", "A dive lasts S seconds or more (default 10)", exportMode,
     false, UsageLine::modifier, ""},
    {optZocWindow, '\0', "zoc-window", "HOURS",
     "Window of the surface pressure estimated through the recording (default 6)", exportMode, false,
     UsageLine::modifier, ""},
    {optDeployment, '\0', "deployment", nullptr,
     "Take the files as one deployment of one unit: in time order, one surface level, dives across files",
     exportMode, false, UsageLine::modifier, ""},
    {optDba, '\0', "dba", nullptr,
     "Add static and dynamic acceleration, ODBA and VeDBA to the inertial CSV and NetCDF, mean VeDBA to the summary",
     exportMode, false, UsageLine::modifier, ""},
    {optDbaWindow, '\0', "dba-window", "SECONDS", "Window of the static acceleration's running mean (default 2)",
     exportMode, false, UsageLine::modifier, ""},
    {optCalibration, '\0', "calibration", "FILE",
     "Add calibrated acceleration (recorder's and animal's axes) and pressure from the units' blocks of FILE (JSON)",
     exportMode, false, UsageLine::modifier, ""},
    {optAttr, '\0', "attr", "KEY=VALUE",
     "Record an attribute of the deployment in the NetCDF file, the summary and the page (repeatable)", exportMode,
     false, UsageLine::modifier, ""},
    {optFrom, '\0', "from", "UTC", "Keep only the records from this time on (YYYY-MM-DDThh:mm:ssZ)", exportMode, false,
     UsageLine::modifier, ""},
    {optTo, '\0', "to", "UTC", "Keep only the records before this time (YYYY-MM-DDThh:mm:ssZ)", exportMode, false,
     UsageLine::modifier, ""},
    {optThreads, '\0', "threads", "N",
     "Decode each file on N threads (default: the processors this process may use)", textMode | exportMode, false,
     UsageLine::modifier, ""},
    {optNames, '\0', "names", "base|path",
     "Name each input's files after its file name (base, the default) or its path", exportMode, false,
     UsageLine::command, " ..."},
    {'h', 'h', "help", nullptr, "Print this message", infoMode, true, UsageLine::command, ""},
    {optVersion, '\0', "version", nullptr, "Print the version", infoMode, false, UsageLine::command, ""},
};

// The option getopt_long returned as `id`; nullptr for none.
const OptionSpec* findOption(int id);

// getopt_long's short-option string (":" first: a missing value is told
// apart from an unknown option) and its long options, ended by a zero row.
std::string shortOptionString();
std::vector<option> longOptionArray();

// The usage text: the original lines as they have always been, then a line
// for each option that has one.
std::string usageText();

}  // namespace zarn
