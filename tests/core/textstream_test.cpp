#include "core/textstream.h"

#include "support/testfiles.h"

namespace {

std::string readAll(const std::string& path) {
    TextReader in;
    EXPECT_TRUE(in.open(path));
    std::string data;
    for (int c; (c = in.get()) >= 0;) data.push_back(static_cast<char>(c));
    EXPECT_FALSE(in.failed());
    return data;
}

using TextStream = TempDirTest;

TEST_F(TextStream, WriterTurnsEachLineFeedIntoCrLf) {
    TextWriter out;
    ASSERT_TRUE(out.open("t.txt"));
    out.write("a\nb\n\nc");
    out.put('\n');
    out.put('\0');
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(readBytes("t.txt"), std::string("a\r\nb\r\n\r\nc\r\n\0", 12));
}

TEST_F(TextStream, ReaderDropsCarriageReturnsAndStopsAtCtrlZ) {
    struct Case { std::string raw, data; } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\r\r", "ab"},
        {std::string("x\0y", 3), std::string("x\0y", 3)},  // NUL is data
        {"ab\x1a" "cd", "ab"},
        {"\x1a", ""},
        {"", ""},
        {"\xff\x80\x1b[2J", "\xff\x80\x1b[2J"},
    };
    for (const auto& c : cases) {
        writeBytes("r.txt", c.raw);
        EXPECT_EQ(readAll("r.txt"), c.data) << testing::PrintToString(c.raw);
    }
}

TEST_F(TextStream, SeekReadsPastAnEarlierCtrlZAndEndStaysEnded) {
    writeBytes("s.txt", "a\x1a" "bc");
    TextReader in;
    ASSERT_TRUE(in.open("s.txt"));
    EXPECT_EQ(in.get(), 'a');
    EXPECT_EQ(in.get(), -1);
    EXPECT_EQ(in.get(), -1);  // the data has ended even though bytes follow
    ASSERT_TRUE(in.seek(3));
    EXPECT_EQ(in.get(), 'c');
    EXPECT_EQ(in.get(), -1);
}

TEST_F(TextStream, ReaderRefusesMissingFilesAndDirectories) {
    TextReader in;
    EXPECT_FALSE(in.open("missing.txt"));
    std::filesystem::create_directory("sub");
    EXPECT_FALSE(in.open("sub"));
    EXPECT_EQ(in.get(), -1);
}

TEST_F(TextStream, NewFileGetsUsualPermissionsAndNoTemporaryIsLeft) {
    mode_t old = umask(022);
    TextWriter out;
    ASSERT_TRUE(out.open("new.txt"));
    out.write("x");
    ASSERT_TRUE(out.commit());
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat("new.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"new.txt"}));
}

TEST_F(TextStream, ReplacedFileKeepsItsPermissions) {
    writeBytes("old.txt", "old");
    chmod("old.txt", 0640);
    TextWriter out;
    ASSERT_TRUE(out.open("old.txt"));
    out.write("new");
    ASSERT_TRUE(out.commit());
    struct stat st {};
    ASSERT_EQ(stat("old.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readBytes("old.txt"), "new");
}

TEST_F(TextStream, WritingThroughASymlinkReplacesItsTarget) {
    writeBytes("real.txt", "old");
    std::filesystem::create_symlink("real.txt", "link.txt");
    TextWriter out;
    ASSERT_TRUE(out.open("link.txt"));
    out.write("new");
    ASSERT_TRUE(out.commit());
    EXPECT_TRUE(std::filesystem::is_symlink("link.txt"));
    EXPECT_EQ(readBytes("real.txt"), "new");
}

TEST_F(TextStream, DiscardLeavesTheOldFileAndNoTemporary) {
    writeBytes("keep.txt", "old");
    {
        TextWriter out;
        ASSERT_TRUE(out.open("keep.txt"));
        out.write("partial");
        EXPECT_GE(entries(dir_).size(), 2u);  // the temporary exists while writing
    }  // destroyed without commit
    EXPECT_EQ(readBytes("keep.txt"), "old");
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"keep.txt"}));
}

TEST_F(TextStream, WriteErrorOnADeviceFailsTheCommit) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TextWriter out;
    ASSERT_TRUE(out.open("/dev/full"));
    out.write("data\n");
    EXPECT_FALSE(out.commit());
}

TEST_F(TextStream, WriterRefusesADirectory) {
    std::filesystem::create_directory("sub");
    TextWriter out;
    EXPECT_FALSE(out.open("sub"));
    EXPECT_FALSE(out.commit());
}

}  // namespace
