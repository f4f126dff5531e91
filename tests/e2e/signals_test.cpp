// The editor ended by a signal in tmux: unsaved edits land in a new recovery file, nothing that
// was there is replaced, and the terminal comes back as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "tmux_harness.h"

namespace {

const std::string editor = std::string(KAVLINA_BUILD_DIR) + "/kavlina";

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

class SignalEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
        sim = std::make_unique<SimProcess>(std::vector<std::string>{});
        ASSERT_FALSE(sim->path().empty()) << "the simulator did not start: " << sim->errors();
        dir.write("kavlina.cfg", "Serialport: COM1");
        dir.write("mine.dat", "BrantolexKavlina\r\n3 9\r\n1");
    }

    // Starts the editor; its shell notes the pid, then becomes the editor.
    std::unique_ptr<TmuxSession> start(bool noCore = false) {
        TmuxOptions o;
        o.cwd = dir.path.string();
        o.env = {{"LC_ALL", "C.UTF-8"}, {"KAVLINA_PORTS", sim->path()}};
        const std::string pidFile = (dir.path / "editor.pid").string();
        std::string cmd = std::string(noCore ? "ulimit -c 0; " : "") + "echo $$ > " +
                          TmuxSession::shellQuote(pidFile) + "; exec " + TmuxSession::shellQuote(editor);
        auto s = std::make_unique<TmuxSession>(cmd, o);
        EXPECT_TRUE(s->started()) << s->error();
        EXPECT_TRUE(s->waitFor("F10-Quit")) << s->capture();
        return s;
    }
    pid_t editorPid() {
        std::ifstream in(dir.path / "editor.pid");
        pid_t pid = -1;
        in >> pid;
        std::filesystem::remove(dir.path / "editor.pid");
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

TEST_F(SignalEnd, InterruptAndCrashRestoreTheTerminal) {
    for (int sig : {SIGINT, SIGQUIT, SIGSEGV}) {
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
    }
}

}  // namespace
