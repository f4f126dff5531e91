// The quit command and its save question.
#pragma once
#include "core/document.h"

class TDialog;

// "Check Save": Yes, No and Cancel; Esc is Cancel.
TDialog* makeCheckSaveDialog();
// Without unsaved edits the program ends at once. With them it asks "Check Save": Yes saves
// and ends only once the file is written, No ends without saving, Cancel and Esc go back to
// the editor. Ending is a cmQuit posted to the application.
void quitCommand(Document& doc);
