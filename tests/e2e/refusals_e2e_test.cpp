// What the built program refuses at once, in a real terminal: names that are not what their role
// needs (a terminal for the port, a pipe for the trace) get a word, and the terminal stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "support/temp_dir.h"
#include "tmux_harness.h"

namespace {

const std::string& editor = editorProgram;

// A program whose step 1 has out 1 and 7 seconds and which ends there.
std::string program() {
    std::string s = "BrantolexKavlina\r\n1  7\r\n";
    for (int i = 1; i < 500; ++i) s += "0  1\r\n";
    return s + "1";
}

// Text without its spaces and line ends, so that a pane's lines broken by the width (and their
// trailing spaces trimmed) compare with the text as it was written.
std::string flat(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '\n' && c != ' ') out += c;
    return out;
}

// Whether the pane shows text, wherever the width broke it.
bool shows(TmuxSession& s, std::string_view text) {
    return flat(s.capture()).find(flat(text)) != std::string::npos;
}

}  // namespace

// Before, the terminal the command ran in was set to raw 2400 baud, got protocol bytes and was
// left so.
TEST(RefusalsE2E, TheTerminalTheCommandRunsInIsNotTakenForAPort) {
    REQUIRE_TMUX();
    TempDir dir;
    dir.write("p.dat", program());
    struct Case { const char* port; const char* reason; } cases[] = {
        {"/dev/tty", "cannot be opened: it is /dev/tty, the terminal this program runs in, not a serial port"},
        {"\"$(tty)\"", "cannot be opened: it is the terminal this program runs in, not a serial port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        TmuxSession s(editor + " download p.dat --port " + c.port, editorOptions(dir.path.string()));
        ASSERT_TRUE(s.started()) << s.error();
        ASSERT_EQ(s.exitStatus(8000), 4) << s.capture();
        ASSERT_TRUE(s.waitFor("TTY-")) << s.capture();
        EXPECT_TRUE(shows(s, c.reason)) << s.capture();
        EXPECT_TRUE(shows(s, "TTY-RESTORED")) << s.capture();
    }
}

// Before, both hung in open() for ever: the command line without a word, the editor on a blank
// screen.
TEST(RefusalsE2E, APipeForTheTraceIsRefusedAtOnce) {
    REQUIRE_TMUX();
    TempDir dir;
    dir.write("p.dat", program());
    ASSERT_EQ(mkfifo((dir.path / "trace").c_str(), 0666), 0);
    struct Case { std::string command; const char* said; } cases[] = {
        {editor + " download p.dat --trace trace",
         "kavlina: trace: the trace cannot be written: It is a named pipe, not a file"},
        {"KAVLINA_TRACE=trace " + editor,
         "kavlina: trace: the wire trace (KAVLINA_TRACE) cannot be written: It is a named pipe, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        TmuxSession s(c.command, editorOptions(dir.path.string()));
        ASSERT_TRUE(s.started()) << s.error();
        ASSERT_EQ(s.exitStatus(3000), 3) << s.capture();
        ASSERT_TRUE(s.waitFor("TTY-")) << s.capture();
        EXPECT_TRUE(shows(s, c.said)) << s.capture();
        EXPECT_TRUE(shows(s, "TTY-RESTORED")) << s.capture();
    }
}
