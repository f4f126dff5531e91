#include "ui/filecommands.h"

#include "core/programfile.h"
#include "kit/app.h"
#include "kit/filedialog.h"
#include "kit/msgbox.h"

const char* loadMessage(LoadResult r) {
    switch (r) {
    case LoadResult::ok: return nullptr;
    case LoadResult::badSignature: return "\x03Incorrect file !";
    case LoadResult::openError:
    case LoadResult::readError: break;
    }
    return "\x03Load error !";
}

namespace {

// Runs the file dialog and, when a file was chosen, the command's file steps on it. Nothing
// happens when the kit refuses the dialog or the user cancels.
void withChosenFile(const char* title, void (*fileSteps)()) {
    if (!TProgram::application || !TProgram::deskTop) return;
    auto* dialog = new TFileDialog("*.dat", title, "~F~ilename:", fdOKButton, 0);
    if (!TProgram::application->validView(dialog)) return;  // freed by validView
    if (TProgram::deskTop->execView(dialog) != cmCancel) {
        dialog->getFileName(programPath);
        fileSteps();
    }
    TObject::destroy(dialog);
}

}  // namespace

void loadProgramFile() {
    withChosenFile("Load edited file", [] {
        LoadResult r = readProgramFile(programPath);
        if (r != LoadResult::ok) messageBox(loadMessage(r), mfError | mfOKButton);
    });
}

void saveProgramFile() {
    withChosenFile("Save edited file", [] {
        if (!writeProgramFile(programPath)) messageBox(saveErrorMessage, mfError | mfOKButton);
    });
}
