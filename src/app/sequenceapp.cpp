/*
 * Builds the editor's application object and connects it to the commands that work on the one
 * global document. The constructor sets up crash handling, reports what earlier runs left behind,
 * loads settings and port, and opens the start file last. After that getEvent deals with help and
 * stray clicks, while handleEvent passes each menu command to its function. Unsaved edits have two
 * emergency ways out: lastWords after a crash, under the limits of a signal handler, and
 * saveEditsForExit when the program still runs normally. The second leaves its message in
 * exitMessage, to be printed once the terminal is restored.
 */
#include "app/sequenceapp.h"
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include "base/paths.h"
#include "ui/about.h"
#include "core/settingsfiles.h"
#include "kit/controls.h"
#include "ui/editor.h"
#include "kit/execdialog.h"
#include "kit/helpfile.h"
#include "kit/msgbox.h"
#include "core/portlist.h"
#include "core/programfile.h"
#include "ui/selectedport.h"
#include "core/filetarget.h"
#include "core/journal.h"
#include "core/traceline.h"
#include "core/recovery.h"
#include "core/portlock.h"
#include "core/termiosline.h"
#include "ui/filetexts.h"
#include "ui/transfers.h"
#include "ui/filecommands.h"
#include "ui/portchoice.h"
#include "ui/quit.h"
#include "core/stopflag.h"
#include "core/store.h"
#include "kit/helpwindow.h"
#include "kit/terminalsignals.h"
#include "ui/devicecommands.h"
#include "ui/devicecompare.h"
#include "ui/listingcommands.h"
#include "ui/programtable.h"
#include "ui/setup.h"

// Nonzero while help is open. The help window and its message box fetch events through getEvent
// too, so without this F1 would open help on top of help.
int16_t helpInUse = 0;
// Global because the crash hook takes no arguments and still has to reach the program being
// edited.
Document editorDocument;
PortChoice editorPorts;

namespace {

constexpr TProgInit sequenceInit{&TSequenceApp::initStatusLine, &TSequenceApp::initMenuBar,
                                 &TProgram::initDeskTop};

// Standard error, from a signal handler.
void sayOnCrash(const char* text, size_t n) {
    // write may take part of the text or be interrupted, so the loop goes on from where it
    // stopped; any other failure ends it quietly, as there is nowhere left to report it. Buffered
    // output such as fprintf is not allowed in a signal handler.
    while (n > 0) {
        const ssize_t w = write(2, text, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

// A crash: the port's own settings back, its lock file gone, and the unsaved edits kept and
// named; all signal-safe.
void lastWords() {
    const int savedErrno = errno;
    // The port and its lock come before the recovery file, so they are dealt with even if writing
    // the edits goes wrong.
    restoreOpenPorts();
    removeHeldLocks();
    // Fixed arrays, so no string has to be built in the handler; sizeof less 1 leaves out the
    // terminating zero.
    static const char head[] = "kavlina: the unsaved edits are in ";
    static const char tail[] = " (load it with F3).\n";
    static const char none[] = "kavlina: the unsaved edits could not be written to a recovery file.\n";
    switch (writeCrashRecovery(editorDocument.program)) {
    case CrashSave::nothingUnsaved:
        break;
    case CrashSave::written: {
        const char* path = lastCrashRecoveryPath();
        sayOnCrash(head, sizeof head - 1);
        sayOnCrash(path, std::strlen(path));
        sayOnCrash(tail, sizeof tail - 1);
        break;
    }
    case CrashSave::notWritten:
        sayOnCrash(none, sizeof none - 1);
        break;
    }
    errno = savedErrno;
}

}  // namespace

// Returns the standard palette for the mode with eight entries for the help window added behind
// it. The order matters, since palette entries are found by position: anything inserted earlier
// would shift the help colours. Each palette is built once, on the first call, and the references
// stay valid until the program ends. An unknown mode gets the colour palette.
const TPalette& sequencePalette(int mode) {
    static const auto build = [](int m, std::initializer_list<uint8_t> help) {
        TPalette p = standardPalette(m);
        p.append(help);
        return p;
    };
    static const TPalette color = build(apColor, {0x37, 0x3F, 0x3A, 0x13, 0x13, 0x30, 0x3E, 0x1E});
    static const TPalette blackWhite =
        build(apBlackWhite, {0x07, 0x0F, 0x07, 0x70, 0x70, 0x07, 0x0F, 0x70});
    static const TPalette monochrome =
        build(apMonochrome, {0x07, 0x0F, 0x07, 0x70, 0x70, 0x07, 0x0F, 0x70});
    switch (mode) {
    case apBlackWhite: return blackWhite;
    case apMonochrome: return monochrome;
    default: return color;
    }
}

TSequenceApp::TSequenceApp(const std::string& fileToEdit) : TApplication(sequenceInit) {
    // A termination signal cuts the serial line's waits short.
    setStopFlag(&terminationSignal);
    // A crash still keeps unsaved edits, written the signal-safe way.
    prepareCrashRecovery();
    setFatalSignalHook(&lastWords);
    // Every cell of the desktop in the dark shade.
    if (deskTop) deskTop->setBackground(new TBackground(deskTop->getExtent(), 0xB2));
    // The machine's ports, looked for once for the count and the left-out warning.
    const std::vector<std::string> ports = findSerialPorts();
    editorPorts.count = countPorts(ports);
    // The label's text must be there before the next line builds the view that shows it.
    setIdentLabel();
    if (deskTop) deskTop->insertLabel(new TStaticText(TRect(1, 22, 16, 23), identLabel));
    editorDocument.path.clear();  // a run starts without a program file
    if (deskTop) deskTop->insertLabel(makeFileLabel(editorDocument), TLabelAnchor::stretch);
    editorDocument.clearSlots();
    // Leftovers and repairs come before the start file is opened: if an interrupted save had
    // damaged that very file, its old contents are back by the time it is read.
    reportLeftovers();
    reportRepairs();
    loadSetupOptions(editorDocument.options);
    reportLeftOutPorts(ports);
    // Only -10 brings up the port choice; with any other result the start goes on without asking.
    if (loadPortConfig(this, editorPorts) == -10) choosePort(this, editorPorts);
    // Last, because clearSlots above would wipe a program loaded earlier, and so the reports about
    // earlier runs are seen first.
    if (!fileToEdit.empty()) openStartFile(editorDocument, fileToEdit);
}

TStatusLine* TSequenceApp::initStatusLine(TRect r) {
    // Keeps the bottom row only. The lower bound is exclusive: on a screen of 25 rows, 0 to 25
    // becomes 24 to 25.
    r.a.y = r.b.y - 1;
    // The range 0 to 0xFFFF covers every 16-bit help context, so this one line of keys is shown
    // everywhere.
    return new TStatusLine(r, {TStatusDef{0, 0xFFFF,
                                          {
                                              {"~F1~-Help", kbF1, cmHelp},
                                              {"~F2~-Save", kbF2, cmSaveFile},
                                              {"~F3~-Load", kbF3, cmLoadFile},
                                              {"~F4~-Edit", kbF4, cmEditProgram},
                                              {"~F9~-Mainmenu", kbF9, cmMenu},
                                              {"~F10~-Quit", kbF10, cmExit},
                                          }}});
}

// The "F2" at the end of an entry is only the text shown; the key that works is the kbF2 before
// it, so change both together. A new command also needs a case in handleEvent, or choosing it does
// nothing here; cmHelp is the exception, being taken in getEvent.
TMenuBar* TSequenceApp::initMenuBar(TRect r) {
    r.b.y = r.a.y + 1;
    return new TMenuBar(
        r, {
               subMenu("~H~elp ", kbAltH,
                       {menuItem("Help    ", cmHelp, kbF1, hcNoContext, "F1"),
                        menuItem("About...     ", cmAbout, kbNoKey, hcNoContext)}),
               subMenu("~F~ile ", kbAltF,
                       {menuItem("Save edited file      ", cmSaveFile, kbF2, hcNoContext, "F2"),
                        menuItem("Load edited file      ", cmLoadFile, kbF3, hcNoContext, "F3"),
                        menuItem("Export as text        ", cmExportText, kbNoKey),
                        menuItem("Export as CSV         ", cmExportCsv, kbNoKey),
                        menuItem("Import from CSV       ", cmImportCsv, kbNoKey),
                        menuItem("Export as document    ", cmExportDocument, kbNoKey)}),
               subMenu("~E~dit ", kbAltE,
                       {menuItem("Edit program   ", cmEditProgram, kbF4, hcNoContext, "F4"),
                        menuItem("Program table  ", cmProgramTable, kbF5, hcNoContext, "F5"),
                        menuItem("Undo           ", cmUndo, kbCtrlZ, hcNoContext, "Ctrl+Z"),
                        menuItem("Redo           ", cmRedo, kbCtrlY, hcNoContext, "Ctrl+Y")}),
               subMenu("~C~onnect ", kbAltC,
                       {menuItem("Write data to device     ", cmWriteDevice, kbNoKey),
                        menuItem("Read data from device     ", cmReadDevice, kbNoKey),
                        menuItem("Compare with device       ", cmCompareDevice, kbNoKey)}),
               subMenu("~S~ettings ", kbAltS,
                       {menuItem("Setup     ", cmSetup, kbNoKey),
                        menuItem("Set COM port     ", cmSetComPort, kbNoKey)}),
               subMenu("~Q~uit", kbAltQ,
                       {menuItem("Quit     ", cmExit, kbF10, hcNoContext, "F10")}),
           });
}

// Starts the wire trace named by KAVLINA_TRACE. Unset or empty means no trace and counts as
// success; false makes main print why and end before the screen starts.
bool startEditorTrace(std::string& why) {
    const char* path = std::getenv("KAVLINA_TRACE");
    if (!path || !*path) return true;
    // Nobody can be asked yet: an existing file is replaced only when it is an earlier trace.
    FileError error = checkTarget(path, {}, true);
    struct stat st {};
    // A failing stat means there is nothing to overwrite, and the trace may create the file.
    if (!error && stat(path, &st) == 0 && !isWireTrace(path)) {
        why = std::string(path) + ": the wire trace (KAVLINA_TRACE) would replace a file that is not a wire trace";
        return false;
    }
    if (!error && traceDeviceLine(path, &error)) return true;
    why = std::string(path) + ": the wire trace (KAVLINA_TRACE) cannot be written: " + fileErrorText(error);
    return false;
}

std::vector<std::string> helpFilePlaces() {
    // The current directory's help comes first; then the one that came with the program,
    // beside it in the build tree or in share/kavlina when installed.
    std::vector<std::string> places;
    const std::string cwd = currentDirectory();
    // A current directory whose name cannot be found out still works through the bare relative
    // name.
    places.push_back(cwd.empty() ? std::string("kavlina.hlp") : joinPath(cwd, "kavlina.hlp"));
    const std::string exe = linkTarget("/proc/self/exe");
    if (!exe.empty()) {
        const std::string dir = parentOf(exe);
        for (const std::string& candidate : {joinPath(dir, "kavlina.hlp"), joinPath(parentOf(dir), "share/kavlina/kavlina.hlp")}) {
            std::string place = normalPath(candidate);
            // Started from its own folder, the program would otherwise name the same file twice in
            // the message.
            if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
        }
    }
    return places;
}

// What F1 says when no place gave a good help file: a damaged file is named with what is wrong with
// it; otherwise every place looked in is named.
static std::string helpFileProblem(const std::vector<std::string>& places, const THelpSearchResult& help) {
    // Damaged files take precedence: if one place holds a damaged file and two hold none, only the
    // damaged one is named, as that is the one the user can replace.
    std::string text;
    for (const auto& r : help.refused)
        if (r.status == THelpStatus::damaged) text += (text.empty() ? "" : "\n") + r.error + "\n  " + r.path;
    if (!text.empty()) return text;
    text = "Can't open kavlina.hlp !\nLooked in:";
    for (const std::string& place : places) {
        // A place that was tried and refused shows its error text; one with no entry among the
        // refused shows its plain path.
        auto r = std::find_if(help.refused.begin(), help.refused.end(),
                              [&](const auto& x) { return x.path == place; });
        text += "\n  " + (r != help.refused.end() ? r->error : place);
    }
    return text;
}

void TSequenceApp::getEvent(TEvent& event) {
    TApplication::getEvent(event);
    // A wait that ended without an event may have been the port's folder changing.
    if (event.what == evNothing) checkPortPresence();
    // Only the left button alone does anything.
    if (event.what == evMouseDown && event.mouse.buttons != mbLeftButton) event.what = evNothing;
    if (event.what == evCommand && event.message.command == cmHelp && helpInUse == 0) {
        helpInUse = 1;
        const std::vector<std::string> places = helpFilePlaces();
        THelpSearchResult help = findHelpFile(places);
        if (help.file) {
            // The window takes over the opened help file. validView may give back null, in which
            // case nothing is shown but the command still counts as handled.
            TView* w = validView(new THelpWindow(std::move(help.file), getHelpCtx()));
            if (w) {
                execView(w);
                TObject::destroy(w);
            }
            clearEvent(event);
        } else {
            bool damaged = std::any_of(help.refused.begin(), help.refused.end(),
                                       [](const auto& r) { return r.status == THelpStatus::damaged; });
            messageBox(helpFileProblem(places, help), mfError | mfOKButton);
            // As before: a help file that cannot be opened leaves the event alone.
            if (damaged) clearEvent(event);
        }
        // Reached on both paths, found or not; a return added above would leave help switched off
        // for the rest of the run.
        helpInUse = 0;
    }
}

void TSequenceApp::handleEvent(TEvent& event) {
    // The base class goes first and may use up the event, which the next line then notices.
    TApplication::handleEvent(event);
    if (event.what != evCommand) return;
    switch (event.message.command) {
    case cmAbout: showAbout(); break;
    case cmLoadFile: loadProgramFile(editorDocument); break;
    case cmSaveFile: saveProgramFile(editorDocument); break;
    case cmEditProgram: editProgram(editorDocument); break;
    case cmWriteDevice: writeToDevice(editorDocument); break;
    case cmReadDevice: readFromDevice(editorDocument); break;
    case cmCompareDevice: compareWithDeviceCommand(editorDocument); break;
    case cmSetComPort: setComPortCommand(this, editorPorts); break;
    case cmExit: quitCommand(editorDocument); break;
    case cmSetup: runSetup(editorDocument.options); break;
    case cmProgramTable: openProgramTable(editorDocument); break;
    case cmUndo: undoCommand(editorDocument); break;
    case cmRedo: redoCommand(editorDocument); break;
    case cmExportText: exportTextCommand(editorDocument); break;
    case cmExportCsv: exportCsvCommand(editorDocument); break;
    case cmImportCsv: importCsvCommand(editorDocument); break;
    case cmExportDocument: exportDocumentCommand(editorDocument); break;
    // Leaves without clearing, so a command not listed here stays available to whoever handles the
    // event next. The listed ones fall through to clearEvent and are not carried out twice.
    default: return;
    }
    clearEvent(event);
}

// Looked up on each call, so a change of appPalette takes effect at the next drawing.
const TPalette* TSequenceApp::getPalette() const { return &sequencePalette(appPalette); }

namespace {

std::string placeName(const std::string& dir) { return dir == "." ? "the current directory" : dir; }

// "Not in DIR: reason." for each place that did not take the file, or, joined, why none did.
std::string refusals(const RecoveryResult& r, const char* lead, const char* join, const char* end) {
    std::string out;
    for (size_t i = 0; i < r.refused.size(); ++i)
        out += (i ? join : lead) + placeName(r.refused[i].dir) + ": " + fileErrorText(r.refused[i].error);
    return out.empty() ? out : out + end;
}

}  // namespace

// True means no edits are at risk, either because none were unsaved, which leaves exitMessage as
// it was, or because they are now in a recovery file. On false the program may go on running, so
// the reason goes to recoveryFailure_ and the caller decides whether it becomes the exit message.
bool TSequenceApp::saveEditsForExit(const char* why) {
    if (editorDocument.program.modified != 1) return true;
    const RecoveryResult r = writeRecoveryFile(editorDocument.program);
    if (!r.ok()) {
        recoveryFailure_ = "the unsaved edits could not be written to a recovery file" +
                           refusals(r, ": ", "; ", ".");
        return false;
    }
    // The places refused before one took the file are named as well, which explains why it lies
    // where it does.
    exitMessage = std::string(why) + "the unsaved edits are in " + r.path + " (load it with F3)." +
                  refusals(r, " Not in ", "; not in ", ".");
    return true;
}

void TSequenceApp::reportLeftovers() {
    // Only what the records of runs that ended unfinished name: no folder is looked through.
    const Leftovers found = tidyLeftovers();
    if (found.kept.empty()) return;
    // The literal is split after \x03 because a hex escape takes every hex digit that follows:
    // "\x03A" would be the single character 0x3A, a colon, and the A would be lost.
    std::string text = "\x03" "A save or recovery was cut short earlier.\n\x03" "The program it held is kept as";
    for (const std::string& path : found.kept) text += "\n\x03" + shownFileName(path, 60);
    text += "\n\x03" "Load it with F3.";
    messageBox(text, mfWarning | mfOKButton);
}

void TSequenceApp::reportRepairs() {
    // One box for each repaired save, so a failure with one file does not hide the result for
    // another.
    for (const JournalRepair& r : repairJournals()) {
        std::string text = "\x03" "A save was cut short earlier.\n\x03" + shownFileName(r.target, 60) + "\n\x03";
        text += r.restored ? "has its old contents again."
                           : "could not get its old contents back:\n\x03" + fileErrorText(r.error);
        messageBox(text, mfWarning | mfOKButton);
    }
}

void TSequenceApp::terminationRequested(int signal) {
    // Unsaved edits go to a new file before the program ends; it ends either way.
    if (!saveEditsForExit("")) exitMessage = recoveryFailure_;
    // Added to the message about the edits, not put in its place; the space is needed only when
    // there is already text.
    if (downloadMayBePartial())
        exitMessage += std::string(exitMessage.empty() ? "" : " ") +
                       "A download was cut short: the device may now hold part of a program; write it again.";
    // Passed on last, when both messages are complete.
    TApplication::terminationRequested(signal);
}

void TSequenceApp::quitFromTooSmallScreen() {
    // No "Check Save" fits on this screen: the edits go to a recovery file, and only once they are
    // safe does the program end.
    if (saveEditsForExit("the terminal was too small to ask about saving; ")) {
        TApplication::quitFromTooSmallScreen();
        return;
    }
    // Unlike after a termination signal, a failed save keeps the editor running: the edits still
    // exist in memory, and the note tells how to get at them.
    setTooSmallNote("The edits could not be saved:\nenlarge the terminal to save them.");
}
