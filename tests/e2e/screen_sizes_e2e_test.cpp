// The editor in tmux at the sizes and terminal types a user meets: 80x24, 132x43 with a dialog
// open, 40x12 (too small, and the way out of it), a dumb terminal, and a vt100 without an
// alternate screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tmux_harness.h"
#include "ui/about.h"

namespace {

const std::string& editor = editorProgram;

TmuxOptions inDir(const TempDir& dir, int w, int h, const std::string& term = "xterm-256color") {
    TmuxOptions o = editorOptions(dir.path.string());
    o.term = term;
    o.width = w;
    o.height = h;
    return o;
}

// The pane's rows, with lines the terminal wrapped joined again.
std::vector<std::string> rows(TmuxSession& s, bool joined = false) {
    std::vector<std::string> args = {"capture-pane", "-p", "-t", "t"};
    if (joined) args.push_back("-J");
    std::istringstream in(s.tmux(args));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string ident() {
    setIdentLabel();
    return std::string(identLabel, 15);
}

// Step 1: out 1, End: the program holds an unsaved edit.
void edit(TmuxSession& s) {
    s.sendKeys({"F4"});
    ASSERT_TRUE(s.waitFor("Step 1")) << s.capture();
    s.sendKeys({"Space", "M-e"});
    ASSERT_TRUE(s.waitGone("Step 1")) << s.capture();
}

void expectCleanEnd(TmuxSession& s, int status) {
    ASSERT_EQ(s.exitStatus(), status) << s.capture();
    ASSERT_TRUE(s.waitFor("EXIT:")) << s.capture();
    EXPECT_NE(s.capture().find("TTY-RESTORED"), std::string::npos) << s.capture();
    EXPECT_EQ(s.capture().find("F10-Quit"), std::string::npos) << "the editor's screen is still up:\n" << s.capture();
    EXPECT_EQ(s.query("#{alternate_on} #{cursor_flag} #{mouse_any_flag}"), "0 1 0");
}

std::vector<std::string> recoveryFiles(const TempDir& dir) {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : dir.files())
        if (name.rfind("kavlina-recovery-", 0) == 0) out.push_back(name);
    return out;
}

}  // namespace

TEST(ScreenSizesE2E, TooSmallAt40x12SaysSoAndOnlyF10Ends) {
    REQUIRE_TMUX();
    TempDir dir;
    dir.write("kavlina.cfg", "Serialport: COM1");
    TmuxSession s(editor, inDir(dir, 40, 12));
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.waitFor("Terminal too small")) << s.capture();
    const std::vector<std::string> screen = rows(s);
    ASSERT_EQ(screen.size(), 12u);
    EXPECT_EQ(screen[5], "           Terminal too small");
    EXPECT_EQ(screen[6], "           40x12, need 80x24");
    EXPECT_EQ(screen[7], "          F10 or Ctrl-C quits");
    // q and Esc are no way out: the program is still there after them.
    s.sendKeys({"q", "Escape"});
    EXPECT_FALSE(s.exitStatus(500).has_value()) << s.capture();
    s.sendKeys({"F10"});
    expectCleanEnd(s, 0);
    EXPECT_EQ(s.capture().find("kavlina:"), std::string::npos) << "nothing to tell:\n" << s.capture();
    EXPECT_TRUE(recoveryFiles(dir).empty());
}

TEST(ScreenSizesE2E, CtrlCOnTheTooSmallScreenSavesTheEditsAndSaysWhere) {
    REQUIRE_TMUX();
    TempDir dir;
    dir.write("kavlina.cfg", "Serialport: COM1");
    TmuxSession s(editor, inDir(dir, 80, 25));
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.waitFor("F10-Quit")) << s.capture();
    edit(s);
    ASSERT_TRUE(s.resize(40, 12));
    ASSERT_TRUE(s.waitFor("Terminal too small")) << s.capture();
    s.sendKeys({"C-c"});
    expectCleanEnd(s, 0);
    const std::vector<std::string> files = recoveryFiles(dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(dir.read(files[0]).substr(0, 25), "BrantolexKavlina\r\n1  1\r\n0");
    const std::string said = "kavlina: the terminal was too small to ask about saving; the unsaved edits are in " +
                             (dir.path / files[0]).string() + " (load it with F3).";
    bool found = false;
    for (const std::string& row : rows(s, true)) found = found || row == said;
    EXPECT_TRUE(found) << "wanted: " << said << "\n" << s.capture();
}

// At 132x43 the labels stand at the bottom, under the Program dialog's rows no more; they follow
// the terminal down to 80x24, where the largest dialog (the file dialog) stands over them.
TEST(ScreenSizesE2E, LabelsKeepToTheBottomAndDialogsStandOverThem) {
    REQUIRE_TMUX();
    TempDir dir;
    dir.write("kavlina.cfg", "Serialport: COM1");
    TmuxSession s(editor, inDir(dir, 132, 43));
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.waitFor("COM1")) << s.capture();
    const std::string id = ident();

    s.sendKeys({"F4"});
    ASSERT_TRUE(s.waitFor("Step 1")) << s.capture();
    std::vector<std::string> screen = rows(s);
    ASSERT_EQ(screen.size(), 43u);
    EXPECT_EQ(screen[40].rfind("\u2593" + id, 0), 0u) << screen[40];
    EXPECT_NE(screen[40].find("COM1"), std::string::npos) << screen[40];
    for (int y = 0; y < 43; ++y) {
        if (y == 40) continue;
        EXPECT_EQ(screen[y].find(id), std::string::npos) << "the label on row " << y << " as well:\n" << s.capture();
    }

    // Smaller with the dialog open: the labels come along to row 21, and the dialog, centred
    // again, leaves them free.
    ASSERT_TRUE(s.resize(80, 24));
    std::string shades;
    for (int i = 16; i < 64; ++i) shades += "\u2593";
    ASSERT_TRUE(s.waitFor(id + shades + "/dev/null COM1")) << s.capture();
    screen = rows(s);
    ASSERT_EQ(screen.size(), 24u);
    EXPECT_NE(screen[21].find(id), std::string::npos) << s.capture();
    EXPECT_NE(screen[21].find("COM1"), std::string::npos) << s.capture();
    EXPECT_NE(s.capture().find("Step 1"), std::string::npos) << s.capture();
    s.sendKeys({"Escape"});
    ASSERT_TRUE(s.waitGone("Step 1")) << s.capture();

    // The file dialog's lower edge lies on the labels' row, over the end of the identification.
    s.sendKeys({"F3"});
    ASSERT_TRUE(s.waitFor("Load edited file")) << s.capture();
    screen = rows(s);
    EXPECT_EQ(screen[21].rfind("\u2593" + id.substr(0, 13) + "\u255a\u2550", 0), 0u) << s.capture();
    EXPECT_NE(screen[21].find("COM1"), std::string::npos) << s.capture();
    s.sendKeys({"Escape"});
    ASSERT_TRUE(s.waitGone("Load edited file")) << s.capture();
    s.sendKeys({"F10"});
    expectCleanEnd(s, 0);
}

// A terminal type that is not known is refused; one that cannot move the cursor (dumb) gets the
// editor line by line instead (see plain_mode_test.cpp).
TEST(ScreenSizesE2E, UnknownTerminalsAreRefused) {
    REQUIRE_TMUX();
    struct Case {
        const char* term;
        const char* said;
    };
    const Case cases[] = {
        {"kavlina-no-such-terminal",
         "kavlina: The terminal type \"kavlina-no-such-terminal\" is not known on this machine: set TERM to the "
         "type of this terminal (such as xterm-256color), or install its description (apt-get install "
         "ncurses-term)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        TempDir dir;
        dir.write("kavlina.cfg", "Serialport: COM1");
        TmuxSession s(editor, inDir(dir, 80, 25, c.term));
        ASSERT_TRUE(s.started()) << s.error();
        ASSERT_EQ(s.exitStatus(), 1) << s.capture();
        ASSERT_TRUE(s.waitFor("EXIT:1")) << s.capture();
        const std::vector<std::string> screen = rows(s, true);
        ASSERT_FALSE(screen.empty());
        EXPECT_EQ(screen[0].rfind(c.said, 0), 0u) << s.capture();
        EXPECT_NE(s.capture().find("TTY-RESTORED"), std::string::npos) << s.capture();
    }
}

// A vt100 has no alternate screen to go back to: the editor clears its screen on the way out,
// so what the shell prints next stands at the top of an empty screen.
TEST(ScreenSizesE2E, Vt100IsLeftWithACleanScreen) {
    REQUIRE_TMUX();
    TempDir dir;
    dir.write("kavlina.cfg", "Serialport: COM1");
    TmuxSession s(editor, inDir(dir, 80, 24, "vt100"));
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.waitFor("F10-Quit")) << s.capture();
    ASSERT_TRUE(s.waitFor("COM1")) << s.capture();
    s.sendKeys({"F10"});
    ASSERT_EQ(s.exitStatus(), 0) << s.capture();
    ASSERT_TRUE(s.waitFor("EXIT:0")) << s.capture();
    const std::vector<std::string> screen = rows(s);
    ASSERT_GE(screen.size(), 2u) << s.capture();
    EXPECT_EQ(screen[0], "TTY-RESTORED") << s.capture();
    EXPECT_EQ(screen[1], "EXIT:0") << s.capture();
    for (size_t y = 2; y < screen.size(); ++y) EXPECT_EQ(screen[y], "") << "row " << y << ":\n" << s.capture();
}
