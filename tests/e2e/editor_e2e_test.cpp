// The editor as a user meets it: build/kavlina in tmux at 80x25 in an empty directory.
#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include "support/temp_dir.h"
#include "tmux_harness.h"

namespace {

const std::string& editor = editorProgram;

TmuxOptions inDir(const TempDir& dir) { return editorOptions(dir.path.string()); }

}  // namespace

TEST(EditorE2E, FirstStartEditAndQuitWithoutSaving) {
    REQUIRE_TMUX();
    TempDir dir;
    TmuxSession s(editor, inDir(dir));
    ASSERT_TRUE(s.started()) << s.error();
    // An empty directory: the missing kavlina.cfg is reported, then COM1 is applied.
    ASSERT_TRUE(s.waitFor("KAVLINA.CFG not found !")) << s.capture();
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitFor("COM1")) << s.capture();
    EXPECT_EQ(dir.read("kavlina.cfg"), "Serialport: COM1");

    s.sendKeys({"F4"});
    ASSERT_TRUE(s.waitFor("Step 1")) << s.capture();
    s.sendKeys({"Space", "Down", "Down", "Space"});
    s.sendKeys({"M-d"});
    s.sendText("12");
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitFor("Step 2")) << s.capture();
    s.sendKeys({"M-e"});
    ASSERT_TRUE(s.waitGone("Step 2")) << s.capture();
    s.sendKeys({"F10"});
    ASSERT_TRUE(s.waitFor("Check Save")) << s.capture();
    s.sendKeys({"M-n"});
    auto status = s.exitStatus();
    ASSERT_TRUE(status.has_value()) << s.capture();
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(s.waitFor("TTY-RESTORED")) << s.capture();
    EXPECT_EQ(s.query("#{alternate_on}"), "0");
}

TEST(EditorE2E, MenuByF9EscAndAClick) {
    REQUIRE_TMUX();
    TempDir dir;
    dir.write("kavlina.cfg", "Serialport: COM1");
    TmuxSession s(editor, inDir(dir));
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.waitFor("F10-Quit")) << s.capture();
    s.sendKeys({"F9", "Down"});
    ASSERT_TRUE(s.waitFor("About...")) << s.capture();
    s.sendKeys({"Escape"});
    ASSERT_TRUE(s.waitGone("About...")) << s.capture();
    // A left click (SGR report, 1-based) on "Settings" opens its submenu.
    s.sendBytes("\x1b[<0;35;1M\x1b[<0;35;1m");
    ASSERT_TRUE(s.waitFor("Set COM port")) << s.capture();
    s.sendKeys({"Escape", "F10"});
    auto status = s.exitStatus();
    ASSERT_TRUE(status.has_value()) << s.capture();
    EXPECT_EQ(*status, 0);
}

TEST(EditorE2E, SaveLoadAndACancelledLoad) {
    REQUIRE_TMUX();
    TempDir dir;
    dir.write("kavlina.cfg", "Serialport: COM1");
    TmuxSession s(editor, inDir(dir));
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.waitFor("F10-Quit")) << s.capture();

    // A cancelled load is followed by nothing.
    s.sendKeys({"F3"});
    ASSERT_TRUE(s.waitFor("Load edited file")) << s.capture();
    s.sendKeys({"Escape"});
    ASSERT_TRUE(s.waitGone("Load edited file")) << s.capture();
    EXPECT_FALSE(s.waitFor("Save edited file", 300)) << s.capture();

    // Edit step 1 (out 1 and out 3, 12 s), step 2 (out 8, 5 s), End.
    s.sendKeys({"F4"});
    ASSERT_TRUE(s.waitFor("Step 1")) << s.capture();
    s.sendKeys({"Space", "Down", "Down", "Space", "M-d"});
    s.sendText("12");
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitFor("Step 2")) << s.capture();
    s.sendKeys({"Up", "Space", "M-d"});
    s.sendText("5");
    s.sendKeys({"M-e"});
    ASSERT_TRUE(s.waitGone("Step 2")) << s.capture();

    s.sendKeys({"F2"});
    ASSERT_TRUE(s.waitFor("Save edited file")) << s.capture();
    s.sendText("example");
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitGone("Save edited file")) << s.capture();
    std::string expected = "BrantolexKavlina\r\n5 12\r\n128  5\r\n";
    for (int i = 2; i < 500; ++i) expected += "0  1\r\n";
    expected += "2";
    EXPECT_EQ(dir.read("example.dat"), expected);

    // Load it back: the store is replaced.
    s.sendKeys({"F3"});
    ASSERT_TRUE(s.waitFor("Load edited file")) << s.capture();
    s.sendText("example.dat");
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitGone("Load edited file")) << s.capture();
    EXPECT_FALSE(s.waitFor("Save edited file", 300)) << s.capture();
    s.sendKeys({"F4"});
    ASSERT_TRUE(s.waitFor("Step 1")) << s.capture();
    EXPECT_NE(s.capture().find("12"), std::string::npos);
    s.sendKeys({"Escape", "F10"});
    auto status = s.exitStatus();
    ASSERT_TRUE(status.has_value()) << s.capture();
    EXPECT_EQ(*status, 0) << "no question: nothing edited since the load";
}

TEST(EditorE2E, HelpShowsTheContentsFollowsALinkAndEscReturns) {
    REQUIRE_TMUX();
    TempDir dir;
    dir.write("kavlina.cfg", "Serialport: COM1");
    TmuxSession s(editor, inDir(dir));  // no kavlina.hlp here: the one beside the program is used
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.waitFor("F10-Quit")) << s.capture();
    s.sendKeys({"F1"});
    ASSERT_TRUE(s.waitFor("Kavlina help: contents")) << s.capture();
    s.sendKeys({"Tab", "Enter"});
    ASSERT_TRUE(s.waitGone("Kavlina help: contents")) << s.capture();
    s.sendKeys({"Escape"});
    ASSERT_TRUE(s.waitGone("Kavlina help")) << s.capture();
    s.sendKeys({"F10"});
    auto status = s.exitStatus();
    ASSERT_TRUE(status.has_value()) << s.capture();
    EXPECT_EQ(*status, 0);
}

// The program table under tmux: F5, Shift+Down selects, Ctrl keys copy and undo, the wheel
// scrolls, and the program is saved from under the table.
TEST(EditorE2E, ProgramTableWithShiftSelectionCtrlKeysAndTheWheel) {
    REQUIRE_TMUX();
    TempDir dir;
    dir.write("kavlina.cfg", "Serialport: COM1");
    TmuxSession s(editor, inDir(dir));
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.waitFor("F10-Quit")) << s.capture();
    s.sendKeys({"F5"});
    ASSERT_TRUE(s.waitFor("Steps: 1  Run time: 0:00:01  new program")) << s.capture();
    s.sendText("1");                         // out 1 of step 1 on
    s.sendKeys({"S-Down", "C-c"});           // steps 1-2 copied
    ASSERT_TRUE(s.waitFor("2 steps copied")) << s.capture();
    s.sendKeys({"C-v"});                     // pasted before step 2: three steps
    ASSERT_TRUE(s.waitFor("Steps: 3")) << s.capture();
    s.sendKeys({"C-z"});
    ASSERT_TRUE(s.waitFor("Undone: Paste")) << s.capture();
    ASSERT_TRUE(s.waitFor("Steps: 1")) << s.capture();
    // Two notches of the wheel down scroll the rows by six.
    s.sendBytes("\x1b[<65;20;10M\x1b[<65;20;10M");
    ASSERT_TRUE(s.waitFor("║    7  ")) << s.capture();
    s.sendKeys({"F2"});
    ASSERT_TRUE(s.waitFor("Save edited file")) << s.capture();
    s.sendText("table.dat");
    s.sendKeys({"Enter"});
    // The name typed in the dialog reads like the label: the dialog has to be gone first.
    ASSERT_TRUE(s.waitGone("Save edited file")) << s.capture();
    ASSERT_TRUE(s.waitFor("table.dat  ")) << s.capture();
    EXPECT_EQ(dir.read("table.dat").substr(0, 24), "BrantolexKavlina\r\n1  1\r\n");
    s.sendKeys({"Escape", "F10"});
    auto status = s.exitStatus();
    ASSERT_TRUE(status.has_value()) << s.capture();
    EXPECT_EQ(*status, 0);
}

// `kavlina demo.dat` opens the file as F3 would; `kavlina new.dat` starts a new program that
// F2 saves under that name.
TEST(EditorE2E, TheFileNamedOnTheCommandLineIsOpened) {
    REQUIRE_TMUX();
    TempDir dir;
    dir.write("kavlina.cfg", "Serialport: COM1");
    std::string demo = "BrantolexKavlina\r\n5 12\r\n128  5\r\n";
    for (int i = 2; i < 500; ++i) demo += "0  1\r\n";
    dir.write("demo.dat", demo + "2");
    {
        TmuxSession s(editor + " demo.dat", inDir(dir));
        ASSERT_TRUE(s.started()) << s.error();
        ASSERT_TRUE(s.waitFor("F10-Quit")) << s.capture();
        ASSERT_TRUE(s.waitFor(dir.path.string() + "/demo.dat")) << s.capture();
        s.sendKeys({"F5"});
        ASSERT_TRUE(s.waitFor("Steps: 2  Run time: 0:00:17  demo.dat")) << s.capture();
        s.sendKeys({"Escape", "F10"});
        auto status = s.exitStatus();
        ASSERT_TRUE(status.has_value()) << s.capture();
        EXPECT_EQ(*status, 0);
    }
    {
        TmuxSession s(editor + " new.dat", inDir(dir));
        ASSERT_TRUE(s.started()) << s.error();
        ASSERT_TRUE(s.waitFor("F10-Quit")) << s.capture();
        ASSERT_TRUE(s.waitFor("new.dat")) << s.capture();
        s.sendKeys({"F2"});
        ASSERT_TRUE(s.waitFor("Save edited file")) << s.capture();
        s.sendKeys({"Enter"});
        ASSERT_TRUE(s.waitGone("Save edited file")) << s.capture();
        s.sendKeys({"F10"});
        auto status = s.exitStatus();
        ASSERT_TRUE(status.has_value()) << s.capture();
        EXPECT_EQ(*status, 0);
    }
    EXPECT_EQ(dir.read("new.dat").substr(0, 18), "BrantolexKavlina\r\n");
    EXPECT_EQ(dir.read("demo.dat"), demo + "2");
}
