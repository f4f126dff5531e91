#include <gtest/gtest.h>
#include <utility>
#include <vector>
#include "core/steptimes.h"
#include "core/store.h"

namespace {

// A program of the given delays from step 1 on (the rest keep the default of 1 s).
ProgramStore withDelays(std::vector<int16_t> delays, int16_t stepCount) {
    ProgramStore p;
    for (size_t i = 0; i < delays.size(); ++i) p.slots[i].delay = delays[i];
    p.stepCount = stepCount;
    return p;
}

TEST(StepTimes, StartsRunTimeAndTheStepPlayingAtATime) {
    struct Case {
        const char* what;
        ProgramStore program;
        std::vector<std::pair<int, long>> starts;  // slot, start
        long runTime, tableEnd;
        std::vector<std::pair<long, int>> at;      // time, step playing
    };
    std::vector<int16_t> full(programSteps, 99);
    const Case cases[] = {
        {"the start-up program", ProgramStore{}, {{0, 0}, {1, 1}, {499, 499}, {500, 500}}, 1, 500,
         {{-1, -1}, {0, 0}, {1, 1}, {499, 499}, {500, 499}, {100000, 499}}},
        {"two steps of 12 s and 5 s", withDelays({12, 5}, 2), {{1, 12}, {2, 17}, {3, 18}}, 17, 515,
         {{11, 0}, {12, 1}, {16, 1}, {17, 2}}},
        // A damaged file's delay counts as no time; a step of no time never plays.
        {"steps of no time", withDelays({12, -5, 0, 3}, 4), {{1, 12}, {2, 12}, {3, 12}, {4, 15}}, 15, 511,
         {{11, 0}, {12, 3}, {14, 3}, {15, 4}}},
        {"the whole table at 99 s", withDelays(full, 500), {{250, 24750}}, 49500, 49500,
         {{49499, 499}, {49500, 499}}},
        {"a step count of 0 is held to one step", withDelays(full, 0), {{1, 99}}, 99, 49500, {}},
        {"a step count past the table", withDelays({}, 700), {}, 500, 500, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StepTimes t(c.program);
        for (auto [slot, start] : c.starts) EXPECT_EQ(t.start(slot), start) << "slot " << slot;
        EXPECT_EQ(t.runTime(), c.runTime);
        EXPECT_EQ(t.tableEnd(), c.tableEnd);
        for (auto [time, step] : c.at) EXPECT_EQ(t.stepAt(time), step) << "at " << time;
    }
}

}  // namespace
