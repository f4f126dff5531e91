// What the device can hold: checked before anything is sent, so that a program or options it
// cannot take are refused whole instead of arriving wrapped to eight bits.
#pragma once
#include <cstdint>
#include <string>

#include "core/store.h"

enum class DeviceProblem {
    none,
    badCount,    // step count outside 1..500
    badOutputs,  // an outputs mask outside 0..255
    badDelay,    // a delay outside 1..99
    badOption,   // an option other than 0 or 1
};

struct DeviceCheck {
    DeviceProblem problem = DeviceProblem::none;
    int step = -1;           // 0-based slot of the first bad step (badOutputs, badDelay)
    int value = 0;           // the value that does not fit
    const char* option = ""; // "start", "periodicity", "speed" or "endState" (badOption)

    bool ok() const { return problem == DeviceProblem::none; }
};

constexpr int minDelay = 1, maxDelay = 99, maxOutputs = 255;

// The count first, then the steps 0..count-1 in order: the first problem found.
DeviceCheck checkProgramForDevice(const ProgramStore& program);
DeviceCheck checkOptionsForDevice(const SetupOptions& options);

// The problem in one line of plain words, for the editor's box and the command line alike:
// "Step 12: the delay is 0; the device takes 1 to 99." Steps count from 1, as the editor shows
// them; an option is named as Setup names it. Empty when there is none.
std::string deviceCheckText(const DeviceCheck& check);
