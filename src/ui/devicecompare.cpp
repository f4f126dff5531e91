#include "ui/devicecompare.h"
#include "ui/helpcontexts.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "ui/selectedport.h"
#include "base/paths.h"
#include "core/document.h"
#include "core/fingerprint.h"
#include "core/identify.h"
#include "core/programdiff.h"
#include "core/store.h"
#include "kit/controls.h"
#include "kit/execdialog.h"
#include "kit/filedialog.h"
#include "kit/msgbox.h"
#include "ui/programtable.h"
#include "ui/transfers.h"

namespace {

// The differing steps and what the user did with them in the list.
struct Differences {
    std::vector<StepDifference> rows;
    std::vector<bool> taken;  // the device's value is now the step's in memory
    int chosen = -1;          // the row whose step to go to, when the list closed for it
};

// One differing step a row: its number, then the step in memory and on the device.
class TDifferenceList : public TListViewer {
public:
    TDifferenceList(const TRect& bounds, Differences& d) : TListViewer(bounds), d_(d) {
        setRange(static_cast<int>(d_.rows.size()));
    }
    std::string getText(int item) override {
        const StepDifference& d = d_.rows[static_cast<size_t>(item)];
        char text[80];
        std::snprintf(text, sizeof text, "%4d  %-17s %s%s", d.step + 1, stepValueText(d.expected).c_str(),
                      stepValueText(d.device).c_str(), d_.taken[static_cast<size_t>(item)] ? "  taken" : "");
        return text;
    }
    // Enter on a row closes the list and goes to that step in the table.
    void selectItem(int item) override {
        d_.chosen = item;
        if (owner) owner->endModal(cmGoToDifference);
    }

private:
    Differences& d_;
};

// The list with its buttons; Take device's step writes the highlighted row's device value into
// memory, one undoable change each, and leaves the list open.
class TDifferencesDialog : public TDialog {
public:
    TDifferencesDialog(Document& doc, Differences& d)
        : TDialog(TRect(14, 3, 66, 20), "Compare with device"), doc_(doc), d_(d) {}
    TDifferenceList* list = nullptr;

    void handleEvent(TEvent& event) override {
        TDialog::handleEvent(event);
        if (event.what != evCommand) return;
        if (event.message.command == cmTakeDeviceStep) {
            take(list ? list->focused : -1);
            clearEvent(event);
        } else if (event.message.command == cmGoToDifference && list && list->range > 0) {
            list->selectItem(list->focused);
            clearEvent(event);
        }
    }

private:
    void take(int row) {
        if (row < 0 || row >= static_cast<int>(d_.rows.size()) || d_.taken[static_cast<size_t>(row)]) return;
        const StepDifference& diff = d_.rows[static_cast<size_t>(row)];
        ProgramChange change(doc_, "Take the device's step");
        StepSlot& slot = doc_.program.slots[diff.step];
        slot.outputs = static_cast<int16_t>(diff.device.outputs);
        slot.delay = static_cast<int16_t>(diff.device.delay);
        std::snprintf(slot.delayText, sizeof slot.delayText, "%2d", diff.device.delay);
        if (change.commit()) doc_.program.modified = 1;
        d_.taken[static_cast<size_t>(row)] = true;
        if (list && list->focused + 1 < list->range) list->focusItem(list->focused + 1);
    }

    Document& doc_;
    Differences& d_;
};

// The program files beside the document (or in the current folder) that the device holds: the
// first one's name, empty when none; fingerprint gets the device's.
std::string matchingFile(const Document& doc, const DeviceSteps& steps, std::string& fingerprint) {
    const std::string parent = parentOf(doc.path);
    const std::string dir = parent.empty() ? "." : parent;
    std::vector<ProgramCandidate> files;
    std::vector<std::string> skipped;
    std::string why;
    readProgramFolder(dir, files, skipped, why);
    const Identification id = identifyDevice(steps, files);
    fingerprint = id.fingerprint;
    if (id.matches.empty()) return {};
    return fileNameOf(files[id.matches.front()].name);
}

// "Device's program 3f2a9c1b0d4e = crossing.dat", the name cut to the row.
std::string fingerprintRow(const std::string& fingerprint, const std::string& file) {
    std::string t = "Device's program " + shortFingerprint(fingerprint);
    if (!file.empty()) t += " = " + file;
    if (t.size() > 46) t = t.substr(0, 45) + "~";
    return t;
}

// Under the list, when shift is not empty: the steps inserted or removed that explain the
// differences.
TDialog* differencesDialog(Document& doc, Differences& d, const ProgramComparison& c, const std::string& shift,
                           const std::string& device) {
    auto* dialog = new TDifferencesDialog(doc, d);
    applyDialogConventions(dialog);
    dialog->helpCtx = hcCompare;
    const size_t n = c.differences.size();
    const std::string head = std::to_string(n) + (n == 1 ? " step differs" : " steps differ") + " of " +
                             std::to_string(c.steps) + ":";
    dialog->insert(new TStaticText(TRect(3, 2, 49, 3), "\x03" + head));
    dialog->insert(new TStaticText(TRect(3, 3, 49, 4), "\x03" + device));
    dialog->insert(new TStaticText(TRect(3, 4, 49, 5), " Step  In memory         On the device"));
    if (shift.empty()) {
        dialog->list = new TDifferenceList(TRect(3, 5, 49, 13), d);
        dialog->insert(dialog->list);
    } else {
        // Two rows of the list give way to the sentence.
        dialog->list = new TDifferenceList(TRect(3, 5, 49, 11), d);
        dialog->insert(dialog->list);
        std::string text = shift + ".";
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        dialog->insert(new TStaticText(TRect(3, 11, 49, 14), text));
    }
    dialog->insert(new TButton(TRect(2, 14, 16, 16), "~G~o to step", cmGoToDifference, bfNormal));
    dialog->insert(new TButton(TRect(17, 14, 36, 16), "~T~ake device's", cmTakeDeviceStep, bfNormal));
    dialog->insert(new TButton(TRect(37, 14, 50, 16), "O~K~", cmOK, bfDefault));
    dialog->selectNext(false);
    return dialog;
}

}  // namespace

TDialog* makeCompareDeviceDialog() {
    TDialog* d = conventionalDialog(TRect(20, 5, 60, 14), "Compare with device");
    d->helpCtx = hcCompare;
    d->insert(new TStaticText(TRect(4, 2, 36, 4), "\x03" "Compare the program\n\x03" "with the device"));
    d->insert(new TButton(TRect(2, 6, 16, 8), "C~o~mpare", cmOK, bfNormal));
    d->insert(new TButton(TRect(23, 6, 37, 8), "~C~ancel", cmCancel, bfNormal));
    d->selectNext(false);
    return d;
}

void compareWithDeviceCommand(Document& doc, SerialLine& line, Clock& clock) {
    if (executeDialog(makeCompareDeviceDialog(), nullptr) != cmOK) return;
    DeviceSteps steps;
    const bool read = readDeviceSteps(line, clock, selectedPortName(), steps);
    line.releaseLine();
    if (!read) return;
    const ProgramComparison c = compareWithDevice(doc.program, doc.program.stepCount, steps);
    if (c.same()) {
        messageBox(mfConfirmation | mfOKButton, std::string(deviceHoldsProgramText) + "\n\x03" "Fingerprint " +
                                                    shortFingerprint(programFingerprint(doc.program)));
        return;
    }
    std::string fingerprint;
    const std::string file = matchingFile(doc, steps, fingerprint);
    Differences d{c.differences, std::vector<bool>(c.differences.size(), false), -1};
    TDialog* list = differencesDialog(doc, d, c, shiftExplanation(doc.program, steps), fingerprintRow(fingerprint, file));
    if (executeDialog(list, nullptr) == cmGoToDifference && d.chosen >= 0) {
        doc.program.currentStep = static_cast<int16_t>(d.rows[static_cast<size_t>(d.chosen)].step);
        openProgramTable(doc);
    }
}

void compareWithDeviceCommand(Document& doc) { compareWithDeviceCommand(doc, deviceLine(), transferClock()); }
