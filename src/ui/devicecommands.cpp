/*
 * Runs the two transfers between the program in memory and the device, each behind a confirmation
 * dialog. Both functions go on only when that dialog returns cmOK, and from there every path ends
 * by releasing the line. Reading overwrites the program, so it first settles unsaved edits, then
 * may offer a new length and hands over to the step editor.
 */
#include "ui/devicecommands.h"
#include "ui/helpcontexts.h"

#include <algorithm>
#include <string>

#include "core/programcompare.h"
#include "core/stepedits.h"
#include "kit/controls.h"
#include "kit/msgbox.h"
#include "ui/editor.h"
#include "ui/filecommands.h"
#include "kit/execdialog.h"
#include "core/document.h"
#include "ui/selectedport.h"
#include "core/store.h"
#include "ui/transfers.h"

namespace {

// The go button carries cmOK whatever its caption, so callers test for that one result. The text
// area is two rows of 32 columns.
TDialog* makeConfirmDialog(const char* title, const char* text, const char* goButton, uint16_t help) {
    TDialog* d = conventionalDialog(TRect(20, 5, 60, 14), title);
    d->helpCtx = help;
    d->insert(new TStaticText(TRect(4, 2, 36, 4), text));
    d->insert(new TButton(TRect(2, 6, 16, 8), goButton, cmOK, bfNormal));
    d->insert(new TButton(TRect(23, 6, 37, 8), "~C~ancel", cmCancel, bfNormal));
    d->selectNext(false);
    return d;
}

// The device sends no length, so a read keeps the one in memory. When the steps that came
// suggest another, the user is told both and may end the program there; nothing changes unasked.
void offerDeviceLength(Document& doc) {
    DeviceSteps steps;
    std::copy(doc.program.slots, doc.program.slots + steps.size(), steps.begin());
    const int suggested = lengthOfDeviceSteps(steps), kept = programLength(doc.program);
    if (suggested == kept) return;
    const std::string text = "\x03" "The steps read end at step " + std::to_string(suggested) + ",\n\x03" +
                             "the program is kept " + std::to_string(kept) + (kept == 1 ? " step" : " steps") +
                             " long.\n\x03" "End it at step " + std::to_string(suggested) + "?";
    if (messageBox(text, mfConfirmation | mfYesButton | mfNoButton, hcRead) != cmYes) return;
    ProgramChange change(doc, "Set end");
    // The suggestion counts from 1 and setProgramEnd takes an index: an end at step 12 is passed
    // as 11.
    setProgramEnd(doc.program, suggested - 1);
    if (change.commit()) doc.program.modified = 1;
}

}  // namespace

TDialog* makeWriteDeviceDialog() {
    return makeConfirmDialog("Write to device", "\x03" "Download the programs\n\x03" "to device", "~D~ownload", hcWrite);
}

TDialog* makeReadDeviceDialog() {
    return makeConfirmDialog("Read from device", "\x03" "Read programs\n\x03" "from device", "~R~ead", hcRead);
}

void writeToDevice(Document& doc) {
    if (executeDialog(makeWriteDeviceDialog(), nullptr) != cmOK) return;
    downloadPrograms(doc);
    releaseLine();
}

void readFromDevice(Document& doc) {
    if (!askToSaveEdits(doc, "Save it before reading?")) return;
    if (executeDialog(makeReadDeviceDialog(), nullptr) != cmOK) return;
    // The upload is one change to undo; it leaves the modified flag as it was.
    ProgramChange change(doc, "Read data from device", false);
    const bool uploaded = uploadPrograms(doc.program);
    // Committed before offerDeviceLength opens a change of its own, so the steps read and a new
    // length are two separate changes.
    change.commit();
    if (uploaded) {
        // The question and the editor stay open as long as the user likes; without this the line
        // would be held meanwhile.
        releaseLine();
        offerDeviceLength(doc);
        doc.program.currentStep = 0;
        editProgram(doc);
    }
    // A failed upload skips the block above, so this is its only release.
    releaseLine();
}
