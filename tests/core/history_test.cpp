#include <gtest/gtest.h>
#include <cstring>
#include "core/history.h"
#include "core/stepedits.h"
#include "core/store.h"

namespace {

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetStore();
        programHistory.setBudget(ProgramHistory::defaultBudget);
    }
    void TearDown() override {
        programHistory.setBudget(ProgramHistory::defaultBudget);
        resetStore();
    }
    // One edit as the table makes it: recorded, and the program marked modified.
    static bool edit(const char* label, int step, int16_t outputs) {
        ProgramChange c(label);
        programStore.slots[step].outputs = outputs;
        programStore.currentStep = static_cast<int16_t>(step);
        bool changed = c.commit();
        if (changed) programStore.modified = 1;
        return changed;
    }
};

TEST_F(HistoryTest, UndoAndRedoPutSlotsStepCountAndCurrentStepBack) {
    programStore.currentStep = 4;
    {
        ProgramChange c("Insert");
        ASSERT_TRUE(insertSteps(2, {StepSlot{5, 12, "12"}}));
        programStore.currentStep = 2;
    }
    EXPECT_EQ(programStore.stepCount, 1);  // inserted after the end: the length stays
    {
        ProgramChange c("End");
        setProgramEnd(9);
    }
    ASSERT_EQ(programHistory.undoCount(), 2u);
    EXPECT_STREQ(programHistory.undoLabel(), "End");

    ASSERT_TRUE(programHistory.undo());
    EXPECT_EQ(programStore.stepCount, 1);
    EXPECT_EQ(programStore.slots[2].outputs, 5);
    ASSERT_TRUE(programHistory.undo());
    EXPECT_EQ(programStore.slots[2].outputs, 0);
    EXPECT_STREQ(programStore.slots[2].delayText, " 1");
    EXPECT_EQ(programStore.currentStep, 4);  // where the first change began
    EXPECT_FALSE(programHistory.undo());

    ASSERT_TRUE(programHistory.redo());
    EXPECT_EQ(programStore.slots[2].delay, 12);
    EXPECT_EQ(programStore.currentStep, 2);
    ASSERT_TRUE(programHistory.redo());
    EXPECT_EQ(programStore.stepCount, 10);
    EXPECT_FALSE(programHistory.redo());
}

TEST_F(HistoryTest, NothingChangedRecordsNothing) {
    ProgramChange c("Nothing");
    programStore.currentStep = 7;  // moving alone is no change
    EXPECT_FALSE(c.commit());
    EXPECT_FALSE(programHistory.canUndo());
}

TEST_F(HistoryTest, NestedChangesFoldIntoTheOutermost) {
    programHistory.begin("Outer");
    edit("Inner", 1, 3);
    EXPECT_FALSE(programHistory.canUndo());  // still recording
    programStore.slots[2].outputs = 4;
    EXPECT_TRUE(programHistory.commit());
    EXPECT_EQ(programHistory.undoCount(), 1u);
    programHistory.undo();
    EXPECT_EQ(programStore.slots[1].outputs, 0);
    EXPECT_EQ(programStore.slots[2].outputs, 0);
}

TEST_F(HistoryTest, ANewChangeEndsTheRedoBranch) {
    edit("A", 0, 1);
    edit("B", 0, 2);
    programHistory.undo();
    edit("C", 0, 3);
    EXPECT_FALSE(programHistory.canRedo());
    programHistory.undo();
    EXPECT_EQ(programStore.slots[0].outputs, 1);
}

TEST_F(HistoryTest, ModifiedFollowsTheSavedState) {
    edit("A", 0, 1);
    EXPECT_EQ(programStore.modified, 1);
    programStore.modified = 0;  // saved
    programHistory.markSaved();
    edit("B", 1, 1);

    programHistory.undo();  // back to the saved program
    EXPECT_EQ(programStore.modified, 0);
    programHistory.undo();  // before it: differs from the file
    EXPECT_EQ(programStore.modified, 1);
    programHistory.redo();
    EXPECT_EQ(programStore.modified, 0);
    programHistory.redo();
    EXPECT_EQ(programStore.modified, 1);

    // Undo before the save, then a new change: the saved state is gone for good.
    programHistory.undo();
    programHistory.undo();
    edit("C", 2, 1);
    programHistory.undo();
    EXPECT_EQ(programStore.modified, 1);
}

TEST_F(HistoryTest, AnUploadLeavesTheModifiedFlagAsItWas) {
    {
        ProgramChange upload("Read data from device", false);
        programStore.slots[3].outputs = 9;
        programStore.slots[505].outputs = 1;
    }
    EXPECT_EQ(programStore.modified, 0);
    programHistory.undo();
    EXPECT_EQ(programStore.slots[505].outputs, 0);
    EXPECT_EQ(programStore.modified, 0);
    programHistory.redo();
    EXPECT_EQ(programStore.slots[505].outputs, 1);
    EXPECT_EQ(programStore.modified, 0);
    // An edit on top of it marks the program; undoing the edit alone clears the mark again.
    edit("A", 0, 1);
    programHistory.undo();
    EXPECT_EQ(programStore.modified, 0);
}

TEST_F(HistoryTest, TenThousandOneStepChangesAreAllKept) {
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(edit("Toggle", i % programSteps, static_cast<int16_t>(1 + i % 200)));
    EXPECT_EQ(programHistory.undoCount(), 10000u);
    while (programHistory.undo()) {}
    for (int i = 0; i < programSteps; ++i) ASSERT_EQ(programStore.slots[i].outputs, 0) << i;
}

TEST_F(HistoryTest, OverTheBudgetTheOldestChangesGo) {
    programHistory.setBudget(20000);
    for (int i = 0; i < 100; ++i) {  // each rewrites all 500 steps
        ProgramChange c("Load");
        for (int s = 0; s < programSteps; ++s) programStore.slots[s].outputs = static_cast<int16_t>(i + 1);
    }
    EXPECT_LE(programHistory.memoryBytes(), 20000u + 600 * sizeof(StepSlot) * 2);
    EXPECT_GE(programHistory.undoCount(), 1u);
    EXPECT_LT(programHistory.undoCount(), 100u);
    // What is kept still undoes in order, down to the oldest change kept.
    const size_t kept = programHistory.undoCount();
    while (programHistory.undo()) {}
    EXPECT_EQ(programStore.slots[0].outputs, static_cast<int16_t>(100 - kept));
    // A saved state that was dropped cannot be reached: the program counts as modified.
    EXPECT_EQ(programStore.modified, 1);
}

}  // namespace
