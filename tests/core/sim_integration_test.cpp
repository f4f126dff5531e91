// The protocol over a real pty against kavlina-sim: whole transfers and every kind of fault.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/monoclock.h"
#include "core/protocol.h"
#include "core/store.h"
#include "core/termiosline.h"
#include "support/fake_device.h"
#include "support/pty.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

double secondsSince(long long startMs) { return (nowMs() - startMs) / 1000.0; }

ProgramStore patternProgram() {
    ProgramStore p;
    p.stepCount = 500;
    for (int s = 0; s < 512; ++s) {
        p.slots[s].outputs = static_cast<int16_t>((s * 37) & 0xFF);
        p.slots[s].delay = static_cast<int16_t>(1 + (s * 13) % 99);
    }
    return p;
}

// The two whole transfers run at the line's real pace (the simulator sends and takes every byte at
// 2400 baud) as two tests, so they can run side by side. The pauses are recorded, not slept: the
// simulator needs none, and their order and length are the fake device's business.

TEST(Simulator, FullDownloadAtLinePaceLandsInTheEeprom) {
    TempDir dir;
    const std::string eeprom = (dir.path / "eeprom.bin").string();
    const std::string link = (dir.path / "port").string();
    {
        SimProcess sim({"--eeprom", eeprom, "--link", link});
        ASSERT_FALSE(sim.path().empty()) << sim.errors();
        TermiosLine line(link);   // through the symlink, as a user would
        FakeClock clock;
        RecordingProgress progress;
        EXPECT_TRUE(downloadProgram({line, clock, progress}, {1, 0, 1, 1}, patternProgram()).ok());
        EXPECT_EQ(progress.lastDone, 64);
        EXPECT_EQ(clock.pauses.size(), 4u + 64u);
        line.releaseLine();
        EXPECT_EQ(sim.stop(), 0);
        EXPECT_EQ(sim.errors(), "") << "the simulator found the line settings right";
        EXPECT_NE(access(link.c_str(), F_OK), 0) << "the link goes with the simulator";
    }
    const std::string image = dir.read("eeprom.bin");
    ASSERT_EQ(image.size(), 3u + 1024u);
    EXPECT_EQ(uint8_t(image[0]), 0x0D);
    EXPECT_EQ(uint8_t(image[1]), 0x01);
    EXPECT_EQ(uint8_t(image[2]), 0xF4);
    EXPECT_EQ(uint8_t(image[3 + 2 * 100]), (100 * 37) & 0xFF);
}

TEST(Simulator, FullUploadAtLinePaceFromARestartedDevice) {
    TempDir dir;
    const std::string eeprom = (dir.path / "eeprom.bin").string();
    const ProgramStore program = patternProgram();
    {
        // Filled quickly by one run of the device...
        SimProcess sim({"--baud", "0", "--eeprom", eeprom});
        ASSERT_FALSE(sim.path().empty()) << sim.errors();
        TermiosLine line(sim.path());
        FakeClock clock;
        RecordingProgress progress;
        ASSERT_TRUE(downloadProgram({line, clock, progress}, {}, program).ok());
        line.releaseLine();
        EXPECT_EQ(sim.stop(), 0);
    }
    // ...and read back at the line's pace from the next.
    SimProcess sim({"--eeprom", eeprom});
    ASSERT_FALSE(sim.path().empty()) << sim.errors();
    TermiosLine line(sim.path());
    FakeClock clock;
    RecordingProgress progress;
    DeviceSteps steps;
    EXPECT_TRUE(uploadProgram({line, clock, progress}, steps).ok());
    EXPECT_EQ(progress.lastDone, 64);
    for (int s = 0; s < 512; ++s) {
        ASSERT_EQ(steps[s].outputs, program.slots[s].outputs) << s;
        ASSERT_EQ(steps[s].delay, program.slots[s].delay) << s;
    }
}

TEST(Simulator, ReportsLineSettingsTheEditorGotWrong) {
    SimProcess sim({"--baud", "0"});
    ASSERT_FALSE(sim.path().empty());
    int fd = open(sim.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CSTOPB;   // a pty forces 8 bits and no parity, but keeps this
    cfsetospeed(&t, B9600);
    cfsetispeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
    unsigned char cmd = 0xCB, b = 0;
    ASSERT_EQ(write(fd, &cmd, 1), 1);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_EQ(read(fd, &b, 1), 1);
    EXPECT_EQ(b, 0x37);
    close(fd);
    sim.stop();
    EXPECT_NE(sim.errors().find("speed not 2400"), std::string::npos) << sim.errors();
    EXPECT_NE(sim.errors().find("2 stop bits"), std::string::npos) << sim.errors();
}

TEST(Simulator, DrivesARealSerialDeviceAndNoticesWhenItGoes) {
    // A pty slave stands in for the device node; the test holds the far end of the "cable".
    Pty cable;
    ASSERT_TRUE(cable.ok()) << cable.faults();
    cable.makeRaw();
    SimProcess sim({"--device", cable.path, "--baud", "0"});
    ASSERT_EQ(sim.path(), cable.path) << sim.errors();
    ASSERT_TRUE(cable.put("\xCB")) << cable.faults();
    std::vector<uint8_t> got;
    pollfd p{cable.master, POLLIN, 0};
    while (got.size() < 1 + 64 * 17 + 1 && poll(&p, 1, 5000) == 1) {
        uint8_t buf[512];
        ssize_t n = read(cable.master, buf, sizeof buf);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    ASSERT_EQ(got.size(), 1u + 64 * 17 + 1);
    EXPECT_EQ(got[0], 0x37);
    EXPECT_EQ(got[1], 0x37);
    EXPECT_EQ(got.back(), 0x00) << "a blank device: 512 steps of outputs 0 and delay 1";
    EXPECT_EQ(cable.faults(), "");
    cable.hangUp();
    EXPECT_EQ(sim.waitExit(5000), 1) << "it leaves once its device is gone";
    EXPECT_NE(sim.errors().find("went away"), std::string::npos) << sim.errors();
}

TEST(Simulator, RefusesFaultsItDoesNotKnow) {
    for (const char* bad : {"silent@nowhere", "loud@block:1", "checksum@setup-cmd", "status@block:1",
                            "status@block:1=0x100", "block:64", "eeprom@block:64", "hangup@bytes:x"}) {
        SimProcess sim({"--fault", bad});
        EXPECT_TRUE(sim.path().empty()) << bad;
        EXPECT_EQ(sim.stop(), 2) << bad;
        EXPECT_NE(sim.errors().find("kavlina-sim:"), std::string::npos) << bad;
    }
}

enum class Op { Setup, Download, Upload };

using R = TransferResult;
using S = TransferStage;
constexpr int anyBlock = -2;

struct FaultCase {
    const char* name;
    const char* fault;
    Op op;
    TransferResult result;
    TransferStage stage;
    int block;          // anyBlock: wherever the fault happens to fall
    int silentReplies;  // replies that cost the reply time-out
};

std::ostream& operator<<(std::ostream& o, const FaultCase& c) { return o << c.fault; }

class SimulatorFault : public ::testing::TestWithParam<FaultCase> {};

// A silent device costs one reply time-out; a short one stands in for the real 4 s here.
constexpr int shortReplyMs = 500;

TEST_P(SimulatorFault, EndsWithItsOutcomeWithinTheBound) {
    const FaultCase& c = GetParam();
    // A state folder of its own: a cut noted by another case on a pty of the same number would
    // make this one wait out a device it never talked to.
    TempDir state;
    setenv("XDG_STATE_HOME", state.path.c_str(), 1);
    // A hang-up flushes what the reader has not taken yet, so those faults are paced (quickly):
    // unpaced, the whole stream and the hang-up could land before the first read.
    const bool hangup = std::string(c.fault).rfind("hangup@", 0) == 0;
    SimProcess sim({"--baud", hangup ? "19200" : "0", "--fault", c.fault});
    ASSERT_FALSE(sim.path().empty()) << sim.errors();
    TermiosLine line(sim.path(), LineTimeouts{c.silentReplies ? shortReplyMs : 4000, 100});
    FakeClock clock(nullptr);   // the simulator needs no pauses; they are checked against the fake device
    RecordingProgress progress;
    DeviceLink link{line, clock, progress};
    const ProgramStore program = patternProgram();
    DeviceSteps steps;
    const long long start = nowMs();
    TransferOutcome got;
    switch (c.op) {
    case Op::Setup: got = sendOptions(link, {1, 0, 1, 1}); break;
    case Op::Download: got = downloadProgram(link, {1, 0, 1, 1}, program); break;
    case Op::Upload: got = uploadProgram(link, steps); break;
    }
    EXPECT_LT(secondsSince(start), c.silentReplies * (shortReplyMs / 1000.0 + 0.3) + 1.5);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.stage, c.stage);
    if (c.block != anyBlock) {
        EXPECT_EQ(got.block, c.block);
    }
    EXPECT_FALSE(progress.countedBackwards);
    unsetenv("XDG_STATE_HOME");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimulatorFault,
    ::testing::Values(
        FaultCase{"SilentSetupCmd", "silent@setup-cmd", Op::Download, R::noAnswer, S::command, -1, 1},
        FaultCase{"GarbageSetupCmd", "garbage@setup-cmd", Op::Setup, R::refused, S::command, -1, 0},
        FaultCase{"EepromSetupFrame", "eeprom@setup-frame", Op::Setup, R::eepromError, S::setupFrame, -1, 0},
        FaultCase{"GarbageSetupFrame", "garbage@setup-frame", Op::Setup, R::unknownReply, S::setupFrame, -1, 0},
        FaultCase{"EepromProgCmd", "eeprom@prog-cmd", Op::Download, R::refused, S::programsCommand, -1, 0},
        FaultCase{"EepromCountFrame", "eeprom@count-frame", Op::Download, R::eepromError, S::countFrame, -1, 0},
        FaultCase{"EepromBlock3", "eeprom@block:3", Op::Download, R::eepromError, S::blocks, 3, 0},
        FaultCase{"ChecksumBlock5", "checksum@block:5", Op::Download, R::checksumError, S::blocks, 5, 0},
        FaultCase{"Status41Block2", "status@block:2=0x41", Op::Download, R::unknownReply, S::blocks, 2, 0},
        FaultCase{"SilentBlock1", "silent@block:1", Op::Download, R::checksumError, S::blocks, 1, 1},
        FaultCase{"GarbageBlock0", "garbage@block:0", Op::Download, R::checksumError, S::blocks, 0, 0},
        FaultCase{"HangupInBlock0", "hangup@bytes:40", Op::Download, R::checksumError, S::blocks, 0, 0},
        FaultCase{"SilentUploadCmd", "silent@upload-cmd", Op::Upload, R::noAnswer, S::command, -1, 1},
        FaultCase{"EepromUploadStatus21", "eeprom@upload-status:21", Op::Upload, R::eepromError, S::blocks, 21, 0},
        FaultCase{"OddUploadStatus", "status@upload-status:4=0x00", Op::Upload, R::ok, S::finalChecksum, -1, 0},
        FaultCase{"GarbageUploadData", "garbage@upload-data:7", Op::Upload, R::checksumError, S::finalChecksum, -1, 0},
        FaultCase{"SilentUploadData", "silent@upload-data:3", Op::Upload, R::noAnswer, S::blocks, 3, 1},
        FaultCase{"WrongUploadChecksum", "checksum@upload-checksum", Op::Upload, R::checksumError, S::finalChecksum, -1, 0},
        FaultCase{"SilentUploadChecksum", "silent@upload-checksum", Op::Upload, R::checksumError, S::finalChecksum, -1, 1},
        FaultCase{"HangupInUpload", "hangup@bytes:300", Op::Upload, R::noAnswer, S::blocks, anyBlock, 0}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

}  // namespace
