#include "ui/listingcommands.h"
#include "ui/helpcontexts.h"

#include <filesystem>
#include <functional>
#include <string>
#include "core/document.h"
#include "core/listing.h"
#include "kit/app.h"
#include "kit/filedialog.h"
#include "kit/msgbox.h"
#include "ui/filecommands.h"

namespace {

// The file dialog; empty when the kit refused it or the user cancelled. The history of the
// program files' dialog is kept apart, so Load and Save keep offering .dat names.
std::string chooseFile(const char* wildcard, const char* title) {
    if (!TProgram::application || !TProgram::deskTop) return {};
    auto* dialog = new TFileDialog(wildcard, title, "~F~ilename:", fdOKButton, 1);
    dialog->helpCtx = hcFileDialog;
    if (!TProgram::application->validView(dialog)) return {};
    std::string path;
    if (TProgram::deskTop->execView(dialog) != cmCancel) dialog->getFileName(path);
    TObject::destroy(dialog);
    return path;
}

void exportTo(const char* wildcard, const char* title, const std::function<std::string()>& listing) {
    std::string path = chooseFile(wildcard, title);
    if (path.empty()) return;
    if (!writeListingFile(path, listing())) messageBox(exportErrorMessage, mfError | mfOKButton);
}

}  // namespace

void exportTextCommand(const Document& doc) {
    exportTo("*.txt", "Export as text", [&] {
        const std::string name =
            doc.path.empty() ? std::string() : std::filesystem::path(doc.path).filename().string();
        return textListing(doc.program, name, doc.options.speed == 1);
    });
}

void exportCsvCommand(const Document& doc) {
    exportTo("*.csv", "Export as CSV", [&] { return csvListing(doc.program); });
}

void importCsvCommand(Document& doc) {
    std::string path = chooseFile("*.csv", "Import from CSV");
    if (path.empty()) return;
    ImportedProgram imported;
    if (!readCsvFile(path, imported)) {
        messageBox(importErrorMessage, mfError | mfOKButton);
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
}
