// The device commands, the Setup command and the port label, in the real application on the
// headless driver, with the simulator behind the line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "kit/app.h"
#include "ui/portchoice.h"
#include "ui/programtable.h"
#include "ui/selectedport.h"
#include "ui/setup.h"
#include "support/cli_run.h"
#include "support/sim_process.h"
#include "core/programfile.h"
#include "core/store.h"

namespace {

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Adds the simulator to the application fixture. A test that compares the device's final contents
// stops the simulator first and then reads the EEPROM image from the file.
class DeviceUiTest : public AppTest {
protected:
    std::string eeprom() const { return (dir / "eeprom.bin").string(); }
    // Starts an unpaced simulator and makes it COM1.
    std::unique_ptr<SimProcess> startSim(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--baud", "0", "--eeprom", eeprom()};
        // Further arguments, such as a fault to play, go after the standard ones.
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<SimProcess>(args);
        setenv("KAVLINA_PORTS", sim->path().c_str(), 1);
        return sim;
    }
};

TEST_F(DeviceUiTest, PortLabelShowsTheAppliedPortOnceInFront) {
    setenv("KAVLINA_PORTS", "/dev/null:/dev/null:/dev/null:/dev/null", 1);
    writeFile("kavlina.cfg", "Serialport: COM4");
    size_t before = 0, after = 0;
    runApp([&](THeadlessDriver& d) {
        d.then([&] {
            EXPECT_EQ(drv->row(22).substr(74, 4), "COM4");
            EXPECT_EQ(selectedCom(), 4);
            before = TProgram::deskTop->children().size();
            editorPorts.index = 0;
            applyPort(TProgram::application, editorPorts.index);
            after = TProgram::deskTop->children().size();
            TProgram::application->flushScreen();
            EXPECT_EQ(drv->row(22).substr(74, 4), "COM1");
            EXPECT_EQ(selectedCom(), 1);
        });
    });
    EXPECT_EQ(before, after) << "the earlier label is replaced, not piled up";
}

TEST_F(DeviceUiTest, SetupOkSavesThenSendsAndCancelTouchesNothing) {
    auto sim = startSim();
    ASSERT_FALSE(sim->path().empty());
    runApp([&](THeadlessDriver& d) {
        // Settings > Setup, Start: Button, Speed: Fast (Alt+D), OK.
        d.key(kbAltS).key(kbEnter);
        d.key(kbDown).key(kbAltD).key(kbDown).key(kbEnter);
        d.then([&] {
            EXPECT_TRUE(drv->contains("Download OK."));
            EXPECT_EQ(fileBytes("kavlina.stp"), (std::vector<uint8_t>{1, 0, 1, 0}))
                << "written before the transfer";
        });
        d.key(kbEnter);
        // Again, change everything, then Esc.
        d.key(kbAltS).key(kbEnter).key(kbUp).key(kbAltE).key(kbDown).key(kbEsc);
    });
    EXPECT_EQ(editorDocument.options.start, 1);
    EXPECT_EQ(editorDocument.options.periodicity, 0);
    EXPECT_EQ(editorDocument.options.speed, 1);
    EXPECT_EQ(editorDocument.options.endState, 0);
    EXPECT_EQ(fileBytes("kavlina.stp"), (std::vector<uint8_t>{1, 0, 1, 0}));
    sim->stop();
    EXPECT_EQ(fileBytes(eeprom()).at(0), 0x05) << "the device holds the options from the OK";
}

TEST_F(DeviceUiTest, SetupKeepsAnOptionOutsideItsPairButDoesNotSendIt) {
    auto sim = startSim();
    ASSERT_FALSE(sim->path().empty());
    std::vector<uint8_t> blank = fileBytes(eeprom());
    writeFile("kavlina.stp", std::string("\x05\x00\x00\x01", 4));
    std::string box, warning;
    runApp([&](THeadlessDriver& d) {
        d.then([&] { warning = drv->text(); }).key(kbEnter);  // said at start-up
        d.key(kbAltS).key(kbEnter).key(kbEnter);
        d.then([&] { box = drv->text(); });
        d.key(kbEnter);
    });
    EXPECT_NE(box.find("Options not sent !"), std::string::npos) << box;
    EXPECT_NE(box.find("The option Start is 5; the device takes 0 or 1."), std::string::npos) << box;
    EXPECT_NE(warning.find("kavlina.stp holds an option the device cannot take:"), std::string::npos) << warning;
    EXPECT_NE(warning.find("Start is 5, not 0 or 1."), std::string::npos) << warning;
    EXPECT_EQ(editorDocument.options.start, 5) << "no button picked, value kept";
    EXPECT_EQ(editorDocument.options.endState, 1);
    EXPECT_EQ(fileBytes("kavlina.stp"), (std::vector<uint8_t>{5, 0, 0, 1})) << "stored although not sent";
    sim->stop();
    EXPECT_EQ(fileBytes(eeprom()), blank) << "the device got nothing";
}

// The simulator hangs up in the middle of the blocks: the real line sees the device go, and the
// box says the connection was lost on that port instead of a checksum error.
TEST_F(DeviceUiTest, AHangUpInTheMiddleOfADownloadIsALostConnection) {
    // 17 bytes of options, 1 of 0xCA, 16 of count and 8 blocks of 16, with the replies between.
    auto sim = startSim({"--fault", "hangup@bytes:200"});
    ASSERT_FALSE(sim->path().empty());
    std::string box;
    runApp([&](THeadlessDriver& d) {
        d.then([&] { editorDocument.program.stepCount = 500; });
        d.key(kbAltC).key(kbEnter).key(kbEnter);
        d.then([&] { box = drv->text(); });
        d.key(kbEnter);
    });
    EXPECT_NE(box.find("Connection lost !"), std::string::npos) << box;
    EXPECT_NE(box.find("The device hung up in block "), std::string::npos) << box;
    EXPECT_NE(box.find("Port: COM1 " + sim->path()), std::string::npos) << box;
    EXPECT_EQ(box.find("Checksum error"), std::string::npos) << box;
}

// The simulator is unplugged in the middle of the blocks and comes back under another pty on
// the same name: the box says the connection was lost and the device may hold part of the
// program, and Yes writes it again, whole, once the port is back, without another key.
TEST_F(DeviceUiTest, ADownloadCutByAnUnplugIsWrittenAgainWhenThePortIsBack) {
    const std::string link = (dir / "by-id").string();
    auto sim = startSim({"--link", link, "--fault", "replug@bytes:200", "--away", "300"});
    ASSERT_FALSE(sim->path().empty());
    setenv("KAVLINA_PORTS", link.c_str(), 1);
    std::string lost, done;
    runApp([&](THeadlessDriver& d) {
        d.then([&] { editorDocument.program.stepCount = 40; });
        d.key(kbAltC).key(kbEnter).key(kbEnter);
        d.then([&] { lost = drv->text(); });
        d.key(kbEnter);  // Yes: write it again when it is back
        d.then([&] {
            // A bound, not a pace: the simulator comes back after 300 ms.
            for (int i = 0; i < 500 && !std::filesystem::exists(link); ++i) usleep(10000);
        });
        d.resize(80, 25);  // the wait ends as a change of the folder ends it on a terminal
        d.then([&] { done = drv->text(); });
        d.key(kbEnter);
    });
    EXPECT_NE(lost.find("Connection lost !"), std::string::npos) << lost;
    EXPECT_NE(lost.find("The device hung up in block "), std::string::npos) << lost;
    EXPECT_NE(lost.find("a partial program."), std::string::npos) << lost;
    EXPECT_NE(lost.find("Write it again when the port is back?"), std::string::npos) << lost;
    EXPECT_NE(lost.find("Port: COM1 " + link), std::string::npos) << lost;
    EXPECT_NE(done.find("Download OK."), std::string::npos) << done;
    sim->stop();
    const std::vector<uint8_t> ee = fileBytes(eeprom());
    ASSERT_GE(ee.size(), 3u);
    EXPECT_EQ(ee[2], 40) << "the whole program is in the device";
}

// One fault, one block number: the editor's box and the command line count the blocks alike,
// from 1.
TEST_F(DeviceUiTest, TheEditorAndTheCommandLineNameTheSameBlock) {
    auto number = [](const std::string& text, const std::string& before) {
        const size_t at = text.find(before);
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + before.size());
    };
    std::string box;
    {
        auto sim = startSim({"--fault", "silent@block:4"});
        runApp([&](THeadlessDriver& d) {
            d.then([&] { editorDocument.program.stepCount = 100; });
            d.key(kbAltC).key(kbEnter).key(kbEnter);
            d.then([&] { box = drv->text(); });
            d.key(kbEnter);
        });
    }
    editorDocument.program.stepCount = 100;
    ASSERT_TRUE(writeProgramFile(editorDocument.program, (dir / "p.dat").string()));
    auto sim = startSim({"--fault", "silent@block:4"});
    LineTimeouts quick;
    quick.replyMs = 1000;
    const CliOutcome cli = runCli({"download", (dir / "p.dat").string(), "--port", sim->path(), "--json"}, nullptr, quick);
    EXPECT_EQ(number(box, "No checksum came for block "), 5) << box;
    EXPECT_EQ(number(cli.err, "no checksum came for block "), 5) << cli.err;
    EXPECT_NE(cli.out.find("\"block\":5"), std::string::npos) << cli.out;
}

TEST_F(DeviceUiTest, WriteAndReadRoundTripThroughTheMenus) {
    auto sim = startSim();
    ASSERT_FALSE(sim->path().empty());
    editorDocument.program.stepCount = 20;
    std::string editor;
    runApp([&](THeadlessDriver& d) {
        d.then([&] {
            for (int s = 0; s < 20; ++s) {
                editorDocument.program.slots[s].outputs = static_cast<int16_t>(s + 1);
                editorDocument.program.slots[s].delay = static_cast<int16_t>(s + 5);
            }
        });
        d.key(kbAltC).key(kbEnter);
        d.key(kbEnter);   // Download has the focus
        d.then([&] { EXPECT_TRUE(drv->contains("Download OK.")) << drv->text(); });
        d.key(kbEnter);
        d.then([&] {
            for (int s = 0; s < 20; ++s) editorDocument.program.slots[s] = StepSlot{};
            editorDocument.program.currentStep = 7;
        });
        d.key(kbAltC).key(kbDown).key(kbEnter);
        d.key(kbAltR);
        d.then([&] { editor = drv->text(); });
        d.key(kbEsc);
    });
    EXPECT_NE(editor.find("Step 1"), std::string::npos) << editor;
    for (int s = 0; s < 20; ++s) {
        EXPECT_EQ(editorDocument.program.slots[s].outputs, s + 1) << s;
        EXPECT_EQ(editorDocument.program.slots[s].delay, s + 5) << s;
    }
    EXPECT_EQ(editorDocument.program.stepCount, 20) << "an upload leaves the count alone";
    EXPECT_EQ(pauses.elapsedMs, 100 + 1000 + 100 + 100 + 16 * 20) << "the download's pauses, none for the upload";
    sim->stop();
    std::vector<uint8_t> image = fileBytes(eeprom());
    ASSERT_EQ(image.size(), 3u + 1024u);
    EXPECT_EQ(image[2], 20);
}

TEST_F(DeviceUiTest, CancelledDeviceCommandsSendNothing) {
    auto sim = startSim();
    ASSERT_FALSE(sim->path().empty());
    std::vector<uint8_t> blank = fileBytes(eeprom());
    runApp([&](THeadlessDriver& d) {
        // A program unlike the blank device, so a download or an upload would show.
        d.then([&] {
            editorDocument.program.stepCount = 3;
            editorDocument.program.slots[0].outputs = 9;
        });
        d.key(kbAltC).key(kbEnter).key(kbEsc);
        d.key(kbAltC).key(kbDown).key(kbEnter).key(kbTab).key(kbEnter);   // Cancel button
        d.key(kbAltC).key(kbEnter).key(kbAltC);                          // ~C~ancel hot key
    });
    sim->stop();
    EXPECT_EQ(fileBytes(eeprom()), blank);
    EXPECT_EQ(editorDocument.program.slots[0].outputs, 9);
}

TEST_F(DeviceUiTest, DeviceFailureShowsItsBoxAndTheEditorStaysShut) {
    auto sim = startSim({"--fault", "eeprom@upload-status:2"});
    ASSERT_FALSE(sim->path().empty());
    std::string box;
    runApp([&](THeadlessDriver& d) {
        d.then([&] {
            for (auto& slot : editorDocument.program.slots) slot = StepSlot{0x42, 42, "42"};
        });
        d.key(kbAltC).key(kbDown).key(kbEnter).key(kbAltR);
        d.then([&] { box = drv->text(); });
        d.key(kbEnter);
        d.then([&] { EXPECT_FALSE(drv->contains("Step 1")); });
    });
    EXPECT_NE(box.find("EEPROM read error !"), std::string::npos) << box;
    EXPECT_NE(box.find("Port: COM1 " + sim->path()), std::string::npos) << box;
    EXPECT_EQ(box.find("WAIT"), std::string::npos) << "the WAIT window is gone before the box";
    // Blocks 0 and 1 had arrived from the blank device; none of it reaches the program.
    for (int s = 0; s < slotCount; ++s) {
        ASSERT_EQ(editorDocument.program.slots[s].outputs, 0x42) << s;
        ASSERT_STREQ(editorDocument.program.slots[s].delayText, "42") << s;
    }
}

// Noise for a reply to a frame is an error in Setup and in a download alike.
TEST_F(DeviceUiTest, AFrameAnsweredWithNoiseSaysSo) {
    struct Case { const char* fault; std::vector<uint16_t> keys; } cases[] = {
        {"garbage@setup-frame", {kbAltS, kbEnter, kbEnter}},   // Settings > Setup, OK
        {"garbage@setup-frame", {kbAltC, kbEnter, kbEnter}},   // Write data to device, Download
        {"garbage@count-frame", {kbAltC, kbEnter, kbEnter}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.keys[0] == kbAltS ? " in Setup" : " in a download"));
        auto sim = startSim({"--fault", c.fault});
        ASSERT_FALSE(sim->path().empty());
        editorDocument.program.stepCount = 20;
        std::string box;
        runApp([&](THeadlessDriver& d) {
            for (uint16_t k : c.keys) d.key(k);
            d.then([&] { box = drv->text(); });
            d.key(kbEnter);
        });
        EXPECT_NE(box.find("Communication error !"), std::string::npos) << box;
        EXPECT_NE(box.find("Check the connect !"), std::string::npos) << box;
        EXPECT_EQ(box.find("Download OK."), std::string::npos) << box;
    }
}

// Keys pressed while a transfer runs are gone before its box opens: Enter pressed during a
// download does not close "Download OK." unread, nor one pressed during Setup its box.
TEST_F(DeviceUiTest, KeysTypedWhileATransferRunsDoNotCloseItsBox) {
    auto sim = startSim();
    ASSERT_FALSE(sim->path().empty());
    editorDocument.program.stepCount = 20;
    std::string download, setup;
    runApp([&](THeadlessDriver& d) {
        d.key(kbAltC).key(kbEnter).key(kbEnter);   // Write data to device, Download
        d.key(kbEnter).key(kbSpace).key(kbEnter);  // typed while it runs
        d.then([&] { download = drv->text(); });
        d.key(kbEnter);
        d.key(kbAltS).key(kbEnter).key(kbEnter);   // Setup, OK
        d.key(kbEnter).key(kbEnter);
        d.then([&] { setup = drv->text(); });
        d.key(kbEnter);
        d.then([&] { EXPECT_FALSE(drv->contains("Download OK.")); });
    });
    EXPECT_NE(download.find("Download OK."), std::string::npos) << download;
    EXPECT_NE(setup.find("Download OK."), std::string::npos) << setup;
    EXPECT_EQ(drv->pending(), 0u);
}

// The program table stays open through the device commands and has the keyboard again once
// their last box is closed: its frame double, Down moving its cursor.
TEST_F(DeviceUiTest, TheProgramTableKeepsTheKeyboardThroughTheDeviceCommands) {
    struct Case { const char* name; std::vector<uint16_t> keys; };
    const Case cases[] = {
        {"write", {kbAltC, kbEnter, kbAltD}},                  // then "Download OK."
        {"read", {kbAltC, kbDown, kbEnter, kbAltR}},           // then the Program dialog
        {"compare", {kbAltC, kbDown, kbDown, kbEnter, kbAltO}},// then its verdict
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = startSim();
        ASSERT_FALSE(sim->path().empty());
        bool selected = false, frontAfterCommand = false;
        uint8_t corner = 0;
        int stepAfterDown = -1;
        runApp([&](THeadlessDriver& d) {
            d.then([] { editorDocument.program.stepCount = 1; });  // what a blank device suggests
            d.key(kbF5);
            for (uint16_t k : c.keys) d.key(k);
            d.then([] {});   // keys typed during the exchange are dropped
            d.then([&] { frontAfterCommand = !drv->contains("WAIT"); });
            d.key(kbEsc);    // closes the last box or dialog
            d.then([&] {
                TProgramTableWindow* w = programTable();
                selected = w && w->getState(sfSelected);
                corner = drv->ch(0, 1);
                editorDocument.program.currentStep = 0;
            });
            d.key(kbDown).then([&] { stepAfterDown = editorDocument.program.currentStep; });
        });
        sim->stop();
        EXPECT_TRUE(frontAfterCommand);
        EXPECT_TRUE(selected);
        EXPECT_EQ(corner, 0xC9) << "a double frame on the window in front";
        EXPECT_EQ(stepAfterDown, 1);
    }
}

// The device sends no length: a read keeps the one in memory, and when the steps that came end
// elsewhere the box says both and ends the program there only on Yes.
TEST_F(DeviceUiTest, AReadOffersTheLengthTheDevicesStepsSuggest) {
    struct Case { const char* name; uint16_t answer; int length; int modified; };
    const Case cases[] = {{"Yes ends it there", kbAltY, 2, 1}, {"No keeps the length", kbAltN, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetEditor();
        auto sim = startSim();
        ASSERT_FALSE(sim->path().empty());
        std::string box, editor;
        runApp([&](THeadlessDriver& d) {
            d.then([] {
                Document& doc = editorDocument;
                doc.program.stepCount = 2;
                doc.program.slots[0].outputs = 3;
                doc.program.slots[1].outputs = 5;
            });
            d.key(kbAltC).key(kbEnter).key(kbAltD).then([] {}).key(kbEnter);   // two steps on the device
            d.then([] {
                editorDocument = Document{};
                editorDocument.clearSlots();
                editorDocument.program.stepCount = 1;
            });
            d.key(kbAltC).key(kbDown).key(kbEnter).key(kbAltR).then([] {});
            d.then([&] { box = d.text(); });
            d.key(c.answer).then([&] { editor = d.text(); }).key(kbEsc);
        });
        sim->stop();
        EXPECT_NE(box.find("The steps read end at step 2,"), std::string::npos) << box;
        EXPECT_NE(box.find("the program is kept 1 step long."), std::string::npos) << box;
        EXPECT_NE(box.find("End it at step 2?"), std::string::npos) << box;
        EXPECT_NE(editor.find("Step 1"), std::string::npos) << "then the Program dialog, as after any read\n" << editor;
        EXPECT_EQ(editorDocument.program.stepCount, c.length);
        EXPECT_EQ(editorDocument.program.modified, c.modified);
        EXPECT_EQ(editorDocument.program.slots[1].outputs, 5);
    }
}

}  // namespace
