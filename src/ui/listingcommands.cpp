#include "ui/listingcommands.h"
#include "base/paths.h"
#include "ui/helpcontexts.h"

#include <sys/stat.h>

#include <functional>
#include <string>
#include "core/document.h"
#include "core/filetarget.h"
#include "core/listing.h"
#include "core/printdocument.h"
#include "core/version.h"
#include "kit/app.h"
#include "kit/filedialog.h"
#include "kit/msgbox.h"
#include "ui/filecommands.h"
#include "ui/filetexts.h"

namespace {

// Runs the file dialog and fileSteps on each file chosen until they are done with it (false:
// back to the dialog). Nothing happens when the kit refuses the dialog or the user cancels. The
// history of the program files' dialog is kept apart, so Load and Save keep offering .dat names.
void withChosenFile(const char* wildcard, const char* title,
                    const std::function<bool(const std::string&)>& fileSteps) {
    if (!TProgram::application || !TProgram::deskTop) return;
    auto* dialog = new TFileDialog(wildcard, title, "~F~ilename:", fdOKButton, 1);
    dialog->helpCtx = hcFileDialog;
    if (!TProgram::application->validView(dialog)) return;
    std::string path;
    while (TProgram::deskTop->execView(dialog) != cmCancel) {
        dialog->getFileName(path);
        if (fileSteps(path)) break;
    }
    TObject::destroy(dialog);
}

void exportTo(const Document& doc, const char* wildcard, const char* title,
              const std::function<std::string()>& listing) {
    withChosenFile(wildcard, title, [&](const std::string& path) {
        if (!doc.path.empty() && sameFileName(path, doc.path)) {
            // A listing there would leave nothing that loads, and nothing in memory says so.
            messageBox("\x03" + shownFileName(path, 56) + "\n\x03" "is the program file. Export to another file.",
                       mfError | mfOKButton);
            return false;
        }
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            std::string ask = "\x03" + shownFileName(path, 56) + "\n\x03" "already exists. Replace it?";
            if (messageBox(ask, mfConfirmation | mfYesButton | mfNoButton) != cmYes) return false;
        }
        FileError error;
        if (!writeListingFile(path, listing(), &error))
            messageBox(fileMessage(exportErrorHeadline, path, error), mfError | mfOKButton);
        return true;
    });
}

}  // namespace

void exportTextCommand(const Document& doc) {
    exportTo(doc, "*.txt", "Export as text", [&] {
        const std::string name =
            doc.path.empty() ? std::string() : fileNameOf(doc.path);
        return textListing(doc.program, name, doc.options.speed == 1);
    });
}

void exportCsvCommand(const Document& doc) {
    exportTo(doc, "*.csv", "Export as CSV", [&] { return csvListing(doc.program); });
}

void exportDocumentCommand(const Document& doc) {
    exportTo(doc, "*.html", "Export as document", [&] {
        DocumentCover cover;
        cover.version = KAVLINA_VERSION;
        if (!doc.path.empty()) cover.fileName = fileNameOf(doc.path);
        // The file's date tells which version of it is printed; edits since then are in no file.
        cover.fileDate = doc.program.modified ? "changed in the editor since it was saved" : fileDateText(doc.path);
        return programHtml(doc.program, doc.options, cover);
    });
}

void importCsvCommand(Document& doc) {
    if (!askToSaveEdits(doc, "Save it before importing?")) return;
    std::string path;
    withChosenFile("*.csv", "Import from CSV", [&](const std::string& chosen) {
        path = chosen;
        return true;
    });
    if (path.empty()) return;
    ImportedProgram imported;
    FileError error;
    if (!readCsvFile(path, imported, &error)) {
        messageBox(fileMessage(importErrorHeadline, path, error), mfError | mfOKButton);
        return;
    }
    if (!imported.ok()) {
        messageBox("Import refused, the program is unchanged:\n" + describeProblems(imported, 8),
                   mfError | mfOKButton);
        return;
    }
    ProgramChange change(doc, "Import from CSV");
    applyImport(doc.program, imported);
    if (change.commit()) doc.program.modified = 1;
    // The program is no longer the one in the .dat file: F2 asks for a name instead of
    // offering to write over that file.
    doc.path.clear();
    doc.origin = path;
}
