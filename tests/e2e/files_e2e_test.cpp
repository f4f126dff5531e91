// The file system as it is: build/kavlina in tmux, in folders with pipes, long names and
// permissions a user meets. Permission cases run the editor as an unprivileged user when the
// tests run as root, since root may write anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/testfiles.h"
#include "tmux_harness.h"

namespace {

const std::string& editor = editorProgram;

TmuxOptions inDir(const TempDir& dir) { return editorOptions(dir.path.string()); }

// The editor as a user who owns neither the folder nor, unless told, its files.
std::string asUser() {
    if (geteuid() != 0) return editor;
    return "setpriv --reuid=65534 --regid=65534 --clear-groups " + TmuxSession::shellQuote(editor);
}

void quit(TmuxSession& s) {
    s.sendKeys({"F10"});
    auto status = s.exitStatus();
    ASSERT_TRUE(status.has_value()) << s.capture();
    EXPECT_EQ(*status, 0);
}

// F4, out 1 of step 1, OK-Next, Esc.
void edit(TmuxSession& s) {
    s.sendKeys({"F4"});
    ASSERT_TRUE(s.waitFor("Step 1")) << s.capture();
    s.sendKeys({"Space", "Enter"});
    ASSERT_TRUE(s.waitFor("Step 2")) << s.capture();
    s.sendKeys({"Escape"});
    ASSERT_TRUE(s.waitFor("(modified)")) << s.capture();
}

}  // namespace

// Before, the editor stopped for ever in open() on each of these.
TEST(FilesE2E, PipesAndDevicesUnderTheNamesAreReportedNotWaitedOn) {
    REQUIRE_TMUX();
    TempDir dir;
    ASSERT_EQ(mkfifo((dir.path / "kavlina.stp").c_str(), 0666), 0);
    ASSERT_EQ(mkfifo((dir.path / "kavlina.cfg").c_str(), 0666), 0);
    ASSERT_EQ(mkfifo((dir.path / "pipe.dat").c_str(), 0666), 0);
    std::filesystem::create_symlink("/dev/zero", dir.path / "zero.dat");
    TmuxSession s(editor, inDir(dir));
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.waitFor("Options not read from kavlina.stp !")) << s.capture();
    EXPECT_TRUE(s.waitFor("kavlina.stp: It is a named pipe, not a file")) << s.capture();
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitFor("KAVLINA.CFG cannot be read !")) << s.capture();
    EXPECT_TRUE(s.waitFor("kavlina.cfg: It is a named pipe, not a file")) << s.capture();
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitFor("Port choice not kept in kavlina.cfg !")) << s.capture();
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitFor("COM1")) << s.capture();

    struct Case { const char* name; const char* reason; } cases[] = {
        {"pipe.dat", "It is a named pipe, not a file"},
        {"zero.dat", "It is a device, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.sendKeys({"F3"});
        ASSERT_TRUE(s.waitFor("Load edited file")) << s.capture();
        s.sendText(c.name);
        s.sendKeys({"Enter"});
        ASSERT_TRUE(s.waitFor("Load error !")) << s.capture();
        EXPECT_TRUE(s.waitFor(std::string(c.name) + ": " + c.reason)) << s.capture();
        s.sendKeys({"Enter"});
        ASSERT_TRUE(s.waitGone("Load error !")) << s.capture();
    }
    quit(s);
    EXPECT_EQ(std::filesystem::status(dir.path / "kavlina.cfg").type(), std::filesystem::file_type::fifo);
}

// Before, the temporary file took the name and eight bytes more, which no file system allows.
TEST(FilesE2E, LongestLegalNameSaves) {
    REQUIRE_TMUX();
    TempDir dir;
    dir.write("kavlina.cfg", "Serialport: COM1");
    TmuxSession s(editor, inDir(dir));
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.waitFor("F10-Quit")) << s.capture();
    edit(s);
    const std::string name = std::string(251, 'q') + ".dat";  // 255 bytes
    s.sendKeys({"F2"});
    ASSERT_TRUE(s.waitFor("Save edited file")) << s.capture();
    s.sendText(name);
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitGone("Save edited file")) << s.capture();
    EXPECT_FALSE(s.waitFor("Save error !", 300)) << s.capture();
    EXPECT_TRUE(s.waitFor("qqq.dat ")) << "the label shows its end: " << s.capture();
    EXPECT_EQ(dir.read(name).substr(0, 24), "BrantolexKavlina\r\n1  1\r\n");
    EXPECT_EQ(dir.files().size(), 2u) << "no temporary left";
    quit(s);
}

// A folder owned by someone else, with files the user may write: saves go in place.
TEST(FilesE2E, WritableFilesInAFolderThatTakesNoNewFileAreKept) {
    REQUIRE_TMUX();
    TempDir dir;
    dir.write("kavlina.cfg", "Serialport: COM1");
    dir.write("kavlina.stp", std::string(4, '\0'));
    dir.write("prog.dat", fixture("example.dat"));
    for (const char* f : {"kavlina.cfg", "kavlina.stp", "prog.dat"}) chmod((dir.path / f).c_str(), 0666);
    chmod(dir.path.c_str(), 0555);
    auto inode = [&](const char* f) {
        struct stat st {};
        stat((dir.path / f).c_str(), &st);
        return st.st_ino;
    };
    const auto progInode = inode("prog.dat"), stpInode = inode("kavlina.stp");
    TmuxSession s(asUser(), inDir(dir));
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.waitFor("F10-Quit")) << s.capture();

    s.sendKeys({"F3"});
    ASSERT_TRUE(s.waitFor("Load edited file")) << s.capture();
    s.sendText("prog.dat");
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitFor("prog.dat ")) << s.capture();
    edit(s);
    s.sendKeys({"F2"});
    ASSERT_TRUE(s.waitFor("Save edited file")) << s.capture();
    s.sendKeys({"Enter"});  // the current file is offered
    ASSERT_TRUE(s.waitGone("(modified)")) << s.capture();
    EXPECT_FALSE(s.waitFor("Save error !", 300)) << s.capture();

    // Setup, Button, OK: kept in kavlina.stp; sending to /dev/null then fails, as it should.
    s.sendKeys({"M-s"});
    ASSERT_TRUE(s.waitFor("Setup")) << s.capture();
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitFor("Power on")) << s.capture();
    s.sendKeys({"Down", "Enter"});
    ASSERT_TRUE(s.waitGone("Power on")) << s.capture();
    EXPECT_FALSE(s.waitFor("not kept", 300)) << s.capture();
    s.sendKeys({"Enter"});  // the box about the port

    // Set COM port: one port, no dialog but a box saying so, kavlina.cfg written again.
    s.sendKeys({"M-s"});
    ASSERT_TRUE(s.waitFor("Set COM port")) << s.capture();
    s.sendKeys({"Down", "Enter"});
    ASSERT_TRUE(s.waitFor("nothing to choose")) << s.capture();
    EXPECT_FALSE(s.waitFor("not kept", 300)) << s.capture();
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitGone("nothing to choose")) << s.capture();
    quit(s);

    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(dir.read("prog.dat").substr(18, 6), "4 12\r\n");
    EXPECT_EQ(dir.read("kavlina.stp"), std::string("\1\0\0\0", 4));
    EXPECT_EQ(dir.read("kavlina.cfg"), "Serialport: COM1");
    EXPECT_EQ(dir.files().size(), 3u) << "no temporary left";
    EXPECT_EQ(inode("prog.dat"), progInode) << "written in place";
    EXPECT_EQ(inode("kavlina.stp"), stpInode) << "written in place";
}

// Neither the folder nor the files may be written: every save says so and keeps the old file.
TEST(FilesE2E, NothingWritableEverySaveSaysSo) {
    REQUIRE_TMUX();
    TempDir dir;
    dir.write("kavlina.cfg", "Serialport: COM1");
    dir.write("kavlina.stp", std::string(4, '\0'));
    dir.write("prog.dat", fixture("example.dat"));
    for (const char* f : {"kavlina.cfg", "kavlina.stp", "prog.dat"}) chmod((dir.path / f).c_str(), 0444);
    chmod(dir.path.c_str(), 0555);
    TmuxSession s(asUser(), inDir(dir));
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.waitFor("F10-Quit")) << s.capture();

    edit(s);
    s.sendKeys({"F2"});
    ASSERT_TRUE(s.waitFor("Save edited file")) << s.capture();
    s.sendText("new");
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitFor("Save error !")) << s.capture();
    EXPECT_TRUE(s.waitFor("new.dat: Permission denied")) << s.capture();
    s.sendKeys({"Enter"});

    s.sendKeys({"M-s"});
    ASSERT_TRUE(s.waitFor("Setup")) << s.capture();
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitFor("Power on")) << s.capture();
    s.sendKeys({"Down", "Enter"});
    ASSERT_TRUE(s.waitFor("Options not kept in kavlina.stp !")) << s.capture();
    EXPECT_TRUE(s.waitFor("kavlina.stp: Permission denied")) << s.capture();
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitGone("Options not kept")) << s.capture();
    s.sendKeys({"Enter"});  // the box about the port

    s.sendKeys({"M-s"});
    ASSERT_TRUE(s.waitFor("Set COM port")) << s.capture();
    s.sendKeys({"Down", "Enter"});
    ASSERT_TRUE(s.waitFor("Port choice not kept in kavlina.cfg !")) << s.capture();
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitGone("Port choice")) << s.capture();
    ASSERT_TRUE(s.waitFor("nothing to choose")) << s.capture();  // one port
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitGone("nothing to choose")) << s.capture();

    // Quit: Yes, and the save fails: back to the editor with the edits.
    s.sendKeys({"F10"});
    ASSERT_TRUE(s.waitFor("Check Save")) << s.capture();
    s.sendKeys({"M-y"});
    ASSERT_TRUE(s.waitFor("Save edited file")) << s.capture();
    s.sendText("new");
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitFor("Save error !")) << s.capture();
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitGone("Save error !")) << s.capture();
    EXPECT_FALSE(s.exitStatus(300).has_value()) << "still running: " << s.capture();
    s.sendKeys({"F10"});
    ASSERT_TRUE(s.waitFor("Check Save")) << s.capture();
    s.sendKeys({"M-n"});
    auto status = s.exitStatus();
    ASSERT_TRUE(status.has_value()) << s.capture();

    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(dir.read("prog.dat"), fixture("example.dat"));
    EXPECT_EQ(dir.read("kavlina.stp"), std::string(4, '\0'));
    EXPECT_EQ(dir.files().size(), 3u);
}
