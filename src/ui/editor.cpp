/*
 * Edits the program step by step: a slot is copied into a global dialog record, the Program dialog
 * runs on that record, and a valid result is written back to the slot. The current step in the
 * program store drives it all; OK moves it on, Goto sets it, and End makes it the program's last
 * step. The records outlive each dialog, which lets a refused entry reappear as typed.
 */
#include "ui/editor.h"
#include "ui/helpcontexts.h"
#include <cstdio>
#include <cstring>
#include "kit/controls.h"
#include "kit/execdialog.h"
#include "kit/msgbox.h"
#include "core/document.h"
#include "core/store.h"

StepDialogData stepDialogData;
GotoDialogData gotoDialogData;

TDialog* makeProgramDialog(int step) {
    char title[17];
    std::memset(title, 0, sizeof title);
    std::snprintf(title, sizeof title, "Step %d", step + 1);

    TDialog* d = conventionalDialog(TRect(0, 2, 50, 18), "Program");
    d->helpCtx = hcEditor;
    d->insert(new TStaticText(TRect(21, 2, 46, 3), title));
    auto* outputs = new TCheckBoxes(
        TRect(5, 5, 18, 13),
        new TSItem(" out 1", new TSItem(" out 2", new TSItem(" out 3", new TSItem(" out 4",
        new TSItem(" out 5", new TSItem(" out 6", new TSItem(" out 7", new TSItem(" out 8",
        nullptr)))))))));
    // Inserted before the delay field because the dialog's data moves control by control in
    // insertion order, which has to match StepDialogData.
    d->insert(outputs);
    d->insert(new TLabel(TRect(4, 4, 13, 5), "~O~utputs:", outputs));
    // The limit of 3 counts the terminator, as delayText does, so two characters can be typed.
    auto* delay = new TInputLine(TRect(23, 5, 28, 6), 3);
    d->insert(delay);
    d->insert(new TLabel(TRect(22, 4, 30, 5), "~D~elay:", delay));
    d->insert(new TLabel(TRect(23, 6, 28, 7), "sec", delay));
    d->insert(new TButton(TRect(32, 4, 46, 6), "O~K~-Next", cmOK, bfDefault));
    // Goto and End borrow cmYes and cmNo, standard commands that close a modal dialog; editProgram
    // tells the buttons apart by them.
    d->insert(new TButton(TRect(32, 8, 46, 10), "~G~oto", cmYes, bfNormal));
    d->insert(new TButton(TRect(32, 12, 46, 14), "~E~nd", cmNo, bfNormal));
    d->selectNext(false);
    return d;
}

TDialog* makeGotoDialog() {
    TDialog* d = conventionalDialog(TRect(0, 2, 30, 12), "GOTO");
    d->helpCtx = hcGoto;
    auto* step = new TInputLine(TRect(17, 2, 23, 3), 4);
    d->insert(step);
    d->insert(new TLabel(TRect(5, 2, 15, 3), "Goto step:", step));
    d->insert(new TButton(TRect(8, 6, 22, 8), "O~K~", cmOK, bfDefault));
    d->selectNext(false);
    return d;
}

namespace {

void loadRecord(const StepSlot& slot) {
    stepDialogData.outputs = static_cast<uint16_t>(slot.outputs);
    // Clearing all three bytes first supplies the terminator, since the copy below takes the
    // characters alone.
    std::memset(stepDialogData.delayText, 0, sizeof stepDialogData.delayText);
    // A longer text (from a damaged program file) cannot be shown in the two-character field;
    // the field then opens empty, so the step is refused until the user types a delay.
    if (std::strlen(slot.delayText) <= 2)
        std::memcpy(stepDialogData.delayText, slot.delayText, std::strlen(slot.delayText));
}

// GOTO until a valid step is chosen or the dialog is left; the current step changes only on a
// valid choice.
void runGoto(ProgramStore& program) {
    for (;;) {
        // Each round opens with an empty field, also after a refused number.
        std::memset(gotoDialogData.stepText, 0, 3);
        if (executeDialog(makeGotoDialog(), &gotoDialogData) != cmOK) return;
        // The user counts steps from 1 and the store from 0: 500 becomes 499 and is accepted, 0
        // becomes -1 and is refused.
        int n = readDecimal(gotoDialogData.stepText) - 1;
        if (n >= 0 && n < programSteps) {
            program.currentStep = static_cast<int16_t>(n);
            return;
        }
        messageBox(stepErrorMessage, mfError | mfOKButton);
    }
}

}  // namespace

// The outer loop loads a step and the inner one repeats its dialog until the entry is stored or
// Goto was used. The current step must already be a valid slot index on entry, as it is used
// unchecked; Goto's range test and the wrap below keep it valid afterwards.
void editProgram(Document& doc) {
    ProgramStore& program = doc.program;
    for (;;) {
        // This reference stays right because every path that changes the current step also ends
        // the inner loop, and the slot is then looked up again.
        StepSlot& slot = program.slots[program.currentStep];
        loadRecord(slot);
        bool next = false;
        while (!next) {
            uint16_t result = executeDialog(makeProgramDialog(program.currentStep), &stepDialogData);
            // Goto comes before any storing, so values typed for the step being left are dropped.
            if (result == cmYes) {
                runGoto(program);
                next = true;  // reload from the store, also when Goto was cancelled
                continue;
            }
            if (result != cmOK && result != cmNo) return;
            int16_t delay = readDecimal(stepDialogData.delayText);
            // Checked before anything is written: a refused delay leaves the slot, the step count
            // and the modified flag alone.
            if (delay < 1 || delay > 99) {
                messageBox(delayErrorMessage, mfError | mfOKButton);
                continue;  // the same step again, with the user's values
            }
            // Each stored step is one change to undo.
            ProgramChange change(doc, result == cmNo ? "Program step, End" : "Program step");
            program.modified = 1;
            slot.outputs = static_cast<int16_t>(stepDialogData.outputs);
            std::memset(slot.delayText, 0, sizeof slot.delayText);
            // A delay of 5 is stored as a blank and 5; the range check above keeps the text within
            // two characters.
            std::snprintf(slot.delayText, sizeof slot.delayText, "%2d", delay);
            slot.delay = delay;
            if (result == cmNo) {
                // End sets the length from the position, so it can shorten or lengthen the
                // program: at index 11 the count becomes 12.
                program.stepCount = static_cast<int16_t>(program.currentStep + 1);
                return;
            }
            // After the last step the editor wraps to the first: with 500 steps, index 499 is
            // followed by 0.
            program.currentStep =
                static_cast<int16_t>((program.currentStep + 1) % programSteps);
            next = true;
        }
    }
}
