// The temporary file of an output is a new file of its own: whatever is
// already at the name it tries (a symbolic link to another file, another
// file) is neither followed nor written, and the next name is tried.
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

}  // namespace
}  // namespace zarn
