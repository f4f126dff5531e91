/*
 * Checks a program or a set of options against the limits of the device and puts the result into
 * words. Both checks stop at the first value that does not fit and return it with its place,
 * changing nothing. deviceCheckText then builds the message from that record alone, so the checks
 * must fill in the fields that belong to the problem they set.
 */
#include "core/devicecheck.h"

DeviceCheck checkProgramForDevice(const ProgramStore& program) {
    DeviceCheck c;
    const int count = program.stepCount;
    // This comes first because count bounds the loop below: a count of 501 would otherwise lead
    // past the last step. Zero is refused too, so an empty program never passes.
    if (count < 1 || count > programSteps) {
        c.problem = DeviceProblem::badCount;
        c.value = count;
        return c;
    }
    // Slots at or after count are not looked at, so odd values left there do not stop a program.
    for (int s = 0; s < count; ++s) {
        const StepSlot& slot = program.slots[s];
        // Outputs are tested before the delay, so a step with both wrong is reported for its
        // outputs.
        if (slot.outputs < 0 || slot.outputs > maxOutputs) {
            c.problem = DeviceProblem::badOutputs;
            c.step = s;
            c.value = slot.outputs;
            return c;
        }
        if (slot.delay < minDelay || slot.delay > maxDelay) {
            c.problem = DeviceProblem::badDelay;
            c.step = s;
            c.value = slot.delay;
            return c;
        }
    }
    return c;
}

DeviceCheck checkOptionsForDevice(const SetupOptions& options) {
    // The order here decides which option is reported when several are wrong. The names must match
    // the ones deviceCheckText compares with.
    const struct {
        const char* name;
        int16_t value;
    } fields[] = {{"start", options.start},
                  {"periodicity", options.periodicity},
                  {"speed", options.speed},
                  {"endState", options.endState}};
    DeviceCheck c;
    for (const auto& f : fields) {
        if (f.value != 0 && f.value != 1) {
            c.problem = DeviceProblem::badOption;
            // The name is a string literal, so the pointer stays valid after the local table is
            // gone.
            c.option = f.name;
            c.value = f.value;
            return c;
        }
    }
    return c;
}

std::string deviceCheckText(const DeviceCheck& c) {
    const std::string value = std::to_string(c.value);
    switch (c.problem) {
    case DeviceProblem::none: return {};
    case DeviceProblem::badCount:
        return "The step count is " + value + "; the device takes 1 to " + std::to_string(programSteps) + ".";
    case DeviceProblem::badOutputs:
        return "Step " + std::to_string(c.step + 1) + ": the outputs are " + value + "; the device takes 0 to " +
               std::to_string(maxOutputs) + ".";
    case DeviceProblem::badDelay:
        return "Step " + std::to_string(c.step + 1) + ": the delay is " + value + "; the device takes " +
               std::to_string(minDelay) + " to " + std::to_string(maxDelay) + ".";
    case DeviceProblem::badOption: {
        // Copied into a string so that == compares the characters and not the pointers. A name not
        // in the list is shown as it stands.
        const std::string o = c.option;
        const char* name = o == "start"         ? "Start"
                           : o == "periodicity" ? "Periodicity"
                           : o == "speed"       ? "Speed"
                           : o == "endState"    ? "End state"
                                                : c.option;
        return std::string("The option ") + name + " is " + value + "; the device takes 0 or 1.";
    }
    }
    return {};
}
