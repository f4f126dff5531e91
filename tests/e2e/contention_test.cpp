// Two editors on one serial line: while the first holds the port the second is told it is busy,
// by name, and the first one's download is not disturbed.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/sim_process.h"
#include "core/protocol.h"
#include "core/termiosline.h"
#include "support/temp_dir.h"
#include "tmux_harness.h"

namespace {

std::unique_ptr<TmuxSession> startEditor(const TempDir& dir, const std::string& port) {
    dir.write("kavlina.cfg", "Serialport: COM1");
    auto s = std::make_unique<TmuxSession>(editorProgram, editorOptions(dir.path.string(), port));
    EXPECT_TRUE(s->started()) << s->error();
    EXPECT_TRUE(s->waitFor("F10-Quit")) << s->capture();
    return s;
}

// Connect, Write data to device, Download.
void startDownload(TmuxSession& s) {
    s.sendKeys({"M-c"});
    ASSERT_TRUE(s.waitFor("Write data to device")) << s.capture();
    s.sendKeys({"Enter"});
    ASSERT_TRUE(s.waitFor("Download the programs")) << s.capture();
    s.sendKeys({"M-d"});
}

}  // namespace

TEST(PortContention, SecondEditorIsToldThePortIsBusy) {
    REQUIRE_TMUX();
    SimProcess sim({});  // paced at 2400 baud like a real line: the download takes seconds
    ASSERT_FALSE(sim.path().empty()) << sim.errors();
    TempDir dirA, dirB;
    auto a = startEditor(dirA, sim.path());
    auto b = startEditor(dirB, sim.path());

    startDownload(*a);
    ASSERT_TRUE(a->waitFor("Serial communication", 10000)) << a->capture();

    // The first editor holds the port from the start of its download until its last box is
    // closed, so the second one is refused now, whether the transfer is still running or done.
    startDownload(*b);
    ASSERT_TRUE(b->waitFor("busy", 10000)) << b->capture();
    const std::string refusal = b->capture();
    EXPECT_NE(refusal.find("Error"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("used by kavlina, PID "), std::string::npos) << "the holder is named:\n" << refusal;
    EXPECT_NE(refusal.find(sim.path()), std::string::npos) << "the message names the port:\n" << refusal;
    EXPECT_EQ(refusal.find("Serial communication"), std::string::npos) << refusal;

    ASSERT_TRUE(a->waitFor("Download OK.", 30000)) << a->capture();
    EXPECT_EQ(a->capture().find("error"), std::string::npos) << a->capture();

    // Once the first has let go, the second one's download goes through.
    b->sendKeys({"Enter"});
    ASSERT_TRUE(b->waitGone("busy")) << b->capture();
    a->sendKeys({"Enter"});
    ASSERT_TRUE(a->waitGone("Download OK.")) << a->capture();
    startDownload(*b);
    ASSERT_TRUE(b->waitFor("Download OK.", 30000)) << b->capture();
}

// The same rule one layer down: two lines on one path.
TEST(PortContention, SecondLineOnTheSamePathIsRefusedUntilReleased) {
    SimProcess sim({"--baud", "0"});
    ASSERT_FALSE(sim.path().empty()) << sim.errors();
    TermiosLine first(sim.path()), second(sim.path());
    ASSERT_TRUE(first.openLine()) << first.errorText();
    ASSERT_FALSE(second.openLine());
    // The holder is this very process: its flock says so.
    std::ifstream commFile("/proc/self/comm");
    std::string comm;
    std::getline(commFile, comm);
    const passwd* pw = getpwuid(getuid());
    EXPECT_EQ(second.errorText(), "Cannot open " + sim.path() + "\nThe port is busy:\nused by " + comm + ", PID " +
                                      std::to_string(getpid()) + ", user " + (pw ? pw->pw_name : "") + ".");

    // The first still talks to the device.
    first.sendByte(devWriteSetup);
    EXPECT_EQ(first.receiveByte(), Received::of(devAck));

    first.releaseLine();
    EXPECT_TRUE(second.openLine()) << second.errorText();
    EXPECT_FALSE(first.openLine()) << "the roles are now the other way round";
}
