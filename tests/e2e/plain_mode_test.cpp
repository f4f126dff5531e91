// The editor line by line, as a screen reader or a dumb terminal has it: the built program on a
// pseudo-terminal, answered prompt by prompt, its transcript compared with a golden one; and
// TERM=dumb choosing it by itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/version.h"
#include "support/golden.h"
#include "support/temp_dir.h"
#include "tmux_harness.h"

namespace {

// Runs kavlina --plain in dir on a pty, typing each line once the program asks (its output ends
// with ": "). Returns the transcript with line ends as "\n", and the exit status.
std::string converse(const TempDir& dir, const std::vector<std::string>& lines, int& status,
                     const std::vector<std::string>& args = {"--plain"}) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
    const std::string slave = ptsname(master);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int fd = open(slave.c_str(), O_RDWR);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        setenv("KAVLINA_PORTS", "/dev/null", 1);
        setenv("TERM", "dumb", 1);
        std::vector<const char*> argv = {editorProgram.c_str()};
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        execv(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    std::string said;
    size_t next = 0;
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) break;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // the program ended: the pty hung up
        said.append(buf, static_cast<size_t>(n));
        // Asked, and nothing more on its way: the next answer.
        pollfd more{master, POLLIN, 0};
        if (said.size() >= 2 && said.compare(said.size() - 2, 2, ": ") == 0 && poll(&more, 1, 50) == 0) {
            // Answered all: the end of the input (Ctrl+D), as when a script runs out.
            const std::string line = next < lines.size() ? lines[next++] + "\n" : std::string("\x04");
            if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
        }
    }
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::string out;
    for (char c : said)
        if (c != '\r') out += c;
    return out;
}

}  // namespace

// Every part of the editor in one session: show, edit, the table, undo, files, setup, quit. (The
// help is read on its own below: its words change with the help text.)
TEST(PlainMode, ASessionReadsAsItsTranscript) {
    TempDir dir;
    dir.write("kavlina.cfg", "Serialport: COM1");
    int status = -1;
    const std::string transcript = converse(dir, {
        "show",
        "step 1", "1 3", "5", "",
        "step 2", "8", "12", "yes",
        "step 3", "1 9", "2", "x", "", "",   // asked again until the answer can be taken
        "device", "9", "1", "no",             // numbers, a wrong one asked again, Write declined
        "device", "0",
        "table", "insert 2",
        "table", "find 1?1",
        "undo",
        "show",
        "files", "save first",
        "files", "export csv first.csv",
        "setup", "button", "", "fast", "",
        "nonsense",
        "quit",
    }, status);
    EXPECT_EQ(status, 0) << transcript;
    // The version is the build's; the rest is the same every time.
    std::string stable = transcript;
    const std::string head = "kavlina " KAVLINA_VERSION;
    if (stable.rfind(head, 0) == 0) stable.replace(0, head.size(), "kavlina VERSION");
    EXPECT_TRUE(golden::matches("plain-session", stable));
    EXPECT_EQ(dir.read("first.dat").substr(0, 18), "BrantolexKavlina\r\n");
    EXPECT_NE(dir.read("first.csv").find("step"), std::string::npos) << dir.read("first.csv");
}

// The help topic by topic: the contents, its links as numbers, a link followed, back.
TEST(PlainMode, TheHelpIsReadTopicByTopic) {
    TempDir dir;
    dir.write("kavlina.cfg", "Serialport: COM1");
    std::filesystem::copy_file(std::string(KAVLINA_BUILD_DIR) + "/kavlina.hlp", dir.path / "kavlina.hlp");
    int status = -1;
    const std::string t = converse(dir, {"help", "1", "contents", "back", "quit"}, status);
    EXPECT_EQ(status, 0) << t;
    const size_t contents = t.find("Kavlina help: contents\n");
    const size_t links = t.find("Links:\n  1 The screen, menus and keys\n");
    const size_t followed = t.find("The screen, menus and keys\n\nThe top row is the menu bar");
    ASSERT_NE(contents, std::string::npos) << t;
    ASSERT_NE(links, std::string::npos) << t;
    ASSERT_NE(followed, std::string::npos) << t;
    EXPECT_LT(contents, links);
    EXPECT_LT(links, followed);
    EXPECT_NE(t.find("Kavlina help: contents", followed), std::string::npos) << "contents again";
    EXPECT_NE(t.find("Choice: ", followed), std::string::npos) << "back in the main menu";
    for (const char* box : {"\xE2\x95\x94", "\xE2\x94\x8C"}) EXPECT_EQ(t.find(box), std::string::npos) << "no boxes";
}

// Unsaved edits and the end of the input: nobody can be asked, the edits go to a recovery file.
TEST(PlainMode, TheEndOfTheInputKeepsUnsavedEdits) {
    TempDir dir;
    dir.write("kavlina.cfg", "Serialport: COM1");
    int status = -1;
    const std::string t = converse(dir, {"step 1", "2", "7", "", "quit", "cancel"}, status);
    // After cancel the editor asks for a choice again, and the input ends there.
    EXPECT_EQ(status, 0) << t;
    EXPECT_NE(t.find("Edited file not saved!"), std::string::npos) << t;
    const size_t at = t.find("The unsaved edits are in ");
    ASSERT_NE(at, std::string::npos) << t;
    const std::string path = t.substr(at + 25, t.find(" (load", at) - at - 25);
    EXPECT_EQ(path.rfind((dir.path / "kavlina-recovery-").string(), 0), 0u) << path;
    EXPECT_NE(dir.read(path.substr(dir.path.string().size() + 1)).find("\r\n2"), std::string::npos);
}

// A terminal that cannot move the cursor gets the editor line by line instead of a refusal.
TEST(PlainMode, ADumbTerminalGetsTheLineByLineEditor) {
    REQUIRE_TMUX();
    TempDir dir;
    dir.write("kavlina.cfg", "Serialport: COM1");
    TmuxOptions o;
    o.cwd = dir.path.string();
    o.term = "dumb";
    o.env = {{"KAVLINA_PORTS", "/dev/null"}};
    TmuxSession s(editorProgram, o);
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.waitFor("Choice:")) << s.capture();
    s.sendText("show");
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitFor("Step 1: all outputs off, 1 s, starts at 0:00:00")) << s.capture();
    s.sendText("0");
    s.sendKeys({"Enter"});
    auto status = s.exitStatus();
    ASSERT_TRUE(status.has_value()) << s.capture();
    EXPECT_EQ(*status, 0);
}
