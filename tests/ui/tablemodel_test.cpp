// The rules of the program table's model without a screen: the cursor, the selection, what an
// outside change ends, and the edits made through a selection.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "core/document.h"
#include "support/testfiles.h"
#include "ui/tablemodel.h"

namespace {

class TableModelTest : public TempDirTest {
protected:
    Document doc;
    void SetUp() override {
        TempDirTest::SetUp();
        stepClipboard.clear();
        // Steps 1..n carry their number as outputs.
        for (int i = 0; i < 10; ++i) doc.program.slots[i].outputs = static_cast<int16_t>(i + 1);
        doc.program.stepCount = 10;
    }
    void TearDown() override {
        stepClipboard.clear();
        TempDirTest::TearDown();
    }
};

TEST_F(TableModelTest, MovesExtendAndEndTheSelectionFromWhereTheCursorWas) {
    struct Move { int step; bool extend; int cursor, first, last; bool selecting; };
    const Move moves[] = {
        {3, false, 3, 3, 3, false},
        {5, true, 5, 3, 5, true},     // the anchor stays where the cursor was
        {1, true, 1, 1, 3, true},     // and the selection turns round it
        {7, false, 7, 7, 7, false},   // a plain move ends it
        {-4, true, 0, 0, 7, true},    // held to the table
        {900, false, 499, 499, 499, false},
    };
    TableModel m(doc);
    int followed = 0;
    m.bringIntoView = [&] { ++followed; };
    for (const Move& mv : moves) {
        SCOPED_TRACE(mv.step);
        m.moveCursor(mv.step, mv.extend);
        EXPECT_EQ(m.cursorStep(), mv.cursor);
        EXPECT_EQ(m.selFirst(), mv.first);
        EXPECT_EQ(m.selLast(), mv.last);
        EXPECT_EQ(m.selecting(), mv.selecting);
    }
    EXPECT_EQ(followed, static_cast<int>(std::size(moves)));  // every move brings the cursor into view

    // To the program's last step, and once there to step 500.
    m.moveCursor(2, false);
    m.moveToEnd(false);
    EXPECT_EQ(m.cursorStep(), 9);
    m.moveToEnd(true);
    EXPECT_EQ(m.cursorStep(), 499);
    EXPECT_EQ(m.selFirst(), 9);

    // A drag selects from where it began and leaves the views where the drag put them.
    followed = 0;
    m.dragTo(4, 6);
    EXPECT_EQ(m.selFirst(), 4);
    EXPECT_EQ(m.selLast(), 6);
    m.dragTo(4, 4);
    EXPECT_FALSE(m.selecting());
    m.catchUp();
    EXPECT_EQ(followed, 0);
}

TEST_F(TableModelTest, OwnEditsKeepTheSelectionAnOutsideChangeEndsItAndTheTyping) {
    TableModel m(doc);
    m.moveCursor(1, false);
    m.moveCursor(3, true);
    m.toggle(7);
    EXPECT_TRUE(m.selecting());
    m.typed = "4";
    m.catchUp();
    EXPECT_TRUE(m.selecting());
    EXPECT_EQ(m.typed, "4");

    int followed = 0;
    m.bringIntoView = [&] { ++followed; };
    doc.history.undo(doc.program);  // as Ctrl+Z or the Program dialog would, from outside
    m.catchUp();
    EXPECT_FALSE(m.selecting());
    EXPECT_EQ(m.typed, "");
    EXPECT_EQ(followed, 1);

    // A load can leave any current step: it is held to the table and brought into view.
    doc.program.currentStep = 700;
    m.catchUp();
    EXPECT_EQ(m.cursorStep(), 499);
    EXPECT_EQ(followed, 2);
    m.catchUp();
    EXPECT_EQ(followed, 2);
}

TEST_F(TableModelTest, TogglesAndDelaysApplyToTheSelectionAsTheCursorsStepDecides) {
    TableModel m(doc);
    m.moveCursor(1, false);
    m.moveCursor(3, true);  // steps 2-4, the cursor on step 4 (outputs 4: out 2 off)
    m.toggle(1);            // so out 2 goes on in all three, though step 2 had it on
    EXPECT_EQ(doc.program.slots[1].outputs, 2);
    EXPECT_EQ(doc.program.slots[2].outputs, 3);
    EXPECT_EQ(doc.program.slots[3].outputs, 6);
    m.toggle(1);
    EXPECT_EQ(doc.program.slots[1].outputs, 0);
    EXPECT_EQ(doc.program.modified, 1);

    struct Typing { const char* typed; TableModel::Typed result; int16_t delay; };
    const Typing typings[] = {
        {"", TableModel::Typed::nothing, 1},
        {"0", TableModel::Typed::refused, 1},
        {"00", TableModel::Typed::refused, 1},
        {"5", TableModel::Typed::stored, 5},
        {"42", TableModel::Typed::stored, 42},
    };
    for (const Typing& t : typings) {
        SCOPED_TRACE(t.typed);
        m.typed = t.typed;
        EXPECT_EQ(m.commitTyped(), t.result);
        EXPECT_EQ(m.typed, "");
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(doc.program.slots[i].delay, t.delay) << "step " << i + 1;
        EXPECT_EQ(doc.program.slots[4].delay, 1);
    }
    EXPECT_STREQ(doc.program.slots[1].delayText, "42");
}

TEST_F(TableModelTest, CutMovesTheCursorToWhereTheSelectionBeganAndPasteKnowsAFullProgram) {
    TableModel m(doc);
    EXPECT_EQ(m.paste(), TableModel::Pasted::nothing);
    m.moveCursor(5, false);
    m.moveCursor(2, true);
    EXPECT_EQ(m.removeSelection(true), 4);  // steps 3-6
    EXPECT_EQ(m.cursorStep(), 2);
    EXPECT_FALSE(m.selecting());
    EXPECT_EQ(doc.program.stepCount, 6);
    EXPECT_EQ(stepClipboard.size(), 4u);
    EXPECT_EQ(m.paste(), TableModel::Pasted::done);
    EXPECT_EQ(doc.program.stepCount, 10);
    EXPECT_EQ(doc.program.slots[2].outputs, 3);

    doc.program.stepCount = programSteps;
    doc.program.modified = 0;
    EXPECT_FALSE(m.insertCopy());
    EXPECT_EQ(m.paste(), TableModel::Pasted::full);
    EXPECT_EQ(doc.program.stepCount, programSteps);
    EXPECT_EQ(doc.program.modified, 0);  // nothing changed, nothing marked
}

}  // namespace
