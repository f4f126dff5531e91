#include "core/protocol.h"

namespace {

TransferOutcome ended(TransferResult result, TransferStage stage, uint16_t reply, int block = -1) {
    return TransferOutcome{result, stage, block, reply};
}

void sendFrame(SerialLine& line, const Frame& frame) {
    for (uint8_t b : frame) line.sendByte(b);
}

uint8_t optionsByte(const SetupOptions& options) {
    return static_cast<uint8_t>(setupByte(options) & 0xFF);
}

// Opens the line and sends the command byte; ok when the device acknowledged it.
TransferOutcome openAndCommand(const DeviceLink& link, uint8_t command) {
    link.progress.stage(TransferStage::open);
    if (!link.line.openLine()) return ended(TransferResult::openFailed, TransferStage::open, rxTimeout);
    link.progress.stage(TransferStage::command);
    link.line.sendByte(command);
    const uint16_t reply = link.line.receiveByte();
    if (reply == devAck) return ended(TransferResult::ok, TransferStage::command, reply);
    return ended(reply == rxTimeout ? TransferResult::noAnswer : TransferResult::refused,
                 TransferStage::command, reply);
}

// A download's reply to a frame: only the EEPROM error and silence stop it.
bool frameFailed(uint16_t reply, TransferStage stage, TransferOutcome& out) {
    if (reply == devEepromError) out = ended(TransferResult::eepromError, stage, reply);
    else if (reply == rxTimeout) out = ended(TransferResult::noAnswer, stage, reply);
    else return false;
    return true;
}

}  // namespace

TransferOutcome sendOptions(const DeviceLink& link, const SetupOptions& options) {
    TransferOutcome out = openAndCommand(link, devWriteSetup);
    if (!out.ok()) return out;
    link.clock.delayMs(pauseAfterCommand);
    link.progress.stage(TransferStage::setupFrame);
    sendFrame(link.line, setupFrame(optionsByte(options)));
    const uint16_t reply = link.line.receiveByte();
    if (reply == devAck) return ended(TransferResult::ok, TransferStage::setupFrame, reply);
    if (reply == devEepromError) return ended(TransferResult::eepromError, TransferStage::setupFrame, reply);
    if (reply == rxTimeout) return ended(TransferResult::noAnswer, TransferStage::setupFrame, reply);
    return ended(TransferResult::unknownReply, TransferStage::setupFrame, reply);
}

TransferOutcome downloadProgram(const DeviceLink& link, const SetupOptions& options,
                                const ProgramStore& program) {
    SerialLine& line = link.line;
    TransferOutcome out = openAndCommand(link, devWriteSetup);
    if (!out.ok()) return out;
    link.clock.delayMs(pauseAfterCommand);

    link.progress.stage(TransferStage::setupFrame);
    sendFrame(line, setupFrame(optionsByte(options)));
    if (frameFailed(line.receiveByte(), TransferStage::setupFrame, out)) return out;
    link.clock.delayMs(pauseAfterSetup);

    link.progress.stage(TransferStage::programsCommand);
    line.sendByte(devWritePrograms);
    uint16_t reply = line.receiveByte();
    if (reply != devAck)
        return ended(reply == rxTimeout ? TransferResult::noAnswer : TransferResult::refused,
                     TransferStage::programsCommand, reply);
    link.clock.delayMs(pauseAfterCommand);

    link.progress.stage(TransferStage::countFrame);
    const int16_t count = program.stepCount;
    sendFrame(line, countFrame(count));
    if (frameFailed(line.receiveByte(), TransferStage::countFrame, out)) return out;
    link.clock.delayMs(pauseAfterCount);

    const int blocks = downloadBlocks(count);
    link.progress.stage(TransferStage::blocks);
    link.progress.blocks(0, blocks);
    for (int n = 0; n < blocks; ++n) {
        uint8_t sum = 0;
        for (int s = n * stepsPerBlock; s < (n + 1) * stepsPerBlock; ++s) {
            const StepSlot& slot = program.slots[s];
            const uint8_t outputs = static_cast<uint8_t>(slot.outputs & 0xFF);
            const uint8_t delay = static_cast<uint8_t>(slot.delay & 0xFF);
            line.sendByte(outputs);
            line.sendByte(delay);
            sum = addToChecksum(addToChecksum(sum, outputs), delay);
        }
        // Compared as 16-bit values, so a missing reply never matches.
        reply = line.receiveByte();
        if (reply != sum) return ended(TransferResult::checksumError, TransferStage::blocks, reply, n);
        reply = line.receiveByte();
        if (reply == devEepromError) return ended(TransferResult::eepromError, TransferStage::blocks, reply, n);
        if (reply == rxTimeout) return ended(TransferResult::noAnswer, TransferStage::blocks, reply, n);
        if (reply != devAck) return ended(TransferResult::unknownReply, TransferStage::blocks, reply, n);
        link.clock.delayMs(pauseAfterBlock);
        link.progress.blocks(n + 1, blocks);
    }
    return ended(TransferResult::ok, TransferStage::blocks, reply, blocks - 1);
}

TransferOutcome uploadProgram(const DeviceLink& link, DeviceSteps& steps) {
    SerialLine& line = link.line;
    TransferOutcome out = openAndCommand(link, devReadPrograms);
    if (!out.ok()) return out;
    // The device sends at once and without waiting: no pauses from here on.
    link.progress.stage(TransferStage::blocks);
    link.progress.blocks(0, maxBlocks);
    uint8_t sum = 0;
    for (int n = 0; n < maxBlocks; ++n) {
        // Any status but the EEPROM error is taken unexamined, a missing one too; it stays out
        // of the sum.
        uint16_t status = line.receiveByte();
        if (status == devEepromError) return ended(TransferResult::eepromError, TransferStage::blocks, status, n);
        for (int s = n * stepsPerBlock; s < (n + 1) * stepsPerBlock; ++s) {
            StepSlot& slot = steps[s];
            const uint16_t outputs = line.receiveByte();
            if (outputs == rxTimeout) return ended(TransferResult::noAnswer, TransferStage::blocks, outputs, n);
            slot.outputs = static_cast<int16_t>(outputs);
            sum = addToChecksum(sum, static_cast<uint8_t>(outputs));
            const uint16_t delay = line.receiveByte();
            if (delay == rxTimeout) return ended(TransferResult::noAnswer, TransferStage::blocks, delay, n);
            sum = addToChecksum(sum, static_cast<uint8_t>(delay));
            const int value = delay > 99 ? 99 : delay == 0 ? 1 : delay;
            slot.delay = static_cast<int16_t>(value);
            // "%2d" of 1..99, cheap enough to keep up with the device.
            slot.delayText[0] = value >= 10 ? static_cast<char>('0' + value / 10) : ' ';
            slot.delayText[1] = static_cast<char>('0' + value % 10);
            for (int i = 2; i < delayTextSize; ++i) slot.delayText[i] = 0;
        }
        link.progress.blocks(n + 1, maxBlocks);
    }
    link.progress.stage(TransferStage::finalChecksum);
    const uint16_t reply = line.receiveByte();
    if (reply != sum) return ended(TransferResult::checksumError, TransferStage::finalChecksum, reply);
    return ended(TransferResult::ok, TransferStage::finalChecksum, reply);
}
