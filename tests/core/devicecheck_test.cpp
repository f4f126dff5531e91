/*
 * Checks what makes a program or a set of options fit for the device: 1 to 500 steps, outputs and
 * delays in range for the steps within the count, and options of 0 or 1. The check reports the
 * first fault with its kind, its place and the offending value, so the tests start from a valid
 * program and damage chosen slots.
 */
#include <gtest/gtest.h>

#include "core/devicecheck.h"

namespace {

// Changes only the count, so the tests rely on the slots of a new ProgramStore holding outputs and
// delays that pass.
ProgramStore goodProgram(int count) {
    ProgramStore p;
    p.stepCount = static_cast<int16_t>(count);
    return p;
}

}  // namespace

TEST(DeviceCheck, CountMustBeOneToFiveHundred) {
    for (int count : {1, 128, 500}) EXPECT_TRUE(checkProgramForDevice(goodProgram(count)).ok()) << count;
    for (int count : {-5, 0, 501, 32767}) {
        DeviceCheck c = checkProgramForDevice(goodProgram(count));
        EXPECT_EQ(c.problem, DeviceProblem::badCount) << count;
        EXPECT_EQ(c.value, count);
    }
}

TEST(DeviceCheck, FirstBadStepInsideTheCountIsNamed) {
    struct Case {
        int step;
        int16_t outputs, delay;
        DeviceProblem problem;
        int value;
    } cases[] = {
        {3, 999, 10, DeviceProblem::badOutputs, 999},
        {3, -1, 10, DeviceProblem::badOutputs, -1},
        {0, 255, 0, DeviceProblem::badDelay, 0},
        {7, 0, 100, DeviceProblem::badDelay, 100},
        {9, 0, 256, DeviceProblem::badDelay, 256},
        {9, 0, -1, DeviceProblem::badDelay, -1},
    };
    for (const Case& k : cases) {
        ProgramStore p = goodProgram(10);
        p.slots[k.step].outputs = k.outputs;
        // Slot 9 gets the delay 300 unless the case is about step 9 itself; with step 3 at fault,
        // the result must still name 3.
        p.slots[k.step].delay = k.delay;
        // A later bad step must not hide the first one.
        p.slots[9].delay = k.step == 9 ? k.delay : 300;
        DeviceCheck c = checkProgramForDevice(p);
        EXPECT_EQ(c.problem, k.problem) << k.step;
        EXPECT_EQ(c.step, k.step);
        EXPECT_EQ(c.value, k.value);
    }
}

TEST(DeviceCheck, StepsAfterTheCountAreNotLookedAt) {
    ProgramStore p = goodProgram(2);
    // With a count of 2 the program is slots 0 and 1, so index 2 is the first one past it.
    p.slots[2].delay = 0;
    p.slots[400].outputs = 999;
    EXPECT_TRUE(checkProgramForDevice(p).ok());
}

TEST(DeviceCheck, EveryOptionMustBeZeroOrOne) {
    EXPECT_TRUE(checkOptionsForDevice(SetupOptions{1, 1, 1, 1}).ok());
    SetupOptions o{0, 0, 0, 0};
    o.speed = 10;
    o.endState = -1;
    DeviceCheck c = checkOptionsForDevice(o);
    EXPECT_EQ(c.problem, DeviceProblem::badOption);
    EXPECT_STREQ(c.option, "speed");
    EXPECT_EQ(c.value, 10);
}
