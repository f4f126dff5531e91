#include <algorithm>
#include "core/protocol.h"

#include <cstdio>

#include "core/store.h"

const std::string communicationErrorText = "\x03" "Communication error !\n\x03" "Check the connect !";
const std::string eepromWriteErrorText = "\x03" "EEPROM write error !\n";
const std::string downloadChecksumErrorText = "\x03" "Checksum error !\n";
const std::string downloadOkText = "\x03" "Download OK.";
const std::string eepromReadErrorText = "\x03" "EEPROM read error !";
const std::string uploadChecksumErrorText = "\x03" "Checksum error !";

uint8_t transferChecksum = 0;

namespace {

void sendFrame(SerialLine& line, const Frame& frame) {
    for (uint8_t b : frame) line.sendByte(b);
}

void sendSetupFrame(SerialLine& line) {
    sendFrame(line, setupFrame(static_cast<uint8_t>(setupByte() & 0xFF)));
}

bool openOrReport(DeviceLink& link) {
    if (link.line.openLine()) return true;
    link.ui.message(errorBox, openFailureMessage(link.line.errorText()));
    return false;
}

// Ends the transfer: WAIT window away first, then the box.
void fail(DeviceLink& link, const std::string& text) {
    link.ui.hideWait();
    link.ui.message(errorBox, text);
}

}  // namespace

std::string openFailureMessage(const std::string& reason) {
    std::string out = "\x03";
    for (char c : reason) {
        out += c;
        if (c == '\n') out += '\x03';
    }
    return out;
}

void sendSetup(DeviceLink& link) {
    if (!openOrReport(link)) return;
    SerialLine& line = link.line;
    line.sendByte(devWriteSetup);
    if (line.receiveByte() != devAck) {
        link.ui.message(errorBox, communicationErrorText);
        return;
    }
    link.clock.delayMs(pauseAfterCommand);
    sendSetupFrame(line);
    uint16_t reply = line.receiveByte();
    if (reply == devAck)
        link.ui.message(confirmBox, downloadOkText);
    else if (reply == devEepromError)
        link.ui.message(errorBox, eepromWriteErrorText);
    else if (reply == rxTimeout)
        link.ui.message(errorBox, communicationErrorText);
    // Any other byte: the device said something we do not know; nothing to tell.
}

void downloadPrograms(DeviceLink& link) {
    if (!openOrReport(link)) return;
    SerialLine& line = link.line;
    line.sendByte(devWriteSetup);
    if (line.receiveByte() != devAck) {
        link.ui.message(errorBox, communicationErrorText);
        return;
    }
    link.clock.delayMs(pauseAfterCommand);
    link.ui.showWait();

    sendSetupFrame(line);
    uint16_t reply = line.receiveByte();
    if (reply == devEepromError) return fail(link, eepromWriteErrorText);
    if (reply == rxTimeout) return fail(link, communicationErrorText);
    link.clock.delayMs(pauseAfterSetup);

    line.sendByte(devWritePrograms);
    if (line.receiveByte() != devAck) return fail(link, communicationErrorText);
    link.clock.delayMs(pauseAfterCommand);

    const int16_t count = programStore.stepCount;
    sendFrame(line, countFrame(count));
    reply = line.receiveByte();
    if (reply == devEepromError) return fail(link, eepromWriteErrorText);
    if (reply == rxTimeout) return fail(link, communicationErrorText);
    link.clock.delayMs(pauseAfterCount);

    const int blocks = downloadBlocks(count);
    link.ui.progress(0, blocks);
    for (int n = 0; n < blocks; ++n) {
        transferChecksum = 0;
        for (int s = n * stepsPerBlock; s < (n + 1) * stepsPerBlock; ++s) {
            const StepSlot& slot = programStore.slots[s];
            uint8_t out = static_cast<uint8_t>(slot.outputs & 0xFF);
            uint8_t delay = static_cast<uint8_t>(slot.delay & 0xFF);
            line.sendByte(out);
            line.sendByte(delay);
            transferChecksum = addToChecksum(addToChecksum(transferChecksum, out), delay);
        }
        if (line.receiveByte() != transferChecksum) return fail(link, downloadChecksumErrorText);
        reply = line.receiveByte();
        if (reply == devEepromError) return fail(link, eepromWriteErrorText);
        if (reply != devAck) return fail(link, communicationErrorText);
        link.clock.delayMs(pauseAfterBlock);
        link.ui.progress(n + 1, blocks);
    }
    link.ui.hideWait();
    link.ui.message(confirmBox, downloadOkText);
}

namespace {

// The device's stream, stored as it arrives; null when it all came and matched, otherwise the
// message to show. The caller puts the program back when it fails.
const std::string* receiveProgram(DeviceLink& link) {
    SerialLine& line = link.line;
    transferChecksum = 0;
    for (int n = 0; n < maxBlocks; ++n) {
        // Any status but the EEPROM error is taken unexamined, a missing one too.
        if (line.receiveByte() == devEepromError) return &eepromReadErrorText;
        for (int s = n * stepsPerBlock; s < (n + 1) * stepsPerBlock; ++s) {
            StepSlot& slot = programStore.slots[s];
            uint16_t out = line.receiveByte();
            if (out == rxTimeout) return &communicationErrorText;
            slot.outputs = static_cast<int16_t>(out);
            transferChecksum = addToChecksum(transferChecksum, static_cast<uint8_t>(out));
            uint16_t delay = line.receiveByte();
            if (delay == rxTimeout) return &communicationErrorText;
            transferChecksum = addToChecksum(transferChecksum, static_cast<uint8_t>(delay));
            int16_t value = static_cast<int16_t>(delay > 99 ? 99 : delay == 0 ? 1 : delay);
            slot.delay = value;
            std::snprintf(slot.delayText, sizeof slot.delayText, "%2d", value);
        }
        link.ui.progress(n + 1, maxBlocks);
    }
    if (line.receiveByte() != transferChecksum) return &uploadChecksumErrorText;
    link.ui.hideWait();
    return nullptr;
}

}  // namespace

uint16_t uploadPrograms(DeviceLink& link) {
    if (!openOrReport(link)) return uploadFailed;
    SerialLine& line = link.line;
    line.sendByte(devReadPrograms);
    if (line.receiveByte() != devAck) {
        link.ui.message(errorBox, communicationErrorText);
        return uploadFailed;
    }
    link.ui.showWait();
    link.ui.progress(0, maxBlocks);
    // A failed upload must not leave a mix of two programs in memory: the program the user
    // had comes back whole.
    static StepSlot before[deviceSlots];
    std::copy(programStore.slots, programStore.slots + deviceSlots, before);
    const std::string* problem = receiveProgram(link);
    if (!problem) return uploadOk;
    std::copy(before, before + deviceSlots, programStore.slots);
    fail(link, *problem);
    return uploadFailed;
}
