// Load, save and the current file as the user meets them: the real application, headless.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/programfile.h"
#include "kit/filedialog.h"
#include "support/app_fixture.h"
#include "support/golden.h"
#include "support/testfiles.h"
#include "ui/about.h"
#include "ui/filecommands.h"

namespace {

// A program of its own: step 1 out 1 and out 3 for 12 s, step 2 out 8 for 5 s, two steps.
std::string exampleFile() { return fixture("example.dat"); }

// F4, out 1 of step 1 toggled, OK-Next, Esc: the program in memory is modified.
void edit(THeadlessDriver& d) { d.key(kbF4).key(kbSpace).key(kbEnter).key(kbEsc); }

// The name line of the file dialog in front.
std::string offeredName() {
    // Meant to be called from inside a then(), while the dialog is still open. Any other view in
    // front gives a text and not a null pointer, so a failed comparison shows what was wrong.
    auto* dialog = dynamic_cast<const TFileDialog*>(golden::frontView());
    return dialog ? dialog->fileName->data : "(no file dialog)";
}

using FileFlows = AppTest;

TEST_F(FileFlows, LoadAsksFirstOverUnsavedEdits) {
    // The steps begin where F3 has been pressed: at the question if there were edits, otherwise in
    // the file dialog. The three flags are then checked against the screen, the program in memory
    // and the folder.
    struct Case {
        const char* name;
        bool edit;
        std::function<void(THeadlessDriver&)> steps;
        bool asked;
        bool loaded;       // example.dat is in memory afterwards
        bool savedFirst;   // mine.dat holds the edits
    } cases[] = {
        {"nothing edited: no question", false, [](THeadlessDriver& d) { d.type("example\r"); },
         false, true, false},
        {"Cancel: nothing happens", true, [](THeadlessDriver& d) { d.key(kbEsc); }, true, false, false},
        {"No: loads over the edits", true, [](THeadlessDriver& d) { d.key(kbAltN).type("example\r"); },
         true, true, false},
        {"Yes: saves, then loads", true,
         [](THeadlessDriver& d) { d.key(kbAltY).type("mine\r").type("example\r"); }, true, true, true},
        {"Yes, save cancelled: no load", true,
         [](THeadlessDriver& d) {
             // Alt+Y brings up the save dialog and Esc gives it up. The load must stop there,
             // since going on would lose the edits the user had just asked to keep.
             d.key(kbAltY).key(kbEsc);
             d.then([&] { EXPECT_FALSE(d.contains("Load edited file")); });
         },
         true, false, false},
        {"Yes, save fails: no load", true,
         [](THeadlessDriver& d) {
             // The folder does not exist, so the save fails with an error box, which Enter closes.
             // As after a cancelled save, no load dialog may follow.
             d.key(kbAltY).type("nowhere/mine\r").key(kbEnter);
             d.then([&] { EXPECT_FALSE(d.contains("Load edited file")); });
         },
         true, false, false},
        {"No, then the load is cancelled: nothing more", true,
         [](THeadlessDriver& d) { d.key(kbAltN).key(kbEsc); }, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetEditor();
        // A mine.dat left by the row that saves would make the check for its existence wrong in
        // the rows that must not save.
        std::filesystem::remove("mine.dat");
        writeFile("example.dat", exampleFile());
        bool asked = false, saveDialogAfter = false;
        runApp([&](THeadlessDriver& d) {
            if (c.edit) edit(d);
            d.key(kbF3).then([&] { asked = d.contains("Save it before loading?"); });
            c.steps(d);
            d.then([&] { saveDialogAfter = d.contains("Save edited file"); });
        });
        EXPECT_EQ(asked, c.asked);
        EXPECT_FALSE(saveDialogAfter) << "nothing follows the load";
        // Step 1 tells where the program came from: 5 is example.dat (out 1 and out 3), 1 is the
        // edit made on an empty program, 0 is neither.
        EXPECT_EQ(editorDocument.program.slots[0].outputs, c.loaded ? 5 : (c.edit ? 1 : 0));
        // Unsaved edits remain just when they were made and then neither loaded over nor saved
        // first.
        EXPECT_EQ(editorDocument.program.modified, c.edit && !c.loaded && !c.savedFirst ? 1 : 0);
        EXPECT_EQ(std::filesystem::exists("mine.dat"), c.savedFirst);
        if (c.savedFirst) {
            // The signature's 16 characters and its line end take 18 bytes, so offset 18 is the
            // line of step 1. The two spaces are the separator and the padding of the delay " 1".
            EXPECT_EQ(readFile("mine.dat").substr(18, 11), "1  1\r\n0  1\r");
        }
        EXPECT_EQ(readFile("example.dat"), exampleFile());
    }
}

// Before, a load that was cancelled or failed opened the Save dialog while no file had been
// loaded yet in the run.
TEST_F(FileFlows, CancelledOrFailedLoadAsksNothingMore) {
    // These are the signature's letters in lower case, and they do not pass for it.
    writeFile("wrong.dat", "brantolexkavlina");
    struct Case { const char* name; const char* typed; const char* box; } cases[] = {
        {"cancelled", nullptr, nullptr},
        {"missing file", "missing\r", "Load error !"},
        {"wrong signature", "wrong\r", "Incorrect file !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetEditor();
        std::string box;
        // Starts as true so that the test fails if the script never gets as far as its last look
        // at the screen.
        bool saveDialog = true;
        runApp([&](THeadlessDriver& d) {
            d.key(kbF3);
            if (c.typed) d.type(c.typed).then([&] { box = d.text(); }).key(kbEnter);
            else d.key(kbEsc);
            d.then([&] { saveDialog = d.contains("Save edited file"); });
        });
        EXPECT_FALSE(saveDialog);
        if (c.box) {
            EXPECT_NE(box.find(c.box), std::string::npos) << box;
        }
        EXPECT_EQ(editorDocument.program.fileLoaded, 0);
    }
}

TEST_F(FileFlows, LoadErrorNamesTheFileAndTheReason) {
    // Opening a named pipe for reading normally waits for a writer, and /dev/zero can be read
    // without end. A load that did not look at the kind of file first could hang here. The link
    // shows that the kind is taken from the target, not from the link.
    mkfifo("pipe.dat", 0666);
    std::filesystem::create_symlink("/dev/zero", "zero.dat");
    struct Case { const char* typed; const char* second; } cases[] = {
        {"missing\r", "missing.dat: No such file or directory"},
        {"pipe\r", "pipe.dat: It is a named pipe, not a file"},
        {"zero\r", "zero.dat: It is a device, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string box;
        runApp([&](THeadlessDriver& d) {
            d.key(kbF3).type(c.typed).then([&] { box = d.text(); }).key(kbEnter);
        });
        EXPECT_NE(box.find("Load error !"), std::string::npos) << box;
        EXPECT_NE(box.find(c.second), std::string::npos) << box;
        EXPECT_EQ(editorDocument.program.fileLoaded, 0);
    }
}

TEST_F(FileFlows, LoadWithADoubtfulValueWarnsOnceAndLoads) {
    // Three values are out of range: outputs 999, delay 200 and the length -5 written at the end.
    // The box spells out the first and counts the others, hence "(and 2 more)".
    std::string s = "BrantolexKavlina\r\n999 200\r\n";
    // Starts at 1 because step 1 is already written above; the file holds a line for every step
    // whatever the program's length, and the length follows them.
    for (int i = 1; i < programSteps; ++i) s += "0 1\r\n";
    writeFile("odd.dat", s + "-5");
    std::string box;
    int boxes = 0;
    runApp([&](THeadlessDriver& d) {
        d.key(kbF3).type("odd\r").then([&] { box = d.text(); }).key(kbEnter);
        // Enter has closed one box by now, so a warning still on the screen would be a second one.
        d.then([&] { boxes = d.contains("Warning") ? 2 : 1; });
    });
    EXPECT_NE(box.find("Warning"), std::string::npos) << box;
    EXPECT_NE(box.find("odd.dat, line 2, step 1:"), std::string::npos) << box;
    EXPECT_NE(box.find("outputs 999, not 0-255"), std::string::npos) << box;
    EXPECT_NE(box.find("(and 2 more)"), std::string::npos) << box;
    EXPECT_EQ(boxes, 1) << "one box for the whole file";
    // Doubtful values are loaded as they stand, neither clamped nor replaced, so the user can see
    // and correct them.
    EXPECT_EQ(editorDocument.program.slots[0].outputs, 999);
    EXPECT_EQ(editorDocument.program.stepCount, -5);
    EXPECT_EQ(editorDocument.program.fileLoaded, 1);
}

TEST_F(FileFlows, SaveOffersTheCurrentFile) {
    writeFile("first.dat", exampleFile());
    std::string offeredAtStart, offeredAfterLoad, offeredAfterSave;
    runApp([&](THeadlessDriver& d) {
        d.key(kbF2).then([&] { offeredAtStart = offeredName(); }).key(kbEsc);
        d.key(kbF3).type("first\r");
        edit(d);
        // Saving over the file that was loaded asks nothing. If a question came up, the keys that
        // follow would land in it and the names below would not match.
        d.key(kbF2).then([&] { offeredAfterLoad = offeredName(); }).key(kbEnter);  // no question
        d.key(kbF2).type("second\r");
        d.key(kbF2).then([&] { offeredAfterSave = offeredName(); }).key(kbEsc);
    });
    EXPECT_EQ(offeredAtStart, "*.dat");
    EXPECT_EQ(offeredAfterLoad, "first.dat");
    EXPECT_EQ(offeredAfterSave, "second.dat");
    EXPECT_EQ(editorDocument.path, dir.string() + "/second.dat");
    // Step 1 had out 1 and out 3, which is 5; the edit turns out 1 off and leaves 4. Step 2 was
    // not stored through the dialog, so its delay keeps the single digit and is not padded to "
    // 5".
    EXPECT_EQ(readFile("first.dat").substr(18, 12), "4 12\r\n128 5\r") << "out 1 of step 1 edited, saved over";
    EXPECT_EQ(readFile("second.dat"), readFile("first.dat"));
}

TEST_F(FileFlows, AnotherExistingFileIsReplacedOnlyAfterAQuestion) {
    // Refusing the question leads back to the save dialog, so those rows need a second key to
    // leave it. A Yes ends the save with one key.
    struct Case { const char* name; std::vector<uint16_t> answer; bool replaced; } cases[] = {
        {"No: back in the dialog, then Esc", {kbAltN, kbEsc}, false},
        {"Esc on the question, then Esc", {kbEsc, kbEsc}, false},
        {"Yes replaces it", {kbAltY}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetEditor();
        // Written anew for each row, so that every row meets a file that is not the program's own.
        writeFile("other.dat", "someone else's");
        std::string question;
        bool dialogAgain = false;
        runApp([&](THeadlessDriver& d) {
            edit(d);
            d.key(kbF2).type("other\r").then([&] { question = d.text(); });
            d.key(c.answer[0]).then([&] { dialogAgain = d.contains("Save edited file"); });
            for (size_t i = 1; i < c.answer.size(); ++i) d.key(c.answer[i]);
        });
        EXPECT_NE(question.find("other.dat"), std::string::npos) << question;
        EXPECT_NE(question.find("already exists. Replace it?"), std::string::npos) << question;
        EXPECT_EQ(dialogAgain, !c.replaced);
        EXPECT_EQ(readFile("other.dat") == "someone else's", !c.replaced);
        // The edits count as saved only once the file has really been replaced.
        EXPECT_EQ(editorDocument.program.modified, c.replaced ? 0 : 1);
    }
}

TEST_F(FileFlows, SaveErrorNamesTheFileAndTheReason) {
    mkfifo("pipe.dat", 0666);
    // With ".dat" added the name has 304 characters, more than the 255 that Linux file systems
    // usually allow. Two rows type it: one checks that the box shortens the name in the middle,
    // the other that its end and the reason can still be read.
    std::string longName = std::string(300, 'x');
    struct Case { std::string typed; std::string second; } cases[] = {
        {"nowhere/prog\r", "prog.dat: No such file or directory"},
        {"pipe\r", "pipe.dat: It is a named pipe, not a file"},
        {longName + "\r", "xxx...xxx"},
        {longName + "\r", "x.dat: File name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        resetEditor();
        std::string box;
        runApp([&](THeadlessDriver& d) {
            edit(d);
            d.key(kbF2).type(c.typed).then([&] { box = d.text(); }).key(kbEnter);
        });
        EXPECT_NE(box.find("Save error !"), std::string::npos) << box;
        EXPECT_NE(box.find(c.second), std::string::npos) << box;
        // A failed save must leave the mark set, or the user could load over the edits without
        // being asked.
        EXPECT_EQ(editorDocument.program.modified, 1);
    }
}

// Row 22: the identification text at 1..15, the port at 64..77 (its path left of COM1), and
// between them the current file with a mark while there are unsaved edits.
TEST_F(FileFlows, CurrentFileAndModifiedMarkOnTheMainScreen) {
    // With the file name this makes 58 characters, more than the label's space on row 22 can hold,
    // so the path has to be cut.
    std::string deep = "a-long-folder-name/another-long-folder-name/third";
    std::filesystem::create_directories(deep);
    writeFile(deep + "/prog.dat", exampleFile());
    std::vector<std::string> rows;
    // Each call queues one look at row 22 at that point of the keys, so the order of the calls
    // gives the indexes used below.
    auto grab = [&](THeadlessDriver& d) { d.then([&] { rows.push_back(d.row(22)); }); };
    runApp([&](THeadlessDriver& d) {
        grab(d);                                    // 0: nothing yet
        edit(d);
        grab(d);                                    // 1: a new program, modified
        d.key(kbF2).type("saved\r");
        grab(d);                                    // 2: saved.dat
        edit(d);
        grab(d);                                    // 3: saved.dat, modified
        // The edits of row 3 are still unsaved, so F3 asks first; Alt+N goes on to the file
        // dialog.
        d.key(kbF3).key(kbAltN).type(deep + "/prog.dat\r");
        grab(d);                                    // 4: a long path, cut at the left
    });
    ASSERT_EQ(rows.size(), 5u);
    const std::string shade(1, '\xB2');
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].substr(1, 15), std::string(identLabel, 15));
        EXPECT_EQ(rows[i].substr(64, 14), "/dev/null COM1");
        // These columns stay background in every state, which leaves the file label columns 18 to
        // 61, 44 in all, with its own blanks included.
        for (int x : {0, 16, 17, 62, 63, 78, 79}) EXPECT_EQ(rows[i].substr(x, 1), shade) << x;
    }
    EXPECT_EQ(rows[0].substr(16, 48), std::string(48, '\xB2'));
    EXPECT_NE(rows[1].find(" new program (modified) "), std::string::npos) << rows[1];
    std::string saved = dir.string() + "/saved.dat";
    // Here the whole path is expected, uncut. With a blank on each side it has 42 columns, so the
    // test folder's own path must be no longer than 32 characters.
    EXPECT_NE(rows[2].find(" " + saved + " "), std::string::npos) << rows[2];
    EXPECT_EQ(rows[2].find("(modified)"), std::string::npos) << rows[2];
    // The mark leaves less room: the folder gives way.
    EXPECT_NE(rows[3].find("/saved.dat (modified) "), std::string::npos) << rows[3];
    EXPECT_NE(rows[4].find("...") , std::string::npos) << rows[4];
    // The end of the path is kept, as the file name is what tells programs apart.
    EXPECT_NE(rows[4].find("/third/prog.dat "), std::string::npos) << rows[4];
}

TEST_F(FileFlows, DialogsCoverTheFileLabel) {
    uint8_t before = 0, under = 0;
    std::string text;
    runApp([&](THeadlessDriver& d) {
        edit(d);
        d.then([&] { before = d.attr(40, 22); });
        // The file dialog's shadow falls on row 22 from column 16 to 67.
        d.key(kbF2).then([&] {
            under = d.attr(40, 22);
            text = d.row(22);
        }).key(kbEsc);
    });
    // 0x08 is the attribute Turbo Vision gives to shadowed cells. The label must not have it
    // beforehand, or finding it afterwards would prove nothing.
    EXPECT_NE(before, 0x08);
    EXPECT_EQ(under, 0x08) << "the label is behind the dialog's shadow: " << text;
}

// File, Export as CSV (item 3 of the menu): never over the program file, over another existing
// file only after the question; a file that cannot be written is named with the reason.
TEST_F(FileFlows, ExportNeverReplacesTheProgramFileAndAsksBeforeAnotherFile) {
    // Menu items are reached by counting Down keys: three for this one, four for Import, five for
    // the document. An item put in above them changes the counts in these tests.
    auto exportCsv = [](THeadlessDriver& d, const std::string& typed) {
        d.key(kbAltF).key(kbDown).key(kbDown).key(kbDown).key(kbEnter).type(typed);
    };
    struct Case {
        const char* name;
        std::string typed;
        std::vector<uint16_t> answer;
        const char* said;      // in the box that comes up
        // Null marks the rows where the export itself fails; they are checked for "Export error !"
        // in place of a file's contents.
        const char* file;      // what is looked at afterwards
        bool replaced;
    } cases[] = {
        {"the loaded program file", "prog.dat\r", {kbEnter, kbEsc}, "is the program file", "prog.dat", false},
        {"the program file by another name", "same.dat\r", {kbEnter, kbEsc}, "is the program file", "prog.dat",
         false},
        {"another file, No", "notes.csv\r", {kbAltN, kbEsc}, "already exists. Replace it?", "notes.csv", false},
        {"another file, Yes", "notes.csv\r", {kbAltY}, "already exists. Replace it?", "notes.csv", true},
        {"a named pipe", "pipe.csv\r", {kbEnter}, "pipe.csv: It is a named pipe, not a file", nullptr, false},
        {"a missing folder", "nowhere/x.csv\r", {kbEnter}, "x.csv: No such file or directory", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetEditor();
        // link() and mkfifo() both fail when the name already exists, so what the previous row
        // made has to go first.
        std::filesystem::remove("same.dat");
        std::filesystem::remove("pipe.csv");
        writeFile("prog.dat", exampleFile());
        writeFile("notes.csv", "my notes");
        // A hard link is a second name for the same file. Comparing paths would not find that out,
        // and the export would write over the loaded program.
        ASSERT_EQ(link("prog.dat", "same.dat"), 0);
        ASSERT_EQ(mkfifo("pipe.csv", 0600), 0);
        std::string box;
        runApp([&](THeadlessDriver& d) {
            d.key(kbF3).type("prog\r");
            exportCsv(d, c.typed);
            d.then([&] { box = d.text(); });
            for (uint16_t k : c.answer) d.key(k);
        });
        EXPECT_NE(box.find(c.said), std::string::npos) << box;
        const std::string file = c.file ? c.file : "";
        // Holds for every row, whichever name was typed and whatever was answered.
        EXPECT_EQ(readFile("prog.dat"), exampleFile());
        if (file == "notes.csv") {
            EXPECT_EQ(readFile("notes.csv") == "my notes", !c.replaced);
        }
        if (file.empty()) {
            EXPECT_NE(box.find("Export error !"), std::string::npos) << box;
        }
        // An export is not a save, but it does not change the program either, so the mark stays
        // clear.
        EXPECT_EQ(editorDocument.program.modified, 0);
    }
}

// File, Export as document (the last item): the program in memory as the printable document,
// its cover naming the file loaded, and saying so when it was changed since.
TEST_F(FileFlows, ExportAsDocumentWritesTheProgramInMemory) {
    writeFile("prog.dat", exampleFile());
    runApp([&](THeadlessDriver& d) {
        d.key(kbF3).type("prog\r");
        d.key(kbAltF).keys({kbDown, kbDown, kbDown, kbDown, kbDown}).key(kbEnter).type("prog.html\r");
        // The change goes straight into memory without the step dialog, so the modified mark has
        // to be set by hand for the cover to report it.
        d.then([] {
            editorDocument.program.slots[0].outputs = 0xFF;
            editorDocument.program.modified = 1;
        });
        d.key(kbAltF).keys({kbDown, kbDown, kbDown, kbDown, kbDown}).key(kbEnter).type("changed.html\r");
    });
    const std::string saved = readFile("prog.html"), changed = readFile("changed.html");
    EXPECT_EQ(saved.find("<!DOCTYPE html>"), 0u) << saved.substr(0, 200);
    EXPECT_NE(saved.find("<h1>prog.dat</h1>"), std::string::npos);
    EXPECT_NE(saved.find(" UTC</td></tr>"), std::string::npos) << "the file's date";
    EXPECT_NE(changed.find("<td>changed in the editor since it was saved</td>"), std::string::npos);
    // 0xFF switches on the eight outputs, which gives eight marked cells in a row. The loaded
    // program cannot produce that run, as its steps have two outputs and one.
    EXPECT_NE(changed.find("<td class=\"on\">#</td><td class=\"on\">#</td><td class=\"on\">#</td><td class=\"on\">#</td>"
                           "<td class=\"on\">#</td><td class=\"on\">#</td><td class=\"on\">#</td><td class=\"on\">#</td>"),
              std::string::npos);
    EXPECT_EQ(readFile("prog.dat"), exampleFile());
}

// Import from CSV: a file that cannot be read is named with the reason.
TEST_F(FileFlows, ImportErrorNamesTheFileAndTheReason) {
    std::string box;
    runApp([&](THeadlessDriver& d) {
        d.key(kbAltF).key(kbDown).key(kbDown).key(kbDown).key(kbDown).key(kbEnter).type("missing.csv\r");
        d.then([&] { box = d.text(); }).key(kbEnter);
    });
    EXPECT_NE(box.find("Import error !"), std::string::npos) << box;
    EXPECT_NE(box.find("missing.csv: No such file or directory"), std::string::npos) << box;
}

}  // namespace

namespace {

// Read from device and Import replace the program in memory as a load does, and ask first in the
// same way; the Read dialog and the import's file dialog show what comes next.
TEST_F(FileFlows, ReadAndImportAskFirstOverUnsavedEditsAsALoadDoes) {
    struct Command { const char* name; std::vector<uint16_t> keys; const char* question; const char* next; };
    // For each command: the keys that reach it, the question it asks over unsaved edits, and a
    // text of the dialog that opens when it goes on.
    const Command commands[] = {
        {"read", {kbAltC, kbDown, kbEnter}, "Save it before reading?", "Read programs"},
        {"import", {kbAltF, kbDown, kbDown, kbDown, kbDown, kbEnter}, "Save it before importing?", "Import from CSV"},
    };
    struct Answer { const char* name; bool edit; std::vector<uint16_t> keys; bool asked, next, saveDialog; };
    const Answer answers[] = {
        {"nothing edited: no question", false, {}, false, true, false},
        {"Cancel: nothing happens", true, {kbEsc}, true, false, false},
        {"No: goes on over the edits", true, {kbAltN}, true, true, false},
        {"Yes: the save first", true, {kbAltY}, true, false, true},
        {"Yes, save cancelled: no more", true, {kbAltY, kbEsc}, true, false, false},
    };
    for (const Command& c : commands)
        for (const Answer& a : answers) {
            SCOPED_TRACE(std::string(c.name) + ", " + a.name);
            resetEditor();
            bool asked = false, next = false, saveDialog = false;
            runApp([&](THeadlessDriver& d) {
                if (a.edit) edit(d);
                for (uint16_t k : c.keys) d.key(k);
                // Both texts are needed: the warning is common to the commands, the question
                // belongs to this one.
                d.then([&] { asked = d.contains(c.question) && d.contains("Edited file not saved!"); });
                for (uint16_t k : a.keys) d.key(k);
                d.then([&] {
                    next = d.contains(c.next);
                    saveDialog = d.contains("Save edited file");
                });
            });
            EXPECT_EQ(asked, a.asked);
            EXPECT_EQ(next, a.next);
            EXPECT_EQ(saveDialog, a.saveDialog);
            // No row finishes a save, a read or an import, so the mark is still what the edit made
            // it, even after No.
            EXPECT_EQ(editorDocument.program.modified, a.edit ? 1 : 0);
        }
}

// After an import the program is not the .dat file's any more: the label says where it came
// from, and F2 offers no name to write over.
TEST_F(FileFlows, AnImportedProgramIsNamedByItsCsvAndSavedUnderANewName) {
    writeFile("first.dat", exampleFile());
    // One step is given: out 1 on for 12 seconds. Nothing is edited before the import, so it asks
    // no question.
    writeFile("steps.csv", "step,out1,out2,out3,out4,out5,out6,out7,out8,delay\r\n1,1,0,0,0,0,0,0,0,12\r\n");
    std::string label, header, offered, labelAfterSave;
    runApp([&](THeadlessDriver& d) {
        d.key(kbF3).type("first\r");
        d.key(kbAltF).keys({kbDown, kbDown, kbDown, kbDown}).key(kbEnter).type("steps.csv\r");
        d.then([&] { label = d.row(22); });
        d.key(kbF5).then([&] { header = d.row(2); }).key(kbEsc);
        // The dialog is left open on purpose: the name typed next goes into it.
        d.key(kbF2).then([&] { offered = offeredName(); });
        d.type("second\r").then([&] { labelAfterSave = d.row(22); });
    });
    // An import counts as an unsaved change, since no program file holds these steps yet.
    EXPECT_NE(label.find(" from .../steps.csv (modified) "), std::string::npos) << label;  // the folders give way
    EXPECT_EQ(label.find("first.dat"), std::string::npos) << label;
    EXPECT_NE(header.find("from steps.csv *"), std::string::npos) << header;
    EXPECT_EQ(offered, "*.dat");
    EXPECT_EQ(readFile("first.dat"), exampleFile()) << "the loaded file is left alone";
    // The save gives the program a file of its own, and from then on the label names that file and
    // no longer the CSV.
    EXPECT_EQ(editorDocument.path, dir.string() + "/second.dat");
    EXPECT_NE(labelAfterSave.find("second.dat"), std::string::npos) << labelAfterSave;
    EXPECT_EQ(labelAfterSave.find("from "), std::string::npos) << labelAfterSave;
}

}  // namespace

namespace {

// `kavlina FILE.dat`: the editor starts on that file as if F3 had loaded it, boxes included; a
// name with no file yet gives a new program that F2 offers to save there.
TEST_F(FileFlows, TheFileNamedAtStartIsLoadedOrMadeByTheFirstSave) {
    std::string s = "BrantolexKavlina\r\n999 200\r\n";
    for (int i = 1; i < programSteps; ++i) s += "0 1\r\n";
    writeFile("odd.dat", s + "2");
    writeFile("wrong.dat", "brantolexkavlina");
    writeFile("example.dat", exampleFile());
    // The outputs are those of step 1 after the start; named tells whether the file became the
    // current one. A file that was refused leaves an empty program without a name.
    struct Case { const char* name; std::string file; const char* box; int outputs; bool named; };
    const Case cases[] = {
        {"a program file", "example.dat", nullptr, 5, true},
        {"a doubtful value: the warning of F3", "odd.dat", "outputs 999, not 0-255", 999, true},
        {"not a program file", "wrong.dat", "Incorrect file !", 0, false},
        {"no file yet", "sub/../new.dat", nullptr, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetEditor();
        // Set before runApp, because the file is taken up as the application starts and not by a
        // key of the script.
        startFile = c.file;
        std::string first, label, offered;
        runApp([&](THeadlessDriver& d) {
            d.then([&] { first = d.text(); });
            // The box that came up at the start has to be closed before F2 can reach the editor.
            if (c.box) d.key(kbEnter);
            d.then([&] { label = d.row(22); });
            d.key(kbF2).then([&] { offered = offeredName(); }).key(kbEsc);
        });
        if (c.box) {
            EXPECT_NE(first.find(c.box), std::string::npos) << first;
        } else {
            EXPECT_EQ(first.find("Error"), std::string::npos) << first;
        }
        EXPECT_EQ(editorDocument.program.slots[0].outputs, c.outputs);
        EXPECT_EQ(editorDocument.program.modified, 0);
        const std::string name = c.file.substr(c.file.rfind('/') + 1);
        if (c.named) {
            // "sub/../new.dat" becomes new.dat in the test folder, although no folder sub is made
            // here.
            EXPECT_EQ(editorDocument.path, dir.string() + "/" + name);
            EXPECT_NE(label.find(name), std::string::npos) << label;
            EXPECT_EQ(offered, name);
        } else {
            EXPECT_EQ(editorDocument.path, "");
            EXPECT_EQ(offered, "*.dat");
        }
    }
    // F2 offered the name, but Esc left the dialog, so no file may have appeared.
    EXPECT_FALSE(std::filesystem::exists("new.dat")) << "made by a save only";
    // The variable outlives this test; left set, it would make the next runApp in this process
    // start on a file.
    startFile.clear();
}

}  // namespace
