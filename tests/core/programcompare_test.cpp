// What the device holds against a program, and the program an upload makes.
#include <gtest/gtest.h>

#include "core/programcompare.h"

namespace {

DeviceSteps blankDevice() {
    DeviceSteps d;
    d.fill(StepSlot{});
    return d;
}

TEST(ProgramCompare, DifferencesInStepOrderOverTheProgramsLengthOnly) {
    ProgramStore p;
    p.stepCount = 10;
    DeviceSteps d = blankDevice();
    d[3].outputs = 8;          // differs
    p.slots[6].delay = 0;      // the device cannot hold 0: it differs from the device's 1
    d[10].outputs = 1;         // past the program's end: not compared
    const ProgramComparison c = compareWithDevice(p, p.stepCount, d);
    EXPECT_EQ(c.steps, 10);
    ASSERT_EQ(c.differences.size(), 2u);
    EXPECT_EQ(c.differences[0].step, 3);
    EXPECT_EQ(c.differences[0].expected, (StepValue{0, 1}));
    EXPECT_EQ(c.differences[0].device, (StepValue{8, 1}));
    EXPECT_EQ(c.differences[1].step, 6);
    EXPECT_TRUE(compareWithDevice(p, 3, d).same());
    EXPECT_EQ(compareWithDevice(p, 9000, d).steps, programSteps) << "cut to the program's slots";
    EXPECT_EQ(compareWithDevice(p, -4, d).steps, 0);
}

TEST(ProgramCompare, StepsInWords) {
    EXPECT_EQ(outputsText(0), "........");
    EXPECT_EQ(outputsText(0x81), "1......8");
    EXPECT_EQ(outputsText(0x25), "1.3..6..");
    EXPECT_EQ(outputsText(300), "mask 300");
    EXPECT_EQ(stepValueText({5, 12}), "1.3..... 12 s");
}

TEST(ProgramCompare, AnUploadsLengthAndProgram) {
    DeviceSteps d = blankDevice();
    EXPECT_EQ(lengthOfDeviceSteps(d), 1) << "an empty device";
    d[41].delay = 7;
    EXPECT_EQ(lengthOfDeviceSteps(d), 42);
    d[505].outputs = 3;  // beyond what a program file holds
    EXPECT_EQ(lengthOfDeviceSteps(d), 42);
    d[0].outputs = 9;
    const ProgramStore p = programFromDevice(d, 42);
    EXPECT_EQ(p.stepCount, 42);
    EXPECT_EQ(p.slots[0].outputs, 9);
    EXPECT_EQ(p.slots[41].delay, 7);
    EXPECT_EQ(p.slots[505].outputs, 0) << "slots past the file's 500 stay default";
}

}  // namespace
