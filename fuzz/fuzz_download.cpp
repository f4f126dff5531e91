// libFuzzer entry: any bytes as the device's replies to a setup transfer followed by a download.
// Every byte sent, every pause and every message is checked against a plain model of the two
// exchanges, and neither may change the program or the options.
//
// Input: byte 0 picks the step count, byte 1 the options, the rest are the replies.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/protocol.h"
#include "scripted_device.h"
#include "core/store.h"

namespace {

// Pauses with the number of bytes sent before each.
class RecordingClock : public Clock {
public:
    explicit RecordingClock(const ScriptLine& line) : line_(line) {}
    std::vector<std::pair<size_t, int>> pauses;
    void delayMs(int ms) override { pauses.emplace_back(line_.sent.size(), ms); }

private:
    const ScriptLine& line_;
};

struct Expected {
    std::vector<uint8_t> sent;
    std::vector<std::pair<size_t, int>> pauses;
    std::vector<std::pair<uint16_t, std::string>> messages;
    int shows = 0;
    size_t receives = 0;
};

class Model {
public:
    Model(const uint8_t* data, size_t size, Expected& e) : data_(data), size_(size), e_(e) {}

    void setup() {
        e_.sent.push_back(devWriteSetup);
        if (next() != devAck) return say(errorBox, communicationErrorText);
        pause(pauseAfterCommand);
        setupFrame();
        uint16_t r = next();
        if (r == devAck) say(confirmBox, downloadOkText);
        if (r == devEepromError) say(errorBox, eepromWriteErrorText);
        if (r == rxTimeout) say(errorBox, communicationErrorText);
    }

    void download() {
        e_.sent.push_back(devWriteSetup);
        if (next() != devAck) return say(errorBox, communicationErrorText);
        pause(pauseAfterCommand);
        ++e_.shows;
        setupFrame();
        uint16_t r = next();
        if (r == devEepromError) return say(errorBox, eepromWriteErrorText);
        if (r == rxTimeout) return say(errorBox, communicationErrorText);
        pause(pauseAfterSetup);
        e_.sent.push_back(devWritePrograms);
        if (next() != devAck) return say(errorBox, communicationErrorText);
        pause(pauseAfterCommand);
        const int count = programStore.stepCount;
        uint8_t frame[frameSize] = {};
        frame[0] = static_cast<uint8_t>(count / 256);
        frame[1] = static_cast<uint8_t>(count % 256);
        e_.sent.insert(e_.sent.end(), frame, frame + frameSize);
        r = next();
        if (r == devEepromError) return say(errorBox, eepromWriteErrorText);
        if (r == rxTimeout) return say(errorBox, communicationErrorText);
        pause(pauseAfterCount);
        const int blocks = count <= 128 ? 16 : count <= 256 ? 32 : count <= 384 ? 48 : 64;
        for (int n = 0; n < blocks; ++n) {
            unsigned sum = 0;
            for (int s = n * 8; s < n * 8 + 8; ++s) {
                const StepSlot& slot = programStore.slots[s];
                const uint8_t bytes[2] = {static_cast<uint8_t>(slot.outputs), static_cast<uint8_t>(slot.delay)};
                for (uint8_t b : bytes) {
                    e_.sent.push_back(b);
                    sum += b;
                }
            }
            if (next() != (sum & 0xFF)) return say(errorBox, downloadChecksumErrorText);
            r = next();
            if (r == devEepromError) return say(errorBox, eepromWriteErrorText);
            if (r != devAck) return say(errorBox, communicationErrorText);
            pause(pauseAfterBlock);
        }
        say(confirmBox, downloadOkText);
    }

    size_t consumed() const { return pos_; }

private:
    uint16_t next() { return pos_ < size_ ? data_[pos_++] : (pos_++, rxTimeout); }
    void say(uint16_t kind, const std::string& text) { e_.messages.emplace_back(kind, text); }
    void pause(int ms) { e_.pauses.emplace_back(e_.sent.size(), ms); }
    void setupFrame() {
        const int b = setupOptions.endState * 8 + setupOptions.speed * 4 + setupOptions.periodicity * 2 +
                      setupOptions.start;
        e_.sent.push_back(static_cast<uint8_t>(b));
        e_.sent.insert(e_.sent.end(), frameSize - 1, 0);
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    Expected& e_;
};

void prefill(uint8_t countPick, uint8_t optionPick) {
    resetStore();
    for (int s = 0; s < slotCount; ++s) {
        StepSlot& slot = programStore.slots[s];
        // Values a program file can bring: outputs past 8 bits, delays of 0 and above 99.
        slot.outputs = static_cast<int16_t>((s * 53) % 700 - 100);
        const int delay = (s * 29) % 170 - 10;
        std::snprintf(slot.delayText, sizeof slot.delayText, "%d", delay);
        slot.delay = static_cast<int16_t>(delay);
    }
    static const int16_t counts[] = {1, 128, 129, 256, 257, 384, 385, 500, 0, -1, 700, -32768, 32767, 2, 64, 499};
    programStore.stepCount = counts[countPick & 15];
    programStore.modified = countPick >> 7;
    programStore.fileLoaded = (countPick >> 6) & 1;
    programStore.currentStep = static_cast<int16_t>(countPick % 5);
    // Low nibble: which options are 1; high nibble: which of those read -1 instead (a short
    // kavlina.stp).
    int16_t* opts[] = {&setupOptions.start, &setupOptions.periodicity, &setupOptions.speed, &setupOptions.endState};
    for (int i = 0; i < 4; ++i) {
        int16_t v = (optionPick >> i) & 1;
        if ((optionPick >> (4 + i)) & 1) v = static_cast<int16_t>(v ? 255 : -1);
        *opts[i] = v;
    }
}

bool sameStore(const ProgramStore& a, const ProgramStore& b) {
    for (int s = 0; s < slotCount; ++s) {
        const StepSlot& x = a.slots[s];
        const StepSlot& y = b.slots[s];
        if (x.outputs != y.outputs || x.delay != y.delay ||
            std::memcmp(x.delayText, y.delayText, sizeof x.delayText) != 0)
            return false;
    }
    return a.stepCount == b.stepCount && a.currentStep == b.currentStep && a.modified == b.modified &&
           a.fileLoaded == b.fileLoaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    prefill(data[0], data[1]);
    data += 2;
    size -= 2;
    const ProgramStore before = programStore;
    const SetupOptions optionsBefore = setupOptions;

    Expected e;
    Model m(data, size, e);
    m.setup();
    m.download();

    ScriptLine line(data, size);
    RecordingClock clock(line);
    RecordingUi ui;
    DeviceLink link{line, clock, ui};
    sendSetup(link);
    downloadPrograms(link);

    if (line.sent != e.sent || clock.pauses != e.pauses || ui.messages != e.messages) __builtin_trap();
    if (line.receives != m.consumed() || line.opens != 2 || line.releases != 0) __builtin_trap();
    if (ui.shows != e.shows || ui.waiting || ui.messageWhileWaiting || ui.hides < ui.shows) __builtin_trap();
    if (!sameStore(before, programStore)) __builtin_trap();
    if (std::memcmp(&optionsBefore, &setupOptions, sizeof setupOptions) != 0) __builtin_trap();
    return 0;
}
