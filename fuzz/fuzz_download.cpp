// libFuzzer entry: any bytes as the device's replies to a setup transfer followed by a download.
// Every byte sent, every pause, every reply read and both outcomes are checked against a plain
// model of the two exchanges, and neither may change the program or the options it was given.
//
// Input: byte 0 picks the step count, byte 1 the options, the rest are the replies.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "core/protocol.h"
#include "core/store.h"
#include "support/fake_device.h"

namespace {

// A reply the input ran out before, in the model.
constexpr int silent = -1;

// What the model predicts for both exchanges together: sent and pauses run on from the setup
// transfer into the download. Each pause is stored with the number of bytes sent before it, so a
// pause of the right length at the wrong place still counts as a difference.
struct Expected {
    std::vector<uint8_t> sent;
    std::vector<std::pair<size_t, int>> pauses;
    TransferOutcome setup, download;
    bool downloadWaited = false;   // the long part began
    size_t receives = 0;
};

// Plays the host's side of both exchanges straight from the reply bytes, without the link or the
// clock. setup() must run before download(), because both read from the same position and append
// to the same Expected.
class Model {
public:
    Model(const uint8_t* data, size_t size, const SetupOptions& options, const ProgramStore& program, Expected& e)
        : data_(data), size_(size), options_(options), program_(program), e_(e) {}

    TransferOutcome setup() {
        e_.sent.push_back(devWriteSetup);
        int r = next();
        // Silence and a wrong byte are separate outcomes: no reply is noAnswer, while any byte
        // other than devAck, devEepromError included, is a refusal at the command stage.
        if (r == silent) return end(TransferResult::noAnswer, TransferStage::command, r);
        if (r != devAck) return end(TransferResult::refused, TransferStage::command, r);
        pause(pauseAfterCommand);
        setupFrame();
        r = next();
        if (r == devAck) return end(TransferResult::ok, TransferStage::setupFrame, r);
        if (r == devEepromError) return end(TransferResult::eepromError, TransferStage::setupFrame, r);
        if (r == silent) return end(TransferResult::noAnswer, TransferStage::setupFrame, r);
        return end(TransferResult::unknownReply, TransferStage::setupFrame, r);
    }

    TransferOutcome download() {
        e_.sent.push_back(devWriteSetup);
        int r = next();
        if (r == silent) return end(TransferResult::noAnswer, TransferStage::command, r);
        if (r != devAck) return end(TransferResult::refused, TransferStage::command, r);
        pause(pauseAfterCommand);
        // Set only once the first command is acknowledged, so a download refused or unanswered
        // there must not have shown the long wait.
        e_.downloadWaited = true;
        setupFrame();
        r = next();
        if (r == devEepromError) return end(TransferResult::eepromError, TransferStage::setupFrame, r);
        if (r == silent) return end(TransferResult::noAnswer, TransferStage::setupFrame, r);
        if (r != devAck) return end(TransferResult::unknownReply, TransferStage::setupFrame, r);
        pause(pauseAfterSetup);
        e_.sent.push_back(devWritePrograms);
        r = next();
        if (r == silent) return end(TransferResult::noAnswer, TransferStage::programsCommand, r);
        if (r != devAck) return end(TransferResult::refused, TransferStage::programsCommand, r);
        pause(pauseAfterCommand);
        const int count = program_.stepCount;
        uint8_t frame[frameSize] = {};
        // Count goes high byte first: 500 gives 1 and 244. Division truncates toward zero, so -1
        // gives 0 and, from the remainder -1, 255.
        frame[0] = static_cast<uint8_t>(count / 256);
        frame[1] = static_cast<uint8_t>(count % 256);
        e_.sent.insert(e_.sent.end(), frame, frame + frameSize);
        r = next();
        if (r == devEepromError) return end(TransferResult::eepromError, TransferStage::countFrame, r);
        if (r == silent) return end(TransferResult::noAnswer, TransferStage::countFrame, r);
        if (r != devAck) return end(TransferResult::unknownReply, TransferStage::countFrame, r);
        pause(pauseAfterCount);
        // Blocks hold 8 steps and are sent in groups of 16, that is 128 steps: 128 needs 16
        // blocks, 129 already 32. Negative counts and 0 fall into the first case, anything above
        // 384 into the last, so the loop stays within slots 0 to 511 whatever the count says.
        const int blocks = count <= 128 ? 16 : count <= 256 ? 32 : count <= 384 ? 48 : 64;
        for (int n = 0; n < blocks; ++n) {
            unsigned sum = 0;
            for (int s = n * 8; s < n * 8 + 8; ++s) {
                const StepSlot& slot = program_.slots[s];
                // Only the low byte goes out: outputs of -100 is sent as 156, a delay of -10 as
                // 246. The sum is taken over these bytes, not over the slot values.
                const uint8_t bytes[2] = {static_cast<uint8_t>(slot.outputs), static_cast<uint8_t>(slot.delay)};
                for (uint8_t b : bytes) {
                    e_.sent.push_back(b);
                    sum += b;
                }
            }
            r = next();
            // The device answers with the low byte of the sum first: sixteen bytes of 255 add up
            // to 4080, so 240 is expected. Silence is -1 and never matches, so a timeout here is a
            // checksumError too, not noAnswer.
            if (r != static_cast<int>(sum & 0xFF)) return end(TransferResult::checksumError, TransferStage::blocks, r, n);
            r = next();
            if (r == devEepromError) return end(TransferResult::eepromError, TransferStage::blocks, r, n);
            if (r == silent) return end(TransferResult::noAnswer, TransferStage::blocks, r, n);
            if (r != devAck) return end(TransferResult::unknownReply, TransferStage::blocks, r, n);
            pause(pauseAfterBlock);
        }
        return end(TransferResult::ok, TransferStage::blocks, devAck, blocks - 1);
    }

    size_t consumed() const { return pos_; }

private:
    // The position moves on past the end as well, so consumed() counts reads that timed out. With
    // no replies at all, each exchange sends one command and waits once, which makes 2.
    int next() { return pos_ < size_ ? data_[pos_++] : (pos_++, silent); }
    static TransferOutcome end(TransferResult r, TransferStage s, int reply, int block = -1) {
        return TransferOutcome{r, s, block, reply == silent ? timedOut : Received::of(static_cast<uint8_t>(reply))};
    }
    void pause(int ms) { e_.pauses.emplace_back(e_.sent.size(), ms); }
    void setupFrame() {
        // Options are weighted, not masked: start and periodicity at 1 with the others 0 give 3,
        // but a start of -1 alone gives 255 after the cast, setting the other options' bits too.
        const int b = options_.endState * 8 + options_.speed * 4 + options_.periodicity * 2 + options_.start;
        e_.sent.push_back(static_cast<uint8_t>(b));
        e_.sent.insert(e_.sent.end(), frameSize - 1, 0);
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    const SetupOptions& options_;
    const ProgramStore& program_;
    Expected& e_;
};

// Builds the program and options from two input bytes, so the fuzzer reaches the odd values
// quickly and the remaining bytes are all replies.
void prefill(uint8_t countPick, uint8_t optionPick, ProgramStore& program, SetupOptions& options) {
    program = ProgramStore{};
    for (int s = 0; s < slotCount; ++s) {
        StepSlot& slot = program.slots[s];
        // Values a program file can bring: outputs past 8 bits, delays of 0 and above 99.
        slot.outputs = static_cast<int16_t>((s * 53) % 700 - 100);
        const int delay = (s * 29) % 170 - 10;
        std::snprintf(slot.delayText, sizeof slot.delayText, "%d", delay);
        slot.delay = static_cast<int16_t>(delay);
    }
    // Both sides of each block-count boundary, plus counts that no valid program has. The low four
    // bits pick one of the sixteen entries; bits 6 and 7 set the flags below independently.
    static const int16_t counts[] = {1, 128, 129, 256, 257, 384, 385, 500, 0, -1, 700, -32768, 32767, 2, 64, 499};
    program.stepCount = counts[countPick & 15];
    program.modified = countPick >> 7;
    program.fileLoaded = (countPick >> 6) & 1;
    program.currentStep = static_cast<int16_t>(countPick % 5);
    // Low nibble: which options are 1; high nibble: which of those read -1 instead (a short
    // kavlina.stp).
    int16_t* opts[] = {&options.start, &options.periodicity, &options.speed, &options.endState};
    for (int i = 0; i < 4; ++i) {
        int16_t v = (optionPick >> i) & 1;
        // A high bit turns 0 into -1 and 1 into 255: optionPick 0x31 gives start 255, periodicity
        // -1 and 0 for the other two.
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

bool same(const TransferOutcome& a, const TransferOutcome& b) {
    return a.result == b.result && a.stage == b.stage && a.block == b.block && a.reply == b.reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    ProgramStore program, before;
    SetupOptions options;
    prefill(data[0], data[1], program, options);
    data += 2;
    size -= 2;
    // Copied after prefill and before any transfer, for the comparison at the end.
    before = program;
    const SetupOptions optionsBefore = options;

    Expected e;
    Model m(data, size, options, program, e);
    // Download follows even when setup failed, and takes up the replies where setup left them; the
    // real calls below do the same on one device.
    e.setup = m.setup();
    e.download = m.download();

    FakeDevice d(data, size);
    const TransferOutcome setup = sendOptions(d.link, options);
    // The options alone never count blocks.
    if (d.progress.blockReports != 0) __builtin_trap();
    // Cleared so that the progress checks below see the download alone.
    d.progress = RecordingProgress{};
    const TransferOutcome download = downloadProgram(d.link, options, program);

    if (!same(setup, e.setup) || !same(download, e.download)) __builtin_trap();
    // Covers both exchanges at once, as the device's records are not reset between them.
    if (d.line.sent != e.sent || d.clock.pauses != e.pauses) __builtin_trap();
    // Command bytes alone, frames and blocks each in one piece.
    for (size_t w : d.line.writes)
        if (w != 1 && w != frameSize) __builtin_trap();
    // Reads must match in number, timeouts included, so an extra wait after a failure is caught
    // even if the outcome agrees. Two opens means one per exchange.
    if (d.line.receives != m.consumed() || d.line.opens != 2 || d.line.releases != 0) __builtin_trap();
    if (d.progress.countedBackwards || d.progress.waited() != e.downloadWaited) __builtin_trap();
    if (!sameStore(before, program)) __builtin_trap();
    if (std::memcmp(&optionsBefore, &options, sizeof options) != 0) __builtin_trap();
    return 0;
}
