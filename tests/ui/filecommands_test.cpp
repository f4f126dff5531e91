// The file commands and the port selection on the headless driver.
#include <memory>

#include "kit/app.h"
#include "core/settingsfiles.h"
#include "kit/controls.h"
#include "kit/execdialog.h"
#include "kit/headless.h"
#include "core/programfile.h"
#include "ui/filecommands.h"
#include "ui/portchoice.h"
#include "support/ui_fixture.h"

namespace {

class StoreUi : public UiTest {
protected:
    std::string portLabel() {
        app->flushScreen();
        return drv->row(22).substr(74, 4);
    }
    // The message box shows these lines, centring code removed.
    auto boxShows(std::vector<std::string> lines) {
        return [this, lines] {
            EXPECT_TRUE(drv->contains("Error"));
            for (const auto& l : lines) EXPECT_TRUE(drv->contains(l)) << l;
            EXPECT_FALSE(drv->contains("\x03"));
        };
    }
};

void scribble() {
    for (int i = 0; i < programSteps; ++i) programStore.slots[i].outputs = 99;
    programStore.stepCount = 42;
    programStore.modified = 1;
    programStore.currentStep = 7;
}

TEST_F(StoreUi, LoadCommandOutcomes) {
    writeBytes("example.dat", fixture("example.dat"));
    writeBytes("other.dat", "brantolexkavlina\r\n1 1\r\n");
    struct Case {
        const char* name;
        std::string typed;      // empty: Esc in the file dialog
        const char* message;    // null: no box
        bool loaded;
    } cases[] = {
        {"name without extension", "example\r", nullptr, true},
        {"full name", "example.dat\r", nullptr, true},
        {"missing file", "missing\r", "Load error !", false},
        {"a directory name that is not one", "gone/\r", "No such directory !", false},
        {"wrong signature", "other\r", "Incorrect file !", false},
        {"cancelled", "", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetStore();
        scribble();
        // Unsaved edits: the question first, answered No (load over them).
        drv->then([&] { EXPECT_TRUE(drv->contains("Save it before loading?")); }).key(kbAltN);
        drv->then([&] { EXPECT_TRUE(drv->contains("Load edited file")); });
        if (c.typed.empty()) {
            drv->key(kbEsc);
        } else {
            drv->type(c.typed);
            if (c.message) drv->then(boxShows({c.message})).key(kbEnter);
            if (!c.loaded && c.message && std::string(c.message) == "No such directory !")
                drv->key(kbEsc);  // the dialog is still open after that message
        }
        loadProgramFile();
        expectInputUsed();
        if (c.loaded) {
            EXPECT_EQ(programPath, dir_ + "/example.dat");
            EXPECT_EQ(programStore.slots[1].outputs, 128);
            EXPECT_EQ(programStore.stepCount, 2);
            EXPECT_EQ(programStore.modified, 0);
            EXPECT_EQ(programStore.currentStep, 0);
            EXPECT_EQ(programStore.fileLoaded, 1);
        } else {
            EXPECT_EQ(programStore.slots[1].outputs, 99);
            EXPECT_EQ(programStore.stepCount, 42);
            EXPECT_EQ(programStore.modified, 1);
            EXPECT_EQ(programStore.currentStep, 7);
            EXPECT_EQ(programStore.fileLoaded, 0);
        }
    }
}

TEST_F(StoreUi, SaveCommandWritesTheChosenFile) {
    programStore.modified = 1;
    programStore.currentStep = 3;
    drv->then([&] { EXPECT_TRUE(drv->contains("Save edited file")); }).type("prog\r");
    saveProgramFile();
    expectInputUsed();
    EXPECT_EQ(programPath, dir_ + "/prog.dat");
    EXPECT_EQ(readBytes("prog.dat"), fixture("startup.dat"));
    EXPECT_EQ(programStore.modified, 0);
    EXPECT_EQ(programStore.currentStep, 0);
}

TEST_F(StoreUi, FailedSaveSaysSoAndKeepsTheFlags) {
    std::filesystem::create_directory("sub");
    writeBytes("sub/prog.dat", "old");
    // A directory where the file should be: nothing can be written there.
    std::filesystem::create_directory("sub/prog.dat.d");
    programStore.modified = 1;
    programStore.currentStep = 3;
    drv->type("sub/prog.dat.d/x/y\r").then(boxShows({"Save error !"})).key(kbEnter);
    saveProgramFile();
    expectInputUsed();
    EXPECT_EQ(programStore.modified, 1);
    EXPECT_EQ(programStore.currentStep, 3);
    EXPECT_EQ(readBytes("sub/prog.dat"), "old");
}

TEST_F(StoreUi, CancelledSaveChangesNothing) {
    programStore.modified = 1;
    drv->key(kbEsc);
    saveProgramFile();
    expectInputUsed();
    EXPECT_EQ(programStore.modified, 1);
    EXPECT_TRUE(entries(dir_).empty());
}

TEST_F(StoreUi, PortConfigurationAtStartUp) {
    const char* none = "\xB2\xB2\xB2\xB2";
    struct Case {
        const char* name;
        const char* file;  // null: no kavlina.cfg
        int16_t ports;
        int16_t result;
        std::vector<std::string> message;
        int16_t index;
        const char* label;  // shown port; the desktop's pattern when none was applied
    } cases[] = {
        {"missing", nullptr, 2, -10, {"KAVLINA.CFG not found !", "Set COM port !"}, 0, none},
        {"COM2 of 2", "Serialport: COM2", 2, 0, {}, 1, "COM2"},
        {"COM3 of 2", "Serialport: COM3", 2, -10,
         {"Incorrect COM port in KAVLINA.CFG !", "Set the correct COM port !"}, 2, none},
        {"letter", "Serialport: COMx", 4, -10,
         {"Incorrect COM port in KAVLINA.CFG !", "Set the correct COM port !"}, 0, none},
        {"no ports", "Serialport: COM1", 0, -10,
         {"Incorrect COM port in KAVLINA.CFG !", "Set the correct COM port !"}, 0, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetStore();
        newApp();
        std::filesystem::remove("kavlina.cfg");
        if (c.file) writeBytes("kavlina.cfg", c.file);
        portCount = c.ports;
        if (!c.message.empty()) drv->then(boxShows(c.message)).key(kbEnter);
        EXPECT_EQ(loadPortConfig(app.get()), c.result);
        expectInputUsed();
        EXPECT_EQ(portIndex, c.index);
        EXPECT_EQ(portLabel(), c.label);
    }
}

TEST_F(StoreUi, ChoosePortAppliesAndWritesTheChoiceEveryTime) {
    struct Case {
        const char* name;
        int16_t ports, before;
        std::vector<uint16_t> keys;  // empty: no dialog expected
        int16_t after;
    } cases[] = {
        {"no port: COM1 without a dialog", 0, 0, {}, 0},
        {"one port: COM1 without a dialog", 1, 2, {}, 0},
        {"OK keeps the preselection", 2, 0, {kbEnter}, 0},
        {"Down then OK", 2, 0, {kbDown, kbEnter}, 1},
        {"hidden COM3 preselected and accepted", 2, 2, {kbEnter}, 2},
        {"arrow onto hidden COM4", 2, 2, {kbDown, kbEnter}, 3},
        {"Esc keeps the port", 2, 1, {kbDown, kbEsc}, 1},
        {"Alt+K presses OK", 3, 0, {kbDown, kbDown, kbAltK}, 2},
        {"four ports", 4, 0, {kbUp, kbEnter}, 3},
        {"seven ports", 7, 3, {kbDown, kbEnter}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("kavlina.cfg");
        portCount = c.ports;
        portIndex = c.before;
        bool dialogSeen = false;
        if (!c.keys.empty()) {
            drv->then([&] { dialogSeen = drv->contains("Serialport"); });
            for (uint16_t k : c.keys) drv->key(k);
        }
        choosePort(app.get());
        expectInputUsed();
        EXPECT_EQ(dialogSeen, !c.keys.empty());
        EXPECT_EQ(portIndex, c.after);
        EXPECT_EQ(readBytes("kavlina.cfg"), "Serialport: COM" + std::to_string(c.after + 1));
        EXPECT_EQ(portLabel(), "COM" + std::to_string(c.after + 1));
    }
    EXPECT_EQ(sizeof(PortDialogData), 2u);
}

}  // namespace

TEST(LoadMessages, EachResultHasItsText) {
    LoadDetails missing;
    missing.error = FileError::fromErrno(ENOENT);
    EXPECT_EQ(loadMessage("/p/x.dat", LoadResult::badSignature, {}), "\x03Incorrect file !");
    EXPECT_EQ(loadMessage("/p/x.dat", LoadResult::openError, missing),
              "\x03Load error !\n\x03/p/x.dat: No such file or directory");
}
