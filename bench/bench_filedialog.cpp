// The file dialog in crowded folders of program files. On the real editor on a pseudo-terminal:
// the time from F3 to the complete dialog on the screen, and the editor's peak resident memory
// with it open, at 5,000, 50,000 and 200,000 files. On the headless driver: how much of that is
// building the dialog and how much reading the folder. The folders are made once under the
// build tree (bench/folders) and kept, so later runs read a warm directory.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "kit/app.h"
#include "kit/filedialog.h"
#include "kit/headless.h"
#include "support/ptyapp.h"
#include "support/report.h"
#include "support/scratch.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct PtyRun {
    double ms = 0, peakMiB = 0, beforeMiB = 0;
    bool ok = false;
};

PtyRun onPty(const std::string& dir) {
    PtyRun r;
    PtyApp app;
    if (!app.start(editorOptions(dir))) return r;
    if (!app.settle(250, 20000) || !app.vt().contains("F10-Quit")) return r;
    r.beforeMiB = static_cast<double>(app.peakRssKb()) / 1024;
    const double sent = monoSeconds() - app.startedAt();
    app.send(terminalKey("xterm-256color", "kf3"));
    bool shown = app.waitForText("Load edited file", 20000);
    app.settle(150, 20000);
    r.ms = (app.frameCompleteAt() - sent) * 1000;
    r.peakMiB = static_cast<double>(app.peakRssKb()) / 1024;
    r.ok = shown && app.vt().contains("step-000000.dat");
    app.send("\x1b");
    app.settle(150, 5000);
    app.send(terminalKey("xterm-256color", "kf10"));
    app.finish(3000);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = intArg(argc, argv, "runs", 5);
    Report report("file dialog");
    bool failed = false;
    for (int n : {5000, 50000, 200000}) {
        std::string dir = crowdedFolder(n);
        std::vector<double> ms, peak, before;
        onPty(dir);  // warm-up
        for (int i = 0; i < runs; ++i) {
            PtyRun r = onPty(dir);
            if (!r.ok) {
                std::fprintf(stderr, "bench_filedialog: the dialog did not show the folder of %d files\n", n);
                failed = true;
                break;
            }
            ms.push_back(r.ms);
            peak.push_back(r.peakMiB);
            before.push_back(r.beforeMiB);
        }
        const std::string size = thousands(n);
        Figure b;
        b.samples = before;
        report.add("F3 to the file dialog on a pty, " + size + " files", "ms", ms, "",
                   n == 50000 ? "<= 50 ms" : n == 200000 ? "<= 150 ms" : "");
        report.add("  peak RSS with it open", "MiB", peak, "before F3 " + fmt(b.median(), "MiB") + " MiB",
                   n == 200000 ? "<= 20 MB" : "");
    }

    TProgram::setDriver(std::make_unique<THeadlessDriver>(80, 25, 0));
    auto app = std::make_unique<TApplication>(
        TProgInit{&TProgram::initStatusLine, &TProgram::initMenuBar, &TProgram::initDeskTop});
    char* home = getcwd(nullptr, 0);
    for (int n : {5000, 50000, 200000}) {
        std::string dir = crowdedFolder(n);
        if (chdir(dir.c_str()) != 0) continue;
        std::vector<double> open, list;
        int listed = 0;
        for (int i = 0; i <= runs; ++i) {  // the first is a warm-up
            double t0 = now();
            auto* d = new TFileDialog("*.dat", "Load edited file", "~F~ilename:", fdOKButton, 0);
            TProgram::deskTop->insert(d);
            app->flushScreen();
            double t1 = now();
            listed = d->fileList->count();
            double t2 = now();
            d->fileList->readDirectory(dir, "*.dat");
            double t3 = now();
            TObject::destroy(d);
            if (i > 0) {
                open.push_back((t1 - t0) * 1000);
                list.push_back((t3 - t2) * 1000);
            }
        }
        report.add("headless: open the file dialog, " + thousands(n) + " files", "ms", open, "", "",
                   std::to_string(listed) + " entries");
        report.add("  of which reading the folder", "ms", list);
    }
    if (home && chdir(home) != 0) failed = true;
    std::free(home);
    app.reset();
    TProgram::setDriver(nullptr);
    report.info(std::to_string(runs) + " runs each after a warm-up; folders of step-NNNNNN.dat files on the "
                "build tree's file system; the real editor on a pty, TERM=xterm-256color 80x25, from F3 to the "
                "last change of the screen; peak RSS is VmHWM");
    report.print();
    report.writeJson(jsonPathArg(argc, argv));
    return failed ? 1 : 0;
}
