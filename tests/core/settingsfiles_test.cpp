/*
 * Drives the readers and writers of the two settings files, kavlina.stp (four option bytes) and
 * kavlina.cfg (a fixed text ending in a port digit), against real files in a temporary directory.
 * Table tests write raw bytes, call the loader and compare the fields it filled in; save tests
 * read the bytes back from disk. The failure tests put a pipe or a folder under the name, or take
 * permissions away, and then check both the reported error and what was left unchanged. Steps that
 * could block or that need fewer privileges run in a child process.
 */
#include "core/settingsfiles.h"

#include "support/testfiles.h"

namespace {

using SetupFile = TempDirTest;
using PortFile = TempDirTest;

TEST_F(SetupFile, ReadsFourBytesAndMinusOneForEachMissingOne) {
    // Rows containing a zero byte pass an explicit length, because a plain literal would end at
    // that byte. In the sixth row the bytes 1, CR, 0, CR, 10, 1 lose both CRs and load as 1, 0,
    // 10, 1.
    struct Case { std::string bytes; int16_t start, periodicity, speed, endState; } cases[] = {
        {std::string("\0\1\1\0", 4), 0, 1, 1, 0},
        {std::string("\1\1\1\1", 4), 1, 1, 1, 1},
        {std::string("\1\0", 2), 1, 0, -1, -1},
        {"", -1, -1, -1, -1},
        {"\xff\x02\x07\x80", 255, 2, 7, 128},           // no range check
        {std::string("\1\0\0\1extra", 9), 1, 0, 0, 1},
        {std::string("\1\r\0\r\n\1", 6), 1, 0, 10, 1},  // carriage returns are skipped
        {std::string("\1\x1a\1\1", 4), 1, -1, -1, -1},  // Ctrl-Z ends the data
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        writeBytes("kavlina.stp", c.bytes);
        // 5 appears in no expected result, so a field the loader failed to set would show up. Even
        // the empty file must return true, with -1 in each field.
        doc.options = {5, 5, 5, 5};
        EXPECT_TRUE(loadSetupFile(doc.options));
        EXPECT_EQ(doc.options.start, c.start);
        EXPECT_EQ(doc.options.periodicity, c.periodicity);
        EXPECT_EQ(doc.options.speed, c.speed);
        EXPECT_EQ(doc.options.endState, c.endState);
    }
}

TEST_F(SetupFile, MissingFileKeepsTheOptions) {
    doc.options = {1, 0, 1, 0};
    EXPECT_FALSE(loadSetupFile(doc.options));
    EXPECT_EQ(doc.options.start, 1);
    EXPECT_EQ(doc.options.speed, 1);
    EXPECT_EQ(doc.options.endState, 0);
}

TEST_F(SetupFile, WritesFourLowBytesAndReadsThemBack) {
    doc.options = {1, 0, 1, 1};
    ASSERT_TRUE(saveSetupFile(doc.options));
    EXPECT_EQ(readBytes("kavlina.stp"), std::string("\1\0\1\1", 4));
    // 0x101 is 257; its low byte is 1, so the value comes back as 1 and not as 257.
    doc.options = {0x101, 2, 0, 0};  // only the low byte goes to the file
    ASSERT_TRUE(saveSetupFile(doc.options));
    EXPECT_EQ(readBytes("kavlina.stp"), std::string("\1\2\0\0", 4));
    doc.options = {9, 9, 9, 9};
    ASSERT_TRUE(loadSetupFile(doc.options));
    EXPECT_EQ(doc.options.start, 1);
    EXPECT_EQ(doc.options.periodicity, 2);
    EXPECT_EQ(doc.options.endState, 0);
}

TEST_F(SetupFile, ReportNamesTheFirstOptionOutsideZeroAndOne) {
    // The option number counts from 0 in file order, and -1 means that all four are 0 or 1. In the
    // third row both 255 at position 2 and 7 at position 3 are out of range, and the earlier one
    // is reported. A missing byte counts as -1, so a two-byte file is faulted at option 2.
    struct Case { std::string bytes; int option; int16_t value; } cases[] = {
        {std::string("\0\1\1\0", 4), -1, 0},
        {"\1\1\1\x02", 3, 2},
        {std::string("\1\0\xff\7", 4), 2, 255},
        {"1010", 0, '1'},  // digits typed into the file by hand
        {std::string("\1\0", 2), 2, -1},
        {"", 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        writeBytes("kavlina.stp", c.bytes);
        SetupFileReport report;
        // A value out of range is not a load failure: the call still returns true with no error,
        // and only the report tells.
        EXPECT_TRUE(loadSetupFile(doc.options, &report));
        EXPECT_FALSE(report.error);
        EXPECT_EQ(report.badOption, c.option);
        if (c.option >= 0) {
            EXPECT_EQ(report.badValue, c.value);
        }
    }
}

TEST_F(SetupFile, SomethingElseUnderTheNameIsReportedAndNotWaitedFor) {
    ASSERT_EQ(mkfifo("kavlina.stp", 0666), 0);
    doc.options = {1, 0, 1, 0};
    int rc = inChild([&] {
        // Opening a pipe with no process at its other end can block forever; the alarm then ends
        // the child instead of hanging the test run. The exit codes tell a failed load (1), a
        // failed save (2) and altered options (3) apart.
        alarm(5);
        SetupFileReport report;
        if (loadSetupFile(doc.options, &report) || report.error.kind != FileError::namedPipe) return 1;
        FileError error;
        if (saveSetupFile(doc.options, &error) || error.kind != FileError::namedPipe) return 2;
        return doc.options.start == 1 && doc.options.speed == 1 ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
    SetupFileReport report;
    std::filesystem::remove("kavlina.stp");
    EXPECT_FALSE(loadSetupFile(doc.options, &report));
    EXPECT_TRUE(report.error.missing());
}

TEST_F(SetupFile, UnwritableFileInUnwritableDirectoryFailsAndKeepsTheOldFile) {
    writeBytes("kavlina.stp", std::string("\0\0\0\0", 4));
    chmod("kavlina.stp", 0644);
    // Root ignores permission bits, so the child drops its privileges first. After that, 0644
    // stops it writing the file itself and 0555 stops it creating another beside it.
    chmod(dir_.c_str(), 0555);
    doc.options = {1, 1, 1, 1};
    int rc = inChild([&] {
        FileError error;
        return dropPrivileges() && !saveSetupFile(doc.options, &error) && error.code == EACCES ? 0 : 1;
    });
    chmod(dir_.c_str(), 0755);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readBytes("kavlina.stp"), std::string("\0\0\0\0", 4));
}

// A folder owned by someone else, with settings files the user may write.
TEST_F(SetupFile, BothSettingsFilesAreWrittenInPlaceWhereTheFolderTakesNoNewFile) {
    writeBytes("kavlina.stp", std::string("\0\0\0\0", 4));
    writeBytes("kavlina.cfg", "Serialport: COM1");
    chmod("kavlina.stp", 0666);
    chmod("kavlina.cfg", 0666);
    // With no new entry allowed in the folder, a save can only succeed by rewriting the existing
    // files, which mode 0666 permits.
    chmod(dir_.c_str(), 0555);
    doc.options = {1, 0, 1, 1};
    ports.index = 2;
    int rc = inChild([&] { return dropPrivileges() && saveSetupFile(doc.options) && savePortConfig(ports) ? 0 : 1; });
    chmod(dir_.c_str(), 0755);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readBytes("kavlina.stp"), std::string("\1\0\1\1", 4));
    EXPECT_EQ(readBytes("kavlina.cfg"), "Serialport: COM3");
    // The exact listing also proves that no temporary file stayed behind.
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"kavlina.cfg", "kavlina.stp"}));
}

TEST_F(PortFile, ReadsOnlyTheDigitAtOffsetFifteen) {
    // "Serialport: COM" is 15 characters, so the digit sits at offset 15. Digits 1 to 4 give index
    // digit - 1, which must also be below the port count: COM3 gives 2, accepted with 7 ports but
    // incorrect with 2, though the index is still stored. The offset counts bytes after CRs are
    // dropped, hence the last row finds its 2 one byte later.
    struct Case {
        const char* name;
        std::string bytes;
        int16_t ports;
        PortConfig result;
        int16_t index;  // ports.index afterwards, starting from 0
    } cases[] = {
        {"COM1", "Serialport: COM1", 1, PortConfig::ok, 0},
        {"COM2", "Serialport: COM2", 2, PortConfig::ok, 1},
        {"COM4 of 7", "Serialport: COM4", 7, PortConfig::ok, 3},
        {"other text before the digit", "xxxxxxxxxxxxxxx2", 2, PortConfig::ok, 1},
        {"line end after the digit", "Serialport: COM2\r\n", 2, PortConfig::ok, 1},
        {"beyond ports.count, kept for the dialog", "Serialport: COM3", 2, PortConfig::incorrect, 2},
        {"no port at all", "Serialport: COM1", 0, PortConfig::incorrect, 0},
        {"digit 0", "Serialport: COM0", 4, PortConfig::incorrect, 0},
        {"digit 5", "Serialport: COM5", 7, PortConfig::incorrect, 0},
        {"digit 9", "Serialport: COM9", 7, PortConfig::incorrect, 0},
        {"letter", "Serialport: COMx", 4, PortConfig::incorrect, 0},
        {"15 bytes", "Serialport: COM", 4, PortConfig::incorrect, 0},
        {"empty", "", 4, PortConfig::incorrect, 0},
        {"Ctrl-Z at 15", "Serialport: COM\x1a", 4, PortConfig::incorrect, 0},
        {"CR at 15 is skipped", "Serialport: COM\r2", 4, PortConfig::ok, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes("kavlina.cfg", c.bytes);
        // Reset for each row, since the one before may have stored another index.
        ports.index = 0;
        ports.count = c.ports;
        EXPECT_EQ(readPortConfig(ports), c.result);
        EXPECT_EQ(ports.index, c.index);
    }
}

TEST_F(PortFile, MissingFileIsReportedAsMissing) {
    ports.count = 2;
    ports.index = 1;
    EXPECT_EQ(readPortConfig(ports), PortConfig::missing);
    EXPECT_EQ(ports.index, 1);
    FileError error;
    EXPECT_EQ(readPortConfig(ports, &error), PortConfig::missing);
    EXPECT_TRUE(error.missing());
}

// A folder under the name must be told apart from a missing file, and saving has to refuse it as
// well.
TEST_F(PortFile, SomethingElseUnderTheNameIsUnreadable) {
    std::filesystem::create_directory("kavlina.cfg");
    FileError error;
    EXPECT_EQ(readPortConfig(ports, &error), PortConfig::unreadable);
    EXPECT_EQ(error.kind, FileError::directory);
    EXPECT_FALSE(savePortConfig(ports, &error));
    EXPECT_EQ(error.kind, FileError::directory);
}

TEST_F(PortFile, WritesSixteenBytesWithoutLineEnd) {
    for (int16_t i = 0; i < 4; ++i) {
        ports.index = i;
        ASSERT_TRUE(savePortConfig(ports));
        EXPECT_EQ(readBytes("kavlina.cfg"), "Serialport: COM" + std::to_string(i + 1));
    }
    // The loop's last pass left COM4 in the file. Clearing the index shows that the 3 comes from
    // the file, and a count of 4 is the least that accepts it.
    ports.index = 0;
    ports.count = 4;
    EXPECT_EQ(readPortConfig(ports), PortConfig::ok);
    EXPECT_EQ(ports.index, 3);
}

}  // namespace
