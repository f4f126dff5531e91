// What the device holds against a program: the differing steps, and a program made from an
// upload. The command line's verify and upload and the editor's compare share it.
#pragma once
#include <string>
#include <vector>

#include "core/protocol.h"
#include "core/store.h"

struct StepValue {
    int outputs = 0;
    int delay = 1;
    bool operator==(const StepValue&) const = default;
};

struct StepDifference {
    int step = 0;          // 0-based slot
    StepValue expected;    // in the program (the file, or the editor's memory)
    StepValue device;      // as the upload brought it
};

struct ProgramComparison {
    int steps = 0;                               // how many were compared
    std::vector<StepDifference> differences;     // in step order
    bool same() const { return differences.empty(); }
};

// Compares steps 0..count-1 (count cut to 0..programSteps) of the program with the device's.
// The device's delays arrive normalised to 1..99; the program's are taken as they are, so a
// delay the device cannot hold shows as a difference.
ProgramComparison compareWithDevice(const ProgramStore& program, int count, const DeviceSteps& device);

// The eight outputs as eight columns: the output's number when on, '.' when off ("1.3....8").
// A mask outside 0..255 is written as its number instead.
std::string outputsText(int outputs);
// "1.3....8 12 s"
std::string stepValueText(const StepValue& value);

// The length an upload's steps suggest, since the device sends none: up to the last of the
// first programSteps slots that is not a default step (no output on, 1 s); 1 when all are.
int lengthOfDeviceSteps(const DeviceSteps& device);

// The program an upload gives: slots 0..programSteps-1 from the device (their delays and
// "%2d" texts as the upload made them), the rest of the slots default, the given count.
ProgramStore programFromDevice(const DeviceSteps& device, int count);
