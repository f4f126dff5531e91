/*
 * Slots are reduced to outputs and delay before comparing, so a differing delayText alone is no
 * difference. A length from lengthOfDeviceSteps can serve as the count for compareWithDevice or
 * programFromDevice.
 */
#include "core/programcompare.h"

#include <algorithm>

namespace {

StepValue valueOf(const StepSlot& slot) { return {slot.outputs, slot.delay}; }

bool isDefault(const StepSlot& slot) { return slot.outputs == 0 && slot.delay == 1; }

}  // namespace

ProgramComparison compareWithDevice(const ProgramStore& program, int count, const DeviceSteps& device) {
    ProgramComparison c;
    c.steps = std::clamp(count, 0, programSteps);
    for (int s = 0; s < c.steps; ++s) {
        const StepValue expected = valueOf(program.slots[s]);
        const StepValue got = valueOf(device[s]);
        if (expected != got) c.differences.push_back({s, expected, got});
    }
    return c;
}

std::string outputsText(int outputs) {
    if (outputs < 0 || outputs > 255) return "mask " + std::to_string(outputs);
    std::string text(8, '.');
    // Bit 0 is the leftmost column: 133 = 1 + 4 + 128 gives "1.3....8".
    for (int bit = 0; bit < 8; ++bit)
        if (outputs & (1 << bit)) text[bit] = static_cast<char>('1' + bit);
    return text;
}

std::string stepValueText(const StepValue& value) {
    return outputsText(value.outputs) + " " + std::to_string(value.delay) + " s";
}

// Scans backwards, so default steps between used ones still count: if slot 4 is the last
// non-default one, the result is 5. Slot 0 goes untested because either way the answer is 1.
int lengthOfDeviceSteps(const DeviceSteps& device) {
    for (int s = programSteps - 1; s > 0; --s)
        if (!isDefault(device[s])) return s + 1;
    return 1;
}

ProgramStore programFromDevice(const DeviceSteps& device, int count) {
    ProgramStore p;
    std::copy(device.begin(), device.begin() + programSteps, p.slots);
    p.stepCount = static_cast<int16_t>(count);
    return p;
}
