// Rollback journals on their own: what a start finds after a write in place was cut short at
// each point, and what it must leave alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/journal.h"
#include "support/testfiles.h"

namespace {

class Journal : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        std::filesystem::create_directory("j");
        writeBytes("f.txt", oldBytes);
    }
    std::vector<std::string> journals() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path("j"))) names.push_back(e.path().string());
        return names;
    }
    // A journal for f.txt that its write left behind, as a kill would.
    void leaveJournal() {
        const int fd = open("f.txt", O_RDONLY);
        RollbackJournal j;
        FileError e;
        ASSERT_TRUE(j.begin(fd, "f.txt", oldBytes, newBytes, {path("j")}, e)) << e.code;
        j.close();
        close(fd);
        ASSERT_EQ(journals().size(), 1u);
    }
    const std::string oldBytes = "the old contents, longer than the new ones\r\n";
    const std::string newBytes = "new contents\r\n";
};

TEST_F(Journal, AStartPutsTheOldBytesBackOnlyWhereTheFileIsAMix) {
    struct Case { const char* name; std::string left; bool restored; } cases[] = {
        {"not touched yet", oldBytes, false},
        {"written and cut", newBytes, false},
        {"written, not cut yet", newBytes + oldBytes.substr(newBytes.size()), true},
        {"half written", newBytes.substr(0, 5) + oldBytes.substr(5), true},
        {"cut to nothing", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes("f.txt", oldBytes);
        leaveJournal();
        writeBytes("f.txt", c.left);  // in place: the same inode
        const std::vector<JournalRepair> found = repairJournals({path("j")});
        ASSERT_EQ(found.size(), c.restored ? 1u : 0u);
        if (c.restored) {
            EXPECT_TRUE(found[0].restored);
            EXPECT_EQ(found[0].target, path("f.txt"));
        }
        EXPECT_EQ(readBytes("f.txt"), c.restored ? oldBytes : c.left);
        EXPECT_TRUE(journals().empty());
    }
}

TEST_F(Journal, WhatAStartLeavesAlone) {
    // A write still running holds its journal: even a mix is not touched.
    const int fd = open("f.txt", O_RDONLY);
    {
        RollbackJournal running;
        FileError e;
        ASSERT_TRUE(running.begin(fd, "f.txt", oldBytes, newBytes, {path("j")}, e));
        writeBytes("f.txt", newBytes + "x");
        EXPECT_TRUE(repairJournals({path("j")}).empty());
        EXPECT_EQ(journals().size(), 1u);
        running.finish();
        EXPECT_TRUE(journals().empty());
    }
    close(fd);
    // Another file under the name now (made after the old one was removed, maybe with its inode
    // number): it is not the one the journal kept.
    writeBytes("f.txt", oldBytes);
    leaveJournal();
    std::filesystem::remove("f.txt");
    usleep(20000);  // another moment of making, for the file system's birth time
    writeBytes("f.txt", "someone else's file");
    EXPECT_TRUE(repairJournals({path("j")}).empty());
    EXPECT_EQ(readBytes("f.txt"), "someone else's file");
    EXPECT_TRUE(journals().empty());
    // A journal cut short while it was made: its file was not touched yet.
    writeBytes("f.txt", oldBytes);
    leaveJournal();
    const std::string j = journals()[0];
    std::filesystem::resize_file(j, std::filesystem::file_size(j) - 3);
    writeBytes("f.txt", "edited since");
    EXPECT_TRUE(repairJournals({path("j")}).empty());
    EXPECT_EQ(readBytes("f.txt"), "edited since");
    EXPECT_TRUE(journals().empty());
    // Another user's journal is not ours to act on.
    if (geteuid() == 0) {
        leaveJournal();
        writeBytes("f.txt", "mixed");
        ASSERT_EQ(chown(journals()[0].c_str(), 65534, 65534), 0);
        EXPECT_TRUE(repairJournals({path("j")}).empty());
        EXPECT_EQ(journals().size(), 1u);
        EXPECT_EQ(readBytes("f.txt"), "mixed");
    }
}

TEST_F(Journal, NoJournalNoWriteInPlace) {
    // Where no journal can be kept, the file is not written in place at all.
    const int fd = open("f.txt", O_RDONLY);
    RollbackJournal j;
    FileError e;
    EXPECT_FALSE(j.begin(fd, "f.txt", oldBytes, newBytes, {path("f.txt/sub"), "/proc"}, e));
    close(fd);
    EXPECT_TRUE(e);
}

}  // namespace
