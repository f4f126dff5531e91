// Path names as strings: the cases the programs meet (a bare name, a root file, a folder's
// trailing slash, dots from a relative start) give what std::filesystem gave before.
#include "base/paths.h"

#include <gtest/gtest.h>

#include "support/testfiles.h"

namespace {

// A trailing slash means an empty name, with the folder itself as parent. The root is its own
// parent, while a bare name has an empty one.
TEST(Paths, NameAndParent) {
    struct Case { const char* path; const char* name; const char* parent; } cases[] = {
        {"prog.dat", "prog.dat", ""},      {"dir/prog.dat", "prog.dat", "dir"},
        {"/prog.dat", "prog.dat", "/"},    {"/a/b/prog.dat", "prog.dat", "/a/b"},
        {"dir/", "", "dir"},               {"a//b", "b", "a"},
        {"/", "", "/"},                    {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileNameOf(c.path), c.name) << c.path;
        EXPECT_EQ(parentOf(c.path), c.parent) << c.path;
    }
    // An empty folder adds no slash, which would turn a relative name into one at the root.
    EXPECT_EQ(joinPath("", "kavlina.stp"), "kavlina.stp");
    EXPECT_EQ(joinPath("/", "x"), "/x");
    EXPECT_EQ(joinPath("a", "x"), "a/x");
}

// In "../a/../../b" the a is cancelled by the dots after it, and the two remaining pairs have
// nothing to cancel, so they stay. Above the root there is nothing, so there they are dropped.
TEST(Paths, NormalByTheLettersAlone) {
    struct Case { const char* path; const char* normal; } cases[] = {
        {"/a/./b/../c", "/a/c"}, {"/usr/bin/../share/kavlina/kavlina.hlp", "/usr/share/kavlina/kavlina.hlp"},
        {"a//b/", "a/b"},        {"/../x", "/x"},
        {"../a/../../b", "../../b"}, {"./", "."},
        {"/", "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalPath(c.path), c.normal) << c.path;
}

class PathsOnDisk : public TempDirTest {};

TEST_F(PathsOnDisk, AbsoluteResolvedAndTheSameFile) {
    writeBytes("f", "x");
    std::filesystem::create_symlink("f", "l");
    // The expected paths are built on the resolved folder, since the temporary folder may itself
    // be reached through a link.
    const std::string here = resolvedPath(".");
    EXPECT_EQ(currentDirectory(), here);
    // No folder "sub" exists, so this works without looking at the disk.
    EXPECT_EQ(absolutePath("sub/../f"), here + "/f");
    EXPECT_EQ(absolutePath("/x/./y"), "/x/y");
    EXPECT_EQ(resolvedPath("l"), here + "/f");
    EXPECT_EQ(resolvedPath("missing"), "");
    // The target comes back as stored in the link, not as a full path.
    EXPECT_EQ(linkTarget("l"), "f");
    EXPECT_EQ(linkTarget("f"), "") << "not a link";
    EXPECT_TRUE(isSameFile("l", "f"));
    EXPECT_FALSE(isSameFile("f", "missing"));
    EXPECT_TRUE(pathExists("l"));
    EXPECT_FALSE(pathExists("missing"));
}

}  // namespace
