// Esc during a transfer on a real terminal, against the simulator paced like a real line: the
// question comes while the device works, Yes stops a download, No lets a read run on to the end.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/sim_process.h"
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

}  // namespace

TEST(TransferE2E, EscAsksAndYesStopsADownload) {
    REQUIRE_TMUX();
    SimProcess sim({});
    ASSERT_FALSE(sim.path().empty()) << sim.errors();
    TempDir dir;
    auto s = startEditor(dir, sim.path());
    s->sendKeys({"M-c"});
    ASSERT_TRUE(s->waitFor("Write data to device")) << s->capture();
    s->sendKeys({"Enter"});
    ASSERT_TRUE(s->waitFor("Download the programs")) << s->capture();
    s->sendKeys({"M-d"});
    ASSERT_TRUE(s->waitFor("block 2 of 16", 15000)) << s->capture();
    s->sendKeys({"Escape"});
    ASSERT_TRUE(s->waitFor("Stop the download?", 5000)) << s->capture();
    EXPECT_NE(s->capture().find("a partial program."), std::string::npos) << s->capture();
    s->sendKeys({"y"});
    ASSERT_TRUE(s->waitFor("Download cancelled.")) << s->capture();
    EXPECT_EQ(s->capture().find("Download OK."), std::string::npos) << s->capture();
    s->sendKeys({"Enter"});
    ASSERT_TRUE(s->waitGone("Download cancelled.")) << s->capture();
    EXPECT_EQ(s->capture().find("WAIT"), std::string::npos) << s->capture();
}

TEST(TransferE2E, NoLetsAReadRunOnWhileTheDeviceKeepsSending) {
    REQUIRE_TMUX();
    SimProcess sim({});
    ASSERT_FALSE(sim.path().empty()) << sim.errors();
    TempDir dir;
    auto s = startEditor(dir, sim.path());
    s->sendKeys({"M-c"});
    ASSERT_TRUE(s->waitFor("Read data from device")) << s->capture();
    s->sendKeys({"Down", "Enter"});
    ASSERT_TRUE(s->waitFor("Read programs")) << s->capture();
    s->sendKeys({"M-r"});
    ASSERT_TRUE(s->waitFor("block 5 of 64", 15000)) << s->capture();
    s->sendKeys({"Escape"});
    ASSERT_TRUE(s->waitFor("Stop reading from the device?", 5000)) << s->capture();
    // The device went on sending while the question was up; every byte is still there for the read.
    s->sendKeys({"n"});
    ASSERT_TRUE(s->waitFor("Step 1", 15000)) << s->capture();
    EXPECT_EQ(s->capture().find("error"), std::string::npos) << s->capture();
}

// A replug of the simulator, on the name the editor was given, in the middle of a download: the
// label says the port went and came back while the box is up, and Yes writes it again whole.
TEST(TransferE2E, TheLabelFollowsAReplugAndACutDownloadIsWrittenAgain) {
    REQUIRE_TMUX();
    TempDir dir;
    const std::string link = (dir.path / "by-id").string();
    SimProcess sim({"--link", link, "--fault", "replug@bytes:200", "--away", "800"});
    ASSERT_FALSE(sim.path().empty()) << sim.errors();
    auto s = startEditor(dir, link);
    ASSERT_TRUE(s->waitFor("by-id COM1")) << s->capture();
    s->sendKeys({"M-c"});
    ASSERT_TRUE(s->waitFor("Write data to device")) << s->capture();
    s->sendKeys({"Enter"});
    ASSERT_TRUE(s->waitFor("Download the programs")) << s->capture();
    s->sendKeys({"M-d"});
    ASSERT_TRUE(s->waitFor("Connection lost !", 15000)) << s->capture();
    EXPECT_NE(s->capture().find("a partial program."), std::string::npos) << s->capture();
    EXPECT_NE(s->capture().find("Write it again when the port is back?"), std::string::npos) << s->capture();
    ASSERT_TRUE(s->waitFor("by-id back COM1", 5000)) << s->capture();
    s->sendKeys({"y"});
    ASSERT_TRUE(s->waitFor("Download OK.", 15000)) << s->capture();
}
