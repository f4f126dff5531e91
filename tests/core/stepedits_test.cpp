/*
 * Runs the step editing and searching functions on a small numbered program and checks the slots
 * and step count they leave. Each test starts from ten steps whose outputs equal their step
 * number, so a shifted, lost or overwritten step shows up as a wrong number in the list. Positions
 * passed to the functions are slot indexes from 0, one less than the step number, and ranges
 * include both ends.
 */
#include <gtest/gtest.h>
#include <vector>
#include "core/stepedits.h"
#include "core/document.h"

namespace {

class StepEdits : public ::testing::Test {
protected:
    Document doc;
    // Steps 1..n numbered by their outputs (step k has outputs k), the rest default.
    void SetUp() override { numbered(10); }
    // Replaces the whole document first, so nothing from an earlier case survives in slots past n.
    void numbered(int n) {
        doc = Document{};
        for (int i = 0; i < n; ++i) doc.program.slots[i].outputs = static_cast<int16_t>(i + 1);
        doc.program.stepCount = static_cast<int16_t>(n);
    }
    std::vector<int> outputs(int from, int to) {
        std::vector<int> v;
        for (int i = from; i <= to; ++i) v.push_back(doc.program.slots[i].outputs);
        return v;
    }
    static StepSlot slot(int16_t outputs) {
        StepSlot s;
        s.outputs = outputs;
        return s;
    }
};

TEST_F(StepEdits, InsertAtTheEndsAndInTheMiddle) {
    struct Case { int at; int count; int length; std::vector<int> first12; };
    const Case cases[] = {
        {0, 1, 11, {99, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}},
        {4, 2, 12, {1, 2, 3, 4, 99, 99, 5, 6, 7, 8, 9, 10}},
        {9, 1, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 99, 10, 0}},     // before the last step
        {10, 1, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 99, 0}},    // right after it: appended
        {11, 1, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 99}},    // after the end: kept, not run
    };
    // Renumbering inside the loop keeps the cases independent. Inserting 2 at slot 4 moves 5..10
    // to slots 6..11 and makes the length 12.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        numbered(10);
        ASSERT_TRUE(insertSteps(doc.program, c.at, std::vector<StepSlot>(static_cast<size_t>(c.count), slot(99))));
        EXPECT_EQ(doc.program.stepCount, c.length);
        EXPECT_EQ(outputs(0, 11), c.first12);
    }
    // At step 500 the slot there gives way; the program does not grow.
    numbered(10);
    // Slot 499 lies far past the ten-step end, so its 7 may be overwritten and the count stays 10.
    doc.program.slots[499].outputs = 7;
    ASSERT_TRUE(insertSteps(doc.program, 499, {slot(99)}));
    EXPECT_EQ(doc.program.slots[499].outputs, 99);
    EXPECT_EQ(doc.program.stepCount, 10);
}

TEST_F(StepEdits, InsertRefusesWhatDoesNotFit) {
    // With all 500 steps in use, one more would push a running step out, so even slot 499 is
    // refused here, and the program must stay untouched.
    numbered(500);
    EXPECT_FALSE(insertSteps(doc.program, 0, {slot(99)}));
    EXPECT_FALSE(insertSteps(doc.program, 499, {slot(99)}));
    EXPECT_EQ(doc.program.slots[0].outputs, 1);
    EXPECT_EQ(doc.program.slots[499].outputs, 500);
    numbered(10);
    EXPECT_FALSE(insertSteps(doc.program, 498, {slot(1), slot(2), slot(3)}));  // would reach past step 500
    EXPECT_FALSE(insertSteps(doc.program, 0, {}));
    EXPECT_EQ(outputs(0, 2), (std::vector<int>{1, 2, 3}));
}

TEST_F(StepEdits, DeleteShiftsUpAndShortensTheProgram) {
    struct Case { int first, last, length; std::vector<int> first11; };
    const Case cases[] = {
        {0, 0, 9, {2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}},
        {3, 5, 7, {1, 2, 3, 7, 8, 9, 10, 0, 0, 0, 0}},
        {9, 9, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0}},
        {8, 12, 8, {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0}},    // across the end
        {12, 14, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}},  // after the end
        {0, 499, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},    // everything: one default step is left
    };
    // Only deleted slots inside the program shorten it: 8-12 removes five slots, but just 8 and 9
    // were running, so 10 becomes 8.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last));
        numbered(10);
        deleteSteps(doc.program, c.first, c.last);
        EXPECT_EQ(doc.program.stepCount, c.length);
        EXPECT_EQ(outputs(0, 10), c.first11);
        EXPECT_STREQ(doc.program.slots[499].delayText, " 1");  // freed slots take the default
    }
}

TEST_F(StepEdits, CopyThenPasteRestoresACut) {
    // The copy has to be taken before the delete, which shifts later steps into slots 2 to 4.
    std::vector<StepSlot> cut = copySteps(doc.program, 2, 4);
    ASSERT_EQ(cut.size(), 3u);
    deleteSteps(doc.program, 2, 4);
    ASSERT_TRUE(insertSteps(doc.program, 2, cut));
    EXPECT_EQ(outputs(0, 10), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}));
    EXPECT_EQ(doc.program.stepCount, 10);
}

TEST_F(StepEdits, OutputsDelayAndEndOfARange) {
    // Output 7 is bit 7, worth 128, so 1, 2, 3 become 129, 130, 131 and the other bits stay.
    setOutput(doc.program, 0, 2, 7, true);
    EXPECT_EQ(outputs(0, 3), (std::vector<int>{129, 130, 131, 4}));
    // Bit 0 of 130 is already off, so clearing it changes nothing.
    setOutput(doc.program, 1, 1, 0, false);
    EXPECT_EQ(doc.program.slots[1].outputs, 130);
    // The number and its two-character text must change together.
    setDelay(doc.program, 3, 4, 7);
    EXPECT_STREQ(doc.program.slots[3].delayText, " 7");
    EXPECT_EQ(doc.program.slots[4].delay, 7);
    EXPECT_EQ(doc.program.slots[5].delay, 1);
    // Takes the index of the last step, so 2 gives a count of 3.
    setProgramEnd(doc.program, 2);
    EXPECT_EQ(doc.program.stepCount, 3);
    setProgramEnd(doc.program, 499);
    EXPECT_EQ(doc.program.stepCount, 500);
}

TEST_F(StepEdits, PatternsAndSearch) {
    EXPECT_EQ(patternText(*parseOutputPattern("1?0")), "1?0?????");
    // '#' reads as on, '.' as off and '-' as either; the space is skipped, and missing places are
    // filled with '?'.
    EXPECT_EQ(patternText(*parseOutputPattern("#.-1 0")), "10?10???");
    EXPECT_EQ(patternText(*parseOutputPattern("")), "????????");
    EXPECT_FALSE(parseOutputPattern("102"));
    EXPECT_FALSE(parseOutputPattern("000000000"));

    // Outputs 1..10: out 1 and out 2 on together in 3 and 7; out 4 alone on in 8.
    const OutputPattern both = *parseOutputPattern("11");
    // The search begins after the given slot: outputs 3 (binary 0011) sit in slot 2, outputs 7
    // (0111) in slot 6.
    EXPECT_EQ(findSteps(doc.program, both, 0), 2);
    EXPECT_EQ(findSteps(doc.program, both, 2), 6);
    EXPECT_EQ(findSteps(doc.program, both, 6), 2);  // wraps to the start of the program
    EXPECT_EQ(findSteps(doc.program, *parseOutputPattern("0001"), 0), 7);
    // No value from 1 to 10 has its low four bits all off; the blank slots would match but are not
    // searched.
    EXPECT_EQ(findSteps(doc.program, *parseOutputPattern("0000"), 0), -1);  // only after the end
    doc.program.stepCount = 1;
    EXPECT_EQ(findSteps(doc.program, *parseOutputPattern("1"), 0), 0);  // the step itself, found last
}

}  // namespace
