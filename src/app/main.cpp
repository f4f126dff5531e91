#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include "app/sequenceapp.h"
#include "app/station.h"
#include "cli/commandline.h"
#include "core/portlock.h"
#include "ui/selectedport.h"
#include "core/termiosline.h"
#include "kit/terminal.h"
#include "ui/linemode.h"

int main(int argc, char** argv) {
    // A file-size limit (ulimit -f) would end the program in the middle of a write; ignored, the
    // write fails with EFBIG instead and is reported like any other failed save.
    std::signal(SIGXFSZ, SIG_IGN);
    // Whatever the command line answers is answered before the screen starts or ports are looked for.
    std::string fileToEdit;
    bool plain = false;
    if (std::optional<int> status =
            runCommandLine(argc, argv, stdout, stderr, {}, &fileToEdit, &plain, {&stationSubcommand}))
        return *status;
    if (const char* p = std::getenv("KAVLINA_PLAIN"); p && *p) plain = true;
    std::string traceProblem;
    if (!startEditorTrace(traceProblem)) {
        std::fprintf(stderr, "kavlina: %s\n", traceProblem.c_str());
        return 3;
    }
    std::unique_ptr<TTerminalDriver> terminal;
    if (!plain) {
        terminal = std::make_unique<TTerminalDriver>();
        // A terminal that cannot move the cursor still gets the editor, line by line.
        if (!terminal->ok() && terminal->cannotAddressCursor()) {
            terminal.reset();
            plain = true;
        }
    }
    if (plain) {
        const int status = runLineMode(editorDocument, editorPorts, fileToEdit, helpFilePlaces(), stdin, stdout);
        endDeviceTrace();
        return status;
    }
    if (!terminal->ok()) {
        std::fprintf(stderr, "kavlina: %s\n", terminal->error().c_str());
        return 1;
    }
    TProgram::setDriver(std::move(terminal));
    auto* app = new TSequenceApp(fileToEdit);
    app->run();
    const std::string farewell = app->exitMessage;
    delete app;
    TProgram::setDriver(nullptr);
    endDeviceTrace();
    // Said once the terminal is back, where it can be read.
    if (!farewell.empty()) std::fprintf(stderr, "kavlina: %s\n", farewell.c_str());
    if (int sig = terminationSignal) {
        // Ended by a signal (SIGTERM, SIGHUP, SIGINT and the others whose default ends a program): the
        // edits are saved and the terminal restored; end the way the signal would have, the port
        // back as we found it first (no destructor runs after the raise).
        restoreOpenPorts();
        removeHeldLocks();
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    return 0;
}
