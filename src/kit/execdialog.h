// Running the system's dialogs the one way they are all run.
#pragma once
#include <string>
#include "kit/views.h"

// A new dialog that cannot be moved, has no close icon and is centred when run. The caller
// inserts the controls and calls selectNext(false) last.
TDialog* conventionalDialog(const TRect& bounds, std::string title);
void applyDialogConventions(TDialog* dialog);

// Runs the dialog modally in the desktop with the data record (may be null): the record is
// loaded before, and copied back only when the result is not cmCancel. The dialog is destroyed
// in every case; a dialog the application refuses gives cmCancel.
uint16_t executeDialog(TDialog* dialog, void* data);
