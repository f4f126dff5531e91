#include "core/devicecheck.h"

DeviceCheck checkProgramForDevice(const ProgramStore& program) {
    DeviceCheck c;
    const int count = program.stepCount;
    if (count < 1 || count > programSteps) {
        c.problem = DeviceProblem::badCount;
        c.value = count;
        return c;
    }
    for (int s = 0; s < count; ++s) {
        const StepSlot& slot = program.slots[s];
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
            c.option = f.name;
            c.value = f.value;
            return c;
        }
    }
    return c;
}
