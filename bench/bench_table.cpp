// The program table on a 500-step program: the work each key costs, the cells it changes and
// the bytes that reach the terminal for them, and the memory the undo history holds.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include "core/history.h"
#include "core/stepedits.h"
#include "core/store.h"
#include "kit/app.h"
#include "kit/headless.h"
#include "kit/terminal.h"
#include "support/pty.h"
#include "ui/programtable.h"

// Live heap bytes, for the history's figure: every allocation goes through malloc here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long long> liveBytes{0};
}
void* operator new(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    liveBytes += static_cast<long long>(malloc_usable_size(p));
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    liveBytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

void fullProgram() {
    resetStore();
    for (int i = 0; i < programSteps; ++i) {
        StepSlot& s = programStore.slots[i];
        s.outputs = static_cast<int16_t>((i * 37) & 0xFF);
        s.delay = static_cast<int16_t>(1 + i % 20);
        std::snprintf(s.delayText, sizeof s.delayText, "%2d", s.delay);
    }
    programStore.stepCount = 500;
}

void press(uint16_t key, uint16_t mods = 0) {
    TEvent ev;
    ev.what = evKeyDown;
    ev.keyDown.keyCode = key;
    ev.keyDown.controlKeyState = mods;
    TProgram::application->handleEvent(ev);
}

int changedCells(const TScreenBuffer& a, const TScreenBuffer& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += !(a.at(x, y) == b.at(x, y));
    return n;
}

TApplication* newApp() {
    return new TApplication(TProgInit{TProgram::initStatusLine, TProgram::initMenuBar, TProgram::initDeskTop});
}

// Time for each key on the headless screen: the table's own work and the redraw of the screen
// buffer (the terminal's share is counted in bytes below).
void BM_TableKey(benchmark::State& state, const char* what, uint16_t key, uint16_t back) {
    fullProgram();
    TProgram::setDriver(std::make_unique<THeadlessDriver>(80, 25));
    {
        std::unique_ptr<TApplication> app(newApp());
        openProgramTable();
        if (std::strcmp(what, "timeline") == 0) press(kbTab);
        app->flushScreen();
        bool forth = true;
        for (auto _ : state) {
            press(forth ? key : back);
            forth = !forth;
            app->flushScreen();
        }
        programHistory.clear();
    }
    TProgram::setDriver(nullptr);
}
BENCHMARK_CAPTURE(BM_TableKey, down_up, "table", kbDown, kbUp);
BENCHMARK_CAPTURE(BM_TableKey, toggle_lamp, "table", kbSpace, kbSpace);
BENCHMARK_CAPTURE(BM_TableKey, page_down_up, "table", kbPgDn, kbPgUp);
BENCHMARK_CAPTURE(BM_TableKey, insert_delete_step_1, "table", kbIns, kbDel);
BENCHMARK_CAPTURE(BM_TableKey, timeline_right_left, "timeline", kbRight, kbLeft);

void BM_OpenTable(benchmark::State& state) {
    fullProgram();
    TProgram::setDriver(std::make_unique<THeadlessDriver>(80, 25));
    {
        std::unique_ptr<TApplication> app(newApp());
        app->flushScreen();
        for (auto _ : state) {
            openProgramTable();
            app->flushScreen();
            TObject::destroy(programTable());
        }
    }
    TProgram::setDriver(nullptr);
}
BENCHMARK(BM_OpenTable);

// Bytes on a real terminal driver for opening the table and for each action, with the cells
// the action changed on the screen.
void BM_TableTerminalBytes(benchmark::State& state, const char* term) {
    setenv("LC_ALL", "C.UTF-8", 1);
    fullProgram();
    PtyTerminal pty;
    auto driver = std::make_unique<TTerminalDriver>(pty.out, pty.in, term);
    if (!driver->ok()) {
        state.SkipWithError(driver->error().c_str());
        return;
    }
    TProgram::setDriver(std::move(driver));
    {
        std::unique_ptr<TApplication> app(newApp());
        app->flushScreen();
        pty.output();
        openProgramTable();
        app->flushScreen();
        const size_t open = pty.output().size();
        struct Action { const char* name; uint16_t key, mods; size_t bytes = 0; long cells = 0; };
        Action actions[] = {{"row", kbDown, 0}, {"lamp", kbSpace, 0}, {"page", kbPgDn, 0},
                            {"select", kbDown, kbShift}, {"timeline", kbTab, 0}, {"table", kbTab, 0}};
        size_t rounds = 0;
        for (auto _ : state) {
            for (Action& a : actions) {
                TScreenBuffer before = app->screenBuffer();
                press(a.key, a.mods);
                app->flushScreen();
                state.PauseTiming();
                a.bytes += pty.output().size();
                a.cells += changedCells(before, app->screenBuffer());
                state.ResumeTiming();
            }
            press(kbHome, kbCtrlShift);
            app->flushScreen();
            pty.output();
            ++rounds;
        }
        state.counters["open_bytes"] = static_cast<double>(open);
        for (const Action& a : actions) {
            state.counters[std::string(a.name) + "_bytes"] = rounds ? static_cast<double>(a.bytes) / rounds : 0;
            state.counters[std::string(a.name) + "_cells"] = rounds ? static_cast<double>(a.cells) / rounds : 0;
        }
        programHistory.clear();
    }
    TProgram::setDriver(nullptr);
    if (!pty.faults().empty()) state.SkipWithError(pty.faults().c_str());
}
BENCHMARK_CAPTURE(BM_TableTerminalBytes, xterm, "xterm-256color")->Iterations(20);
BENCHMARK_CAPTURE(BM_TableTerminalBytes, tmux, "tmux-256color")->Iterations(20);

// Heap held by the undo history: 10,000 one-lamp changes, and how many changes that each
// rewrite the whole table (an insert at step 1) stay within its budget.
void BM_HistoryMemory(benchmark::State& state) {
    for (auto _ : state) {
        fullProgram();
        programStore.stepCount = 400;
        const long long base = liveBytes;
        for (int i = 0; i < 10000; ++i) {
            ProgramChange c("Toggle");
            setOutput(i % 400, i % 400, i % 8, !((programStore.slots[i % 400].outputs >> (i % 8)) & 1));
        }
        state.counters["toggles"] = static_cast<double>(programHistory.undoCount());
        state.counters["toggle_heap_bytes"] = static_cast<double>(liveBytes - base);
        state.counters["toggle_bytes_each"] = static_cast<double>(liveBytes - base) / 10000;
        programHistory.clear();

        const long long base2 = liveBytes;
        for (int i = 0; i < 10000; ++i) {
            ProgramChange c("Insert");
            insertSteps(0, {programStore.slots[i % 400]});
            deleteSteps(400, 400);
        }
        state.counters["inserts_kept"] = static_cast<double>(programHistory.undoCount());
        state.counters["insert_heap_bytes"] = static_cast<double>(liveBytes - base2);
        programHistory.clear();
    }
}
BENCHMARK(BM_HistoryMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
