#include "core/store.h"

ProgramStore programStore;
SetupOptions setupOptions;
int16_t portCount = 0;
int16_t portIndex = 0;

int16_t setupByte() {
    return static_cast<int16_t>(setupOptions.endState * 8 + setupOptions.speed * 4 +
                                setupOptions.periodicity * 2 + setupOptions.start);
}

void resetSlots() {
    for (auto& s : programStore.slots) s = StepSlot{};
    programStore.currentStep = 0;
}

void resetStore() {
    programStore = ProgramStore{};
    setupOptions = SetupOptions{};
    portCount = 0;
    portIndex = 0;
}

int16_t readDecimal(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    uint16_t value = 0;  // unsigned arithmetic wraps without undefined behaviour
    while (*p >= '0' && *p <= '9') value = static_cast<uint16_t>(value * 10u + (*p++ - '0'));
    if (negative) value = static_cast<uint16_t>(0u - value);
    return static_cast<int16_t>(value);
}
