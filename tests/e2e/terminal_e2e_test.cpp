// The terminal driver as a user meets it: kavlina-keyecho in tmux under several terminal types.
#include <gtest/gtest.h>
#include <csignal>
#include <regex>
#include <string>
#include "tmux_harness.h"

namespace {

// Runs the keyecho program inside tmux and compares what the pane shows, and tmux's own flags,
// with what a given input or way of ending must produce. Each test starts its own session and
// first waits for "EVENT 0: none", so no input is sent before the program reads it. From then on
// the event number on the screen is the clock: a test sends one input, then waits for the next
// number with the expected text. The tests that end the program wait for the exit status and then
// for the EXIT line before they look at what is left on the screen.
const std::string keyecho = std::string(KAVLINA_BUILD_DIR) + "/kavlina-keyecho";

// Assigning env replaces whatever list the options held, so a caller adds further variables
// afterwards, as the NO_COLOR case does.
TmuxOptions optionsFor(const std::string& term, const std::string& locale = "C.UTF-8") {
    TmuxOptions o;
    o.term = term;
    o.env = {{"LC_ALL", locale}};
    return o;
}

// Starts keyecho and waits for its first screen.
#define START_KEYECHO(session)                                                   \
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";      \
    ASSERT_TRUE(session.started()) << session.error();                           \
    ASSERT_TRUE(session.waitFor("EVENT 0: none")) << session.capture()

// Gives -1 when the screen has no PID text. Callers must check for a positive number before kill,
// because kill with -1 signals every process the user may reach.
int pidOnScreen(TmuxSession& s) {
    std::string screen = s.capture();
    size_t at = screen.find("PID ");
    return at == std::string::npos ? -1 : std::stoi(screen.substr(at + 4));
}

// The mask keeps the result at four digits, so 0x11B is written 0x011B, as the event line has it.
std::string hex4(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%04X", v & 0xFFFF);
    return b;
}

class TerminalTypes : public ::testing::TestWithParam<std::string> {};

TEST_P(TerminalTypes, KeysDecodeToTheirCodes) {
    TmuxSession s(keyecho, optionsFor(GetParam()));
    // A macro and not a function, because GTEST_SKIP and the ASSERT macros return from the
    // function they stand in; inside a helper they would leave the helper alone and the test would
    // run on.
    START_KEYECHO(s);
    struct Case {
        std::string name;  // tmux key name, or text when literal
        // Zero marks a key that must produce no event.
        unsigned code;
        bool literal = false;
    };
    const Case cases[] = {
        {"F1", 0x3B00}, {"F2", 0x3C00}, {"F3", 0x3D00}, {"F4", 0x3E00}, {"F5", 0x3F00},
        {"F6", 0x4000}, {"F7", 0x4100}, {"F8", 0x4200}, {"F9", 0x4300}, {"F10", 0x4400},
        {"M-h", 0x2300}, {"M-x", 0x2D00}, {"M-a", 0x1E00}, {"M-F", 0x2100},
        {"Tab", 0x0F09}, {"BTab", 0x0F00}, {"Up", 0x4800}, {"Down", 0x5000},
        {"Left", 0x4B00}, {"Right", 0x4D00}, {"Home", 0x4700}, {"End", 0x4F00},
        {"PPage", 0x4900}, {"NPage", 0x5100}, {"IC", 0x5200}, {"DC", 0x5300},
        {"Enter", 0x1C0D}, {"Escape", 0x011B}, {"Space", 0x3920}, {"BSpace", 0x0E08},
        {"a", 0x0061, true}, {"Z", 0x005A, true}, {"7", 0x0037, true},
        {"\xC3\xA9", 0x0082, true},  // é typed in UTF-8 arrives as its code-page byte
        {"C-c", 0x2E03}, {"C-z", 0x2C1A},  // the terminal is raw: no signal, a key
        {"C-\\", 0, false},          // ignored: the next case must still be number n
        {"F1", 0x3B00},
    };
    // Counts expected events, not cases, so it falls behind the table index after an ignored key.
    int n = 0;
    for (const Case& c : cases) {
        if (c.literal)
            ASSERT_TRUE(s.sendText(c.name));
        else
            ASSERT_TRUE(s.sendKeys({c.name}));
        if (c.code == 0) continue;
        ++n;
        // The closing " ." pins the end of the event, so a longer text with the same beginning
        // does not match.
        const std::string want = "EVENT " + std::to_string(n) + ": key " + hex4(c.code) + " .";
        ASSERT_TRUE(s.waitFor(want)) << c.name << " under " << GetParam() << "\n" << s.capture();
    }
}

TEST_P(TerminalTypes, MouseClicksDecodeWithCellAndButton) {
    TmuxSession s(keyecho, optionsFor(GetParam()));
    START_KEYECHO(s);
    // The program asked for press, release and drag reports in the SGR form.
    EXPECT_EQ(s.query("#{mouse_sgr_flag}#{mouse_button_flag}"), "11");

    struct Case {
        std::string bytes;
        std::string shown;
    };
    // SGR reports count cells from 1 and the program from 0, so 11;6 becomes x=10 y=5. A final M
    // is a press, m a release, and 32 added to the button marks motion. Button codes 0, 1 and 2
    // come out as the bits 1, 4 and 2. In the X10 form each value is sent as a byte raised by 32,
    // and code 3 is a release that does not name its button. Successive presses fall on different
    // cells, and none may count as a double click.
    const Case cases[] = {
        {"\x1b[<0;11;6M", "down x=10 y=5 buttons=1 double=0"},
        {"\x1b[<32;13;6M", "move x=12 y=5 buttons=1"},
        {"\x1b[<0;13;6m", "up x=12 y=5 buttons=0"},
        {"\x1b[<2;21;4M", "down x=20 y=3 buttons=2 double=0"},
        {"\x1b[<2;21;4m", "up x=20 y=3 buttons=0"},
        {"\x1b[<1;1;1M", "down x=0 y=0 buttons=4 double=0"},
        {"\x1b[<1;1;1m", "up x=0 y=0 buttons=0"},
        // The older X10 form, which terminals without SGR reports send.
        {std::string("\x1b[M") + char(32 + 0) + char(32 + 80) + char(32 + 25), "down x=79 y=24 buttons=1 double=0"},
        {std::string("\x1b[M") + char(32 + 3) + char(32 + 80) + char(32 + 25), "up x=79 y=24 buttons=0"},
        {std::string("\x1b[M") + char(32 + 2) + char(32 + 5) + char(32 + 2), "down x=4 y=1 buttons=2 double=0"},
    };
    int n = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(s.sendBytes(c.bytes));
        const std::string want = "EVENT " + std::to_string(++n) + ": " + c.shown + " .";
        ASSERT_TRUE(s.waitFor(want)) << c.shown << " under " << GetParam() << "\n" << s.capture();
    }
}

TEST_P(TerminalTypes, QuitLeavesTheTerminalAsItWas) {
    TmuxSession s(keyecho, optionsFor(GetParam()));
    START_KEYECHO(s);
    // Without this check, the 0 expected after quitting would also hold for a program that never
    // switched screens.
    EXPECT_EQ(s.query("#{alternate_on}"), "1");
    ASSERT_TRUE(s.sendText("q"));
    ASSERT_EQ(s.exitStatus(), 0);
    ASSERT_TRUE(s.waitFor("EXIT:0"));
    const std::string screen = s.capture();
    EXPECT_NE(screen.find("keyecho done"), std::string::npos) << screen;
    EXPECT_NE(screen.find("TTY-RESTORED"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("SHADES"), std::string::npos) << screen;  // the normal screen is back
    EXPECT_EQ(s.query("#{alternate_on} #{cursor_flag} #{mouse_any_flag}"), "0 1 0");
}

INSTANTIATE_TEST_SUITE_P(Terms, TerminalTypes,
                         ::testing::Values("xterm-256color", "tmux-256color", "screen-256color"),
                         [](const auto& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so xterm-256color becomes xterm_256color.
                             std::string n = info.param;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

TEST(TerminalGlyphs, Utf8LocaleShowsCodePageGlyphs) {
    TmuxSession s(keyecho, optionsFor("xterm-256color"));
    START_KEYECHO(s);
    const std::string screen = s.capture();
    // The comparison is by bytes, so the pane must hold the same UTF-8 as these literals.
    for (const char* want : {"SHADES ░░▒▒▓▓██▄▀", "┌──", "╔══", "UTF8 1",
                             "CTL ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂", "LATIN ÇüéäöÜßµ°√"})
        EXPECT_NE(screen.find(want), std::string::npos) << want << "\n" << screen;
    // The last cell of the last row is drawn too.
    EXPECT_NE(screen.find(std::string(79, '-') + "#"), std::string::npos) << screen;
}

TEST(TerminalGlyphs, PlainLocaleFallsBackToAscii) {
    TmuxSession s(keyecho, optionsFor("xterm-256color", "C"));
    START_KEYECHO(s);
    const std::string screen = s.capture();
    // Each glyph falls back to exactly one character, which keeps the columns: the 32 control
    // glyphs become 15 + 4 + 2 + 11 characters. The element type is spelled out because the list
    // mixes literals and strings.
    for (const std::string& want : std::initializer_list<std::string>{
             "SHADES ########_-", "+---", "|", "UTF8 0", "LATIN CueaoUBuov",
             "CTL " + std::string(15, '?') + "><|!" + std::string(2, '?') + "-|^v><L-^v?"})
        EXPECT_NE(screen.find(want), std::string::npos) << want << "\n" << screen;
}

TEST(TerminalColours, ColourAndNoColourAttributes) {
    {
        TmuxSession s(keyecho, optionsFor("xterm-256color"));
        START_KEYECHO(s);
        // Captured with the escape sequences kept, since the colours show only there.
        const std::string screen = s.capture(true);
        EXPECT_NE(s.capture().find("MODE 0"), std::string::npos);
        EXPECT_NE(screen.find("\x1b[93m\x1b[44mCOLOR"), std::string::npos) << screen;  // yellow on blue
        EXPECT_NE(screen.find("\x1b[30m\x1b[47mREVERSE"), std::string::npos) << screen;
    }
    {
        TmuxOptions o = optionsFor("xterm-256color");
        o.env.push_back({"NO_COLOR", "1"});
        TmuxSession s(keyecho, o);
        START_KEYECHO(s);
        EXPECT_NE(s.capture().find("MODE 1"), std::string::npos);
        const std::string screen = s.capture(true);
        // Codes 39 and 49 are left out on purpose: they select the default colours, which are
        // allowed here.
        const std::regex colour("\x1b\\[(3[0-7]|4[0-7]|9[0-7]|10[0-7]|38;|48;)");
        EXPECT_FALSE(std::regex_search(screen, colour)) << "a colour was set:\n" << screen;
        // tmux starts from a reset, and names the default colours, where the cell before differs
        // in more than one attribute (a blank written bold looks no different from a plain one).
        for (const char* a : {"7mREVERSE", "1mBRIGHT", "4mUNDER"}) {
            // The first character of the entry is the attribute code and the text starts at the
            // third, so "7mREVERSE" looks for code 7 directly before REVERSE.
            const std::regex set(std::string("\x1b\\[(0;)?") + a[0] + "m(\x1b\\[39m\x1b\\[49m)?" + (a + 2));
            EXPECT_TRUE(std::regex_search(screen, set)) << a << "\n" << screen;
        }
    }
}

TEST(TerminalResize, NewSizeIsSeenAndRedrawn) {
    TmuxSession s(keyecho, optionsFor("tmux-256color"));
    START_KEYECHO(s);
    ASSERT_TRUE(s.resize(100, 30));
    ASSERT_TRUE(s.waitFor("SIZE 100x30")) << s.capture();
    EXPECT_NE(s.capture().find("SHADES"), std::string::npos);
    ASSERT_TRUE(s.resize(60, 20));
    ASSERT_TRUE(s.waitFor("Terminal too small")) << s.capture();
    EXPECT_NE(s.capture().find("60x20, need 80x25"), std::string::npos) << s.capture();
    // Exactly the stated minimum, so this also shows that the limit itself is large enough.
    ASSERT_TRUE(s.resize(80, 25));
    ASSERT_TRUE(s.waitFor("SIZE 80x25")) << s.capture();
    const std::string screen = s.capture();
    EXPECT_EQ(screen.find("Terminal too small"), std::string::npos) << screen;
    EXPECT_NE(screen.find("SHADES ░░▒▒▓▓██▄▀"), std::string::npos) << screen;
}

TEST(TerminalCursor, ShownOnlyWhenTheScreenAsksForIt) {
    TmuxSession s(keyecho, optionsFor("xterm-256color"));
    START_KEYECHO(s);
    EXPECT_EQ(s.query("#{cursor_flag}"), "0");
    ASSERT_TRUE(s.sendText("c"));
    // The key that toggles the cursor is an event too; waiting for its number ensures the toggle
    // was handled before tmux is asked.
    ASSERT_TRUE(s.waitFor("EVENT 1:"));
    EXPECT_EQ(s.query("#{cursor_flag} #{cursor_x} #{cursor_y}"), "1 10 12");
    ASSERT_TRUE(s.sendText("c"));
    ASSERT_TRUE(s.waitFor("EVENT 2:"));
    EXPECT_EQ(s.query("#{cursor_flag}"), "0");
}

// Every way out restores the screen, the cursor, the mouse and the terminal modes.
TEST(TerminalRestore, SignalsAndCrashesRestoreTheTerminal) {
    struct Case {
        const char* what;
        int signal;  // sent with kill; 0: type '!' to abort
        // The first three signals are caught and end in a normal exit with 3. The others must
        // still die of the signal, which the shell reports as 128 plus its number, so SIGSEGV (11)
        // gives 139.
        int status;
        // Null where the program dies of the signal and no closing message is checked.
        const char* shown;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, 3, "keyecho ended by signal 15"},
        {"SIGHUP", SIGHUP, 3, "keyecho ended by signal 1"},
        {"SIGINT", SIGINT, 3, "keyecho ended by signal 2"},
        {"SIGQUIT", SIGQUIT, 128 + SIGQUIT, nullptr},
        {"SIGSEGV", SIGSEGV, 128 + SIGSEGV, nullptr},
        {"abort", 0, 128 + SIGABRT, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No core files from the crash cases.
        TmuxSession s("ulimit -c 0; exec " + keyecho, optionsFor("xterm-256color"));
        START_KEYECHO(s);
        if (c.signal) {
            int pid = pidOnScreen(s);
            ASSERT_GT(pid, 0) << s.capture();
            ASSERT_EQ(kill(pid, c.signal), 0);
        } else {
            ASSERT_TRUE(s.sendText("!"));
        }
        // Status first, then the EXIT text: the capture below is of use only once the shell's
        // closing lines are on the pane.
        ASSERT_EQ(s.exitStatus(), c.status) << s.capture();
        ASSERT_TRUE(s.waitFor("EXIT:")) << s.capture();
        const std::string screen = s.capture();
        EXPECT_NE(screen.find("TTY-RESTORED"), std::string::npos) << screen;
        if (c.shown) {
            EXPECT_NE(screen.find(c.shown), std::string::npos) << screen;
        }
        EXPECT_EQ(s.query("#{alternate_on} #{cursor_flag} #{mouse_any_flag}"), "0 1 0");
    }
}

}  // namespace
