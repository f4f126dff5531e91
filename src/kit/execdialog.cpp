/*
 * Gives dialogs their common look and runs them modally, from loading the data record to
 * destroying the dialog.
 */
#include "kit/execdialog.h"
#include "kit/app.h"

void applyDialogConventions(TDialog* dialog) {
    if (!dialog) return;
    dialog->flags &= static_cast<uint8_t>(~(wfMove | wfClose));
    dialog->options |= ofCentered;
}

TDialog* conventionalDialog(const TRect& bounds, std::string title) {
    auto* d = new TDialog(bounds, std::move(title));
    applyDialogConventions(d);
    return d;
}

// Without an application or desktop nothing runs, but the dialog is still destroyed, so the caller
// must not use the pointer afterwards.
uint16_t executeDialog(TDialog* dialog, void* data) {
    if (!TProgram::application || !TProgram::deskTop) {
        TObject::destroy(dialog);
        return cmCancel;
    }
    auto* d = static_cast<TDialog*>(TProgram::application->validView(dialog));
    if (!d) return cmCancel;
    if (data) d->setData(data);
    uint16_t result = TProgram::deskTop->execView(d);
    if (result != cmCancel && data) d->getData(data);
    TObject::destroy(d);
    return result;
}
