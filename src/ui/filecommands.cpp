#include "ui/filecommands.h"
#include "base/paths.h"
#include "ui/helpcontexts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "core/programfile.h"
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/filedialog.h"
#include "kit/msgbox.h"
#include "ui/filetexts.h"
#include "ui/portchoice.h"

namespace {

// Runs the file dialog, offering a file when one is given, and the command's file steps on
// each file chosen until they are done with it (false: back to the dialog). Nothing happens
// when the kit refuses the dialog or the user cancels.
void withChosenFile(const char* title, const std::string& offer,
                    const std::function<bool(const std::string&)>& fileSteps) {
    if (!TProgram::application || !TProgram::deskTop) return;
    auto* dialog = new TFileDialog("*.dat", title, "~F~ilename:", fdOKButton, 0);
    dialog->helpCtx = hcFileDialog;
    if (!TProgram::application->validView(dialog)) return;  // freed by validView
    if (!offer.empty()) dialog->offerFile(offer);
    std::string path;
    while (TProgram::deskTop->execView(dialog) != cmCancel) {
        dialog->getFileName(path);
        if (fileSteps(path)) break;
    }
    TObject::destroy(dialog);
}

bool sameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool existingFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string quoted(const std::string& token) {
    std::string s;
    for (char c : token) s.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    return "\"" + s + "\"";
}

// "delay 0", or "delay "abc" (read as 0)" when the text is not plainly the number.
std::string valueText(const char* field, const LoadDetails& d) {
    std::string plain = std::to_string(d.value);
    if (d.token == plain) return std::string(field) + " " + plain;
    return std::string(field) + " " + quoted(d.token) + " (read as " + plain + ")";
}

}  // namespace

std::string loadMessage(const std::string& path, LoadResult r, const LoadDetails& details) {
    if (r == LoadResult::badSignature) return "\x03Incorrect file !";
    return fileMessage(loadErrorHeadline, path, details.error);
}

std::string loadWarningMessage(const std::string& path, const LoadDetails& d) {
    std::string where = "line " + std::to_string(d.line);
    if (d.step > 0) where += ", step " + std::to_string(d.step);
    std::string what;
    switch (d.warning) {
    case LoadWarning::none: return {};
    case LoadWarning::outputsRange: what = valueText("outputs", d) + ", not 0-255"; break;
    case LoadWarning::delayRange: what = valueText("delay", d) + ", not 1-99"; break;
    case LoadWarning::countRange:
        what = valueText("step count", d) + ", not 1-500";
        break;
    case LoadWarning::endsEarly:
        where = "after line " + std::to_string(d.line);
        what = d.step > 0 ? "ends early: step " + std::to_string(d.step) + " on keep their old values"
                          : "ends before the step count: the count is kept";
        break;
    case LoadWarning::loneCarriageReturn:
        what = "a lone carriage return was dropped in " + quoted(d.token);
        break;
    }
    std::string text = "\x03Loaded, but the file has a doubtful value.\n\x03" +
                       shownFileName(path, 56) + ", " + where + ":\n\x03" + what;
    if (d.warnings > 1) text += "\n\x03(and " + std::to_string(d.warnings - 1) + " more)";
    return text;
}

bool askToSaveEdits(Document& doc, const char* question) {
    if (doc.program.modified != 1) return true;
    const uint16_t answer = messageBox(std::string("\x03" "Edited file not saved!\n\x03") + question,
                                       mfConfirmation | mfYesButton | mfNoButton | mfCancelButton);
    if (answer == cmYes) return saveProgramFile(doc);
    return answer == cmNo;
}

namespace {

// The file steps of a load: the file into the program as one change to undo, its error or its
// warning in a box. True when it loaded.
bool loadFile(Document& doc, const std::string& path) {
    LoadDetails details;
    ProgramChange change(doc, "Load edited file");
    LoadResult r = readProgramFile(doc.program, path, &details);
    change.commit();
    if (r != LoadResult::ok) {
        messageBox(loadMessage(path, r, details), mfError | mfOKButton);
        return false;
    }
    doc.history.markSaved();
    doc.path = path;
    doc.origin.clear();
    if (details.warning != LoadWarning::none)
        messageBox(loadWarningMessage(path, details), mfWarning | mfOKButton);
    return true;
}

}  // namespace

bool loadProgramFile(Document& doc) {
    if (!askToSaveEdits(doc, "Save it before loading?")) return false;
    bool loaded = false;
    withChosenFile("Load edited file", {}, [&](const std::string& path) {
        loaded = loadFile(doc, path);
        return true;
    });
    return loaded;
}

void openStartFile(Document& doc, const std::string& path) {
    // A full path, as the file dialog gives one: the label and F2 show where it is.
    std::string full = absolutePath(path);
    if (full.empty()) full = path;
    struct stat st {};
    if (lstat(full.c_str(), &st) != 0 && errno == ENOENT) {
        doc.path = full;
        doc.origin.clear();
        return;
    }
    loadFile(doc, full);
}

bool saveProgramFile(Document& doc) {
    bool saved = false;
    withChosenFile("Save edited file", doc.path, [&](const std::string& path) {
        if (!sameFile(path, doc.path) && existingFile(path)) {
            std::string ask = "\x03" + shownFileName(path, 56) + "\n\x03" "already exists. Replace it?";
            if (messageBox(ask, mfConfirmation | mfYesButton | mfNoButton) != cmYes) return false;
        }
        FileError error;
        if (!writeProgramFile(doc.program, path, &error)) {
            messageBox(fileMessage(saveErrorHeadline, path, error), mfError | mfOKButton);
            return true;
        }
        doc.history.markSaved();
        doc.path = path;
        doc.origin.clear();
        saved = true;
        return true;
    });
    return saved;
}

namespace {

// Draws only its text, centred, so the desktop shows on both sides of it.
class TFileLabel : public TStaticText {
public:
    TFileLabel(const TRect& r, const Document& doc) : TStaticText(r, {}), doc_(doc) {}
    void draw() override {
        const std::string& current = doc_.path;
        bool modified = doc_.program.modified == 1;
        if (current.empty() && doc_.origin.empty() && !modified) return;
        std::string mark = modified ? " (modified)" : "";
        // The port label's path may reach into the row from the right: stay two columns clear of it.
        const int portLeft = portLabelLeft();  // both labels stand on the desktop
        const int across = portLeft < 0 ? size.x : std::min(size.x, portLeft - 2 - origin.x);
        if (across < static_cast<int>(mark.size()) + 6) return;
        size_t width = static_cast<size_t>(across) - 2;  // a blank on either side
        std::string name = !current.empty()      ? shownFileName(current, width - mark.size())
                           : doc_.origin.empty() ? "new program"
                                                 : "from " + shownFileName(doc_.origin, width > mark.size() + 6 ? width - mark.size() - 5 : 1);
        std::string shown = " " + name + mark + " ";
        if (static_cast<int>(shown.size()) > across) shown.resize(static_cast<size_t>(across));
        int x = (across - static_cast<int>(shown.size())) / 2;
        writeStr(x, 0, shown, getColor(1));
    }

private:
    const Document& doc_;
};

}  // namespace

TView* makeFileLabel(const Document& doc) {
    // On the labels' row, columns 18 to 71 of an 80-column screen leave two columns clear of the
    // identification text (1..15) and of the port label (74..77); on a wider screen it stretches
    // as the port label moves right.
    return new TFileLabel(TRect(18, 22, 72, 23), doc);
}
