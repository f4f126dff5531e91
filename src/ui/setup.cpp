/*
 * Moves the four device options between the caller's struct, the dialog's data record and the
 * settings file. A confirmed dialog updates the struct first, then saves it and then sends it, so
 * a failed save adds a message without holding back the transfer. At start-up the file is read
 * into the same kind of struct, and an empty text from setupFileMessage means there is nothing to
 * report.
 */
#include "ui/setup.h"
#include "ui/helpcontexts.h"

#include "core/settingsfiles.h"
#include "kit/controls.h"
#include "kit/execdialog.h"
#include "kit/msgbox.h"
#include "core/store.h"
#include "ui/filetexts.h"
#include "ui/transfers.h"

SetupDialogData setupDialogData;

namespace {

void addPair(TDialog* d, TRect buttons, const char* first, const char* second, TRect label, const char* text) {
    auto* radio = new TRadioButtons(buttons, new TSItem(first, new TSItem(second, nullptr)));
    d->insert(radio);
    d->insert(new TLabel(label, text, radio));
}

}  // namespace

TDialog* makeSetupDialog() {
    TDialog* d = conventionalDialog(TRect(0, 2, 46, 18), "Setup");
    d->helpCtx = hcSetup;
    // The dialog exchanges its data in the order the controls were inserted, so these four calls
    // must follow the fields of SetupDialogData.
    addPair(d, TRect(5, 4, 21, 6), "Power on", "Button  ", TRect(4, 3, 13, 4), "~S~tart:");
    addPair(d, TRect(26, 4, 41, 6), "Repeat  ", "One time", TRect(25, 3, 45, 4), "~P~eriodicity:");
    addPair(d, TRect(5, 9, 21, 11), "Normal", "Fast  ", TRect(4, 8, 13, 9), "Spee~d~:");
    addPair(d, TRect(26, 9, 41, 11), "Last state", "Clear     ", TRect(25, 8, 45, 9), "~E~nd state:");
    d->insert(new TButton(TRect(4, 13, 18, 15), "O~K~", cmOK, bfDefault));
    d->insert(new TButton(TRect(28, 13, 42, 15), "~C~ancel", cmCancel, bfNormal));
    d->selectNext(false);
    return d;
}

void runSetup(SetupOptions& options) {
    setupDialogData.start = static_cast<uint16_t>(options.start);
    setupDialogData.periodicity = static_cast<uint16_t>(options.periodicity);
    setupDialogData.speed = static_cast<uint16_t>(options.speed);
    setupDialogData.endState = static_cast<uint16_t>(options.endState);
    // Any answer but OK leaves options, the file and the device as they were.
    if (executeDialog(makeSetupDialog(), &setupDialogData) != cmOK) return;
    options.start = static_cast<int16_t>(setupDialogData.start);
    options.periodicity = static_cast<int16_t>(setupDialogData.periodicity);
    options.speed = static_cast<int16_t>(setupDialogData.speed);
    options.endState = static_cast<int16_t>(setupDialogData.endState);
    FileError error;
    if (!saveSetupFile(options, &error)) messageBox(setupNotKeptMessage(error), mfError | mfOKButton);
    sendSetup(options);
}

std::string setupFileMessage(const SetupFileReport& report) {
    // A missing file is not reported as a read error.
    if (report.error && !report.error.missing())
        return fileMessage("Options not read from kavlina.stp !", setupFileName, report.error);
    if (report.badOption < 0) return {};
    static const char* const names[] = {"Start", "Periodicity", "Speed", "End state"};
    // A negative value marks an option the file had no room for. With badOption 2 and badValue 7
    // the text reads "Speed is 7, not 0 or 1."
    std::string value = report.badValue < 0 ? std::string("missing (the file is short)")
                                            : std::to_string(report.badValue) + ", not 0 or 1";
    return "\x03kavlina.stp holds an option the device cannot take:\n\x03" +
           std::string(names[report.badOption]) + " is " + value + ".\n\x03" "Choose the options again in Setup.";
}

std::string setupNotKeptMessage(const FileError& error) {
    return fileMessage("Options not kept in kavlina.stp !", setupFileName, error);
}

void loadSetupOptions(SetupOptions& options) {
    SetupFileReport report;
    loadSetupFile(options, &report);
    std::string text = setupFileMessage(report);
    // A failed read shows as an error, a readable file with a bad option as a warning.
    if (!text.empty()) messageBox(text, (report.error ? mfError : mfWarning) | mfOKButton);
}
