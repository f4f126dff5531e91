// The program table driven through the real application on the headless screen.
#include <cstring>
#include <string>
#include <vector>
#include "core/history.h"
#include "core/programfile.h"
#include "support/app_fixture.h"
#include "ui/programtable.h"

namespace {

// Steps 1..n carry their number as outputs; n steps long.
void numbered(int n) {
    // Slots count from 0 and steps from 1, so step 3 sits in slots[2] with outputs 3. Bit 0 is out
    // 1, which makes a step's number its lamp pattern as well: step 3 has out 1 and out 2 on, step
    // 4 has out 3 alone. The expected values below rely on this.
    for (int i = 0; i < n; ++i) editorDocument.program.slots[i].outputs = static_cast<int16_t>(i + 1);
    // Written straight into the store and not through the editor, so the history stays empty and
    // modified stays 0. Tests that compare undoCount() or modified count just the edits made by
    // their own keys.
    editorDocument.program.stepCount = static_cast<int16_t>(n);
}

// Both ends are slot indexes and both are included: outputs(0, 5) gives six values, for steps 1 to
// 6.
std::vector<int> outputs(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(editorDocument.program.slots[i].outputs);
    return v;
}

// Looks the window up on each call and keeps no pointer, because Esc destroys it and F5 makes
// another. It is null while no window is open, so callbacks that use the result unchecked must be
// queued after the key that opens the table.
TProgramTableView* view() {
    TProgramTableWindow* w = programTable();
    return w ? w->view : nullptr;
}

// On the 80 x 25 screen the window fills the desktop; its view starts at column 1, row 2, and
// the table's first row is two rows further down.
constexpr int firstRowY = 4;
// k counts from 0, so out 8 is lampScreenX(7). lampX() is relative to the view, and the 1 is the
// view's first screen column.
int lampScreenX(int k) { return 1 + TProgramTableView::lampX(k); }

// Adds nothing to AppTest; it gives these tests a suite name of their own.
class ProgramTable : public AppTest {};

}  // namespace

// The lambda given to runApp queues keys and callbacks on the driver, and each then() runs once
// the input queued before it has been handled. Results are therefore copied into locals of the
// test and checked after runApp returns. Those locals are captured by reference and must be
// declared outside the lambda, as here.
TEST_F(ProgramTable, OpensFromTheEditMenuOverTheWholeDesktopAndClosesWithEsc) {
    // The bounds are copied while the window is open; by the time they are compared, Esc has
    // closed it and programTable() gives null.
    TRect bounds, desk;
    bool fromMenu = false, one = false, closed = false;
    std::string itemRow;
    runApp([&](THeadlessDriver& d) {
        d.key(kbAltE).then([&] {
            // find() gives a negative y when the text is not on the screen. The guard leaves
            // itemRow empty then, and the check at the end fails with that empty row in its
            // message.
            TPoint p = d.find("Program table");
            if (p.y >= 0) itemRow = d.row(p.y);
        });
        // One Down and Enter must land on the table's entry, so this also fixes its place in the
        // Edit menu.
        d.key(kbDown).key(kbEnter).then([&] {
            fromMenu = programTable() != nullptr;
            if (fromMenu) bounds = programTable()->getBounds();
            desk = TProgram::deskTop->getExtent();
        });
        // F5 with the table already open must not make a second window. programTable() returns a
        // single pointer and could not show two, so the desktop's children are counted by type.
        d.key(kbF5).then([&] {
            int windows = 0;
            for (auto& c : TProgram::deskTop->children())
                if (dynamic_cast<TProgramTableWindow*>(c.get())) ++windows;
            one = windows == 1;
        });
        d.key(kbEsc).then([&] { closed = programTable() == nullptr && !d.contains("Program table"); });
    });
    // \xB3 is the vertical frame line in code page 437. With one at both ends, the match covers
    // the whole width of the menu item, including the gap before the shortcut.
    EXPECT_NE(itemRow.find("\xB3 Program table        F5 \xB3"), std::string::npos) << itemRow;
    EXPECT_TRUE(fromMenu);
    EXPECT_EQ(bounds, desk);
    EXPECT_TRUE(one);
    EXPECT_TRUE(closed);
}

// The moves are cumulative: each entry starts where the one before left the cursor, so inserting
// or reordering entries changes what the later ones must expect. Steps and columns count from 0.
// From step index 3, a page down gives 3 + 18 = 21 and a page up returns to 3.
TEST_F(ProgramTable, MovingAround) {
    // mods goes with every key of the entry; step and column are what must hold after the last of
    // them.
    struct Step { std::vector<uint16_t> keys; uint16_t mods; int step, column; };
    const Step steps[] = {
        {{kbDown, kbDown, kbDown}, 0, 3, 0},
        {{kbPgDn}, 0, 21, 0},            // a page is the 18 rows shown
        {{kbPgUp}, 0, 3, 0},
        {{kbUp, kbUp, kbUp, kbUp}, 0, 0, 0},  // stops at step 1
        {{kbEnd}, kbCtrlShift, 29, 0},   // the program's last step
        {{kbEnd}, kbCtrlShift, 499, 0},  // once there: step 500
        {{kbDown}, 0, 499, 0},           // and no further
        {{kbHome}, kbCtrlShift, 0, 0},
        {{kbRight, kbRight}, 0, 0, 2},
        {{kbEnd}, 0, 0, TProgramTableView::delayColumn},
        {{kbRight}, 0, 0, TProgramTableView::delayColumn},
        {{kbHome}, 0, 0, 0},
    };
    std::vector<std::pair<int, int>> seen;
    runApp(
        [&](THeadlessDriver& d) {
            d.key(kbF5);
            for (const Step& s : steps) {
                for (uint16_t k : s.keys) d.key(k, s.mods);
                // Runs long after this loop has ended, so it records the position without touching
                // s; the comparison with steps is done by index further down. A column of -1
                // stands for no open window.
                d.then([&] { seen.push_back({editorDocument.program.currentStep, view() ? view()->column : -1}); });
            }
        },
        [] { numbered(30); });
    // Stops the test on a mismatch, since the loop below indexes steps by the size of seen.
    ASSERT_EQ(seen.size(), std::size(steps));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, steps[i].step) << "move " << i;
        EXPECT_EQ(seen[i].second, steps[i].column) << "move " << i;
    }
    EXPECT_EQ(editorDocument.program.modified, 0);  // moving changes nothing
}

// With several steps selected, the step under the cursor decides the new state for all of them.
// Step 4 has out 2 off, so "2" switches it on everywhere: steps 2 and 3, which had it on already,
// keep it instead of flipping to off.
TEST_F(ProgramTable, SpaceAndDigitsToggleOutputsOfTheStepOrTheSelection) {
    runApp(
        [&](THeadlessDriver& d) {
            d.key(kbF5).key(kbSpace);                  // out 1 of step 1 off (it was on)
            d.type("3");                               // out 3 of step 1 on
            d.key(kbDown).key(kbDown, kbShift).key(kbDown, kbShift);  // steps 2-4 selected
            d.type("8");                               // out 8 on in all three
            d.type("8");                               // and off again
            d.type("2");                               // step 4 (the cursor) has out 2 off
        },
        [] { numbered(6); });
    // Step 1: 1 loses bit 0 to Space and gains bit 2 from "3", giving 4. In steps 2 to 4 the two
    // presses of "8" cancel out, and "2" then sets bit 1: 2 and 3 stay as they are, 4 becomes 6.
    // Steps 5 and 6 lie outside the selection.
    EXPECT_EQ(outputs(0, 5), (std::vector<int>{4, 2 | 2, 3 | 2, 4 | 2, 5, 6}));
    EXPECT_EQ(editorDocument.program.modified, 1);
}

// Typed digits stay pending until Enter or a cursor move stores them, or Esc drops them. The keys
// walk down the steps: 12 into step 1, 5 into step 2, two refused entries on step 3, a dropped 7
// on step 4 and a 9 on step 5.
TEST_F(ProgramTable, TypingADelayAndItsRefusal) {
    bool refused = false, refusedTwice = false;
    std::string shown;
    runApp(
        [&](THeadlessDriver& d) {
            d.key(kbF5).key(kbEnd);
            d.type("12");                                    // two digits wait for a move
            // Moving down stores the 12 in step 1. The 5 is then read from the row of step 2 while
            // still pending; screen columns 25 to 29 hold the delay, aligned to the right.
            d.key(kbDown).type("5").then([&] { shown = d.row(firstRowY + 1).substr(25, 5); });
            d.key(kbEnter);                                  // one digit waits for Enter
            d.key(kbDown).type("0").key(kbEnter).then([&] { refused = d.contains("Delay value 1-99 !"); });
            d.key(kbEnter);                                  // closes the message
            // The first Enter submits the digits and the second closes the message. Without the
            // second, the Down that follows would go to the message and not to the table.
            d.type("00").key(kbEnter).then([&] { refusedTwice = d.contains("Delay value 1-99 !"); }).key(kbEnter);
            d.key(kbDown).type("7").key(kbEsc);              // Esc drops the digits
            d.key(kbDown).type("9").key(kbUp);               // moving stores them
        },
        [] { numbered(6); });
    EXPECT_EQ(shown, "    5");
    EXPECT_TRUE(refused);
    EXPECT_TRUE(refusedTwice);
    EXPECT_EQ(editorDocument.program.slots[0].delay, 12);
    EXPECT_STREQ(editorDocument.program.slots[0].delayText, "12");
    EXPECT_EQ(editorDocument.program.slots[1].delay, 5);
    EXPECT_STREQ(editorDocument.program.slots[1].delayText, " 5");  // as the Program dialog stores it
    EXPECT_EQ(editorDocument.program.slots[2].delay, 1);
    EXPECT_EQ(editorDocument.program.slots[3].delay, 1);
    EXPECT_EQ(editorDocument.program.slots[4].delay, 9);
    // One undo entry for each stored delay: steps 1, 2 and 5. The refused entries and the one
    // dropped with Esc leave none.
    EXPECT_EQ(editorDocument.history.undoCount(), 3u);
}

TEST_F(ProgramTable, TwoTypedDigitsWaitForEnterOrAMoveAndEscDropsThem) {
    std::string typing, header, afterEsc;
    runApp(
        [&](THeadlessDriver& d) {
            d.key(kbF5).key(kbEnd).type("42").then([&] {
                typing = d.row(firstRowY).substr(25, 5);
                header = d.row(2);
            });
            // While digits are pending, Esc drops them and leaves the window open, unlike in the
            // first test, where it closes the table. Row 2 still showing the run time proves both.
            d.key(kbEsc).then([&] { afterEsc = d.row(2); });
            d.key(kbDown).type("423").key(kbEnter);          // a third digit has no room
        },
        [] { numbered(3); });
    EXPECT_EQ(typing, "   42");
    // Three steps of 1 s each make 0:00:03. Had the pending 42 counted already, the time would be
    // 0:00:44.
    EXPECT_NE(header.find("Run time: 0:00:03"), std::string::npos) << "nothing stored yet: " << header;
    EXPECT_NE(afterEsc.find("Run time: 0:00:03"), std::string::npos) << afterEsc;
    EXPECT_EQ(editorDocument.program.slots[0].delay, 1) << "Esc dropped the 42";
    EXPECT_EQ(editorDocument.program.slots[1].delay, 42);
    EXPECT_EQ(editorDocument.history.undoCount(), 1u);
}

// Ins doubles the step under the cursor, and a paste goes in before it. With the cursor on step 4,
// pasting 1-2 gives 1, 2, 3, 1, 2, 4, 5. One Down past the last step is a valid place too, and a
// paste there appends.
TEST_F(ProgramTable, InsertDeleteCopyAndPasteAtTheEndsAndInTheMiddle) {
    // keys holds pairs of key and modifiers. first8 reads beyond the end of the program on
    // purpose: after a deletion the freed slots must be back at 0, not hold leftovers of the
    // shifted steps.
    struct Case { const char* what; std::vector<std::pair<uint16_t, uint16_t>> keys; std::vector<int> first8; int length; };
    const Case cases[] = {
        {"insert at step 1", {{kbIns, 0}}, {1, 1, 2, 3, 4, 5, 0, 0}, 6},
        {"insert in the middle", {{kbDown, 0}, {kbDown, 0}, {kbIns, 0}}, {1, 2, 3, 3, 4, 5, 0, 0}, 6},
        {"delete step 1", {{kbDel, 0}}, {2, 3, 4, 5, 0, 0, 0, 0}, 4},
        {"delete the last step", {{kbEnd, kbCtrlShift}, {kbDel, 0}}, {1, 2, 3, 4, 0, 0, 0, 0}, 4},
        {"delete a range", {{kbDown, 0}, {kbDown, kbShift}, {kbDown, kbShift}, {kbDel, 0}}, {1, 5, 0, 0, 0, 0, 0, 0}, 2},
        {"copy 1-2, paste in the middle",
         {{kbDown, kbShift}, {kbCtrlC, 0}, {kbDown, 0}, {kbDown, 0}, {kbCtrlV, 0}}, {1, 2, 3, 1, 2, 4, 5, 0}, 7},
        {"cut 1-2, paste after the end",
         {{kbDown, kbShift}, {kbCtrlX, 0}, {kbEnd, kbCtrlShift}, {kbDown, 0}, {kbCtrlV, 0}}, {3, 4, 5, 1, 2, 0, 0, 0}, 5},
        {"copy step 1, paste at step 1", {{kbCtrlC, 0}, {kbCtrlV, 0}}, {1, 1, 2, 3, 4, 5, 0, 0}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Needed before each case, since numbered(5) sets five slots while the check reads eight;
        // steps left in slots 5 to 7 by the case before would spoil it.
        resetEditor();
        // The clipboard is a global apart from editorDocument and is cleared separately, so a case
        // can paste nothing but what it copied itself.
        stepClipboard.clear();
        runApp(
            [&](THeadlessDriver& d) {
                d.key(kbF5);
                for (auto [k, m] : c.keys) d.key(k, m);
            },
            [] { numbered(5); });
        EXPECT_EQ(outputs(0, 7), c.first8);
        EXPECT_EQ(editorDocument.program.stepCount, c.length);
        EXPECT_EQ(editorDocument.program.modified, 1);
    }
}

// Both ways of adding a step are tried at the limit: Ins on step 1, and a paste of one copied step
// at step 500. Each is followed by Enter to close its message. A refused edit must leave the
// length and the modified flag alone and put nothing into the history.
TEST_F(ProgramTable, AFullProgramRefusesMoreSteps) {
    bool refused = false;
    runApp(
        [&](THeadlessDriver& d) {
            d.key(kbF5).key(kbIns).then([&] { refused = d.contains("Program full: 500 steps !"); }).key(kbEnter);
            d.key(kbEnd, kbCtrlShift).key(kbCtrlC).key(kbCtrlV).key(kbEnter);
        },
        [] { numbered(500); });
    EXPECT_TRUE(refused);
    EXPECT_EQ(editorDocument.program.stepCount, 500);
    EXPECT_EQ(editorDocument.program.slots[0].outputs, 1);
    EXPECT_EQ(editorDocument.program.modified, 0);
    EXPECT_FALSE(editorDocument.history.canUndo());
}

// The end is set at the cursor, so the length becomes its index plus 1. Four Downs reach index 4,
// giving 5 steps. A page of 18 rows leads to index 22, giving 23: the program can grow this way as
// well as shrink, and the cursor may stand past the end.
TEST_F(ProgramTable, SettingTheEnd) {
    std::vector<int> lengths;
    std::string endRow;
    runApp(
        [&](THeadlessDriver& d) {
            d.key(kbF5);
            for (int i = 0; i < 4; ++i) d.key(kbDown);
            d.type("e").then([&] {
                lengths.push_back(editorDocument.program.stepCount);
                endRow = d.row(firstRowY + 4);
            });
            d.key(kbPgDn).type("E").then([&] { lengths.push_back(editorDocument.program.stepCount); });
        },
        [] { numbered(10); });
    EXPECT_EQ(lengths, (std::vector<int>{5, 23}));
    // \x11 is the left-pointing triangle of code page 437. It is looked for in the row of step 5,
    // the new last step.
    EXPECT_NE(endRow.find("\x11 end"), std::string::npos) << endRow;
}

// The first character of a pattern is out 1, and a pattern shorter than eight places is filled up
// with ?. "11" thus asks for out 1 and out 2 on, whatever the rest: the numbers 3, 7 and 11 among
// 1 to 12, at indexes 2, 6 and 10.
TEST_F(ProgramTable, SearchFindsTheNextStepWithAPattern) {
    std::vector<int> found;
    std::string notFound;
    bool refused = false;
    runApp(
        [&](THeadlessDriver& d) {
            d.key(kbF5);
            d.type("/11\r").then([&] { found.push_back(editorDocument.program.currentStep); });   // 3
            d.type("/\r").then([&] { found.push_back(editorDocument.program.currentStep); });     // 7, the pattern kept
            d.type("/\r").then([&] { found.push_back(editorDocument.program.currentStep); });     // 11
            d.type("/\r").then([&] { found.push_back(editorDocument.program.currentStep); });     // wraps to 3
            d.key(kbIns);  // the search does not step outside the program
            // Back clears the kept pattern before the new one is typed. The pattern asks for out 7
            // on with out 1 to 6 off, which needs bit 6, value 64; no step here goes above 12, so
            // the search must report that nothing matches.
            d.type("/").key(kbBack).type("0000001\r").then([&] { notFound = d.row(22); });
            d.type("/x\r").then([&] { refused = d.contains("Use 1 on, 0 off, ? either !"); });
            d.key(kbEnter).key(kbEsc);
        },
        [] { numbered(12); });
    EXPECT_EQ(found, (std::vector<int>{2, 6, 10, 2}));
    EXPECT_NE(notFound.find("No step of the program has the outputs 0000001?"), std::string::npos) << notFound;
    EXPECT_TRUE(refused);
}

// The table and the Program dialog share one history, so Ctrl+Z in the table also takes back what
// the dialog stored. No setup is passed: the run starts from the startup program, with both steps
// at 0.
TEST_F(ProgramTable, UndoAndRedoAcrossTheTableAndTheProgramDialog) {
    std::vector<int> step1, step2;
    runApp(
        [&](THeadlessDriver& d) {
            d.key(kbF5).key(kbSpace);                 // table: out 1 of step 1 on
            d.key(kbDown).key(kbEnter);               // Program dialog on step 2
            d.key(kbSpace);                           // tick out 1 there
            d.key(kbAltK).key(kbEsc);                 // OK-Next stores it, Esc leaves on step 3
            // Called once after the edits and once after each undo or redo, so position i in step1
            // and step2 describes the same moment.
            auto snap = [&] {
                step1.push_back(editorDocument.program.slots[0].outputs);
                step2.push_back(editorDocument.program.slots[1].outputs);
            };
            d.then(snap);
            d.key(kbCtrlZ).then(snap);                // the dialog's step
            d.key(kbCtrlZ).then(snap);                // the table's toggle
            d.key(kbCtrlZ).then(snap);                // nothing more
            d.key(kbCtrlY).then(snap);
            d.key(kbCtrlY).then(snap);
        });
    // Read in pairs with the next line: both on, the dialog's edit undone, the table's edit
    // undone, a third undo without effect, then the two redone in the order they were made.
    EXPECT_EQ(step1, (std::vector<int>{1, 1, 0, 0, 1, 1}));
    EXPECT_EQ(step2, (std::vector<int>{1, 0, 0, 0, 0, 1}));
}

// modified is not a flag that edits merely switch on: it tells whether the program differs from
// the last loaded or saved state. Undo can clear it by returning to that state, and set it by
// going back beyond it.
TEST_F(ProgramTable, TheModifiedMarkFollowsUndoBackToTheSavedState) {
    // The format is a signature line, one line of outputs and delay for each of the programSteps
    // slots, then the step count. Two steps are written here and the loop fills in the rest, so it
    // starts at 2; the count at the end makes the program two steps long, 12 + 5 = 17 s.
    std::string file = "BrantolexKavlina\r\n5 12\r\n128  5\r\n";
    for (int i = 2; i < programSteps; ++i) file += "0  1\r\n";
    writeFile("prog.dat", file + "2");
    std::vector<std::string> headers;
    std::vector<int> modified;
    // look(d) returns the callback to queue. The header and the flag are read when the driver
    // reaches it, not while the script is being built.
    auto look = [&](THeadlessDriver& d) {
        return [&] {
            headers.push_back(d.row(2).substr(2, 50));
            modified.push_back(editorDocument.program.modified);
        };
    };
    runApp([&](THeadlessDriver& d) {
        d.key(kbF5);
        d.key(kbF3).type("prog.dat\r").then(look(d));  // loaded: not modified
        d.key(kbSpace).then(look(d));                   // edited
        d.key(kbCtrlZ).then(look(d));                   // undone: the file's program again
        // Loading a file is itself one undo entry. Undoing it brings back the one-step startup
        // program, which differs from prog.dat, so the mark appears although the header keeps the
        // file's name.
        d.key(kbCtrlZ).then(look(d));                   // the load undone: the startup program
        // The redo brings the loaded program back, Space changes it, and saving makes that changed
        // program the new state to compare with. From here on the plain contents of prog.dat count
        // as modified.
        d.key(kbCtrlY).key(kbSpace).key(kbF2).type("saved.dat\r").then(look(d));  // saved
        d.key(kbDown).key(kbSpace).then(look(d));
        d.key(kbCtrlZ).then(look(d));                   // back to what was saved
        // Undoes the edit made before the save. The program now equals prog.dat again but differs
        // from saved.dat, so modified is 1.
        d.key(kbCtrlZ).then(look(d));                   // before it
    });
    ASSERT_EQ(headers.size(), 8u);
    // The blanks after the name are part of the check: a mark would stand there, as in the next
    // header.
    EXPECT_EQ(headers[0].substr(0, 44), "Steps: 2  Run time: 0:00:17  prog.dat       ");
    EXPECT_EQ(headers[1].substr(0, 44), "Steps: 2  Run time: 0:00:17  prog.dat *     ");
    EXPECT_EQ(headers[2], headers[0]);
    EXPECT_EQ(headers[3].substr(0, 44), "Steps: 1  Run time: 0:00:01  prog.dat *     ");
    EXPECT_EQ(headers[4].substr(0, 44), "Steps: 2  Run time: 0:00:17  saved.dat      ");
    EXPECT_EQ(modified, (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 1}));
}

TEST_F(ProgramTable, MouseClicksARowOrALampAndTheWheelScrolls) {
    int afterRow = -1, topAfterWheel = -1, stepAfterWheel = -1, selFirst = -1, selLast = -1;
    runApp(
        [&](THeadlessDriver& d) {
            d.key(kbF5);
            d.click(3, firstRowY + 3).then([&] { afterRow = editorDocument.program.currentStep; });  // step 4
            // A click on a lamp does two things: it moves the cursor to that row and toggles the
            // output. Step 6 goes from 6 to 6 | 128 = 134, and the cursor stays at index 5 for the
            // wheel check.
            d.click(lampScreenX(7), firstRowY + 5);                                          // out 8 of step 6
            d.wheel(20, 10, mwDown).wheel(20, 10, mwDown).then([&] {
                topAfterWheel = view()->top;
                stepAfterWheel = editorDocument.program.currentStep;
            });
            // Scrolls back to the top, so that the rows in the drag below again stand for steps 2
            // to 5.
            d.wheel(20, 10, mwUp).wheel(20, 10, mwUp);
            d.mouseDown(3, firstRowY + 1).mouseMove(3, firstRowY + 2).mouseMove(3, firstRowY + 4).mouseUp(3, firstRowY + 4);
            d.then([&] {
                selFirst = view()->selFirst();
                selLast = view()->selLast();
            });
        },
        [] { numbered(40); });
    EXPECT_EQ(afterRow, 3);
    EXPECT_EQ(editorDocument.program.slots[5].outputs, 6 | 128);
    // Two notches of three rows each. The cursor at index 5 is then just above the first visible
    // row, which the wheel allows.
    EXPECT_EQ(topAfterWheel, 6);
    EXPECT_EQ(stepAfterWheel, 5);  // the wheel moves the view, not the cursor
    EXPECT_EQ(selFirst, 1);
    EXPECT_EQ(selLast, 4);
}

TEST_F(ProgramTable, TheTimelineMovesByStepAndZooms) {
    std::vector<std::string> headers;
    int stepAfterRight = -1;
    runApp(
        [&](THeadlessDriver& d) {
            d.key(kbF5).key(kbTab).then([&] { headers.push_back(d.row(2)); });
            d.key(kbRight).key(kbRight).then([&] { stepAfterRight = editorDocument.program.currentStep; });
            // In the timeline, Up and Down choose the output and Left and Right the step. Two
            // Downs from out 1 reach out 3, and Space sets bit 2 in step 3: 3 | 4 = 7.
            d.key(kbDown).key(kbDown).key(kbSpace);   // out 3 of step 3
            // Each - is one stage coarser, 1 to 2 to 5 seconds a column; the single + that follows
            // goes back to 2.
            d.type("--").then([&] { headers.push_back(d.row(2)); });
            d.type("+").then([&] { headers.push_back(d.row(2)); });
            d.key(kbTab).then([&] { headers.push_back(d.row(2)); });
        },
        [] { numbered(8); });
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_NE(headers[0].find("Timeline 1 s a column"), std::string::npos) << headers[0];
    EXPECT_NE(headers[1].find("Timeline 5 s a column"), std::string::npos) << headers[1];
    EXPECT_NE(headers[2].find("Timeline 2 s a column"), std::string::npos) << headers[2];
    EXPECT_NE(headers[3].find("Table"), std::string::npos) << headers[3];
    EXPECT_EQ(stepAfterRight, 2);
    EXPECT_EQ(editorDocument.program.slots[2].outputs, 3 | 4);
}

// The rows shown are the screen's height less 7: 17 at 24 lines, 18 at 25 and 36 at 43. The window
// must follow a resize while it is open.
TEST_F(ProgramTable, TheWindowFillsTheDesktopAt80x24AndGrowsWithTheTerminal) {
    TRect small, large;
    int smallRows = 0, largeRows = 0;
    std::string footer;
    runApp(
        [&](THeadlessDriver& d) {
            d.key(kbF5).then([&] {
                small = programTable()->getBounds();
                smallRows = view()->rowsShown();
                footer = d.row(21);
            });
            d.resize(132, 43).key(kbDown).then([&] {
                large = programTable()->getBounds();
                largeRows = view()->rowsShown();
            });
        },
        {}, 80, 24);
    EXPECT_EQ(small, TRect(0, 0, 80, 22));
    EXPECT_EQ(smallRows, 17);
    EXPECT_NE(footer.find("Spc 1-8 lamp"), std::string::npos) << footer;  // in front of the labels
    EXPECT_EQ(large, TRect(0, 0, 132, 41));
    EXPECT_EQ(largeRows, 36);
}

TEST_F(ProgramTable, ImportAndExportFromTheFileMenu) {
    writeFile("bad.csv", "step,out1,out2,out3,out4,out5,out6,out7,out8,delay\r\n1,1,0,0,0,0,0,0,0,0\r\n");
    writeFile("good.csv", "step,out1,out2,out3,out4,out5,out6,out7,out8,delay\r\n1,1,0,0,0,0,0,0,0,12\r\n"
                          "2,0,1,0,0,0,0,0,0,3\r\n");
    bool refusal = false;
    runApp([&](THeadlessDriver& d) {
        // item is the number of Downs from the top of the File menu: 2 is the listing, 3 the
        // export and 4 the import. A new entry above these shifts the numbers.
        auto fileMenu = [&](int item) {
            d.key(kbAltF);
            for (int i = 0; i < item; ++i) d.key(kbDown);
            d.key(kbEnter);
        };
        fileMenu(4);
        d.type("bad.csv\r").then([&] { refusal = d.contains("Line 2: delay must be 1-99"); }).key(kbEnter);
        fileMenu(4);
        d.type("good.csv\r");
        fileMenu(3);
        d.type("copy\r");       // the dialog adds .csv
        fileMenu(2);
        d.type("listing\r");    // and .txt
        // A single undo must lead back to the startup program. That holds because an import is one
        // history entry however many steps it brings, and because the refused file left no entry
        // behind.
        d.key(kbCtrlZ);         // the import undone
    });
    EXPECT_TRUE(refusal);
    // The exported file must match the imported one byte for byte, line ends included.
    EXPECT_EQ(readFile("copy.csv"), readFile("good.csv"));
    EXPECT_NE(readFile("listing.txt").find("Steps    2\r\nRun time 0:00:15\r\n"), std::string::npos);
    EXPECT_EQ(editorDocument.program.stepCount, 1);
    EXPECT_EQ(editorDocument.program.slots[0].outputs, 0);
    EXPECT_EQ(editorDocument.program.modified, 0);
}

// On the 80 x 25 screen the timeline's axis is on screen row 3, its ticks on row 4, the first
// output on row 5; its first time column is screen column 9, 70 columns in all.
constexpr int axisY = 3, ticksY = 4, out1Y = 5, barScreenX = 9, timeColumns = 70;

TEST_F(ProgramTable, TheEndMarkerOfTheTimelineNeverCoversATick) {
    // afterEnd tells whether "a" is pressed, which makes the axis run on past the program's end.
    // Ticks then follow the end, and the marker must keep clear of them.
    struct Case { const char* name; std::vector<int> delays; bool afterEnd; };
    const Case cases[] = {
        {"axis stops at the end", {10, 10, 10, 10, 10, 8}, false},
        {"end on a tick", {10, 10, 10, 10, 10, 10}, true},
        {"end just before a tick", {10, 10, 10, 10, 10, 8}, true},
        {"end between ticks", {10, 10, 10, 10, 10, 10, 5}, true},
        {"end at the start", {0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string axis, ticks;
        runApp(
            [&](THeadlessDriver& d) {
                d.key(kbF5).key(kbTab);
                if (c.afterEnd) d.type("a");
                d.then([&] {
                    axis = d.row(axisY);
                    ticks = d.row(ticksY);
                });
            },
            [&] {
                for (size_t i = 0; i < c.delays.size(); ++i) editorDocument.program.slots[i].delay = static_cast<int16_t>(c.delays[i]);
                editorDocument.program.stepCount = static_cast<int16_t>(c.delays.size());
            });
        // At 1 s a column the run time in seconds is also the column of the end. Every case stays
        // below 70 s, so the whole program fits without a coarser zoom.
        int run = 0;
        for (int delay : c.delays) run += delay;
        const int axisEnd = c.afterEnd ? timeColumns : run;  // 1 s a column
        // \xC2 is the tick character of code page 437. One is due every 10 columns, and this would
        // find any that the marker or its text had overwritten.
        for (int col = 0; col < std::min(axisEnd, timeColumns); col += 10)
            EXPECT_EQ(ticks[barScreenX + col], '\xC2') << "tick at " << col << "\n" << ticks;
        for (int col = 0; col < std::min(axisEnd, timeColumns); col += 10) {
            // Minutes and two-digit seconds: column 50 gives "0:50" and column 60 gives "1:00".
            const std::string label = std::to_string(col / 60) + ":" + (col % 60 < 10 ? "0" : "") + std::to_string(col % 60);
            EXPECT_EQ(axis.substr(barScreenX + col, label.size()), label) << axis;
        }
        const size_t marker = ticks.find('\x11');
        ASSERT_NE(marker, std::string::npos) << ticks;
        EXPECT_EQ(ticks.find('\x11', marker + 1), std::string::npos) << "one marker";
        const int m = static_cast<int>(marker) - barScreenX;
        // The marker stands at the end itself unless a tick is there. With 60 s and the axis
        // running on, column 60 has a tick and the marker moves to 61; with 58 s it stays at 58.
        EXPECT_EQ(m, run % 10 == 0 && c.afterEnd ? run + 1 : run) << ticks;
        // The text goes to whichever side is free. For an end at 58 s with a tick at 60, writing
        // it to the right would cover columns 59 to 61, so it belongs on the left.
        EXPECT_TRUE(ticks.substr(marker + 1, 3) == "end" || ticks.substr(marker - 3, 3) == "end") << ticks;
        if (!c.afterEnd) {
            // The literal is split because e is a hexadecimal digit: written in one piece, the
            // escape would swallow it.
            EXPECT_EQ(ticks.substr(marker, 4), "\x11" "end");
            EXPECT_EQ(ticks.substr(marker + 4, barScreenX + timeColumns - marker - 4),
                      std::string(static_cast<size_t>(barScreenX + timeColumns) - marker - 4, ' '))
                << "nothing after the end: " << ticks;
        }
    }
}

// Three steps of 5 s end at column 15. Beyond that the lane is blank by default, and filled with
// the dots \xFA while "a" is in force. Moving the cursor past the end extends the axis without
// that key.
TEST_F(ProgramTable, TheTimelineEndsAtTheEndUnlessAskedOrTheCursorIsPastIt) {
    std::string bars, barsAfter, barsBack, detail, ticksWithCursor, barsWithCursor;
    runApp(
        [&](THeadlessDriver& d) {
            d.key(kbF5).key(kbTab).then([&] { bars = d.row(out1Y); });
            d.type("a").then([&] { barsAfter = d.row(out1Y); });
            d.type("A").then([&] { barsBack = d.row(out1Y); });
            d.keys({kbRight, kbRight, kbRight, kbRight}).then([&] {
                detail = d.text();
                ticksWithCursor = d.row(ticksY);
                barsWithCursor = d.row(out1Y);
            });
        },
        [] {
            numbered(3);
            for (int i = 0; i < 3; ++i) editorDocument.program.slots[i].delay = 5;
        });
    const std::string afterEnd = bars.substr(barScreenX + 15, timeColumns - 15);
    EXPECT_EQ(afterEnd, std::string(afterEnd.size(), ' ')) << bars;
    EXPECT_EQ(barsAfter.substr(barScreenX + 15, timeColumns - 15), std::string(timeColumns - 15, '\xFA')) << barsAfter;
    EXPECT_EQ(barsBack, bars);
    // Four Rights lead from step 1 to step 5, two steps beyond the end of a three-step program.
    EXPECT_NE(detail.find("Step 5: all outputs off, 1 s, after the end"), std::string::npos) << detail;
    EXPECT_EQ(ticksWithCursor.substr(barScreenX + 15, 4), "\x11" "end");
    // Steps 4 and 5 of a second each: the axis runs on to the cursor's step, and no further.
    EXPECT_EQ(barsWithCursor.substr(barScreenX + 15, 3), "\xFA\xFA ") << barsWithCursor;
}

TEST_F(ProgramTable, StartTimesOnlyForTheStepsOfTheProgram) {
    std::string last, after;
    runApp(
        [&](THeadlessDriver& d) {
            d.key(kbF5).then([&] {
                // Columns 32 to 41 hold the start time. Step 3 starts after two steps of 1 s, at
                // 0:00:02; the row below it belongs to no step of the program and must be blank
                // there.
                last = d.row(firstRowY + 2).substr(32, 10);
                after = d.row(firstRowY + 3).substr(32, 10);
            });
        },
        [] { numbered(3); });
    EXPECT_EQ(last, "   0:00:02");
    EXPECT_EQ(after, std::string(10, ' '));
}

TEST_F(ProgramTable, FromAWindowOf120ColumnsTheTimelineStandsBesideTheTable) {
    // The table's view starts at screen column 1; the timeline 49 columns further.
    constexpr int timelineX = 1 + 49;
    std::vector<std::string> titles;
    std::string header;
    int afterDown = -1, afterRight = -1, afterTableClick = -1, afterBarClick = -1, barColumn = -1;
    // Both start with the opposite of the expected mode, so a callback that never ran would fail
    // the checks.
    TProgramTableView::Mode modeAfterTableClick = TProgramTableView::timeline, modeAfterBarClick = TProgramTableView::table;
    runApp(
        [&](THeadlessDriver& d) {
            d.key(kbF5).then([&] { titles.push_back(d.row(3)); });
            d.key(kbDown).then([&] { afterDown = editorDocument.program.currentStep; });
            d.key(kbTab).key(kbRight).then([&] {
                afterRight = editorDocument.program.currentStep;
                header = d.row(2);
            });
            // A click hands the keys to the half it lands in, and here it also moves the cursor to
            // step 6.
            d.click(3, firstRowY + 5).then([&] {
                afterTableClick = editorDocument.program.currentStep;
                modeAfterTableClick = view()->mode;
            });
            // Out 3 at 0 s: the timeline's first time column, three rows an output at this height.
            d.click(timelineX + 8, out1Y + 2 * 3).then([&] {
                afterBarClick = editorDocument.program.currentStep;
                modeAfterBarClick = view()->mode;
                barColumn = view()->column;
            });
            // One column below the limit there is room for one half alone, and the one that has
            // the keys stays. Back at 120 both must return.
            d.resize(119, 43).then([&] { titles.push_back(d.row(3)); });
            d.resize(120, 43).then([&] { titles.push_back(d.row(3)); });
        },
        [] { numbered(20); }, 132, 43);
    ASSERT_EQ(titles.size(), 3u);
    EXPECT_EQ(titles[0].substr(2, 4), "Step");
    EXPECT_EQ(titles[0].substr(timelineX + 1, 4), "time") << titles[0];
    EXPECT_EQ(titles[1].substr(2, 4), "time") << "at 119 the timeline, which has the keys, alone: " << titles[1];
    EXPECT_EQ(titles[1].find("Step"), std::string::npos) << titles[1];
    EXPECT_EQ(titles[2].substr(timelineX + 1, 4), "time") << titles[2];
    EXPECT_EQ(afterDown, 1);
    EXPECT_EQ(afterRight, 2) << "Tab gives the keys to the timeline";
    EXPECT_NE(header.find("Timeline 1 s a column"), std::string::npos) << header;
    EXPECT_EQ(afterTableClick, 5);
    EXPECT_EQ(modeAfterTableClick, TProgramTableView::table);
    EXPECT_EQ(afterBarClick, 0);
    EXPECT_EQ(modeAfterBarClick, TProgramTableView::timeline);
    EXPECT_EQ(barColumn, 2);
}

// 20 steps of 60 s make 1200 s. At 15 s a column that takes 80 columns, too many for 70; at 30 s
// it takes 40, so the timeline opens with 30.
TEST_F(ProgramTable, TheTimelineOpensOnTheWholeProgramAndZGoesBackToTheChosenZoom) {
    std::vector<std::string> headers;
    runApp(
        [&](THeadlessDriver& d) {
            const auto header = [&] { headers.push_back(d.row(2)); };
            d.key(kbF5).key(kbTab).then(header);   // 0: 20 minutes in 70 columns
            d.type("+").then(header);              // 1: chosen
            d.type("z").then(header);              // 2: the whole program again
            d.type("Z").then(header);              // 3: back to the chosen zoom
            // z returns to the whole-program zoom of 30 s first, so - leads to 60. Starting from
            // the chosen 15 it would have given 30.
            d.type("z-").then(header);             // 4: - starts from the zoom shown
        },
        [] {
            numbered(20);
            for (int i = 0; i < 20; ++i) editorDocument.program.slots[i].delay = 60;
        });
    ASSERT_EQ(headers.size(), 5u);
    const char* expected[] = {"Timeline 30 s a column", "Timeline 15 s a column", "Timeline 30 s a column",
                              "Timeline 15 s a column", "Timeline 60 s a column"};
    for (size_t i = 0; i < headers.size(); ++i)
        EXPECT_NE(headers[i].find(expected[i]), std::string::npos) << i << ": " << headers[i];
}

// Five Rights put the cursor on step 6, and the five rows below the lanes centre on it: steps 4 to
// 8, of which 7 and 8 lie after the end and are still listed.
TEST_F(ProgramTable, TheRowsBelowTheLanesListTheStepsAroundTheCursor) {
    std::vector<std::string> rows;
    runApp(
        [&](THeadlessDriver& d) {
            d.key(kbF5).key(kbTab).keys({kbRight, kbRight, kbRight, kbRight, kbRight}).then([&] {
                for (int y = 17; y <= 21; ++y) rows.push_back(d.row(y));
            });
        },
        [] { numbered(6); });
    ASSERT_EQ(rows.size(), 5u);
    for (int r = 0; r < 5; ++r) {
        const std::string step = "Step " + std::to_string(4 + r) + ": ";
        EXPECT_EQ(rows[r].substr(3, step.size()), step) << rows[r];
        // \x10, the right-pointing triangle, marks the middle row; in the other four the place
        // must be blank.
        EXPECT_EQ(rows[r][1], r == 2 ? '\x10' : ' ') << "the cursor's step marked: " << rows[r];
    }
    // 6 is bits 1 and 2, hence out 2 and out 3, and five steps of 1 s come before this one.
    EXPECT_NE(rows[2].find("Step 6: out 2 3 on, 1 s from 0:00:05"), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find("Step 7: all outputs off, 1 s, after the end"), std::string::npos) << rows[3];
}
