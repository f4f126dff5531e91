// The file commands and the port selection on the headless driver.
#include <memory>

#include "kit/app.h"
#include "core/settingsfiles.h"
#include "kit/controls.h"
#include "kit/execdialog.h"
#include "kit/headless.h"
#include "core/programfile.h"
#include "ui/filecommands.h"
#include "ui/filetexts.h"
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

void scribble(Document& doc) {
    for (int i = 0; i < programSteps; ++i) doc.program.slots[i].outputs = 99;
    doc.program.stepCount = 42;
    doc.program.modified = 1;
    doc.program.currentStep = 7;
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
        doc = Document{};
        scribble(doc);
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
        loadProgramFile(doc);
        expectInputUsed();
        if (c.loaded) {
            EXPECT_EQ(doc.path, dir_ + "/example.dat");
            EXPECT_EQ(doc.program.slots[1].outputs, 128);
            EXPECT_EQ(doc.program.stepCount, 2);
            EXPECT_EQ(doc.program.modified, 0);
            EXPECT_EQ(doc.program.currentStep, 0);
            EXPECT_EQ(doc.program.fileLoaded, 1);
        } else {
            EXPECT_EQ(doc.program.slots[1].outputs, 99);
            EXPECT_EQ(doc.program.stepCount, 42);
            EXPECT_EQ(doc.program.modified, 1);
            EXPECT_EQ(doc.program.currentStep, 7);
            EXPECT_EQ(doc.program.fileLoaded, 0);
        }
    }
}

TEST_F(StoreUi, SaveCommandWritesTheChosenFile) {
    doc.program.modified = 1;
    doc.program.currentStep = 3;
    drv->then([&] { EXPECT_TRUE(drv->contains("Save edited file")); }).type("prog\r");
    saveProgramFile(doc);
    expectInputUsed();
    EXPECT_EQ(doc.path, dir_ + "/prog.dat");
    EXPECT_EQ(readBytes("prog.dat"), fixture("startup.dat"));
    EXPECT_EQ(doc.program.modified, 0);
    EXPECT_EQ(doc.program.currentStep, 0);
}

TEST_F(StoreUi, FailedSaveSaysSoAndKeepsTheFlags) {
    std::filesystem::create_directory("sub");
    writeBytes("sub/prog.dat", "old");
    // A directory where the file should be: nothing can be written there.
    std::filesystem::create_directory("sub/prog.dat.d");
    doc.program.modified = 1;
    doc.program.currentStep = 3;
    drv->type("sub/prog.dat.d/x/y\r").then(boxShows({"Save error !"})).key(kbEnter);
    saveProgramFile(doc);
    expectInputUsed();
    EXPECT_EQ(doc.program.modified, 1);
    EXPECT_EQ(doc.program.currentStep, 3);
    EXPECT_EQ(readBytes("sub/prog.dat"), "old");
}

TEST_F(StoreUi, CancelledSaveChangesNothing) {
    doc.program.modified = 1;
    drv->key(kbEsc);
    saveProgramFile(doc);
    expectInputUsed();
    EXPECT_EQ(doc.program.modified, 1);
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
        ports = PortChoice{c.ports, 0, {}};
        newApp();
        std::filesystem::remove("kavlina.cfg");
        if (c.file) writeBytes("kavlina.cfg", c.file);
        if (!c.message.empty()) drv->then(boxShows(c.message)).key(kbEnter);
        EXPECT_EQ(loadPortConfig(app.get(), ports), c.result);
        expectInputUsed();
        EXPECT_EQ(ports.index, c.index);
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
        ports.count = c.ports;
        ports.index = c.before;
        bool dialogSeen = false;
        if (!c.keys.empty()) {
            drv->then([&] { dialogSeen = drv->contains("Serialport"); });
            for (uint16_t k : c.keys) drv->key(k);
        }
        choosePort(app.get(), ports);
        expectInputUsed();
        EXPECT_EQ(dialogSeen, !c.keys.empty());
        EXPECT_EQ(ports.index, c.after);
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

TEST(FileTexts, NamesAreShortenedToFitAndSafeToShow) {
    struct Case { std::string path; size_t width; std::string shown; } cases[] = {
        {"/home/ann/first.dat", 40, "/home/ann/first.dat"},
        {"/home/ann/programs/2024/first.dat", 27, ".../programs/2024/first.dat"},
        {"/home/ann/programs/2024/first.dat", 20, ".../2024/first.dat"},
        {"/home/ann/programs/2024/first.dat", 14, ".../first.dat"},
        {"/d/" + std::string(40, 'n') + ".dat", 20, "nnnnnnnnn...nnnn.dat"},
        {"/d/line\nfeed\x03.dat", 40, "/d/line?feed?.dat"},
        {"/d/caf\xc3\xa9.dat", 40, "/d/caf\x82.dat"},  // UTF-8 shown in code page 437
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string shown = shownFileName(c.path, c.width);
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(FileTexts, ReasonsInWords) {
    EXPECT_EQ(fileErrorText(FileError::fromErrno(EACCES)), "Permission denied");
    EXPECT_EQ(fileErrorText(FileError::fromErrno(ENOSPC)), "No space left on device");
    EXPECT_EQ(fileErrorText({FileError::directory, 0}), "It is a directory, not a file");
    EXPECT_EQ(fileErrorText({FileError::tooLarge, 0}), "Over 64 KiB: too large for a program file");
    EXPECT_EQ(fileMessage("Save error !", "/p/a.dat", FileError::fromErrno(EROFS)),
              "\x03Save error !\n\x03/p/a.dat: Read-only file system");
}

TEST(FileTexts, LoadWarningsInWords) {
    struct Case { LoadWarning w; int line, step; int16_t value; const char* token; int count; const char* text; } cases[] = {
        {LoadWarning::outputsRange, 3, 2, 999, "999", 1, "line 3, step 2:\n\x03outputs 999, not 0-255"},
        {LoadWarning::delayRange, 4, 3, 0, "x", 2, "line 4, step 3:\n\x03" "delay \"x\" (read as 0), not 1-99\n\x03(and 1 more)"},
        {LoadWarning::countRange, 502, 0, -5, "-5", 1, "line 502:\n\x03step count -5, not 1-500"},
        {LoadWarning::endsEarly, 4, 3, 0, "", 1, "after line 4:\n\x03" "ends early: step 3 on keep their old values"},
        {LoadWarning::endsEarly, 501, 0, 0, "", 1, "after line 501:\n\x03" "ends before the step count: the count is kept"},
        {LoadWarning::loneCarriageReturn, 2, 1, 12128, "12128", 1,
         "line 2, step 1:\n\x03" "a lone carriage return was dropped in \"12128\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LoadDetails d;
        d.warning = c.w;
        d.line = c.line;
        d.step = c.step;
        d.value = c.value;
        d.token = c.token;
        d.warnings = c.count;
        EXPECT_EQ(loadWarningMessage("/p/a.dat", d),
                  std::string("\x03Loaded, but the file has a doubtful value.\n\x03/p/a.dat, ") + c.text);
    }
    EXPECT_EQ(loadWarningMessage("/p/a.dat", LoadDetails{}), "");
}
