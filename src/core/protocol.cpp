#include "core/protocol.h"

namespace {

TransferOutcome ended(TransferResult result, TransferStage stage, Received reply, int block = -1) {
    return TransferOutcome{result, stage, block, reply};
}

// What a reply other than the one wanted ends an exchange as: noAnswer when none came,
// unexpected when another byte did.
TransferResult missingOr(const Received& reply, TransferResult unexpected) {
    return reply.ok() ? unexpected : TransferResult::noAnswer;
}

uint8_t optionsByte(const SetupOptions& options) {
    return static_cast<uint8_t>(setupByte(options) & 0xFF);
}

// One exchange under way: its deadline, and the cancel check it lends the line for its waits.
class Exchange {
public:
    Exchange(const DeviceLink& link, long long budgetMs)
        : line(link.line), clock(link.clock), progress(link.progress), start_(clock.nowMs()), budget_(budgetMs) {
        line.setCancelCheck([this] { return cancelled(); });
    }
    ~Exchange() { line.setCancelCheck({}); }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    SerialLine& line;
    Clock& clock;
    TransferProgress& progress;
    TransferOutcome out;

    // True when the exchange ends here, before it sends or waits again: cancelled, or past its
    // time. out then says so.
    bool halted(TransferStage stage, int block = -1) {
        if (cancelled())
            out = ended(TransferResult::cancelled, stage, Received::none(LineStatus::cancelled), block);
        else if (clock.nowMs() - start_ - askedMs_ > budget_)
            out = ended(TransferResult::tooSlow, stage, Received::none(LineStatus::timedOut), block);
        else
            return false;
        return true;
    }
    // A reply into reply; false when the wait for it was cancelled (out then says so). A wait
    // cut short by a termination, not by the sink, is a reply that did not come.
    bool receive(Received& reply, TransferStage stage, int block = -1) {
        reply = line.receiveByte();
        if (reply.ok() || !cancelled_) return true;
        out = ended(TransferResult::cancelled, stage, reply, block);
        return false;
    }
    void send(const Frame& frame) { line.sendBytes(frame.data(), frame.size()); }

private:
    // Once the sink has said stop, it is not asked again.
    bool cancelled() {
        if (cancelled_) return true;
        const long long asked = clock.nowMs();
        cancelled_ = progress.cancelRequested();
        askedMs_ += clock.nowMs() - asked;
        return cancelled_;
    }

    long long start_, budget_;
    long long askedMs_ = 0;   // spent in the sink (a question to the user): not the device's time
    bool cancelled_ = false;
};

// Opens the line and sends the command byte; ok when the device acknowledged it.
bool openAndCommand(Exchange& ex, uint8_t command) {
    ex.progress.stage(TransferStage::open);
    if (!ex.line.openLine()) {
        ex.out = ended(TransferResult::openFailed, TransferStage::open, Received::none(LineStatus::lost));
        return false;
    }
    ex.progress.stage(TransferStage::command);
    ex.line.sendByte(command);
    Received reply;
    if (!ex.receive(reply, TransferStage::command)) return false;
    if (reply.is(devAck)) return true;
    ex.out = ended(missingOr(reply, TransferResult::refused), TransferStage::command, reply);
    return false;
}

// A download's reply to a frame: anything but the acknowledge stops it, as it stops Setup; a
// device that answered something else may not have taken the frame.
bool frameFailed(const Received& reply, TransferStage stage, TransferOutcome& out) {
    if (reply.is(devAck)) return false;
    if (reply.is(devEepromError)) out = ended(TransferResult::eepromError, stage, reply);
    else out = ended(missingOr(reply, TransferResult::unknownReply), stage, reply);
    return true;
}

}  // namespace

namespace {

long long budgetOf(ExchangeKind kind, int16_t stepCount = 0) {
    const WireTime t = wireOf(kind, exchangeBlocks(kind, stepCount));
    return exchangeBudgetMs(t.bytes, t.pauseMs);
}

}  // namespace

long long setupBudgetMs() { return budgetOf(ExchangeKind::setup); }
long long downloadBudgetMs(int16_t stepCount) { return budgetOf(ExchangeKind::download, stepCount); }
long long uploadBudgetMs() { return budgetOf(ExchangeKind::upload); }

TransferOutcome sendOptions(const DeviceLink& link, const SetupOptions& options) {
    Exchange ex(link, setupBudgetMs());
    if (!openAndCommand(ex, commandOf(ExchangeKind::setup))) return ex.out;
    link.clock.delayMs(pauseAfterCommand);
    link.progress.stage(TransferStage::setupFrame);
    if (ex.halted(TransferStage::setupFrame)) return ex.out;
    ex.send(setupFrame(optionsByte(options)));
    Received reply;
    if (!ex.receive(reply, TransferStage::setupFrame)) return ex.out;
    if (reply.is(devAck)) return ended(TransferResult::ok, TransferStage::setupFrame, reply);
    if (reply.is(devEepromError)) return ended(TransferResult::eepromError, TransferStage::setupFrame, reply);
    return ended(missingOr(reply, TransferResult::unknownReply), TransferStage::setupFrame, reply);
}

namespace {

// An exchange that ended part-way once the device was inside it: the line is told, so that the
// next use waits out the device's own time-out.
TransferOutcome noteCut(const DeviceLink& link, const TransferOutcome& out, TransferStage inside) {
    if (!out.ok() && out.stage >= inside) link.line.exchangeCut();
    return out;
}

TransferOutcome downloadSteps(const DeviceLink& link, const SetupOptions& options, const ProgramStore& program);
TransferOutcome uploadSteps(const DeviceLink& link, DeviceSteps& steps);

}  // namespace

TransferOutcome downloadProgram(const DeviceLink& link, const SetupOptions& options,
                                const ProgramStore& program) {
    // Past the blocks' start the device waits for the rest of them.
    return noteCut(link, downloadSteps(link, options, program), TransferStage::countFrame);
}

TransferOutcome uploadProgram(const DeviceLink& link, DeviceSteps& steps) {
    // Once it has begun, the device sends every block whether they are read or not.
    return noteCut(link, uploadSteps(link, steps), TransferStage::blocks);
}

namespace {

TransferOutcome downloadSteps(const DeviceLink& link, const SetupOptions& options, const ProgramStore& program) {
    const int16_t count = program.stepCount;
    const int blocks = downloadBlocks(count);
    Exchange ex(link, downloadBudgetMs(count));
    Received reply;
    if (!openAndCommand(ex, commandOf(ExchangeKind::download))) return ex.out;
    link.clock.delayMs(pauseAfterCommand);

    link.progress.stage(TransferStage::setupFrame);
    if (ex.halted(TransferStage::setupFrame)) return ex.out;
    ex.send(setupFrame(optionsByte(options)));
    if (!ex.receive(reply, TransferStage::setupFrame)) return ex.out;
    if (frameFailed(reply, TransferStage::setupFrame, ex.out)) return ex.out;
    link.clock.delayMs(pauseAfterSetup);

    link.progress.stage(TransferStage::programsCommand);
    if (ex.halted(TransferStage::programsCommand)) return ex.out;
    ex.line.sendByte(devWritePrograms);
    if (!ex.receive(reply, TransferStage::programsCommand)) return ex.out;
    if (!reply.is(devAck))
        return ended(missingOr(reply, TransferResult::refused), TransferStage::programsCommand, reply);
    link.clock.delayMs(pauseAfterCommand);

    link.progress.stage(TransferStage::countFrame);
    if (ex.halted(TransferStage::countFrame)) return ex.out;
    ex.send(countFrame(count));
    if (!ex.receive(reply, TransferStage::countFrame)) return ex.out;
    if (frameFailed(reply, TransferStage::countFrame, ex.out)) return ex.out;
    link.clock.delayMs(pauseAfterCount);

    link.progress.stage(TransferStage::blocks);
    link.progress.blocks(0, blocks);
    for (int n = 0; n < blocks; ++n) {
        if (ex.halted(TransferStage::blocks, n)) return ex.out;
        const Frame block = stepBlock(program, n);
        const uint8_t sum = blockChecksum(block);
        // One piece: the bytes go back to back, as the device expects them.
        ex.send(block);
        // A missing checksum is a checksum error too: the block may not have been taken.
        if (!ex.receive(reply, TransferStage::blocks, n)) return ex.out;
        if (!reply.is(sum)) return ended(TransferResult::checksumError, TransferStage::blocks, reply, n);
        if (!ex.receive(reply, TransferStage::blocks, n)) return ex.out;
        if (reply.is(devEepromError)) return ended(TransferResult::eepromError, TransferStage::blocks, reply, n);
        if (!reply.is(devAck)) return ended(missingOr(reply, TransferResult::unknownReply), TransferStage::blocks, reply, n);
        link.clock.delayMs(pauseAfterBlock);
        link.progress.blocks(n + 1, blocks);
    }
    return ended(TransferResult::ok, TransferStage::blocks, reply, blocks - 1);
}

TransferOutcome uploadSteps(const DeviceLink& link, DeviceSteps& steps) {
    Exchange ex(link, uploadBudgetMs());
    if (!openAndCommand(ex, commandOf(ExchangeKind::upload))) return ex.out;
    // The device sends at once and without waiting: no pauses from here on.
    link.progress.stage(TransferStage::blocks);
    link.progress.blocks(0, maxBlocks);
    uint8_t sum = 0;
    // Between two bytes: stopped by the user, or past the exchange's time.
    auto next = [&](Received& byte, TransferStage stage, int n) {
        return !ex.halted(stage, n) && ex.receive(byte, stage, n);
    };
    for (int n = 0; n < maxBlocks; ++n) {
        // The status and the block's sixteen bytes come back to back.
        ex.line.expect(1 + frameSize);
        // Any status but the EEPROM error is taken unexamined, a missing one too; it stays out
        // of the sum.
        Received status;
        if (!next(status, TransferStage::blocks, n)) return ex.out;
        if (status.is(devEepromError)) return ended(TransferResult::eepromError, TransferStage::blocks, status, n);
        for (int s = n * stepsPerBlock; s < (n + 1) * stepsPerBlock; ++s) {
            StepSlot& slot = steps[s];
            Received outputs;
            if (!next(outputs, TransferStage::blocks, n)) return ex.out;
            if (!outputs.ok()) return ended(TransferResult::noAnswer, TransferStage::blocks, outputs, n);
            slot.outputs = outputs.byte;
            sum = addToChecksum(sum, outputs.byte);
            Received delay;
            if (!next(delay, TransferStage::blocks, n)) return ex.out;
            if (!delay.ok()) return ended(TransferResult::noAnswer, TransferStage::blocks, delay, n);
            sum = addToChecksum(sum, delay.byte);
            const int value = delay.byte > 99 ? 99 : delay.byte == 0 ? 1 : delay.byte;
            slot.delay = static_cast<int16_t>(value);
            // "%2d" of 1..99, cheap enough to keep up with the device.
            slot.delayText[0] = value >= 10 ? static_cast<char>('0' + value / 10) : ' ';
            slot.delayText[1] = static_cast<char>('0' + value % 10);
            for (int i = 2; i < delayTextSize; ++i) slot.delayText[i] = 0;
        }
        link.progress.blocks(n + 1, maxBlocks);
    }
    link.progress.stage(TransferStage::finalChecksum);
    ex.line.expect(1);
    Received reply;
    if (!next(reply, TransferStage::finalChecksum, -1)) return ex.out;
    if (!reply.is(sum)) return ended(TransferResult::checksumError, TransferStage::finalChecksum, reply);
    return ended(TransferResult::ok, TransferStage::finalChecksum, reply);
}

}  // namespace
