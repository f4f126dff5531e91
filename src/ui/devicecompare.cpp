#include "ui/devicecompare.h"
#include "ui/helpcontexts.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "ui/selectedport.h"
#include "core/programdiff.h"
#include "core/store.h"
#include "kit/controls.h"
#include "kit/execdialog.h"
#include "kit/filedialog.h"
#include "kit/msgbox.h"
#include "ui/transfers.h"

namespace {

// One differing step a row: its number, then the step in memory and on the device.
class TDifferenceList : public TListViewer {
public:
    TDifferenceList(const TRect& bounds, const ProgramComparison& c) : TListViewer(bounds), rows_(c.differences) {
        setRange(static_cast<int>(rows_.size()));
    }
    std::string getText(int item) override {
        const StepDifference& d = rows_[static_cast<size_t>(item)];
        char text[80];
        std::snprintf(text, sizeof text, "%4d  %-17s %s", d.step + 1, stepValueText(d.expected).c_str(),
                      stepValueText(d.device).c_str());
        return text;
    }
    // Enter on a row closes the dialog, as OK would.
    void selectItem(int) override {
        if (owner) owner->endModal(cmOK);
    }

private:
    std::vector<StepDifference> rows_;
};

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

TDialog* makeDifferencesDialog(const ProgramComparison& c, const std::string& shift) {
    TDialog* d = conventionalDialog(TRect(14, 3, 66, 20), "Compare with device");
    d->helpCtx = hcCompare;
    const size_t n = c.differences.size();
    const std::string head = std::to_string(n) + (n == 1 ? " step differs" : " steps differ") + " of " +
                             std::to_string(c.steps) + ":";
    d->insert(new TStaticText(TRect(3, 2, 49, 3), "\x03" + head));
    d->insert(new TStaticText(TRect(3, 4, 49, 5), " Step  In memory         On the device"));
    if (shift.empty()) {
        d->insert(new TDifferenceList(TRect(3, 5, 49, 13), c));
    } else {
        // Two rows of the list give way to the sentence.
        d->insert(new TDifferenceList(TRect(3, 5, 49, 11), c));
        std::string text = shift + ".";
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        d->insert(new TStaticText(TRect(3, 11, 49, 14), text));
    }
    d->insert(new TButton(TRect(19, 14, 33, 16), "O~K~", cmOK, bfDefault));
    d->selectNext(false);
    return d;
}

void compareWithDeviceCommand(const ProgramStore& program, SerialLine& line, Clock& clock) {
    if (executeDialog(makeCompareDeviceDialog(), nullptr) != cmOK) return;
    DeviceSteps steps;
    const bool read = readDeviceSteps(line, clock, selectedPortName(), steps);
    line.releaseLine();
    if (!read) return;
    const ProgramComparison c = compareWithDevice(program, program.stepCount, steps);
    if (c.same()) {
        messageBox(mfConfirmation | mfOKButton, deviceHoldsProgramText);
        return;
    }
    executeDialog(makeDifferencesDialog(c, shiftExplanation(program, steps)), nullptr);
}

void compareWithDeviceCommand(const ProgramStore& program) {
    compareWithDeviceCommand(program, deviceLine(), transferClock());
}
