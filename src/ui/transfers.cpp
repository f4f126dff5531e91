#include "ui/transfers.h"
#include "ui/helpcontexts.h"

#include <algorithm>
#include <cstdio>

#include "core/portlock.h"
#include "core/devicecheck.h"
#include "ui/selectedport.h"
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
const std::string tooSlowText =
    "\x03" "Transfer too slow !\n\x03" "The device answered too slowly;\n\x03" "check the connect !";
const std::string downloadTooSlowText = tooSlowText + "\n\x03" "The device may now hold\n\x03" "a partial program.";
const std::string downloadCancelledText =
    "\x03" "Download cancelled.\n\x03" "The device may now hold\n\x03" "a partial program.";
const std::string uploadCancelledText =
    "\x03" "Read cancelled.\n\x03" "The program in memory\n\x03" "is as it was.";
const std::string setupCancelledText = "\x03" "Setup cancelled.";
const std::string stopDownloadQuestion =
    "\x03" "Stop the download?\n\x03" "The device may now hold\n\x03" "a partial program.";
const std::string stopUploadQuestion =
    "\x03" "Stop reading from the device?\n\x03" "The program in memory\n\x03" "stays as it was.";

namespace {

void redraw() {
    if (TProgram::application) TProgram::application->flushScreen();
}

// Keys and clicks made while a transfer ran: they must not answer the box that follows.
void dropTypeAhead() {
    if (TDriver* d = TProgram::driver()) d->flushInput();
}

}  // namespace

TWaitUi::~TWaitUi() { hideWait(); }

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
    // Only the counter changed: its cells, not the whole screen.
    if (TProgram::application) TProgram::application->flushView(counter_);
}

bool TWaitUi::cancelRequested() {
    if (cancelled_) return true;
    // Esc counts only while the WAIT window says a transfer is under way.
    TDriver* driver = TProgram::driver();
    if (!wait_ || !driver) return false;
    const long long now = clock_.nowMs();
    if (polled_ && now - lastPollMs_ < pollEveryMs) return false;
    polled_ = true;
    lastPollMs_ = now;
    // Whatever else was typed meanwhile goes: the transfer takes no other input.
    TEvent ev;
    bool esc = false;
    for (int i = 0; i < 64 && !esc && driver->getEvent(ev, 0); ++i)
        esc = ev.what == evKeyDown && ev.keyDown.keyCode == kbEsc;
    if (esc) cancelled_ = askToStop();
    return cancelled_;
}

bool TWaitUi::askToStop() {
    const std::string& question = kind_ == ExchangeKind::download ? stopDownloadQuestion : stopUploadQuestion;
    const bool stop = messageBox(question, mfConfirmation | mfYesButton | mfNoButton) == cmYes;
    redraw();   // the box is gone: the WAIT window whole again
    return stop;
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

TransferMessage withoutPort(ExchangeKind kind, const TransferOutcome& outcome, const std::string& openError,
                            bool deviceGone) {
    const uint16_t error = mfError | mfOKButton;
    const uint16_t confirm = mfConfirmation | mfOKButton;
    // Nothing came where a reply belonged: a line that hung up, or a device that went quiet
    // after it had taken the command. Neither is a checksum that differs.
    const bool nothingCame = !outcome.reply.ok() && outcome.stage != TransferStage::open &&
                             outcome.result != TransferResult::ok && outcome.result != TransferResult::openFailed;
    if (nothingCame && deviceGone && kind == ExchangeKind::download)
        // Some blocks may have gone in: the device is not left with the old program, nor the new.
        return {static_cast<uint16_t>(mfError | mfYesButton | mfNoButton),
                "\x03" "Connection lost !\n\x03" "The device hung up" + stageAfter(outcome.stage, outcome.block) +
                    ".\n\x03" "The device may now hold\n\x03" "a partial program.\n\x03" "Write it again when the port is back?"};
    if (nothingCame && deviceGone)
        return {error, "\x03" "Connection lost !\n\x03" "The device hung up" + stageAfter(outcome.stage, outcome.block) + "."};
    if (nothingCame && outcome.result == TransferResult::checksumError)
        return {error, "\x03" "The device stopped answering !\n\x03" +
                           (outcome.stage == TransferStage::blocks
                                ? "No checksum came for block " + std::to_string(outcome.block + 1) + "."
                                : std::string("The closing checksum did not come."))};
    if (nothingCame && outcome.result == TransferResult::noAnswer && outcome.stage != TransferStage::command)
        return {error, communicationErrorText + "\n\x03" "The device stopped answering" + stageAfter(outcome.stage, outcome.block) + "."};
    switch (outcome.result) {
    case TransferResult::openFailed:
        return {error, openFailureMessage(openError)};
    case TransferResult::ok:
        if (kind == ExchangeKind::upload) return {};   // the editor opens instead
        return {confirm, downloadOkText};
    case TransferResult::eepromError:
        return {error, kind == ExchangeKind::upload ? eepromReadErrorText : eepromWriteErrorText};
    case TransferResult::checksumError:
        return {error, kind == ExchangeKind::upload ? uploadChecksumErrorText : downloadChecksumErrorText};
    case TransferResult::tooSlow:
        return {error, kind == ExchangeKind::download ? downloadTooSlowText : tooSlowText};
    case TransferResult::cancelled: {
        const uint16_t info = mfInformation | mfOKButton;
        if (kind == ExchangeKind::download) return {info, downloadCancelledText};
        return {info, kind == ExchangeKind::upload ? uploadCancelledText : setupCancelledText};
    }
    case TransferResult::unknownReply:   // noise on the line, or a device that means something else
    case TransferResult::noAnswer:
    case TransferResult::refused:
        break;
    }
    return {error, communicationErrorText};
}

}  // namespace

TransferMessage transferMessage(ExchangeKind kind, const TransferOutcome& outcome, const std::string& openError,
                                const std::string& port, bool deviceGone) {
    TransferMessage m = withoutPort(kind, outcome, openError, deviceGone);
    if (port.empty() || m.text.empty() || (m.options & 3) != mfError || outcome.result == TransferResult::openFailed)
        return m;
    // A text that ends in a line feed has its empty last line taken by the port.
    if (m.text.back() != '\n') m.text += '\n';
    m.text += "\x03" "Port: " + port;
    return m;
}

std::string refusalMessage(ExchangeKind kind, const SetupOptions& options, const ProgramStore& program) {
    DeviceCheck check = checkOptionsForDevice(options);
    const bool optionsBad = !check.ok();
    if (!optionsBad && kind == ExchangeKind::download) check = checkProgramForDevice(program);
    if (check.ok()) return {};
    const char* head = kind == ExchangeKind::setup ? "Options not sent !" : "Program not sent !";
    const char* fix = optionsBad ? "Nothing went to the device; choose the options in Setup."
                                 : "Nothing went to the device; correct it with F4.";
    return std::string("\x03") + head + "\n\x03" + deviceCheckText(check) + "\n\x03" + fix;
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

// The box's answer: cmYes where it asks to write again; 0 with no box.
uint16_t report(ExchangeKind kind, const TransferOutcome& outcome, const SerialLine& line, const std::string& port) {
    TransferMessage m = transferMessage(kind, outcome, line.errorText(), port, line.deviceGone());
    // Said once a run: the port was used without the lock file other programs look for.
    if (const std::string note = takeLockDirectoryNote(); !note.empty() && !m.text.empty()) m.text += "\n" + note;
    // A failure opens on what to check; a success on the topic of what was done.
    if (m.text.empty()) return 0;
    return messageBox(m.text, m.options, (m.options & 3) == mfError ? uint16_t{hcLinkChecks} : uint16_t{hcNoContext});
}

// Until the chosen port is there again (its adapter plugged in, under any name): a box says so,
// Esc gives up. Each wait of the terminal ends when the port's folder changes; nothing is polled.
bool waitForPortBack() {
    if (selectedPortThere()) return true;
    TDriver* driver = TProgram::driver();
    if (!driver || !TProgram::deskTop) return false;
    auto* d = new TDialog(TRect(20, 8, 60, 14), "WAIT");
    d->options |= ofCentered;
    d->insert(new TStaticText(TRect(2, 2, 38, 3), "\x03" "Waiting for the port to come back"));
    d->insert(new TStaticText(TRect(2, 3, 38, 4), "\x03" "Esc stops"));
    TProgram::deskTop->insert(d);
    bool back = false;
    for (;;) {
        if (TProgram::application) TProgram::application->flushScreen();
        TEvent ev;
        const bool got = driver->getEvent(ev, -1);
        if (got && ev.what == evKeyDown && ev.keyDown.keyCode == kbEsc) break;
        if (terminationSignal || driver->exhausted()) break;
        checkPortPresence();
        if (selectedPortThere()) {
            back = true;
            break;
        }
    }
    TObject::destroy(d);
    if (TProgram::application) TProgram::application->flushScreen();
    return back;
}

// Refuses what the device cannot hold before the line is even opened; true when it did.
bool refused(ExchangeKind kind, const SetupOptions& options, const ProgramStore& program) {
    const std::string text = refusalMessage(kind, options, program);
    if (text.empty()) return false;
    messageBox(text, mfError | mfOKButton);
    return true;
}

}  // namespace

void setTransferClock(Clock* clock) { otherClock = clock; }

Clock& transferClock() {
    static SleepClock sleeper;
    return otherClock ? *otherClock : sleeper;
}

void sendSetup(const SetupOptions& options, SerialLine& line, Clock& clock, const std::string& port) {
    if (refused(ExchangeKind::setup, options, ProgramStore{})) return;
    TransferProgress quiet;   // the options alone are quick: no WAIT window
    const TransferOutcome outcome = sendOptions({line, clock, quiet}, options);
    dropTypeAhead();
    report(ExchangeKind::setup, outcome, line, port);
}

namespace {
// A download under way, or the last one cut short once the count may have been stored: what an
// end by a signal has to say about the device.
bool downloadRunning = false;
bool downloadCut = false;
}  // namespace

bool downloadMayBePartial() { return downloadRunning || downloadCut; }

void downloadPrograms(const Document& doc, SerialLine& line, Clock& clock, const std::string& port) {
    if (refused(ExchangeKind::download, doc.options, doc.program)) return;
    for (;;) {
        TWaitUi wait(clock, ExchangeKind::download);
        downloadRunning = true;
        const TransferOutcome outcome = downloadProgram({line, clock, wait}, doc.options, doc.program);
        downloadRunning = false;
        downloadCut = !outcome.ok() && outcome.result != TransferResult::openFailed &&
                      (outcome.stage == TransferStage::blocks || outcome.stage == TransferStage::countFrame);
        wait.hideWait();   // before any box
        dropTypeAhead();
        // Cut by an unplug: written again, whole, once the port is back, if the user says so.
        if (report(ExchangeKind::download, outcome, line, port) != cmYes || !waitForPortBack()) return;
    }
}

bool readDeviceSteps(SerialLine& line, Clock& clock, const std::string& port, DeviceSteps& steps) {
    TWaitUi wait(clock, ExchangeKind::upload);
    const TransferOutcome outcome = uploadProgram({line, clock, wait}, steps);
    wait.hideWait();
    dropTypeAhead();   // before the box, or what a good upload opens
    if (outcome.ok()) return true;
    report(ExchangeKind::upload, outcome, line, port);
    return false;
}

bool uploadPrograms(ProgramStore& program, SerialLine& line, Clock& clock, const std::string& port) {
    // Received apart, so a failure part-way never leaves a mix of two programs in memory.
    DeviceSteps steps;
    if (!readDeviceSteps(line, clock, port, steps)) return false;
    std::copy(steps.begin(), steps.end(), program.slots);
    return true;
}

void sendSetup(const SetupOptions& options) {
    sendSetup(options, deviceLine(), transferClock(), selectedPortName());
}

void downloadPrograms(const Document& doc) {
    downloadPrograms(doc, deviceLine(), transferClock(), selectedPortName());
}

bool uploadPrograms(ProgramStore& program) {
    return uploadPrograms(program, deviceLine(), transferClock(), selectedPortName());
}

bool readDeviceSteps(DeviceSteps& steps) {
    return readDeviceSteps(deviceLine(), transferClock(), selectedPortName(), steps);
}
