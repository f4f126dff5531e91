#include "ui/transfers.h"

#include <algorithm>
#include <cstdio>

#include "core/selectedport.h"
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/msgbox.h"
#include "ui/portchoice.h"

const std::string communicationErrorText = "\x03" "Communication error !\n\x03" "Check the connect !";
const std::string eepromWriteErrorText = "\x03" "EEPROM write error !\n";
const std::string downloadChecksumErrorText = "\x03" "Checksum error !\n";
const std::string downloadOkText = "\x03" "Download OK.";
const std::string eepromReadErrorText = "\x03" "EEPROM read error !";
const std::string uploadChecksumErrorText = "\x03" "Checksum error !";

TWaitUi::~TWaitUi() { hideWait(); }

void TWaitUi::redraw() {
    if (TProgram::application) TProgram::application->flushScreen();
}

void TWaitUi::stage(TransferStage stage) {
    // Until the device has accepted the command nothing long is under way.
    if (stage != TransferStage::open && stage != TransferStage::command && !wait_) showWait();
}

void TWaitUi::showWait() {
    hideWait();
    if (!TProgram::deskTop) return;
    auto* d = new TDialog(TRect(20, 5, 60, 10), "WAIT");
    d->flags &= static_cast<uint8_t>(~(wfMove | wfClose));
    d->options |= ofCentered;
    TProgram::deskTop->insert(d);
    d->insert(new TStaticText(TRect(4, 2, 36, 4), "\x03   Serial communication..."));
    counter_ = new TStaticText(TRect(4, 3, 36, 4), "");
    d->insert(counter_);
    wait_ = d;
    redraw();
}

void TWaitUi::blocks(int done, int total) {
    if (!counter_) return;
    char text[48];
    std::snprintf(text, sizeof text, "\x03" "block %d of %d", done, total);
    counter_->text = text;
    redraw();
}

void TWaitUi::hideWait() {
    if (!wait_) return;
    TObject::destroy(wait_);
    wait_ = nullptr;
    counter_ = nullptr;
    redraw();
}

std::string openFailureMessage(const std::string& reason) {
    std::string out = "\x03";
    for (char c : reason) {
        out += c;
        if (c == '\n') out += '\x03';
    }
    return out;
}

namespace {

TransferMessage withoutPort(TransferKind kind, const TransferOutcome& outcome, const std::string& openError) {
    const uint16_t error = mfError | mfOKButton;
    const uint16_t confirm = mfConfirmation | mfOKButton;
    switch (outcome.result) {
    case TransferResult::openFailed:
        return {error, openFailureMessage(openError)};
    case TransferResult::ok:
        if (kind == TransferKind::upload) return {};   // the editor opens instead
        return {confirm, downloadOkText};
    case TransferResult::eepromError:
        return {error, kind == TransferKind::upload ? eepromReadErrorText : eepromWriteErrorText};
    case TransferResult::checksumError:
        return {error, kind == TransferKind::upload ? uploadChecksumErrorText : downloadChecksumErrorText};
    case TransferResult::unknownReply:
        // The options alone, answered with a byte we do not know: nothing to tell.
        if (kind == TransferKind::setup) return {};
        return {error, communicationErrorText};
    case TransferResult::noAnswer:
    case TransferResult::refused:
        break;
    }
    return {error, communicationErrorText};
}

}  // namespace

TransferMessage transferMessage(TransferKind kind, const TransferOutcome& outcome, const std::string& openError,
                                const std::string& port) {
    TransferMessage m = withoutPort(kind, outcome, openError);
    if (port.empty() || m.text.empty() || m.options != (mfError | mfOKButton) ||
        outcome.result == TransferResult::openFailed)
        return m;
    // A text that ends in a line feed has its empty last line taken by the port.
    if (m.text.back() != '\n') m.text += '\n';
    m.text += "\x03" "Port: " + port;
    return m;
}

std::string selectedPortName() {
    const int com = selectedCom();
    if (com == 0) return {};
    std::string name = "COM" + std::to_string(com);
    const std::string path = selectedPath();
    // The box is at most as wide as the screen; the end of a path names the device.
    return path.empty() ? name : name + " " + shortenPath(path, 60);
}

namespace {

Clock* otherClock = nullptr;

Clock& transferClock() {
    static SleepClock sleeper;
    return otherClock ? *otherClock : sleeper;
}

void report(TransferKind kind, const TransferOutcome& outcome, const SerialLine& line, const std::string& port) {
    const TransferMessage m = transferMessage(kind, outcome, line.errorText(), port);
    if (!m.text.empty()) messageBox(m.options, m.text);
}

}  // namespace

void setTransferClock(Clock* clock) { otherClock = clock; }

void sendSetup(SerialLine& line, Clock& clock, const std::string& port) {
    TransferProgress quiet;   // the options alone are quick: no WAIT window
    report(TransferKind::setup, sendOptions({line, clock, quiet}, setupOptions), line, port);
}

void downloadPrograms(SerialLine& line, Clock& clock, const std::string& port) {
    TWaitUi wait;
    const TransferOutcome outcome = downloadProgram({line, clock, wait}, setupOptions, programStore);
    wait.hideWait();   // before any box
    report(TransferKind::download, outcome, line, port);
}

bool uploadPrograms(SerialLine& line, Clock& clock, const std::string& port) {
    TWaitUi wait;
    // Received apart, so a failure part-way never leaves a mix of two programs in memory.
    DeviceSteps steps;
    const TransferOutcome outcome = uploadProgram({line, clock, wait}, steps);
    wait.hideWait();
    if (outcome.ok()) {
        std::copy(steps.begin(), steps.end(), programStore.slots);
        return true;
    }
    report(TransferKind::upload, outcome, line, port);
    return false;
}

void sendSetup() { sendSetup(deviceLine(), transferClock(), selectedPortName()); }

void downloadPrograms() { downloadPrograms(deviceLine(), transferClock(), selectedPortName()); }

bool uploadPrograms() { return uploadPrograms(deviceLine(), transferClock(), selectedPortName()); }
