// Every dialog of the UI layer as the user sees it, compared whole with its golden render
// (tests/ui/golden). Each one is opened the way its command opens it.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/fingerprint.h"
#include "core/protocol.h"
#include "core/store.h"
#include "support/fake_device.h"
#include "support/golden.h"
#include "support/port_tree.h"
#include "support/ui_fixture.h"
#include "ui/about.h"
#include "ui/devicecommands.h"
#include "ui/devicecompare.h"
#include "ui/programtable.h"
#include "ui/editor.h"
#include "ui/portchoice.h"
#include "ui/setup.h"
#include "ui/transfers.h"

namespace {

class DialogGolden : public UiTest {
protected:
    // A queued step that compares the dialog in front with the golden.
    std::function<void()> shows(const std::string& name) {
        return [this, name] { EXPECT_TRUE(golden::frontMatches(*drv, name)); };
    }
};

// A scripted line that runs a step when the transfer waits for its n-th reply: the screen then
// holds what the transfer has drawn so far.
class WatchedLine : public FakeLine {
public:
    size_t at = 0;
    std::function<void()> step;
    Received receiveByte() override {
        if (receives + 1 == at && step) step();
        return FakeLine::receiveByte();
    }
};

TEST_F(DialogGolden, ProgramDialogOnAStepWithOutputsTicked) {
    doc.program.currentStep = 2;
    StepSlot& s = doc.program.slots[2];
    s.outputs = 0x25;  // out 1, out 3, out 6
    s.delay = 12;
    std::strcpy(s.delayText, "12");
    drv->then(shows("program")).key(kbEsc);
    editProgram(doc);
    expectInputUsed();
}

TEST_F(DialogGolden, GotoDialogOpensEmptyOnItsField) {
    drv->key(kbAltG).then(shows("goto")).key(kbEsc).key(kbEsc);
    editProgram(doc);
    expectInputUsed();
}

TEST_F(DialogGolden, SetupDialogShowsTheOptions) {
    doc.options.start = 1;  // Button
    doc.options.speed = 1;  // Fast
    drv->then(shows("setup")).key(kbEsc);
    runSetup(doc.options);
    expectInputUsed();
}

TEST_F(DialogGolden, SerialportDialogForEachNumberOfPorts) {
    // What sysfs says of the adapters comes from a made-up tree; the paths are as a user names
    // them, and only their names are looked up there.
    PortTree tree;
    tree.uart("ttyS0", "00:01");
    tree.usbSerial("ttyUSB0", "1-2", "ftdi_sio", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
    tree.usbSerial("ttyACM0", "1-3", "cdc_acm", "2341", "0043", "Arduino (www.arduino.cc)", "Arduino Uno", nullptr);
    tree.usbSerial("ttyUSB1", "1-4", "cp210x", "10c4", "ea60", "Silicon Labs",
                   "CP2102 USB to UART Bridge Controller with a name too long to show", "0001");
    const PortRoots saved = portRoots;
    portRoots = tree.roots();
    const std::vector<std::string> list = {
        "/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyUSB1",
        "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0", "/dev/ttyUSB2", "/dev/ttyUSB3", "/dev/ttyUSB4", "/dev/ttyUSB5"};
    // Two or three ports hide the items past the n-th; four and more show all four. Seven is the
    // most counted, here of nine, so five are left out and three rows name them.
    for (int n : {2, 3, 4, 7}) {
        SCOPED_TRACE(n);
        std::string paths;
        for (size_t i = 0; i < (n == 7 ? list.size() : static_cast<size_t>(n)); ++i) paths += (i ? ":" : "") + list[i];
        setenv("KAVLINA_PORTS", paths.c_str(), 1);
        ports.count = static_cast<int16_t>(n);
        ports.index = 1;
        drv->then(shows("serialport-" + std::to_string(n))).key(kbEsc);
        choosePort(app.get(), ports);
        expectInputUsed();
    }
    unsetenv("KAVLINA_PORTS");
    portRoots = saved;
}

TEST_F(DialogGolden, DeviceConfirmDialogs) {
    drv->then(shows("write-device")).key(kbEsc);
    writeToDevice(doc);
    drv->then(shows("read-device")).key(kbEsc);
    readFromDevice(doc);
    expectInputUsed();
}

// A device that sends 64 blocks, each step with outputs 0 and delay 1 but where `changed` says
// otherwise, and the right checksum.
std::deque<int> deviceUpload(const std::vector<std::pair<int, StepSlot>>& changed) {
    DeviceSteps steps;
    steps.fill(StepSlot{});
    for (const auto& [s, slot] : changed) steps[s] = slot;
    std::deque<int> r = {devAck};
    uint8_t sum = 0;
    for (int n = 0; n < maxBlocks; ++n) {
        r.push_back(devAck);
        for (int s = n * stepsPerBlock; s < (n + 1) * stepsPerBlock; ++s) {
            r.push_back(steps[s].outputs);
            r.push_back(steps[s].delay);
            sum = static_cast<uint8_t>(sum + steps[s].outputs + steps[s].delay);
        }
    }
    r.push_back(sum);
    return r;
}

TEST_F(DialogGolden, CompareWithDeviceAsksThenListsTheDifferingSteps) {
    doc.program.stepCount = 30;
    for (int s : {2, 17, 21}) doc.program.slots[s] = StepSlot{0x25, 12, "12"};
    FakeLine line;
    // The device holds step 3 as in memory; steps 18 and 22 differ, and so does step 9.
    line.replies = deviceUpload({{2, StepSlot{0x25, 12, "12"}}, {8, StepSlot{0x80, 99, "99"}}});
    FakeClock clock(&line);
    const ProgramStore before = doc.program;
    drv->then(shows("compare-device")).key(kbEnter);
    drv->then(shows("compare-differences")).key(kbDown).key(kbEnter);
    compareWithDeviceCommand(doc, line, clock);
    expectInputUsed();
    EXPECT_EQ(line.sent, (std::vector<uint8_t>{devReadPrograms})) << "the upload's exchange";
    EXPECT_EQ(line.releases, 1);
    EXPECT_EQ(std::memcmp(&before.slots, &doc.program.slots, sizeof before.slots), 0) << "memory untouched";
    // Enter on the second row went to its step, in the program table.
    EXPECT_EQ(doc.program.currentStep, 17);
    EXPECT_NE(programTable(), nullptr);
}

// Take device's step copies the highlighted row's device value into memory, marked and undoable,
// and the list stays open, on the next row.
TEST_F(DialogGolden, CompareListTakesTheDevicesValueForAStep) {
    doc.program.stepCount = 30;
    for (int s : {2, 17, 21}) doc.program.slots[s] = StepSlot{0x25, 12, "12"};
    FakeLine line;
    line.replies = deviceUpload({{2, StepSlot{0x25, 12, "12"}}, {8, StepSlot{0x80, 99, "99"}}});
    FakeClock clock(&line);
    const ProgramStore before = doc.program;
    drv->key(kbEnter).then([] {}).key(kbAltT);  // what a transfer drops stops at the step
    drv->then(shows("compare-taken")).key(kbAltK);
    compareWithDeviceCommand(doc, line, clock);
    expectInputUsed();
    EXPECT_EQ(doc.program.slots[8].outputs, 0x80);
    EXPECT_EQ(doc.program.slots[8].delay, 99);
    EXPECT_STREQ(doc.program.slots[8].delayText, "99");
    EXPECT_TRUE(doc.program.modified);
    ASSERT_TRUE(doc.history.undo(doc.program));
    EXPECT_EQ(std::memcmp(&before.slots, &doc.program.slots, sizeof before.slots), 0) << "one undo takes it back";
}

TEST_F(DialogGolden, CompareWithDeviceThatHoldsTheProgram) {
    doc.program.stepCount = 3;
    FakeLine line;
    line.replies = deviceUpload({});
    FakeClock clock(&line);
    std::string box;
    drv->key(kbEnter).then([&] { box = drv->text(); }).key(kbEnter);
    compareWithDeviceCommand(doc, line, clock);
    expectInputUsed();
    EXPECT_NE(box.find("The device holds this program."), std::string::npos) << box;
    EXPECT_NE(box.find("Fingerprint " + shortFingerprint(programFingerprint(doc.program))), std::string::npos) << box;
}

TEST_F(DialogGolden, AboutBox) {
    setIdentLabel();
    drv->then(shows("about")).key(kbEsc);
    showAbout();
    expectInputUsed();
}

TEST_F(DialogGolden, WaitWindowDuringADownloadThenTheConfirmation) {
    WatchedLine line;
    line.replies = goodDownload(16);
    // Replies 1 to 4 answer the commands and frames; block n's checksum is reply 5 + 2n.
    line.at = 5 + 2 * 3;
    bool drawn = false;
    line.step = [&] {
        drawn = true;
        // No event has been read since the window went up: it was drawn at once.
        EXPECT_TRUE(golden::frontMatches(*drv, "wait"));
    };
    FakeClock clock(&line);
    bool waitGone = false;
    drv->then([&] {
        waitGone = !drv->contains("WAIT");
        EXPECT_TRUE(golden::frontMatches(*drv, "message-confirm"));
    }).key(kbEnter);
    downloadPrograms(doc, line, clock);
    expectInputUsed();
    EXPECT_TRUE(drawn);
    EXPECT_TRUE(waitGone) << "the WAIT window goes before the box";
}

TEST_F(DialogGolden, ErrorBoxAfterASilentDevice) {
    FakeLine line;
    line.replies = {devAck};  // then silence on the setup frame, with the WAIT window up
    FakeClock clock(&line);
    bool waitGone = false;
    drv->then([&] {
        waitGone = !drv->contains("WAIT");
        EXPECT_TRUE(golden::frontMatches(*drv, "message-error"));
    }).key(kbEnter);
    downloadPrograms(doc, line, clock, "COM1 /dev/ttyUSB0");
    expectInputUsed();
    EXPECT_TRUE(waitGone);
}

}  // namespace
