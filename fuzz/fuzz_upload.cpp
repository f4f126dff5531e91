// libFuzzer entry: any bytes as what the device sends after the upload command, checked against
// a plain model of the upload and against the store's invariants.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/protocol.h"
#include "scripted_device.h"
#include "core/store.h"

namespace {

class CountingClock : public Clock {
public:
    int pauses = 0;
    void delayMs(int) override { ++pauses; }
};

// What the store looks like before every run: values a file load could leave, some of them
// outside what the device can send, so an untouched slot is told apart from a written one.
void prefill() {
    static ProgramStore start;
    static bool made = false;
    if (!made) {
        resetStore();
        for (int s = 0; s < slotCount; ++s) {
            StepSlot& slot = programStore.slots[s];
            slot.outputs = static_cast<int16_t>(s * 37 - 300);
            const int delay = (s * 13) % 160 - 20;
            std::snprintf(slot.delayText, sizeof slot.delayText, "%d", delay);
            slot.delay = static_cast<int16_t>(delay);
        }
        programStore.stepCount = 321;
        programStore.currentStep = 7;
        programStore.modified = 1;
        programStore.fileLoaded = 1;
        start = programStore;
        made = true;
    }
    programStore = start;
}

// "%2d" of 1..99, without the cost of printf on every slot of every run.
void twoDigits(int v, char* out) {
    out[0] = v >= 10 ? static_cast<char>('0' + v / 10) : ' ';
    out[1] = static_cast<char>('0' + v % 10);
    out[2] = 0;
}

bool sameSlot(const StepSlot& a, const StepSlot& b) {
    return a.outputs == b.outputs && a.delay == b.delay &&
           std::strncmp(a.delayText, b.delayText, sizeof a.delayText) == 0;  // bytes past the end do not count
}

struct Expected {
    StepSlot slots[slotCount];
    uint16_t result = uploadFailed;
    std::string message;  // empty: none
    bool waitShown = false;
    size_t receives = 0;
};

// The upload as a device technician would describe it, written straight from the protocol.
void model(const uint8_t* data, size_t size, Expected& e) {
    for (int s = 0; s < slotCount; ++s) e.slots[s] = programStore.slots[s];
    size_t pos = 0;
    auto next = [&]() -> uint16_t { return pos < size ? data[pos++] : (pos++, rxTimeout); };
    // A failure gives the program back as it was.
    auto finish = [&](const std::string& text) {
        e.message = text;
        e.receives = pos;
        for (int s = 0; s < slotCount; ++s) e.slots[s] = programStore.slots[s];
    };
    if (next() != devAck) return finish(communicationErrorText);
    e.waitShown = true;
    uint8_t sum = 0;
    for (int n = 0; n < maxBlocks; ++n) {
        if (next() == devEepromError) return finish(eepromReadErrorText);
        for (int j = 0; j < stepsPerBlock; ++j) {
            StepSlot& slot = e.slots[n * stepsPerBlock + j];
            uint16_t out = next();
            if (out == rxTimeout) return finish(communicationErrorText);
            slot.outputs = static_cast<int16_t>(out);
            sum = static_cast<uint8_t>(sum + out);
            uint16_t d = next();
            if (d == rxTimeout) return finish(communicationErrorText);
            sum = static_cast<uint8_t>(sum + d);
            int v = d > 99 ? 99 : d == 0 ? 1 : d;
            slot.delay = static_cast<int16_t>(v);
            twoDigits(v, slot.delayText);
        }
    }
    if (next() != sum) return finish(uploadChecksumErrorText);
    e.result = uploadOk;
    e.receives = pos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prefill();
    static Expected e;
    e = Expected{};
    model(data, size, e);
    const ProgramStore before = programStore;

    ScriptLine line(data, size);
    CountingClock clock;
    RecordingUi ui;
    DeviceLink link{line, clock, ui};
    const uint16_t result = uploadPrograms(link);

    if (result != e.result) __builtin_trap();
    // One command byte out, no pauses, no release: the caller releases the line.
    if (line.sent != std::vector<uint8_t>{devReadPrograms} || clock.pauses != 0 || line.opens != 1 ||
        line.releases != 0)
        __builtin_trap();
    // Reads stop at the first failure; nothing is taken after it.
    if (line.receives != e.receives) __builtin_trap();
    // The WAIT window goes away before any box, and is never left behind.
    if (ui.waiting || ui.messageWhileWaiting || ui.shows != (e.waitShown ? 1 : 0) || ui.hides > ui.shows ||
        ui.progressBackwards)
        __builtin_trap();
    if (e.message.empty()) {
        if (!ui.messages.empty()) __builtin_trap();
    } else if (ui.messages.size() != 1 || ui.messages[0].first != errorBox ||
               ui.messages[0].second != e.message) {
        __builtin_trap();
    }

    // The store: only slots 0..511 change, each written slot is whole and in range.
    for (int s = 0; s < slotCount; ++s) {
        const StepSlot& got = programStore.slots[s];
        if (!sameSlot(got, e.slots[s])) __builtin_trap();
        if (s >= deviceSlots && !sameSlot(got, before.slots[s])) __builtin_trap();
        // Delay and text always move together; a slot whose delay byte never came keeps its
        // old pair next to its new outputs.
        if (readDecimal(got.delayText) != got.delay) __builtin_trap();
        if (got.outputs != before.slots[s].outputs && (got.outputs < 0 || got.outputs > 255)) __builtin_trap();
        if (std::strncmp(got.delayText, before.slots[s].delayText, sizeof got.delayText) != 0) {
            char text[delayTextSize] = {};
            if (got.delay >= 1 && got.delay <= 99) twoDigits(got.delay, text);
            if (got.delay < 1 || got.delay > 99 || std::strcmp(text, got.delayText) != 0) __builtin_trap();
        }
    }
    if (programStore.stepCount != before.stepCount || programStore.modified != before.modified ||
        programStore.fileLoaded != before.fileLoaded || programStore.currentStep != before.currentStep)
        __builtin_trap();
    return 0;
}
