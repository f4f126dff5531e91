/*
 * Asks about unsaved edits when there are any, then ends the program indirectly, by handing the
 * application a quit command instead of stopping it from here.
 */
#include "ui/quit.h"
#include "ui/helpcontexts.h"

#include "core/document.h"
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/execdialog.h"
#include "ui/filecommands.h"

TDialog* makeCheckSaveDialog() {
    TDialog* d = conventionalDialog(TRect(20, 5, 60, 14), "Check Save");
    d->helpCtx = hcFiles;
    d->insert(new TStaticText(TRect(4, 2, 36, 4), "\x03" "Edited file not saved!\n\x03" "Save?"));
    d->insert(new TButton(TRect(2, 6, 13, 8), "~Y~es", cmYes, bfNormal));
    d->insert(new TButton(TRect(14, 6, 25, 8), "~N~o", cmNo, bfNormal));
    d->insert(new TButton(TRect(26, 6, 37, 8), "~C~ancel", cmCancel, bfNormal));
    d->selectNext(false);
    return d;
}

void quitCommand(Document& doc) {
    if (doc.program.modified == 1) {
        switch (executeDialog(makeCheckSaveDialog(), nullptr)) {
        case cmYes:
            if (!saveProgramFile(doc)) return;  // cancelled or failed: the edits stay
            break;
        case cmNo: break;
        // Cancel, like every result other than Yes and No, leaves without posting the quit, so the
        // program runs on.
        default: return;
        }
    }
    // With no application running there is nothing that could take the event.
    if (!TProgram::application) return;
    TEvent quit;
    quit.what = evCommand;
    quit.message.command = cmQuit;
    TProgram::application->putEvent(quit);
}
