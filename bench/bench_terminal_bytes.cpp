// Bytes the terminal driver sends for a full first frame and for ticking one check box in a
// dialog: the cost of a screen update over a slow line (ssh, a serial console).
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/terminal.h"
#include "support/pty.h"

namespace {

TSItem* outputs() {
    TSItem* items = nullptr;
    for (int i = 8; i >= 1; --i) items = new TSItem("Output ~" + std::to_string(i) + "~", items);
    return items;
}

void BM_ToggleOneCheckBox(benchmark::State& state, const char* term) {
    setenv("LC_ALL", "C.UTF-8", 1);
    PtyTerminal pty;
    auto driver = std::make_unique<TTerminalDriver>(pty.out, pty.in, term);
    if (!driver->ok()) {
        state.SkipWithError(driver->error().c_str());
        return;
    }
    TProgram::setDriver(std::move(driver));
    {
        TApplication app(TProgInit{TProgram::initStatusLine, TProgram::initMenuBar, TProgram::initDeskTop});
        auto* dialog = new TDialog(TRect(20, 4, 60, 18), "Program");
        auto* boxes = new TCheckBoxes(TRect(3, 2, 20, 10), outputs());
        dialog->insert(boxes);
        TProgram::deskTop->insert(dialog);
        app.flushScreen();
        const size_t first = pty.output().size();
        size_t toggles = 0, bytes = 0;
        for (auto _ : state) {
            boxes->value ^= 1;
            app.flushScreen();
            state.PauseTiming();
            bytes += pty.output().size();
            ++toggles;
            state.ResumeTiming();
        }
        state.counters["first_frame_bytes"] = static_cast<double>(first);
        state.counters["bytes_per_toggle"] = toggles ? static_cast<double>(bytes) / toggles : 0;
    }
    TProgram::setDriver(nullptr);
    if (!pty.faults().empty()) state.SkipWithError(pty.faults().c_str());
}

BENCHMARK_CAPTURE(BM_ToggleOneCheckBox, xterm, "xterm-256color")->Iterations(50);
BENCHMARK_CAPTURE(BM_ToggleOneCheckBox, tmux, "tmux-256color")->Iterations(50);
BENCHMARK_CAPTURE(BM_ToggleOneCheckBox, linux_console, "linux")->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
