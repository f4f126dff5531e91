/*
 * Packs the device options into one number, resets a document's slots together with its undo
 * history, and reads decimal text.
 */
#include "core/store.h"
#include "core/document.h"

int16_t setupByte(const SetupOptions& options) {
    // endState 1, periodicity 1 and start 1 give 8 + 2 + 1 = 11.
    return static_cast<int16_t>(options.endState * 8 + options.speed * 4 + options.periodicity * 2 +
                                options.start);
}

void Document::clearSlots() {
    for (auto& s : program.slots) s = StepSlot{};
    program.currentStep = 0;
    history.clear();  // nothing before the fresh program can be undone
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
