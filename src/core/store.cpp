/*
 * Defines the global program, options and port selection, with their resets and number
 * conversions. Both resets also empty programHistory.
 */
#include "core/store.h"
#include "core/history.h"

ProgramStore programStore;
SetupOptions setupOptions;
int16_t portCount = 0;
int16_t portIndex = 0;

// With endState, periodicity and start at 1 and speed at 0 this gives 8 + 2 + 1 = 11.
int16_t setupByte(const SetupOptions& options) {
    return static_cast<int16_t>(options.endState * 8 + options.speed * 4 + options.periodicity * 2 +
                                options.start);
}

// Unlike resetStore, this keeps stepCount, modified and fileLoaded.
void resetSlots() {
    for (auto& s : programStore.slots) s = StepSlot{};
    programStore.currentStep = 0;
    programHistory.clear();  // nothing before the fresh program can be undone
}

void resetStore() {
    programStore = ProgramStore{};
    programHistory.clear();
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
    // Negating 32768 in 16 bits gives 32768 again, so "-32768" reads correctly; an unsigned 65535
    // becomes -1.
    if (negative) value = static_cast<uint16_t>(0u - value);
    return static_cast<int16_t>(value);
}
