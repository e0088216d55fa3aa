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

// Every kind of record, as in a recording; another unit's (`unit` > 0)
// differs in every record.
Bytes everyKind(unsigned unit = 0) {
    Bytes b;
    const uint32_t t = 1600000000 + unit * 100;
    const auto v = static_cast<int32_t>(unit);
    zarnbuild::fileHdr(b, 1, 42 + unit, 4, t, 250, 3723004);
    zarnbuild::secMarker(b, t + 1);
    zarnbuild::inertial(b, 1 + v, -2, 3, 0x4000, 0, 0, 0);
    zarnbuild::inertial(b, v, 0, 0, 0, 0, 0, 0);
    zarnbuild::pressure(b, 7084 + unit);
    zarnbuild::indexRecord(b, t + 2, 500, 120000, 0x18000, "DIVE0000.ZRN");
    zarnbuild::systemRecord(b, t + 3, 0x4E20 + unit, 0x6666, 0x8000, 0x3333, 0x4CCD, 0x8000);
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
// After two runs at once (statuses s1, s2, standard errors e1, e2): at
// least one exported, and one that did not says that another program
// wrote those names meanwhile.
const std::string kLoserSaysSo =
    "[ $s1 = 0 ] || [ $s2 = 0 ] || exit 1; "
    "[ $s1 = 0 ] || grep -q 'another program wrote a file of that name meanwhile' e1 || exit 1; "
    "[ $s2 = 0 ] || grep -q 'another program wrote a file of that name meanwhile' e2 || exit 1; "
    "[ $s1 != 0 ] || [ ! -s e1 ] || exit 1; [ $s2 != 0 ] || [ ! -s e2 ] || exit 1;";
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
    // one export's or the other's, and an export that found its names
    // taken meanwhile says so.
    const std::string twoRuns =
        "'" ZARNSIM_EXE "' -s 3000 -r 100 -S 1 -o a/x.zrn && '" ZARNSIM_EXE "' -s 3000 -r 100 -S 2 -o b/x.zrn && "
        "@DAVORE@ --csv refa a/x.zrn && @DAVORE@ --csv refb b/x.zrn && "
        "{ unshare -p -f @DAVORE@ --csv out a/x.zrn 2>e1 & p1=$!; unshare -p -f @DAVORE@ --csv out b/x.zrn 2>e2 & p2=$!; "
        "wait $p1; s1=$?; wait $p2; s2=$?; " + kLoserSaysSo + " }";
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

// Runs of the program at once, and runs with many inputs.
std::vector<Case> concurrencyCases() {
    // Two runs export inputs of one name into one folder at once, 200
    // times: each time the set left is wholly one input's (the same files,
    // the same bytes as an export of it alone), and a run that published
    // nothing says so.
    const std::string race =
        "@DAVORE@ --csv refa a/x.zrn && @DAVORE@ --csv refb b/x.zrn && ra=$(cat refa/* | cksum) && "
        "rb=$(cat refb/* | cksum) && n=$(ls -A refa | wc -l) && i=0 && while [ $i -lt 200 ]; do i=$((i + 1)); "
        "rm -rf out; @DAVORE@ --csv out a/x.zrn 2>e1 & p1=$!; @DAVORE@ --csv out b/x.zrn 2>e2 & p2=$!; "
        "wait $p1; s1=$?; wait $p2; s2=$?; s=$(cat out/* | cksum); "
        "[ \"$s\" = \"$ra\" ] || [ \"$s\" = \"$rb\" ] || { echo \"race $i: a mixed set\"; exit 1; }; "
        "[ $(ls -A out | wc -l) = $n ] || { echo \"race $i: $(ls -A out)\"; exit 1; }; " +
        kLoserSaysSo + " done";
    // Four thousand tiny inputs, each checked against every file written
    // (on a file system in memory where there is one: the 28,000 files'
    // syncs are not what is tested).
    const std::string many =
        "d=$(mktemp -d /dev/shm/davore-many.XXXXXX 2>/dev/null || mktemp -d \"$PWD/many.XXXXXX\") && "
        "echo \"$d\" > where && mkdir \"$d/in\" && "
        "python3 -c \"import shutil, sys\n"
        "for i in range(4000): shutil.copyfile('in.zrn', sys.argv[1] + '/in/i%d.zrn' % i)\" \"$d\" && "
        "cd \"$d\" && timeout 100 @DAVORE@ --csv out in/*.zrn";
    return {
        {"RacingRunsLeaveOneWholeSet", {{"a/x.zrn", everyKind(1)}, {"b/x.zrn", everyKind(2)}}, race, 0, "", 0,
         kNoTemporary},
        {"FourThousandInputs", {{"in.zrn", everyKind()}}, many, 0, "", 0,
         "d=$(cat where) && test $(ls \"$d/out\" | wc -l) = 28000 && cmp \"$d/out/i3999.inertial.csv\" "
         "\"$d/out/i0.inertial.csv\"",
         "", "rm -rf \"$(cat where)\""},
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
    // Over the file-size limit (no signal ignored by the shell): each
    // output says which file did not fit, the other input is exported.
    const struct {
        const char* name;
        const char* blocks;  // the limit, in the shell's blocks of 512 bytes
        const char* args;
        const char* err;
        const char* check;
    } limits[] = {
        {"Csv", "800", "--csv t big.zrn in.zrn", "davore: cannot write t/big.", "test -f t/in.inertial.csv && test ! -e t/big.inertial.csv"},
        {"Report", "200", "--report t big.zrn in.zrn", "davore: cannot write t/big.html: File too large\n",
         "test -f t/in.html && test ! -e t/big.html"},
        {"Text", "800", "-d big.zrn in.zrn > t", "davore: error writing standard output: File too large\n", "test -f t"},
        {"Summary", "1", "--summary big.zrn in.zrn > t", "davore: error writing standard output: File too large\n",
         "test -f t"},
    };
    for (const auto& l : limits) {
        cases.push_back({std::string(l.name) + "OverTheFileSizeLimit", {{"in.zrn", everyKind()}},
                         big + "ulimit -f " + l.blocks + "; @DAVORE@ " + l.args, 1, l.err, 1,
                         std::string(l.check) + " && ! grep -q 'File too large$' stdout && " + kNoTemporary});
    }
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
        // A symbolic link at an export's name is replaced by the rename, the
        // file it names is not: the input it names is exported, untouched.
        {"SymlinkToTheInputAtItsPage", {{"in.zrn", everyKind()}, {"copy.zrn", everyKind()}},
         "mkdir out && ln -s ../in.zrn out/in.html && @DAVORE@ --report out in.zrn", 0, "", 0,
         "cmp in.zrn copy.zrn && test -f out/in.html && test ! -L out/in.html"},
        {"SymlinkToTheInputAtItsCsv", {{"in.zrn", everyKind()}, {"copy.zrn", everyKind()}},
         "mkdir out && ln -s ../in.zrn out/in.marker.csv && @DAVORE@ --csv out in.zrn", 0, "", 0,
         "cmp in.zrn copy.zrn && test -f out/in.marker.csv && test ! -L out/in.marker.csv"},
        // The input named by a link that its export would replace is the
        // link itself: refused.
        {"InputIsALinkAtItsPage", {{"in.zrn", everyKind()}},
         "mkdir out && ln -s ../in.zrn out/in.html && @DAVORE@ --report out out/in.html", 1,
         "davore: cannot export out/in.html: out/in.html is the input itself\n", 1, "test -L out/in.html"},
    };
}

// The overview page of several inputs' review pages, DIR/index.html: never
// over an input nor over an input's own page, and linking only the pages
// this run wrote.
std::vector<Case> overviewCases() {
    const std::vector<std::pair<std::string, Bytes>> two = {{"in.zrn", everyKind()}, {"b.zrn", everyKind(1)}};
    return {
        {"InputIsTheOverviewPage", two, "mkdir r && cp in.zrn r/index.html && @DAVORE@ --report r r/index.html b.zrn", 2,
         "davore: r/index.html would be exported as index, and its page r/index.html is the overview page's name", 1,
         "cmp r/index.html in.zrn && test ! -e r/b.html"},
        {"InputNamedLikeTheOverview", two, "cp in.zrn index.zrn && @DAVORE@ --report r index.zrn b.zrn", 2,
         "davore: index.zrn would be exported as index", 1, "test ! -e r/index.html && test ! -e r/b.html"},
        {"OverviewIsASecondNameOfAnInput", two, "mkdir r && ln in.zrn r/index.html && @DAVORE@ --report r in.zrn b.zrn", 2,
         "davore: cannot write the overview page r/index.html: it is the input in.zrn\n", 1,
         "test r/index.html -ef in.zrn && test ! -e r/in.html"},
        {"InputsNamedIndexInFolders", {{"u1/index.zrn", everyKind()}, {"u2/index.zrn", everyKind(1)}},
         "@DAVORE@ --names path --report r u1/index.zrn u2/index.zrn", 0, "", 0,
         "test -f r/u1+index.html && test -f r/u2+index.html && grep -q 'href=\"u1%2Bindex.html\"' r/index.html"},
        // A page an earlier run left of an input that this run could not
        // read is not linked.
        {"NoLinkToAnEarlierRunsPage", two,
         "@DAVORE@ --report r in.zrn b.zrn && rm in.zrn && @DAVORE@ --report r in.zrn b.zrn", 1,
         "davore: cannot open in.zrn: No such file or directory\n", 1,
         "test -f r/in.html && ! grep -q 'href=\"in.html\"' r/index.html && grep -q 'href=\"b.html\"' r/index.html"},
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

// Past a few megabytes the pressure readings that the dives are found from,
// and the rows that wait for their depths, are kept in a temporary file:
// where none can be made, the input fails with a message, writes nothing,
// and its summary shows the dives as unknown rather than none.
std::vector<Case> spillCases() {
    // 400,000 pressure readings (a marker every 100) after a header.
    const std::string make =
        "python3 -c \"import struct,sys\n"
        "b = bytearray([0, 0]) + struct.pack('>HHHIHI', 1, 42, 25, 1600000000, 0, 1000)\n"
        "for i in range(400000):\n"
        "    if i % 100 == 0: b += bytes([1, 0]) + struct.pack('>I', 1600000001 + i // 100)\n"
        "    b += bytes([3, 0]) + struct.pack('>H', 30000 + (i // 3000 % 2) * 3000)\n"
        "sys.stdout.buffer.write(b)\" > p.zrn && ";
    const std::string noTemp = "TMPDIR=$PWD/none ";
    return {
        {"CsvWithoutATemporaryFolder", {}, make + noTemp + "@DAVORE@ --csv c p.zrn", 1,
         "davore: cannot create a temporary file in ", 1, "test ! -e c/p.pressure.csv && " + kNoTemporary},
        {"SummaryWithoutATemporaryFolder", {}, make + noTemp + "@DAVORE@ --summary p.zrn", 1,
         "davore: cannot create a temporary file in ", 1, "grep -q '^dives: *unknown (cannot create' stdout"},
        {"CsvWithATemporaryFolder", {}, make + "mkdir tmp && TMPDIR=$PWD/tmp @DAVORE@ --csv c p.zrn", 0, "", 0,
         "test $(wc -l < c/p.pressure.csv) -eq 400001 && test -z \"$(ls -A tmp)\""},
    };
}

std::vector<Case> allCases() {
    std::vector<Case> all;
    for (auto group : {temporaryNameCases, concurrencyCases, nameCases, fullDiskCases, signalCases, sameFileCases,
                       overviewCases, durabilityCases, spillCases})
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
