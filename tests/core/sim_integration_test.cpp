// The protocol over a real pty against kavlina-sim: whole transfers and every kind of fault.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fake_link.h"
#include "support/pty.h"
#include "core/protocol.h"
#include "support/sim_process.h"
#include "core/store.h"
#include "core/termiosline.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

const std::string comm = "\x03" "Communication error !\n\x03" "Check the connect !";

void fillPattern() {
    programStore.stepCount = 500;
    for (int s = 0; s < 512; ++s) {
        programStore.slots[s].outputs = static_cast<int16_t>((s * 37) & 0xFF);
        programStore.slots[s].delay = static_cast<int16_t>(1 + (s * 13) % 99);
    }
}

TEST(Simulator, FullDownloadThenUploadFromARestartedDeviceAtLinePace) {
    char dir[] = "/tmp/kavlina-simtest-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string eeprom = std::string(dir) + "/eeprom.bin";
    const std::string link = std::string(dir) + "/port";
    resetStore();
    fillPattern();
    setupOptions = {1, 0, 1, 1};
    {
        SimProcess sim({"--eeprom", eeprom, "--link", link});
        ASSERT_FALSE(sim.path().empty()) << sim.errors();
        TermiosLine line(link);   // through the symlink, as a user would
        SleepClock clock;
        FakeUi ui;
        DeviceLink dl{line, clock, ui};
        downloadPrograms(dl);
        EXPECT_EQ(ui.messages, (std::vector<std::pair<uint16_t, std::string>>{{0x0403, "\x03" "Download OK."}}));
        EXPECT_EQ(ui.lastDone, 64);
        line.releaseLine();
        EXPECT_EQ(sim.stop(), 0);
        EXPECT_EQ(sim.errors(), "") << "the simulator found the line settings right";
        EXPECT_NE(access(link.c_str(), F_OK), 0) << "the link goes with the simulator";
    }
    std::ifstream f(eeprom, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(image.size(), 3u + 1024u);
    EXPECT_EQ(image[0], 0x0D);
    EXPECT_EQ(image[1], 0x01);
    EXPECT_EQ(image[2], 0xF4);
    EXPECT_EQ(image[3 + 2 * 100], (100 * 37) & 0xFF);

    ProgramStore sent = programStore;
    resetSlots();
    SimProcess sim({"--eeprom", eeprom});
    ASSERT_FALSE(sim.path().empty()) << sim.errors();
    TermiosLine line(sim.path());
    SleepClock clock;
    FakeUi ui;
    DeviceLink dl{line, clock, ui};
    EXPECT_EQ(uploadPrograms(dl), 12);
    EXPECT_TRUE(ui.messages.empty());
    for (int s = 0; s < 512; ++s) {
        ASSERT_EQ(programStore.slots[s].outputs, sent.slots[s].outputs) << s;
        ASSERT_EQ(programStore.slots[s].delay, sent.slots[s].delay) << s;
    }
    std::system(("rm -rf " + std::string(dir)).c_str());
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

struct FaultCase {
    const char* name;
    const char* fault;
    Op op;
    std::string text;   // empty: no message
    int silentReplies;  // replies that cost the 4 s wait
};

std::ostream& operator<<(std::ostream& o, const FaultCase& c) { return o << c.fault; }

class SimulatorFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimulatorFault, GivesItsMessageWithinTheBound) {
    const FaultCase& c = GetParam();
    resetStore();
    fillPattern();
    for (int s = 0; s < 520; ++s) std::strcpy(programStore.slots[s].delayText, "42");
    SimProcess sim({"--baud", "0", "--fault", c.fault});
    ASSERT_FALSE(sim.path().empty()) << sim.errors();
    TermiosLine line(sim.path());
    SleepClock clock;
    FakeUi ui;
    DeviceLink dl{line, clock, ui};
    auto start = Clock::now();
    uint16_t result = 0;
    switch (c.op) {
    case Op::Setup: sendSetup(dl); break;
    case Op::Download: downloadPrograms(dl); break;
    case Op::Upload: result = uploadPrograms(dl); break;
    }
    double elapsed = secondsSince(start);
    double pauses = c.op == Op::Download ? 1.2 + 64 * 0.02 : c.op == Op::Setup ? 0.1 : 0.0;
    EXPECT_LT(elapsed, pauses + c.silentReplies * 4.3 + 1.5);
    if (c.text.empty()) {
        EXPECT_TRUE(ui.messages.empty());
    } else {
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].first, 0x0401);
        EXPECT_EQ(ui.messages[0].second, c.text);
    }
    EXPECT_FALSE(ui.messageWhileWaiting);
    if (c.op == Op::Upload) {
        EXPECT_EQ(result, c.text.empty() ? 12 : 11);
    }
    if (std::string(c.fault) == "eeprom@upload-status:21") {
        // Blocks 0..20 had arrived from the blank simulator; the failure gives the program back.
        EXPECT_STREQ(programStore.slots[0].delayText, "42");
        EXPECT_STREQ(programStore.slots[167].delayText, "42");
        EXPECT_STREQ(programStore.slots[511].delayText, "42");
    }
}

const std::string eepromWrite = "\x03" "EEPROM write error !\n";
const std::string downloadSum = "\x03" "Checksum error !\n";
const std::string uploadSum = "\x03" "Checksum error !";

INSTANTIATE_TEST_SUITE_P(
    Faults, SimulatorFault,
    ::testing::Values(
        FaultCase{"SilentSetupCmd", "silent@setup-cmd", Op::Download, comm, 1},
        FaultCase{"GarbageSetupCmd", "garbage@setup-cmd", Op::Setup, comm, 0},
        FaultCase{"EepromSetupFrame", "eeprom@setup-frame", Op::Setup, eepromWrite, 0},
        FaultCase{"GarbageSetupFrame", "garbage@setup-frame", Op::Setup, "", 0},
        FaultCase{"EepromProgCmd", "eeprom@prog-cmd", Op::Download, comm, 0},
        FaultCase{"EepromCountFrame", "eeprom@count-frame", Op::Download, eepromWrite, 0},
        FaultCase{"EepromBlock3", "eeprom@block:3", Op::Download, eepromWrite, 0},
        FaultCase{"ChecksumBlock5", "checksum@block:5", Op::Download, downloadSum, 0},
        FaultCase{"Status41Block2", "status@block:2=0x41", Op::Download, comm, 0},
        FaultCase{"SilentBlock1", "silent@block:1", Op::Download, downloadSum, 1},
        FaultCase{"GarbageBlock0", "garbage@block:0", Op::Download, downloadSum, 0},
        FaultCase{"HangupInBlock0", "hangup@bytes:40", Op::Download, downloadSum, 0},
        FaultCase{"SilentUploadCmd", "silent@upload-cmd", Op::Upload, comm, 1},
        FaultCase{"EepromUploadStatus21", "eeprom@upload-status:21", Op::Upload, "\x03" "EEPROM read error !", 0},
        FaultCase{"OddUploadStatus", "status@upload-status:4=0x00", Op::Upload, "", 0},
        FaultCase{"GarbageUploadData", "garbage@upload-data:7", Op::Upload, uploadSum, 0},
        FaultCase{"SilentUploadData", "silent@upload-data:3", Op::Upload, comm, 1},
        FaultCase{"WrongUploadChecksum", "checksum@upload-checksum", Op::Upload, uploadSum, 0},
        FaultCase{"SilentUploadChecksum", "silent@upload-checksum", Op::Upload, uploadSum, 1},
        FaultCase{"HangupInUpload", "hangup@bytes:300", Op::Upload, comm, 0}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

}  // namespace
