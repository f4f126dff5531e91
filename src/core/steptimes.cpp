/*
 * Sums the slot delays once into ascending start times, which stepAt then searches by bisection.
 */
#include "core/steptimes.h"

#include <algorithm>
#include "core/stepedits.h"

StepTimes::StepTimes(const ProgramStore& program) : length_(programLength(program)) {
    starts_[0] = 0;
    for (int i = 0; i < programSteps; ++i)
        starts_[i + 1] = starts_[i] + std::max<long>(0, program.slots[i].delay);
}

int StepTimes::stepAt(long t) const {
    // With starts 0, 2, 2, 5, time 2 gives slot 2, passing over the empty slot 1.
    return static_cast<int>(std::upper_bound(starts_, starts_ + programSteps, t) - starts_) - 1;
}
