/*
 * Moves the program between memory and listing files. Both exports go through exportTo, which asks
 * for a name and writes the text its listing function returns. The import parses into a separate
 * ImportedProgram and touches the program only once that is sound.
 */
#include "ui/listingcommands.h"

#include <filesystem>
#include <string>
#include "core/history.h"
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
    // A refused dialog is already freed by validView, so it must not be destroyed here.
    if (!TProgram::application->validView(dialog)) return {};
    std::string path;
    if (TProgram::deskTop->execView(dialog) != cmCancel) dialog->getFileName(path);
    TObject::destroy(dialog);
    return path;
}

// The listing is built only after a file is chosen; an empty path ends the command silently.
void exportTo(const char* wildcard, const char* title, std::string (*listing)()) {
    std::string path = chooseFile(wildcard, title);
    if (path.empty()) return;
    if (!writeListingFile(path, listing())) messageBox(exportErrorMessage, mfError | mfOKButton);
}

}  // namespace

void exportTextCommand() {
    exportTo("*.txt", "Export as text", [] {
        const std::string name =
            currentFile().empty() ? std::string() : std::filesystem::path(currentFile()).filename().string();
        return textListing(name, setupOptions.speed == 1);
    });
}

void exportCsvCommand() { exportTo("*.csv", "Export as CSV", [] { return csvListing(); }); }

void importCsvCommand() {
    std::string path = chooseFile("*.csv", "Import from CSV");
    if (path.empty()) return;
    ImportedProgram imported;
    if (!readCsvFile(path, imported)) {
        messageBox(importErrorMessage, mfError | mfOKButton);
        return;
    }
    // A file that was read can still hold bad lines; returning here leaves the program as it was.
    if (!imported.ok()) {
        messageBox("Import refused, the program is unchanged:\n" + describeProblems(imported, 8),
                   mfError | mfOKButton);
        return;
    }
    // Opened before applyImport so that the change spans the overwrite; the program is marked
    // modified only when commit returns true.
    ProgramChange change("Import from CSV");
    applyImport(imported);
    if (change.commit()) programStore.modified = 1;
}
