// The files that the exports and the review page write, on a disk shared
// with others or short of room: each case runs a shell command with davore
// in a fresh folder and checks its exit status, its standard error and, with
// a shell test, what it left on the disk. Cases that need what this machine
// may not give (root, a small file system, PID namespaces, chattr) say so
// and are skipped without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "programUnderTest.h"
#include "recordWriter.h"
#include "testSupport.h"

using zarnbuild::Bytes;

namespace {

// Every kind of record, as in a recording.
Bytes everyKind() {
    Bytes b;
    zarnbuild::fileHdr(b, 1, 42, 4, 1600000000, 250, 3723004);
    zarnbuild::secMarker(b, 1600000001);
    zarnbuild::inertial(b, 1, -2, 3, 0x4000, 0, 0, 0);
    zarnbuild::inertial(b, 0, 0, 0, 0, 0, 0, 0);
    zarnbuild::pressure(b, 7084);
    zarnbuild::indexRcd(b, 1600000002, 500, 120000, 0x18000, "DIVE0000.ZRN");
    zarnbuild::sysRcd(b, 1600000003, 0x4E20, 0x6666, 0x8000, 0x3333, 0x4CCD, 0x8000);
    return b;
}

struct Case {
    std::string name;
    std::vector<std::pair<std::string, Bytes>> inputs;  // written to the case's folder
    // Shell commands run in the case's folder; @DAVORE@ is the program. Its
    // standard output goes to the file "stdout", its standard error to "err".
    std::string command;
    int status;
    std::string errPrefix = "";  // standard error starts so
    int errLines = -1;           // and has this many lines (unless -1)
    std::string check = "";      // a shell test that must succeed afterwards
    std::string needs = "";      // a shell command that must succeed for the case to apply
    std::string after = "";      // shell commands run at the end, whatever happened
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

const std::string kAllOutputs = "--csv out --netcdf out --report out";
// The files of input "in" in out/.
const std::string kInFiles =
    "for f in in.header.csv in.marker.csv in.inertial.csv in.pressure.csv in.index.csv in.system.csv in.nc in.html; "
    "do test -f \"out/$f\" -a ! -L \"out/$f\" || exit 1; done";
// No temporary file of this program, nor of its earlier versions, anywhere.
const std::string kNoTemporary = "test -z \"$(find . -name '.davore-*' -o -name '*.tmp[0-9]*')\"";
const std::string kAsRoot = "test \"$(id -u)\" = 0";
const std::string kSmallFileSystem = kAsRoot + " && mkdir probe && mount -t tmpfs -o size=8k tmpfs probe && umount probe";

std::vector<Case> temporaryNameCases() {
    // Symbolic links to a private file, planted under the temporary names
    // that the next few thousand processes would have used.
    const std::string plant =
        "mkdir out && echo secret > victim && chmod 600 victim && python3 -c \"import os\n"
        "b = os.getpid()\n"
        "for p in range(b, b + 3000):\n"
        "    for f in ['header.csv', 'marker.csv', 'inertial.csv', 'pressure.csv', 'index.csv', 'system.csv', 'nc', "
        "'html']:\n"
        "        os.symlink('../victim', 'out/in.%s.tmp%d' % (f, p))\" && ";
    const std::string longName(242, 'x');  // + ".inertial.csv": 255 bytes, the longest file name
    // Two exports into one folder at once, each in a PID namespace of its
    // own, where both are process 1; the files published are each wholly
    // one export's or the other's.
    const std::string twoRuns =
        "'" ZARNSIM_EXE "' -s 3000 -r 100 -S 1 -o a/x.zrn && '" ZARNSIM_EXE "' -s 3000 -r 100 -S 2 -o b/x.zrn && "
        "@DAVORE@ --csv refa a/x.zrn && @DAVORE@ --csv refb b/x.zrn && "
        "{ unshare -p -f @DAVORE@ --csv out a/x.zrn & p1=$!; unshare -p -f @DAVORE@ --csv out b/x.zrn & p2=$!; "
        "wait $p1; s1=$?; wait $p2; s2=$?; exit $((s1 + s2)); }";
    const std::string eachWhole =
        "for k in header marker inertial pressure index system; do cmp -s out/x.$k.csv refa/x.$k.csv || "
        "cmp -s out/x.$k.csv refb/x.$k.csv || exit 1; done";
    return {
        {"PlantedSymlinksNotFollowed", {{"in.zrn", everyKind()}}, plant + "@DAVORE@ " + kAllOutputs + " in.zrn", 0, "", 0,
         "test \"$(cat victim)\" = secret && " + kInFiles},
        {"NewFilesHaveTheUmasksMode", {{"in.zrn", everyKind()}}, "umask 027 && @DAVORE@ " + kAllOutputs + " in.zrn", 0, "",
         0, "test -z \"$(find out -type f ! -perm 640)\" && " + kInFiles},
        {"NoCollisionAcrossPidNamespaces", {}, "mkdir a b && " + twoRuns, 0, "", 0, eachWhole + " && " + kNoTemporary,
         "unshare -p -f true"},
        {"LongestNamesFit", {{longName + ".zrn", everyKind()}}, "@DAVORE@ " + kAllOutputs + " " + longName + ".zrn", 0, "",
         0, "test -f out/" + longName + ".inertial.csv && test -f out/" + longName + ".nc && test -f out/" + longName +
                ".html && " + kNoTemporary},
    };
}

// Whatever the input's name, every file is created inside its folder under
// that name: the NetCDF library reads a backslash as a separator, the system
// does not.
std::vector<Case> nameCases() {
    const std::vector<std::string> names = {
        "..\\..\\..\\escaped",  // would climb from a/b/c/n to the case's folder
        "back\\slash",
        "C:\\log",
        "full\xEF\xBC\x8Fwidth",  // U+FF0F, a slash to the eye
        "division\xE2\x88\x95slash",  // U+2215
    };
    std::vector<std::pair<std::string, Bytes>> inputs;
    std::string args, check;
    for (const std::string& n : names) {
        inputs.emplace_back("in/" + n + ".zrn", everyKind());
        args += " 'in/" + n + ".zrn'";
        for (const std::string& f : {"c/" + n + ".inertial.csv", "n/" + n + ".nc", "r/" + n + ".html"})
            check += "test -f 'a/b/c/" + f + "' && ";
    }
    check += "test -z \"$(find . -name '*escaped*' ! -path './a/b/c/*' ! -path './in/*')\" && " + kNoTemporary;
    return {
        {"SeparatorsInInputNames", inputs,
         "mkdir -p a/b/c && @DAVORE@ --csv a/b/c/c --netcdf a/b/c/n --report a/b/c/r" + args, 0, "", 0, check},
    };
}

// A full disk or a file-size limit: one line on standard error for each
// input whose file does not fit, status 1, nothing left behind, and the
// other outputs and inputs go on.
std::vector<Case> fullDiskCases() {
    std::vector<Case> cases;
    const std::string big = "cp '" SAMPLE_DIR "/dive.zrn' big.zrn && ";
    // Each input has its NetCDF file or its one error line.
    const std::string eachOnce =
        "test $(( $(ls t | grep -c '\\.nc$') + $(wc -l < err) )) -eq 2 && "
        "test \"$(grep -c '^davore: cannot write t/.*: No space left on device$' err)\" = \"$(wc -l < err)\" && "
        "test $(wc -l < stdout) -eq 2 && test -f c/big.inertial.csv && test -f c/in.inertial.csv && " +
        kNoTemporary;
    for (const char* size : {"8k", "20k", "300k"}) {
        cases.push_back({std::string("NetcdfOnAFullDisk") + size, {{"in.zrn", everyKind()}},
                         big + "mkdir t && mount -t tmpfs -o size=" + size +
                             " tmpfs t && @DAVORE@ --summary --json --csv c --netcdf t big.zrn in.zrn",
                         1, "davore: cannot write t/big.nc: No space left on device\n", -1, eachOnce, kSmallFileSystem,
                         "umount t"});
    }
    // 800 blocks of 512 bytes (the shell's unit): the sample's file does not
    // fit, the small one does.
    // Every output on a full disk: one line for each input, naming final
    // files only.
    cases.push_back({"EveryOutputOnAFullDisk", {{"in.zrn", everyKind()}},
                     big + "mkdir t && mount -t tmpfs -o size=8k tmpfs t && "
                           "@DAVORE@ --summary --json --csv t --netcdf t --report t big.zrn in.zrn",
                     1, "davore: cannot ", 2,
                     "test $(wc -l < stdout) -eq 2 && ! grep -q -e davore- -e '\\.tmp' err && "
                     "test $(grep -c '^davore: cannot .*: No space left on device$' err) -eq 2 && " + kNoTemporary,
                     kSmallFileSystem, "umount t"});
    cases.push_back({"NetcdfOverTheFileSizeLimit", {{"in.zrn", everyKind()}},
                     big + "trap '' XFSZ; ulimit -f 800; @DAVORE@ --netcdf t big.zrn in.zrn", 1,
                     "davore: cannot write t/big.nc: File too large\n", 1,
                     "test -f t/in.nc && test ! -e t/big.nc && " + kNoTemporary});
    return cases;
}

// A signal that stops the program while it writes: no temporary file is
// left, and the program ends by that signal (status 128 + its number). The
// input comes through a FIFO that stalls part way, so that the files are
// being written when the signal comes.
std::vector<Case> signalCases() {
    std::vector<Case> cases;
    const std::pair<const char*, int> signals[] = {{"INT", 2}, {"TERM", 15}, {"HUP", 1}};
    for (const auto& [sig, number] : signals) {
        const std::string command =
            "'" ZARNSIM_EXE "' -M 3 -o big.zrn && mkfifo f || exit 1; { head -c 2500000 big.zrn; sleep 60; } > f & w=$!; "
            "env --default-signal=" + std::string(sig) + " @DAVORE@ " + kAllOutputs + " f & p=$!; " +
            "i=0; while [ $i -lt 600 ] && [ $(ls -A out 2>/dev/null | wc -l) -lt 7 ]; do sleep 0.05; i=$((i+1)); "
            "done; kill -" + sig + " $p; wait $p; s=$?; kill $w; exit $s";
        // The shell may say how its job ended on standard error.
        cases.push_back({std::string("Sig") + sig + "LeavesNoTemporaryFile", {}, command, 128 + number, "", -1,
                         "test -d out && test -z \"$(ls -A out)\"", "env --default-signal=INT true"});
    }
    return cases;
}

// An input that an export would replace is refused, as cp refuses to copy
// a file onto itself; the other inputs are exported.
std::vector<Case> sameFileCases() {
    return {
        {"InputNamedLikeItsExport", {{"self/dive.nc", everyKind()}, {"in.zrn", everyKind()}},
         "@DAVORE@ --netcdf self self/dive.nc in.zrn", 1,
         "davore: cannot export self/dive.nc: self/dive.nc is the input itself\n", 1,
         "cmp self/dive.nc in.zrn && test -f self/in.nc"},
        {"InputIsAnotherInputsExport", {{"in.zrn", everyKind()}, {"out/in.marker.csv", everyKind()}},
         "@DAVORE@ --csv out in.zrn out/in.marker.csv", 1,
         "davore: cannot export in.zrn: out/in.marker.csv is the input out/in.marker.csv\n", 1,
         "cmp out/in.marker.csv in.zrn && test -f out/in.marker.inertial.csv && test ! -e out/in.inertial.csv"},
        {"InputIsASecondNameOfItsExport", {{"in.zrn", everyKind()}}, "mkdir out && ln in.zrn out/in.html && @DAVORE@ --report out in.zrn",
         1, "davore: cannot export in.zrn: out/in.html is the input itself\n", 1, "cmp out/in.html in.zrn"},
    };
}

// Every file is on the disk before it gets its final name, and the names
// are on the disk after: fsync of each file before the renames, of the
// folder after them, as the system calls show.
std::vector<Case> durabilityCases() {
    const std::string check =
        "python3 -c \"import re, sys\n"
        "calls = [m.group(1) for m in (re.search(r'(fsync|rename)', l) for l in open('trace')) if m]\n"
        "renames = [i for i, c in enumerate(calls) if c == 'rename']\n"
        "assert len(renames) >= 8, calls\n"
        "assert calls[:renames[0]].count('fsync') >= 6, calls\n"
        "assert 'fsync' in calls[renames[-1]:], calls\n"
        "assert calls.count('fsync') >= len(renames) + 2, calls\"";
    return {
        {"SyncedBeforeAndAfterTheRenames", {{"in.zrn", everyKind()}},
         // (A leak checker cannot run under strace: none is asked for.)
         "ASAN_OPTIONS=detect_leaks=0 strace -f -o trace -e trace=fsync,rename,renameat,renameat2 @DAVORE@ " +
             kAllOutputs + " in.zrn",
         0, "", 0,
         check + " && " + kInFiles, "command -v strace"},
    };
}

std::vector<Case> allCases() {
    std::vector<Case> all;
    for (auto group : {temporaryNameCases, nameCases, fullDiskCases, signalCases, sameFileCases, durabilityCases})
        for (Case c : group()) all.push_back(std::move(c));
    return all;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

class OutputFiles : public testing::TestWithParam<Case> {};

TEST_P(OutputFiles, StatusErrorsAndWhatIsLeft) {
    const Case& c = GetParam();
    if (underTest::windowsBuild()) GTEST_SKIP() << "POSIX file systems, signals and shell only";
    const fs::path dir = freshDir("files-" + c.name);
    const std::string in = "cd '" + dir.string() + "' && ";
    if (!c.needs.empty() && run(in + "(" + c.needs + ") >/dev/null 2>&1") != 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "needs: " << c.needs;
    }
    for (const auto& [name, bytes] : c.inputs) writeFile(dir / name, bytes);
    const std::string cmd =
        in + "{ " + replaceAll(c.command, "@DAVORE@", underTest::davoreCommand()) + " ; } >stdout 2>err";
    EXPECT_EQ(run(cmd), c.status) << cmd;
    const std::string err = readFile(dir / "err");
    EXPECT_EQ(err.substr(0, c.errPrefix.size()), c.errPrefix) << err;
    if (c.errLines >= 0) {
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.errLines) << err;
    }
    if (!c.check.empty()) {
        EXPECT_EQ(run(in + "{ " + c.check + " ; }"), 0) << c.check << "\n" << err;
    }
    if (!c.after.empty()) run(in + c.after);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputFiles, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case>& p) { return p.param.name; });

}  // namespace
