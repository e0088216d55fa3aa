// The temporary file of an output is a new file of its own: whatever is
// already at the name it tries (a symbolic link to another file, another
// file) is neither followed nor written, and the next name is tried. A
// file is published over the one that was at its name when it was opened,
// never over one that another program put there meanwhile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testSupport.h"
#include "util/fileOut.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// The names tried: the planted one first, then a fresh one.
int tries = 0;
std::string plantedFirst() {
    return ++tries == 1 ? ".davore-planted.tmp" : ".davore-fresh" + std::to_string(tries) + ".tmp";
}
std::string alwaysPlanted() {
    return ".davore-planted.tmp";
}

std::string contents(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Planted {
    const char* name;
    bool symlink;  // a link to the victim; otherwise a file of its own
};

class TempFilePlanted : public ::testing::TestWithParam<Planted> {};

TEST_P(TempFilePlanted, IsNeitherFollowedNorWrittenAndAnotherNameIsTaken) {
    const fs::path dir = fs::temp_directory_path() / ("davore-fileout-" + std::to_string(::getpid()) + GetParam().name);
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    {
        std::ofstream(dir / "victim") << "secret";
    }
    const fs::path planted = dir / "out" / ".davore-planted.tmp";
    if (GetParam().symlink) fs::create_symlink("../victim", planted);
    else std::ofstream(planted) << "someone else's";

    tries = 0;
    std::string path;
    const int fd = createTempFile((dir / "out").string(), path, nullptr, plantedFirst);
    ASSERT_GE(fd, 0);
    EXPECT_NE(path, planted.string());
    ASSERT_EQ(::write(fd, "ours", 4), 4);
    ::close(fd);
    EXPECT_EQ(contents(dir / "victim"), "secret");
    EXPECT_EQ(contents(planted), GetParam().symlink ? "secret" : "someone else's");
    EXPECT_EQ(contents(path), "ours");

    // Only the planted name to try: no file at all, and an error.
    path.clear();
    EXPECT_EQ(createTempFile((dir / "out").string(), path, nullptr, alwaysPlanted), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(contents(dir / "victim"), "secret");
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, TempFilePlanted,
                         ::testing::Values(Planted{"symlink", true}, Planted{"file", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// What another program does to the final name "f" while a file of that
// name is being written (between open and publish), and whether the file
// is then published.
struct Meanwhile {
    const char* name;
    bool before;           // a file "old" is at the name when writing begins
    const char* during;    // shell words run in the folder meanwhile; "" for none
    bool published;        // ours is published; else what is at the name is left
    const char* leftThere;  // the contents at the name afterwards
};

class PublishedOver : public ::testing::TestWithParam<Meanwhile> {};

TEST_P(PublishedOver, OnlyWhatWasThereWhenWritingBegan) {
    const Meanwhile& c = GetParam();
    const fs::path dir = fs::temp_directory_path() / ("davore-meanwhile-" + std::to_string(::getpid()) + c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (c.before) std::ofstream(dir / "f") << "old";
    // One file alone, and a set of two whose second is the one at stake.
    for (const bool set : {false, true}) {
        SCOPED_TRACE(set ? "a set" : "one file");
        if (c.before) std::ofstream(dir / "f") << "old";
        else fs::remove(dir / "f");
        fs::remove(dir / "g");
        OutFile g, f;
        ASSERT_TRUE(g.open(dir.string(), "g"));
        ASSERT_TRUE(f.open(dir.string(), "f"));
        if (*c.during != '\0') {
            ASSERT_EQ(run("cd '" + dir.string() + "' && " + c.during), 0);
        }
        f.out().write("ours", 4);
        g.out().write("g", 1);
        ASSERT_TRUE(f.finish());
        ASSERT_TRUE(g.finish());
        bool ok;
        if (set) {
            OutFile* failed = nullptr;
            ok = publishTogether({&g, &f}, failed);
            if (!ok) {
                EXPECT_EQ(failed, &f);
                EXPECT_FALSE(fs::exists(dir / "g"));  // nothing of the set
            }
        } else {
            ok = f.publish();
            g.discard();
        }
        EXPECT_EQ(ok, c.published) << f.error();
        if (!ok) {
            EXPECT_EQ(f.error(), "another program wrote a file of that name meanwhile; it was left as it is");
        }
        EXPECT_EQ(contents(dir / "f"), c.leftThere);
        for (const auto& e : fs::directory_iterator(dir))  // no temporary file left
            EXPECT_EQ(e.path().filename().string().rfind(".davore-", 0), std::string::npos) << e.path();
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublishedOver,
    ::testing::Values(Meanwhile{"NothingThere", false, "", true, "ours"},
                      Meanwhile{"OldFileLeftAlone", true, "", true, "ours"},
                      Meanwhile{"OldFileChangedInPlace", true, "echo changed > f", true, "ours"},
                      Meanwhile{"OldFileRemoved", true, "rm f", true, "ours"},
                      Meanwhile{"NewFileWhereNoneWas", false, "echo theirs > f", false, "theirs\n"},
                      Meanwhile{"OldFileReplaced", true, "echo theirs > t && mv t f", false, "theirs\n"},
                      Meanwhile{"LinkWhereNoneWas", false, "echo theirs > t && ln -s t f", false, "theirs\n"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zarn
