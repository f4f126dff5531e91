// The application object: screen layout, menus, status line, command dispatch, event filter,
// help and colours.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>
#include "core/document.h"
#include "core/portlist.h"
#include "kit/app.h"

enum : uint16_t {
    cmAbout = 101,
    cmLoadFile = 102,
    cmSaveFile = 103,
    cmEditProgram = 105,
    cmWriteDevice = 107,
    cmReadDevice = 108,
    cmSetComPort = 109,
    cmExit = 110,
    cmSetup = 112,
    cmProgramTable = 120,
    cmUndo = 121,
    cmRedo = 122,
    cmExportText = 123,
    cmExportCsv = 124,
    cmImportCsv = 125,
    cmCompareDevice = 126,
    cmExportDocument = 127,
};

// 1 while a help window is open.
extern int16_t helpInUse;

// The editor's document and port choice: the only ones of the run, handed to every command by
// reference. They outlive the application object, so a test can look at them after a run.
extern Document editorDocument;
extern PortChoice editorPorts;

class TSequenceApp : public TApplication {
public:
    // With a file, the editor opens on it once start-up is over (see openStartFile).
    explicit TSequenceApp(const std::string& fileToEdit = {});

    static TStatusLine* initStatusLine(TRect r);
    static TMenuBar* initMenuBar(TRect r);

    void getEvent(TEvent& event) override;
    void handleEvent(TEvent& event) override;
    const TPalette* getPalette() const override;
    void terminationRequested(int signal) override;
    void quitFromTooSmallScreen() override;

    // What to tell the user on stderr once the screen is gone, when the program had to end
    // without asking about unsaved edits (empty: nothing to tell).
    std::string exitMessage;

private:
    // Writes unsaved edits to a recovery file (the current directory, else the state directory,
    // else /tmp) and notes where and which places refused; false when none took them, with the
    // reasons in recoveryFailure_.
    bool saveEditsForExit(const char* why);
    // Tidies what an earlier save or recovery cut short left, and names any whole program kept
    // from it.
    void reportLeftovers();
    // Puts back the old contents of a file whose write in place an earlier run did not finish,
    // and says so.
    void reportRepairs();

    std::string recoveryFailure_;
};
// Where F1 looks for the help, in order: kavlina.hlp in the current directory, then the copy that
// came with the program (beside the executable, or in ../share/kavlina).
std::vector<std::string> helpFilePlaces();
// KAVLINA_TRACE=FILE: the wire trace of every transfer goes into FILE. False with the reason
// when FILE cannot be made; true when there is nothing to trace.
bool startEditorTrace(std::string& why);
// The 71-entry palette for a mode: the kit's 63 entries and the help window's 8.
const TPalette& sequencePalette(int mode);
