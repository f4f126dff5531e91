// The editor ended by a signal in tmux: unsaved edits land in a new recovery file, nothing that
// was there is replaced, and the terminal comes back as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "support/leftovers.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "tmux_harness.h"

namespace {

const std::string& editor = editorProgram;

// The program file of a fresh program whose step 1 has out 1 and 7 seconds and which ends there.
std::string editedProgram() {
    std::string s = "BrantolexKavlina\r\n1  7\r\n";
    for (int i = 1; i < 500; ++i) s += "0  1\r\n";
    return s + "1";
}

// Recovery names for the next few seconds, taken already, so the editor must find another.
void takeRecoveryNames(const TempDir& dir) {
    std::time_t now = std::time(nullptr);
    for (int dt = 0; dt < 20; ++dt) {
        std::time_t t = now + dt;
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        dir.write(std::string("kavlina-recovery-") + stamp + ".dat", "an older recovery file\n");
    }
}

// The pane's text with the lines the width broke joined again.
std::string joined(TmuxSession& s) {
    std::string out;
    for (char c : s.capture())
        if (c != '\n') out += c;
    return out;
}

std::string withoutBlanks(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

class SignalEnd : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TMUX();
        sim = std::make_unique<SimProcess>(std::vector<std::string>{});
        ASSERT_FALSE(sim->path().empty()) << "the simulator did not start: " << sim->errors();
        dir.write("kavlina.cfg", "Serialport: COM1");
        dir.write("mine.dat", "BrantolexKavlina\r\n3 9\r\n1");
    }

    // Starts the editor; its shell notes the pid, then becomes the editor (after `before`, shell
    // commands such as a limit, and as whoever `as` runs it as).
    std::unique_ptr<TmuxSession> start(bool noCore = false, const std::string& before = {},
                                       std::vector<std::pair<std::string, std::string>> env = {},
                                       const std::string& cwd = {}, const std::string& as = {}) {
        TmuxOptions o;
        o.cwd = cwd.empty() ? dir.path.string() : cwd;
        o.env = {{"LC_ALL", "C.UTF-8"}, {"KAVLINA_PORTS", sim->path()},
                 {"XDG_STATE_HOME", (dir.path / "state").string()}};
        for (auto& e : env) {
            auto same = std::find_if(o.env.begin(), o.env.end(), [&](auto& x) { return x.first == e.first; });
            if (same != o.env.end()) *same = e;
            else o.env.push_back(e);
        }
        const std::string pidFile = (pidDir.path / "editor.pid").string();
        std::string cmd = std::string(noCore ? "ulimit -c 0; " : "") + before + "echo $$ > " +
                          TmuxSession::shellQuote(pidFile) + "; exec " + as + TmuxSession::shellQuote(editor);
        auto s = std::make_unique<TmuxSession>(cmd, o);
        EXPECT_TRUE(s->started()) << s->error();
        EXPECT_TRUE(s->waitFor("F10-Quit")) << s->capture();
        return s;
    }
    pid_t editorPid() {
        std::ifstream in(pidDir.path / "editor.pid");
        pid_t pid = -1;
        in >> pid;
        std::filesystem::remove(pidDir.path / "editor.pid");
        return pid;
    }
    // Step 1: out 1, 7 seconds, End.
    static void editStepOne(TmuxSession& s) {
        s.sendKeys({"F4"});
        ASSERT_TRUE(s.waitFor("Step 1")) << s.capture();
        s.sendKeys({"Space", "M-d"});
        s.sendText("7");
        s.sendKeys({"M-e"});
        ASSERT_TRUE(s.waitGone("Step 1")) << s.capture();
    }
    static void expectTerminalBack(TmuxSession& s) {
        ASSERT_TRUE(s.waitFor("EXIT:")) << s.capture();
        const std::string screen = s.capture();
        EXPECT_NE(screen.find("TTY-RESTORED"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("F10-Quit"), std::string::npos) << "the editor's screen is still up:\n" << screen;
        EXPECT_EQ(s.query("#{alternate_on} #{cursor_flag} #{mouse_any_flag}"), "0 1 0");
    }

    TempDir dir;
    TempDir pidDir;   // apart, so the editor's folder holds only what the test put there
    std::unique_ptr<SimProcess> sim;
};

TEST_F(SignalEnd, TermHangUpAndInterruptSaveTheEditsToANewRecoveryFile) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        takeRecoveryNames(dir);
        const auto before = dir.files();
        auto s = start();
        const pid_t pid = editorPid();
        ASSERT_GT(pid, 0);
        editStepOne(*s);
        ASSERT_EQ(kill(pid, sig), 0);
        ASSERT_TRUE(s->exitStatus(10000).has_value()) << s->capture();
        expectTerminalBack(*s);

        const auto after = dir.files();
        std::string fresh;
        for (const auto& [name, bytes] : after) {
            auto old = before.find(name);
            if (old == before.end()) {
                EXPECT_TRUE(fresh.empty()) << "more than one new file: " << fresh << ", " << name;
                fresh = name;
            } else if (name != "kavlina.cfg") {
                EXPECT_EQ(bytes, old->second) << name << " was changed";
            }
        }
        ASSERT_FALSE(fresh.empty()) << "no recovery file";
        EXPECT_EQ(fresh.rfind("kavlina-recovery-", 0), 0u) << fresh;
        EXPECT_EQ(fresh.substr(fresh.size() - 4), ".dat");
        EXPECT_EQ(after.at(fresh), editedProgram());
        std::filesystem::remove(dir.path / fresh);
    }
}

TEST_F(SignalEnd, TermDuringADownloadStillSavesTheEdits) {
    auto s = start();
    const pid_t pid = editorPid();
    ASSERT_GT(pid, 0);
    editStepOne(*s);
    s->sendKeys({"M-c"});
    ASSERT_TRUE(s->waitFor("Write data to device")) << s->capture();
    s->sendKeys({"Enter"});
    ASSERT_TRUE(s->waitFor("Download the programs")) << s->capture();
    s->sendKeys({"M-d"});
    ASSERT_TRUE(s->waitFor("Serial communication", 10000)) << s->capture();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(s->exitStatus(10000).has_value()) << s->capture();
    expectTerminalBack(*s);
    std::string fresh;
    for (const auto& [name, bytes] : dir.files())
        if (name.rfind("kavlina-recovery-", 0) == 0) fresh = bytes;
    EXPECT_EQ(fresh, editedProgram());
}

// A download the device stopped answering in its first block: the device holds the new count
// and not all the new steps, and an end by a signal says so beside the recovery file.
TEST_F(SignalEnd, TermAfterACutDownloadSaysTheDeviceMayHoldPartOfAProgram) {
    SimProcess silent(std::vector<std::string>{"--fault", "silent@block:0"});
    ASSERT_FALSE(silent.path().empty()) << silent.errors();
    auto s = start(false, {}, {{"KAVLINA_PORTS", silent.path()}});
    const pid_t pid = editorPid();
    ASSERT_GT(pid, 0);
    editStepOne(*s);
    s->sendKeys({"M-c"});
    ASSERT_TRUE(s->waitFor("Write data to device")) << s->capture();
    s->sendKeys({"Enter"});
    ASSERT_TRUE(s->waitFor("Download the programs")) << s->capture();
    s->sendKeys({"M-d"});
    ASSERT_TRUE(s->waitFor("No checksum came for block 1", 15000)) << s->capture();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(s->exitStatus(10000).has_value()) << s->capture();
    expectTerminalBack(*s);
    std::string screen = s->capture();
    screen.erase(std::remove(screen.begin(), screen.end(), '\n'), screen.end());  // the lines as one
    EXPECT_NE(screen.find("A download was cut short: the device may now hold part of a program; write it again."),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("kavlina-recovery-"), std::string::npos) << screen;
}

TEST_F(SignalEnd, TermWithoutEditsLeavesNoFile) {
    const auto before = dir.files();
    auto s = start();
    const pid_t pid = editorPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(s->exitStatus(10000).has_value()) << s->capture();
    expectTerminalBack(*s);
    EXPECT_EQ(dir.files(), before);
}

// A crash too restores the terminal and keeps the edits, written from the signal handler.
TEST_F(SignalEnd, InterruptAndCrashRestoreTheTerminal) {
    for (int sig : {SIGINT, SIGQUIT, SIGSEGV, SIGABRT, SIGSYS, SIGTRAP}) {
        SCOPED_TRACE(strsignal(sig));
        auto s = start(true);
        const pid_t pid = editorPid();
        ASSERT_GT(pid, 0);
        editStepOne(*s);
        ASSERT_EQ(kill(pid, sig), 0);
        auto status = s->exitStatus(10000);
        ASSERT_TRUE(status.has_value()) << s->capture();
        EXPECT_EQ(*status, 128 + sig) << "the signal is passed on after the terminal is restored";
        expectTerminalBack(*s);
        EXPECT_EQ(dir.read("mine.dat"), "BrantolexKavlina\r\n3 9\r\n1");
        std::string fresh;
        for (const auto& [name, bytes] : dir.files())
            if (name.rfind("kavlina-recovery-", 0) == 0) fresh = name;
        ASSERT_FALSE(fresh.empty()) << "no recovery file";
        EXPECT_EQ(dir.read(fresh), editedProgram());
        EXPECT_EQ(dir.files().size(), 3u) << "no temporary file left";
        EXPECT_NE(joined(*s).find("kavlina: the unsaved edits are in " + (dir.path / fresh).string() +
                                  " (load it with F3)."),
                  std::string::npos)
            << s->capture();
        std::filesystem::remove(dir.path / fresh);
    }
}

// Every other signal whose default ends a program ends this one the same careful way: edits in a
// recovery file, the terminal as it was, and then the signal's own end.
TEST_F(SignalEnd, EveryEndingSignalSavesTheEditsAndRestoresTheTerminal) {
    for (int sig : {SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGRTMIN + 3}) {
        SCOPED_TRACE(strsignal(sig));
        auto s = start(true);
        const pid_t pid = editorPid();
        ASSERT_GT(pid, 0);
        editStepOne(*s);
        ASSERT_EQ(kill(pid, sig), 0);
        auto status = s->exitStatus(10000);
        ASSERT_TRUE(status.has_value()) << s->capture();
        EXPECT_EQ(*status, 128 + sig);
        expectTerminalBack(*s);
        std::string fresh;
        for (const auto& [name, bytes] : dir.files())
            if (name.rfind("kavlina-recovery-", 0) == 0) {
                EXPECT_TRUE(fresh.empty()) << "more than one recovery file";
                fresh = name;
            }
        ASSERT_FALSE(fresh.empty()) << "no recovery file";
        EXPECT_EQ(dir.read(fresh), editedProgram());
        std::filesystem::remove(dir.path / fresh);
    }
}

// A file-size limit used to kill the editor in the middle of a save: now the save fails with its
// reason, nothing is left behind, and the editor goes on.
TEST_F(SignalEnd, AFileSizeLimitIsASaveErrorNotAnEnd) {
    // Below the 3 KB of a program file in any shell's unit (512 or 1024 bytes).
    auto s = start(false, "ulimit -f 2; ");
    editStepOne(*s);
    s->sendKeys({"F2"});
    ASSERT_TRUE(s->waitFor("Save edited file")) << s->capture();
    s->sendText("big");
    s->sendKeys({"Enter"});
    ASSERT_TRUE(s->waitFor("Save error !")) << s->capture();
    EXPECT_TRUE(s->waitFor("big.dat: File too large: over the file-size limit (ulimit -f)")) << s->capture();
    s->sendKeys({"Enter"});
    ASSERT_TRUE(s->waitFor("(modified)")) << s->capture();
    EXPECT_EQ(dir.files().size(), 2u) << "neither big.dat nor a temporary file";
    s->sendKeys({"F10"});
    ASSERT_TRUE(s->waitFor("Check Save")) << s->capture();
    s->sendKeys({"M-n"});
    auto status = s->exitStatus(10000);
    ASSERT_TRUE(status.has_value()) << s->capture();
    EXPECT_EQ(*status, 0);
    expectTerminalBack(*s);
}


// Where the current directory takes no file, the edits go to the state directory, else to /tmp,
// and stderr says where and why not in the places before.
TEST_F(SignalEnd, RecoveryFallsBackToTheStateDirectoryThenTmp) {
    const bool root = geteuid() == 0;
    // As an unprivileged user, so that a read-only folder refuses a file (root writes anywhere).
    const std::string as = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::filesystem::path work = dir.path / "work", xdg = dir.path / "xdg", shut = dir.path / "shut";
    for (const auto& d : {work, xdg, shut}) std::filesystem::create_directory(d);
    std::ofstream(work / "kavlina.cfg") << "Serialport: COM1";
    chmod(dir.path.c_str(), 0755);
    chmod(work.c_str(), 0555);
    chmod(shut.c_str(), 0555);
    if (root) {
        ASSERT_EQ(chown(xdg.c_str(), 65534, 65534), 0);
    }
    struct Case { const char* what; std::filesystem::path stateHome; std::string want; };
    const Case cases[] = {
        {"state directory", xdg, (xdg / "kavlina").string()},
        {"state directory refuses too", shut, "/tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = start(false, "", {{"XDG_STATE_HOME", c.stateHome.string()}}, work.string(), as);
        const pid_t pid = editorPid();
        ASSERT_GT(pid, 0);
        editStepOne(*s);
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        ASSERT_TRUE(s->exitStatus(10000).has_value()) << s->capture();
        expectTerminalBack(*s);

        // The one this run wrote, as it names it: /tmp may hold other runs' files. A wrap of the
        // pane can fall on a blank, which the capture drops, so blanks are compared away.
        const std::string pane = withoutBlanks(joined(*s));
        const std::string head = "kavlina:theunsavededitsarein", tail = "(loaditwithF3).";
        const size_t at = pane.find(head), end = at == std::string::npos ? at : pane.find(tail, at);
        ASSERT_NE(end, std::string::npos) << joined(*s);
        const std::string found = pane.substr(at + head.size(), end - at - head.size());
        EXPECT_EQ(found.rfind(c.want + "/kavlina-recovery-", 0), 0u) << found;
        std::ifstream in(found, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), editedProgram()) << found;
        EXPECT_NE(pane.find(withoutBlanks("Not in " + work.string() + ": Permission denied")), std::string::npos)
            << pane;
        if (c.want == "/tmp") {
            EXPECT_NE(pane.find(withoutBlanks("not in " + (shut / "kavlina").string() + ": Permission denied")),
                      std::string::npos)
                << pane;
            struct stat st {};
            ASSERT_EQ(stat(found.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << "in a shared folder, the user's alone";
        }
        std::filesystem::remove(found);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work), {}), 1) << "only kavlina.cfg";
}

// A stop hands the terminal back to the shell (normal screen, cursor, no mouse reports); fg takes it
// again with everything drawn anew, and the keys work as before.
TEST_F(SignalEnd, StopGivesTheTerminalBackAndContinueTakesItAgain) {
    TmuxOptions o;
    o.cwd = dir.path.string();
    o.env = {{"LC_ALL", "C.UTF-8"},
             {"KAVLINA_PORTS", sim->path()},
             {"XDG_STATE_HOME", (dir.path / "state").string()},
             {"PS1", "shell$ "}};
    // A shell with job control, as a user has: the editor runs as its job.
    TmuxSession s("exec bash --norc --noprofile -i", o);
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.waitFor("shell$")) << s.capture();
    const std::string pidFile = (pidDir.path / "editor.pid").string();
    s.sendText("sh -c " + TmuxSession::shellQuote("echo $$ > " + TmuxSession::shellQuote(pidFile) +
                                                   "; exec " + TmuxSession::shellQuote(editor)) + "\n");
    ASSERT_TRUE(s.waitFor("F10-Quit")) << s.capture();
    const pid_t pid = editorPid();
    ASSERT_GT(pid, 0);
    editStepOne(s);
    const std::string flags = "#{alternate_on} #{cursor_flag} #{mouse_any_flag} #{keypad_flag} #{keypad_cursor_flag}";
    EXPECT_EQ(s.query(flags), "1 0 1 0 0");

    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    ASSERT_TRUE(s.waitFor("Stopped")) << s.capture();
    EXPECT_EQ(s.query(flags), "0 1 0 0 0") << "the shell gets the terminal as it was";
    EXPECT_FALSE(s.capture().find("F10-Quit") != std::string::npos) << s.capture();

    s.sendText("fg\n");
    ASSERT_TRUE(s.waitFor("F10-Quit")) << s.capture();
    EXPECT_TRUE(s.waitFor("(modified)")) << "drawn in full: " << s.capture();
    EXPECT_EQ(s.query(flags), "1 0 1 0 0");
    s.sendKeys({"F10"});
    ASSERT_TRUE(s.waitFor("Check Save")) << "keys reach it raw again: " << s.capture();
    s.sendKeys({"M-n"});
    ASSERT_TRUE(s.waitGone("F10-Quit")) << s.capture();
    s.sendText("echo editor-status:$?\n");
    EXPECT_TRUE(s.waitFor("editor-status:0")) << s.capture();
    s.sendText("exit\n");
    ASSERT_TRUE(s.exitStatus(10000).has_value()) << s.capture();
    EXPECT_TRUE(s.waitFor("TTY-RESTORED")) << s.capture();
}

// Without a shell that could resume it (an orphaned process group), a stop is dropped: the editor
// takes the terminal straight back and goes on.
TEST_F(SignalEnd, AStopNobodyCanResumeLeavesTheEditorRunning) {
    auto s = start();
    const pid_t pid = editorPid();
    ASSERT_GT(pid, 0);
    editStepOne(*s);
    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    ASSERT_TRUE(s->waitFor("(modified)")) << s->capture();
    EXPECT_EQ(s->query("#{alternate_on} #{mouse_any_flag}"), "1 1");
    s->sendKeys({"F10"});
    ASSERT_TRUE(s->waitFor("Check Save")) << s->capture();
    s->sendKeys({"M-n"});
    auto status = s->exitStatus(10000);
    ASSERT_TRUE(status.has_value()) << s->capture();
    EXPECT_EQ(*status, 0);
    expectTerminalBack(*s);
}

// What a run killed part-way through its saves left: the built editor keeps the whole program
// under a recovery name and says so at start, and removes the part-files. The user's files named
// as leftovers once were, old or not, stay.
TEST_F(SignalEnd, StartUpTidiesWhatACutShortSaveLeftAndNothingOfTheUsers) {
    const std::filesystem::path state = dir.path / "state" / "kavlina";
    std::filesystem::create_directories(state);
    const std::time_t old = std::time(nullptr) - 3600;
    const std::filesystem::path users[] = {dir.path / ".kavlina-notes1", dir.path / ".kavlina-backup",
                                           state / ".kavlina-Whole1"};
    for (const auto& p : users) {
        std::ofstream(p, std::ios::binary) << editedProgram();
        const timespec times[2] = {{old, 0}, {old, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    setenv("XDG_STATE_HOME", (dir.path / "state").c_str(), 1);
    const std::vector<std::string> left = leaveUnfinished(
        {{dir.path, editedProgram()}, {dir.path, editedProgram().substr(0, 1000)}, {state, ""}});
    unsetenv("XDG_STATE_HOME");
    ASSERT_EQ(left.size(), 3u);
    auto s = start();
    ASSERT_TRUE(s->waitFor("A save or recovery was cut short earlier.")) << s->capture();
    std::string kept;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        if (e.path().filename().string().rfind("kavlina-recovery-", 0) == 0) kept = e.path().filename();
    ASSERT_FALSE(kept.empty()) << s->capture();
    EXPECT_EQ(dir.read(kept), editedProgram());
    EXPECT_TRUE(s->waitFor(kept)) << s->capture();
    for (const auto& p : left) EXPECT_FALSE(std::filesystem::exists(p)) << p;
    for (const auto& p : users) {
        std::ifstream in(p, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), editedProgram()) << p;
    }
    s->sendKeys({"Enter"});
    ASSERT_TRUE(s->waitGone("cut short")) << s->capture();
    s->sendKeys({"F10"});
    auto status = s->exitStatus(10000);
    ASSERT_TRUE(status.has_value()) << s->capture();
    EXPECT_EQ(*status, 0);
}

}  // namespace
