// libFuzzer entry: any bytes as what the device sends after the upload command, checked against
// a plain model of the upload: its outcome, every reply it read, and every step it wrote.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/protocol.h"
#include "core/store.h"
#include "support/fake_device.h"

namespace {

// What the steps hold before every run: values a file load could leave, some of them outside
// what the device can send, so an untouched slot is told apart from a written one.
const DeviceSteps& startSteps() {
    static DeviceSteps steps = [] {
        DeviceSteps s;
        for (int i = 0; i < deviceStepSlots; ++i) {
            StepSlot& slot = s[i];
            slot.outputs = static_cast<int16_t>(i * 37 - 300);
            const int delay = (i * 13) % 160 - 20;
            std::snprintf(slot.delayText, sizeof slot.delayText, "%d", delay);
            slot.delay = static_cast<int16_t>(delay);
        }
        return s;
    }();
    return steps;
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
    DeviceSteps steps;
    TransferOutcome outcome;
    bool waited = false;
    size_t receives = 0;
};

// A reply the input ran out before, in the model.
constexpr int silent = -1;

// The upload as a device technician would describe it, written straight from the protocol.
void model(const uint8_t* data, size_t size, Expected& e) {
    e.steps = startSteps();
    size_t pos = 0;
    auto next = [&]() -> int { return pos < size ? data[pos++] : (pos++, silent); };
    auto finish = [&](TransferResult r, TransferStage s, int reply, int block = -1) {
        e.outcome = TransferOutcome{r, s, block, reply == silent ? timedOut : Received::of(static_cast<uint8_t>(reply))};
        e.receives = pos;
    };
    int r = next();
    if (r == silent) return finish(TransferResult::noAnswer, TransferStage::command, r);
    if (r != devAck) return finish(TransferResult::refused, TransferStage::command, r);
    e.waited = true;
    uint8_t sum = 0;
    for (int n = 0; n < maxBlocks; ++n) {
        r = next();
        if (r == devEepromError) return finish(TransferResult::eepromError, TransferStage::blocks, r, n);
        for (int j = 0; j < stepsPerBlock; ++j) {
            StepSlot& slot = e.steps[n * stepsPerBlock + j];
            int out = next();
            if (out == silent) return finish(TransferResult::noAnswer, TransferStage::blocks, out, n);
            slot.outputs = static_cast<int16_t>(out);
            sum = static_cast<uint8_t>(sum + out);
            int d = next();
            if (d == silent) return finish(TransferResult::noAnswer, TransferStage::blocks, d, n);
            sum = static_cast<uint8_t>(sum + d);
            int v = d > 99 ? 99 : d == 0 ? 1 : d;
            slot.delay = static_cast<int16_t>(v);
            twoDigits(v, slot.delayText);
        }
    }
    r = next();
    finish(r == sum ? TransferResult::ok : TransferResult::checksumError, TransferStage::finalChecksum, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Expected e;
    e = Expected{};
    model(data, size, e);

    FakeDevice d(data, size);
    static DeviceSteps steps;
    steps = startSteps();
    const TransferOutcome got = uploadProgram(d.link, steps);

    if (got.result != e.outcome.result || got.stage != e.outcome.stage || got.block != e.outcome.block ||
        got.reply != e.outcome.reply)
        __builtin_trap();
    // One command byte out, no pauses, no release: the caller releases the line.
    if (d.line.sent != std::vector<uint8_t>{devReadPrograms} || !d.clock.pauses.empty() || d.line.opens != 1 ||
        d.line.releases != 0)
        __builtin_trap();
    // Reads stop at the first failure; nothing is taken after it.
    if (d.line.receives != e.receives) __builtin_trap();
    if (d.progress.waited() != e.waited || d.progress.countedBackwards) __builtin_trap();
    if (got.ok() && d.progress.lastDone != maxBlocks) __builtin_trap();

    // Every step as the model wrote it, each written slot whole and in range.
    const DeviceSteps& before = startSteps();
    for (int s = 0; s < deviceStepSlots; ++s) {
        const StepSlot& slot = steps[s];
        if (!sameSlot(slot, e.steps[s])) __builtin_trap();
        // Delay and text always move together; a slot whose delay byte never came keeps its
        // old pair next to its new outputs.
        if (readDecimal(slot.delayText) != slot.delay) __builtin_trap();
        if (slot.outputs != before[s].outputs && (slot.outputs < 0 || slot.outputs > 255)) __builtin_trap();
        if (std::strncmp(slot.delayText, before[s].delayText, sizeof slot.delayText) != 0) {
            char text[delayTextSize] = {};
            if (slot.delay >= 1 && slot.delay <= 99) twoDigits(slot.delay, text);
            if (slot.delay < 1 || slot.delay > 99 || std::strcmp(text, slot.delayText) != 0) __builtin_trap();
        }
    }
    return 0;
}
