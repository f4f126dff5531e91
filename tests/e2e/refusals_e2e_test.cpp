// What the built program refuses at once, in a real terminal: names that are not what their role
// needs (a terminal for the port, a pipe for the trace) get a word, and the terminal stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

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

// The pane's text with the lines the width broke joined again.
std::string joined(TmuxSession& s) {
    std::string out;
    for (char c : s.capture())
        if (c != '\n') out += c;
    return out;
}

}  // namespace

// Before, the terminal the command ran in was set to raw 2400 baud, got protocol bytes and was
// left so.
TEST(RefusalsE2E, TheTerminalTheCommandRunsInIsNotTakenForAPort) {
    REQUIRE_TMUX();
    TempDir dir;
    dir.write("p.dat", program());
    struct Case { const char* port; const char* reason; } cases[] = {
        {"/dev/tty", "It is /dev/tty, the terminal this program runs in, not a serial port."},
        {"\"$(tty)\"", "It is the terminal this program runs in, not a serial port."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        TmuxSession s(editor + " download p.dat --port " + c.port, editorOptions(dir.path.string()));
        ASSERT_TRUE(s.started()) << s.error();
        ASSERT_EQ(s.exitStatus(8000), 4) << s.capture();
        ASSERT_TRUE(s.waitFor("TTY-")) << s.capture();
        const std::string pane = joined(s);
        EXPECT_NE(pane.find(c.reason), std::string::npos) << pane;
        EXPECT_NE(pane.find("TTY-RESTORED"), std::string::npos) << pane;
    }
}
