/*
 * Pins down how TextWriter and TextReader translate text and how they deal with the file system
 * around it. The writer is driven through open, write or put, then commit, and the tests then look
 * at raw bytes, mode bits, inode numbers or the folder listing. The reader is fed raw bytes and
 * drained with get() until it turns negative. Cases that lower a process limit, give up privileges
 * or might block run through inChild, whose lambda returns 0 for success and a different number
 * for each step that can fail, so the value the parent compares tells where it stopped.
 */
#include "core/textstream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "support/testfiles.h"

namespace {

std::string fileErrorKind(const FileError& e) {
    return "kind " + std::to_string(e.kind) + ", errno " + std::to_string(e.code);
}

std::string readAll(const std::string& path) {
    TextReader in;
    EXPECT_TRUE(in.open(path));
    std::string data;
    // get() returns an int so that byte 0xFF arrives as 255 and is not mistaken for the negative
    // end mark.
    for (int c; (c = in.get()) >= 0;) data.push_back(static_cast<char>(c));
    // A negative get() means either the end of the data or an error; only failed() tells them
    // apart.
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
    // The length is given because a plain literal would end at its NUL: 3 + 3 + 2 + 3 bytes for
    // the four lines, plus the NUL, make 12.
    EXPECT_EQ(readBytes("t.txt"), std::string("a\r\nb\r\n\r\nc\r\n\0", 12));
}

TEST_F(TextStream, ReaderDropsCarriageReturnsAndStopsAtCtrlZ) {
    // "ab\x1a" and "cd" are separate literals because a hex escape swallows every hex digit after
    // it, and c and d are hex digits.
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
    // The offset counts raw bytes: a is 0, Ctrl-Z is 1, b is 2 and c is 3. A successful seek also
    // lifts the ended state that the two reads before it ran into.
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
    // The umask belongs to the whole process, so it is fixed for a known result, 0666 less 022 is
    // 0644, and put back once the file is committed.
    mode_t old = umask(022);
    TextWriter out;
    ASSERT_TRUE(out.open("new.txt"));
    out.write("x");
    ASSERT_TRUE(out.commit());
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat("new.txt", &st), 0);
    // The mask drops the file type bits and keeps setuid, setgid and sticky along with the
    // permissions.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"new.txt"}));
}

TEST_F(TextStream, ReplacedFileKeepsItsPermissions) {
    writeBytes("old.txt", "old");
    // 0640 is not what a new file would get under the usual umask, so a mode that was not carried
    // over shows up below.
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
    // Renaming a new file onto link.txt itself would turn the link into a regular file and leave
    // "old" in real.txt; the two checks catch one half each.
    EXPECT_TRUE(std::filesystem::is_symlink("link.txt"));
    EXPECT_EQ(readBytes("real.txt"), "new");
}

TEST_F(TextStream, DiscardLeavesTheOldFileAndNoTemporary) {
    writeBytes("keep.txt", "old");
    {
        TextWriter out;
        ASSERT_TRUE(out.open("keep.txt"));
        out.write("partial");
    }  // destroyed without commit
    EXPECT_EQ(readBytes("keep.txt"), "old");
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"keep.txt"}));
}

TEST_F(TextStream, WriteErrorFailsTheCommitAndKeepsTheOldFile) {
    writeBytes("big.txt", "old");
    int rc = inChild([] {
        // Going past RLIMIT_FSIZE raises SIGXFSZ, which kills the process by default. With the
        // signal ignored, the system call fails with EFBIG instead, and the writer has an error to
        // report.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{100, 100};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 10;
        TextWriter out;
        if (!out.open("big.txt")) return 11;
        // 1000 bytes cannot fit under the limit of 100. Nothing is checked here, as commit() is
        // where a failed write has to show.
        out.write(std::string(1000, 'x'));
        if (out.commit()) return 12;
        return out.error().kind == FileError::system && out.error().code == EFBIG ? 0 : 13;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readBytes("big.txt"), "old");
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"big.txt"}));
}

TEST_F(TextStream, WriterRefusesADirectory) {
    std::filesystem::create_directory("sub");
    TextWriter out;
    EXPECT_FALSE(out.open("sub"));
    EXPECT_FALSE(out.commit());
}

// A regression here would hang in open(): each case runs in a child that an alarm ends.
TEST_F(TextStream, OnlyRegularFilesAreOpenedAndNothingWaits) {
    ASSERT_EQ(mkfifo("pipe", 0666), 0);
    std::filesystem::create_directory("dir");
    // The link's own type does not matter: the kind expected for it below is that of its target, a
    // device that could be read without end.
    std::filesystem::create_symlink("/dev/zero", "zero.dat");
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path("sock").c_str());
    // bind() alone creates the socket's entry in the folder; nobody has to listen on it.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    struct Case { const char* name; FileError::Kind kind; } cases[] = {
        {"pipe", FileError::namedPipe}, {"dir", FileError::directory},
        {"zero.dat", FileError::device}, {"/dev/null", FileError::device},
        {"sock", FileError::socket},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int rc = inChild([&] {
            // SIGALRM is left at its default action, which ends the child if an open blocks, as
            // opening a pipe with no process at the other end would.
            alarm(5);
            TextReader in;
            if (in.open(c.name)) return 1;
            if (in.error().kind != c.kind) return 2;
            TextWriter out;
            if (out.open(c.name)) return 3;
            return out.error().kind == c.kind ? 0 : 4;
        });
        EXPECT_EQ(rc, 0) << "1/3: opened, 2/4: another reason, -1: it hung";
    }
    close(sock);
    TextReader in;
    EXPECT_FALSE(in.open("missing"));
    EXPECT_TRUE(in.error().missing());
}

TEST_F(TextStream, ReaderTakesNoMoreThanItsLimit) {
    // A huge sparse file is refused before a byte is read.
    int fd = ::open("sparse", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate sets the size without writing data. The shift is done in off_t because it would
    // overflow an int, and the result, 4294967296, is one more than 32 bits hold: a size cut to 32
    // bits would be 0 and slip under the limit.
    ASSERT_EQ(ftruncate(fd, off_t{4} << 30), 0);
    ::close(fd);
    TextReader in;
    EXPECT_FALSE(in.open("sparse", 65536));
    EXPECT_EQ(in.error().kind, FileError::tooLarge);
    EXPECT_TRUE(in.open("sparse")) << "no limit, no refusal";

    writeBytes("exact", std::string(100, 'x'));
    // The limit is inclusive: 100 bytes pass a limit of 100 and 101 do not. The same reader is
    // opened again each time with no close in between.
    ASSERT_TRUE(in.open("exact", 100));
    EXPECT_EQ(readAll("exact").size(), 100u);
    writeBytes("over", std::string(101, 'x'));
    EXPECT_FALSE(in.open("over", 100));

    // A file whose size says nothing (procfs) is cut off at the limit while reading.
    ASSERT_TRUE(in.open("/proc/self/maps", 100));
    // procfs reports a size of 0 for this file, so open() has nothing to refuse and the count has
    // to be kept in get(). It ends with -1 like a normal end, but failed() is then true.
    int n = 0;
    while (in.get() >= 0) ++n;
    EXPECT_EQ(n, 100);
    EXPECT_TRUE(in.failed());
    EXPECT_EQ(in.error().kind, FileError::tooLarge);
}

TEST_F(TextStream, ReaderTellsALoneCarriageReturnFromALineEnd) {
    // The last carriage return has no character after it that could carry the mark, so f adds
    // nothing to the result.
    writeBytes("cr.txt", "a\rb\r\nc\r\r\nd\r\re f\r");
    TextReader in;
    ASSERT_TRUE(in.open("cr.txt"));
    std::string lone;
    for (int c; (c = in.get()) >= 0;)
        if (in.afterLoneCarriageReturn()) lone.push_back(static_cast<char>(c));
    EXPECT_EQ(lone, "be") << "after a\\r and after d\\r\\r; CR LF and CR CR LF are line ends";
}

TEST_F(TextStream, TemporaryNameFitsBesideTheLongestName) {
    // Names are usually limited to 255 bytes, so a temporary named by adding just two characters
    // to this one would come to 256 and could not be created.
    std::string name(250, 'n');
    name += ".dat";  // 254 bytes, one short of the limit of most file systems
    writeBytes(name, "old");
    for (int round = 0; round < 2; ++round) {  // replacing, then creating
        TextWriter out;
        ASSERT_TRUE(out.open(name));
        out.write("new");
        ASSERT_TRUE(out.commit()) << fileErrorKind(out.error());
        EXPECT_EQ(readBytes(name), "new");
        EXPECT_EQ(entries(dir_), (std::set<std::string>{name}));
        // With the file gone, the second round finds no target and has to create it.
        std::filesystem::remove(name);
    }
}

// Folders where no new file may be made, but the file itself may be written: a folder owned
// by another user (mode 0555), and a sticky shared folder where the file is another user's.
TEST_F(TextStream, FileIsWrittenInPlaceWhereTheFolderTakesNoNewFile) {
    // The two modes block a replacement differently: 0555 allows no new entry, while 01777 allows
    // one but its sticky bit forbids renaming it over another user's file.
    for (mode_t folder : {mode_t(0555), mode_t(01777)}) {
        SCOPED_TRACE(folder);
        std::filesystem::create_directory("shared");
        writeBytes("shared/f.txt", "old contents");
        chmod("shared/f.txt", 0666);
        chmod("shared", folder);
        struct stat before {};
        stat("shared/f.txt", &before);
        int rc = inChild([] {
            // Root is not held back by these modes, so privileges have to go before the writer
            // opens anything.
            if (!dropPrivileges()) return 10;
            TextWriter out;
            if (!out.open("shared/f.txt")) return 11;
            out.write("new\n");
            if (!out.commit()) return 12;
            return out.wroteInPlace() ? 0 : 13;
        });
        EXPECT_EQ(rc, 0);
        struct stat after {};
        stat("shared/f.txt", &after);
        // A rename would put another inode under the name; the same number shows that the old file
        // itself was written.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid) << "still the other user's file";
        // The old contents had 12 bytes and the new have 5, so equality also proves that the file
        // was shortened.
        EXPECT_EQ(readBytes("shared/f.txt"), "new\r\n");
        EXPECT_EQ(entries(path("shared")), (std::set<std::string>{"f.txt"}));
        // Without write permission on the folder its file could not be removed, and the next round
        // needs the name free.
        chmod("shared", 0755);
        std::filesystem::remove_all("shared");
    }
}

TEST_F(TextStream, InPlaceWriteThatFailsPutsTheOldBytesBack) {
    std::filesystem::create_directory("ro");
    // The sizes matter: the 300 old bytes fit under the limit of 1000 set below, so they can be
    // put back, while the 5000 new ones cannot fit.
    const std::string old(300, 'o');
    writeBytes("ro/f.txt", old);
    chmod("ro/f.txt", 0666);
    chmod("ro", 0555);
    int rc = inChild([] {
        if (!dropPrivileges()) return 10;
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 11;
        TextWriter out;
        if (!out.open("ro/f.txt")) return 12;
        out.write(std::string(5000, 'n'));
        if (out.commit()) return 13;
        return out.error().code == EFBIG ? 0 : 14;
    });
    chmod("ro", 0755);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readBytes("ro/f.txt"), old);
}

TEST_F(TextStream, NeitherFolderNorFileWritableFailsWithTheReason) {
    std::filesystem::create_directory("ro");
    writeBytes("ro/f.txt", "old");
    // Others may only read the file, and the folder takes no new entry, so neither replacing nor
    // writing in place is possible.
    chmod("ro/f.txt", 0644);
    chmod("ro", 0555);
    int rc = inChild([] {
        if (!dropPrivileges()) return 10;
        TextWriter out;
        if (out.open("ro/f.txt")) return 11;
        if (out.error().code != EACCES) return 12;
        if (!out.open("ro/new.txt")) return 13;  // may not be made: known only at commit
        out.write("x");
        if (out.commit()) return 14;
        return out.error().code == EACCES ? 0 : 15;
    });
    chmod("ro", 0755);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readBytes("ro/f.txt"), "old");
}

}  // namespace
