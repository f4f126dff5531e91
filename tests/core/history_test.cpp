#include <gtest/gtest.h>
#include <cstring>
#include "core/document.h"
#include "core/stepedits.h"
#include "core/store.h"

namespace {

class HistoryTest : public ::testing::Test {
protected:
    Document doc;
    // One edit as the table makes it: recorded, and the program marked modified.
    bool edit(const char* label, int step, int16_t outputs) {
        ProgramChange c(doc, label);
        doc.program.slots[step].outputs = outputs;
        doc.program.currentStep = static_cast<int16_t>(step);
        bool changed = c.commit();
        if (changed) doc.program.modified = 1;
        return changed;
    }
};

TEST_F(HistoryTest, UndoAndRedoPutSlotsStepCountAndCurrentStepBack) {
    doc.program.currentStep = 4;
    {
        ProgramChange c(doc, "Insert");
        ASSERT_TRUE(insertSteps(doc.program, 2, {StepSlot{5, 12, "12"}}));
        doc.program.currentStep = 2;
    }
    EXPECT_EQ(doc.program.stepCount, 1);  // inserted after the end: the length stays
    {
        ProgramChange c(doc, "End");
        setProgramEnd(doc.program, 9);
    }
    ASSERT_EQ(doc.history.undoCount(), 2u);
    EXPECT_STREQ(doc.history.undoLabel(), "End");

    ASSERT_TRUE(doc.history.undo(doc.program));
    EXPECT_EQ(doc.program.stepCount, 1);
    EXPECT_EQ(doc.program.slots[2].outputs, 5);
    ASSERT_TRUE(doc.history.undo(doc.program));
    EXPECT_EQ(doc.program.slots[2].outputs, 0);
    EXPECT_STREQ(doc.program.slots[2].delayText, " 1");
    EXPECT_EQ(doc.program.currentStep, 4);  // where the first change began
    EXPECT_FALSE(doc.history.undo(doc.program));

    ASSERT_TRUE(doc.history.redo(doc.program));
    EXPECT_EQ(doc.program.slots[2].delay, 12);
    EXPECT_EQ(doc.program.currentStep, 2);
    ASSERT_TRUE(doc.history.redo(doc.program));
    EXPECT_EQ(doc.program.stepCount, 10);
    EXPECT_FALSE(doc.history.redo(doc.program));
}

TEST_F(HistoryTest, NothingChangedRecordsNothing) {
    ProgramChange c(doc, "Nothing");
    doc.program.currentStep = 7;  // moving alone is no change
    EXPECT_FALSE(c.commit());
    EXPECT_FALSE(doc.history.canUndo());
}

TEST_F(HistoryTest, NestedChangesFoldIntoTheOutermost) {
    doc.history.begin(doc.program, "Outer");
    edit("Inner", 1, 3);
    EXPECT_FALSE(doc.history.canUndo());  // still recording
    doc.program.slots[2].outputs = 4;
    EXPECT_TRUE(doc.history.commit(doc.program));
    EXPECT_EQ(doc.history.undoCount(), 1u);
    doc.history.undo(doc.program);
    EXPECT_EQ(doc.program.slots[1].outputs, 0);
    EXPECT_EQ(doc.program.slots[2].outputs, 0);
}

TEST_F(HistoryTest, ANewChangeEndsTheRedoBranch) {
    edit("A", 0, 1);
    edit("B", 0, 2);
    doc.history.undo(doc.program);
    edit("C", 0, 3);
    EXPECT_FALSE(doc.history.canRedo());
    doc.history.undo(doc.program);
    EXPECT_EQ(doc.program.slots[0].outputs, 1);
}

TEST_F(HistoryTest, ModifiedFollowsTheSavedState) {
    edit("A", 0, 1);
    EXPECT_EQ(doc.program.modified, 1);
    doc.program.modified = 0;  // saved
    doc.history.markSaved();
    edit("B", 1, 1);

    doc.history.undo(doc.program);  // back to the saved program
    EXPECT_EQ(doc.program.modified, 0);
    doc.history.undo(doc.program);  // before it: differs from the file
    EXPECT_EQ(doc.program.modified, 1);
    doc.history.redo(doc.program);
    EXPECT_EQ(doc.program.modified, 0);
    doc.history.redo(doc.program);
    EXPECT_EQ(doc.program.modified, 1);

    // Undo before the save, then a new change: the saved state is gone for good.
    doc.history.undo(doc.program);
    doc.history.undo(doc.program);
    edit("C", 2, 1);
    doc.history.undo(doc.program);
    EXPECT_EQ(doc.program.modified, 1);
}

TEST_F(HistoryTest, AnUploadLeavesTheModifiedFlagAsItWas) {
    {
        ProgramChange upload(doc, "Read data from device", false);
        doc.program.slots[3].outputs = 9;
        doc.program.slots[505].outputs = 1;
    }
    EXPECT_EQ(doc.program.modified, 0);
    doc.history.undo(doc.program);
    EXPECT_EQ(doc.program.slots[505].outputs, 0);
    EXPECT_EQ(doc.program.modified, 0);
    doc.history.redo(doc.program);
    EXPECT_EQ(doc.program.slots[505].outputs, 1);
    EXPECT_EQ(doc.program.modified, 0);
    // An edit on top of it marks the program; undoing the edit alone clears the mark again.
    edit("A", 0, 1);
    doc.history.undo(doc.program);
    EXPECT_EQ(doc.program.modified, 0);
}

TEST_F(HistoryTest, TenThousandOneStepChangesAreAllKept) {
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(edit("Toggle", i % programSteps, static_cast<int16_t>(1 + i % 200)));
    EXPECT_EQ(doc.history.undoCount(), 10000u);
    while (doc.history.undo(doc.program)) {}
    for (int i = 0; i < programSteps; ++i) ASSERT_EQ(doc.program.slots[i].outputs, 0) << i;
}

TEST_F(HistoryTest, OverTheBudgetTheOldestChangesGo) {
    doc.history.setBudget(20000);
    for (int i = 0; i < 100; ++i) {  // each rewrites all 500 steps
        ProgramChange c(doc, "Load");
        for (int s = 0; s < programSteps; ++s) doc.program.slots[s].outputs = static_cast<int16_t>(i + 1);
    }
    EXPECT_LE(doc.history.memoryBytes(), 20000u + 600 * sizeof(StepSlot) * 2);
    EXPECT_GE(doc.history.undoCount(), 1u);
    EXPECT_LT(doc.history.undoCount(), 100u);
    // What is kept still undoes in order, down to the oldest change kept.
    const size_t kept = doc.history.undoCount();
    while (doc.history.undo(doc.program)) {}
    EXPECT_EQ(doc.program.slots[0].outputs, static_cast<int16_t>(100 - kept));
    // A saved state that was dropped cannot be reached: the program counts as modified.
    EXPECT_EQ(doc.program.modified, 1);
}

}  // namespace
