// The program table on a 500-step program, in the real editor on a pseudo-terminal: the bytes
// and changed cells of opening it, moving one row, switching a lamp, scrolling a page, growing
// a selection and switching to the timeline, each against the minimal encoding; the editor's
// CPU time for a key; and, in this process, the heap the undo history holds for 10,000 changes.
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/stepedits.h"
#include "core/store.h"
#include "support/minimal.h"
#include "support/ptyapp.h"
#include "support/report.h"
#include "support/scratch.h"

// Live heap bytes of this process, for the history's figure.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Drives the real editor through a fixed series of keys and counts the bytes it sends, then
// measures the undo history inside this process. measure() takes the screen before and after a key
// and sets the output against the smallest update between the two; each measurement starts from
// the screen the last one left, so their order matters. The history's size is the difference
// between two readings of this counter, which the replaced operator new and delete keep. It is
// atomic because any thread may allocate.
std::atomic<long long> liveBytes{0};
}
// Replaces the global allocator for the whole process; the standard array forms end up here as
// well. malloc(0) may return null, which would be taken for a failure, so at least one byte is
// asked for.
void* operator new(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    // Counts the usable size, which can be more than n, because delete can ask for the same number
    // again and the two then cancel out.
    liveBytes += static_cast<long long>(malloc_usable_size(p));
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    // The size must be read before the block is freed.
    liveBytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
// Forwards to the form above, so a release is subtracted exactly once whichever form the compiler
// picks.
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

// 500 steps, every one with some outputs and a delay of 1 to 20 s.
std::string bigProgram() {
    std::string s = "BrantolexKavlina\r\n";
    // One line per step, outputs and then delay: i = 7 gives "3 8", since 259 keeps only its low
    // eight bits. The number of steps comes last.
    for (int i = 0; i < 500; ++i)
        s += std::to_string((i * 37) & 0xFF) + " " + std::to_string(1 + i % 20) + "\r\n";
    return s + "500";
}

struct Update {
    std::string name;
    size_t bytes = 0, minimal = 0;
    int cells = 0;
    bool ok = false;
};

// Output left from earlier is dropped first, and the screen and pen are saved before the keys go
// out, because the minimal update has to start from the same state the editor did.
Update measure(PtyApp& app, const std::string& name, const std::string& keys, const std::string& expect,
               const MinimalOptions& mo) {
    Update u;
    u.name = name;
    app.take();
    VtScreen before = app.vt().snapshot();
    VtCell pen = app.vt().pen();
    app.send(keys);
    app.settle(200, 5000);
    std::string out = app.take();
    VtScreen after = app.vt().snapshot();
    u.bytes = out.size();
    u.minimal = minimalUpdate(before, pen, after, mo);
    u.cells = changedCells(before, after);
    // An empty expect accepts whatever appears, for keys that bring no new text to look for.
    u.ok = expect.empty() || app.vt().contains(expect);
    return u;
}

// 240 bytes against 200 give "minimal 200 B (1.20 x)"; if nothing needed to change there is no
// factor to give.
std::string ratio(size_t a, size_t b) {
    char s[64];
    if (b == 0) return "minimal 0 B";
    std::snprintf(s, sizeof s, "minimal %zu B (%.2f x)", b, static_cast<double>(a) / static_cast<double>(b));
    return s;
}

// The editor's CPU time for each of count presses of keys, in microseconds.
double cpuPerKey(PtyApp& app, const std::string& keys, int count) {
    // Lets earlier work finish first, so it isn't charged to these keys.
    app.settle(100, 5000);
    const double before = app.cpuSeconds();
    for (int i = 0; i < count; ++i) {
        app.send(keys);
        // Waiting after each press keeps the presses from piling up and being handled together.
        app.settle(20, 5000);
    }
    // count must be above zero. 0.02 s over 50 presses is 400 us each.
    return (app.cpuSeconds() - before) * 1e6 / count;
}

void historyFigures(Report& report) {
    Document doc;
    for (int i = 0; i < programSteps; ++i) doc.program.slots[i].outputs = static_cast<int16_t>((i * 37) & 0xFF);
    // Fewer steps than the program can hold, which leaves room for the insertions further down.
    doc.program.stepCount = 400;
    // Read once the document is filled, so only what the changes add is counted.
    const long long base = liveBytes;
    for (int i = 0; i < 10000; ++i) {
        ProgramChange c(doc, "Output on");
        // As 400 is a multiple of 8, a step always meets the same bit: turns 0 and 400 both switch
        // bit 0 of step 0, so each lamp is switched 25 times.
        const int step = i % 400, bit = i % 8;
        setOutput(doc.program, step, step, bit, !((doc.program.slots[step].outputs >> bit) & 1));
    }
    const double toggles = static_cast<double>(doc.history.undoCount());
    const double heap = static_cast<double>(liveBytes - base);
    report.add("undo history: 10,000 lamp changes", "KiB", {heap / 1024}, "", "< 1 MB",
               std::to_string(static_cast<long>(toggles)) + " kept, " + std::to_string(static_cast<long>(heap / 10000)) +
                   " B each");
    doc.history.clear();

    // A new starting point after the clear, so whatever memory remains from the first part isn't
    // counted again.
    const long long base2 = liveBytes;
    for (int i = 0; i < 10000; ++i) {
        ProgramChange c(doc, "Insert step");
        // Inserting at the front moves all the steps behind it, and removing index 400 afterwards
        // brings the length back to 400, so the program doesn't grow over the 10,000 turns.
        insertSteps(doc.program, 0, {doc.program.slots[i % 400]});
        deleteSteps(doc.program, 400, 400);
    }
    report.add("undo history: 10,000 inserts at step 1", "KiB", {static_cast<double>(liveBytes - base2) / 1024}, "",
               "< 1 MB",
               "each moves 500 steps; the newest " + std::to_string(doc.history.undoCount()) + " kept");
    doc.history.clear();
}

}  // namespace

int main(int argc, char** argv) {
    Report report("program table");
    bool failed = false;
    // Here "runs" sets the key presses behind each CPU mean; the byte figures are taken once.
    const int presses = intArg(argc, argv, "runs", 50);
    for (const std::string term : {"xterm-256color", "tmux-256color"}) {
        ScratchDir dir;
        dir.write("big.dat", bigProgram());
        PtyApp app;
        if (!app.start(editorOptions(dir.path(), term))) {
            std::fprintf(stderr, "bench_table: %s\n", app.why().c_str());
            return 1;
        }
        MinimalOptions mo;
        // The minimal encoding may use the repeat sequence only if this terminal has it, so the
        // editor is held to what it could really send.
        mo.rep = terminalHas(term, "rep");
        app.settle(300, 10000);
        app.send(terminalKey(term, "kf3"));
        app.waitForText("Load edited file", 5000);
        app.send("big.dat\r");
        app.settle(200, 5000);
        const std::string tag = term == "xterm-256color" ? " (xterm)" : " (tmux)";

        std::vector<Update> updates;
        updates.push_back(measure(app, "open the table, 500 steps", terminalKey(term, "kf5"), "Steps: 500", mo));
        updates.push_back(measure(app, "cursor one row down", terminalKey(term, "kcud1"), "", mo));
        updates.push_back(measure(app, "switch a lamp", " ", "big.dat *", mo));
        updates.push_back(measure(app, "scroll a page", terminalKey(term, "knp"), "", mo));
        // Shift and the down arrow, sent as the sequence xterm uses for it.
        updates.push_back(measure(app, "one more row selected", "\x1b[1;2B", "", mo));
        updates.push_back(measure(app, "switch to the timeline", "\t", "Timeline", mo));
        updates.push_back(measure(app, "timeline: the next step", terminalKey(term, "kcuf1"), "", mo));
        for (const Update& u : updates) {
            report.add(u.name + tag, "B", {static_cast<double>(u.bytes)}, ratio(u.bytes, u.minimal), "",
                       std::to_string(u.cells) + " cells changed");
            // An update that failed its check stays in the report, but the exit status becomes 1.
            if (!u.ok) {
                std::fprintf(stderr, "bench_table: %s did not show what it should\n", u.name.c_str());
                failed = true;
            }
        }
        // Back to the table for the CPU figures.
        app.send("\t");
        const double down = cpuPerKey(app, terminalKey(term, "kcud1"), presses);
        const double lamp = cpuPerKey(app, " ", presses);
        const double page = cpuPerKey(app, terminalKey(term, "knp"), presses);
        report.add("editor CPU for a key: down" + tag, "us", {down}, "", "well under 1 ms",
                   "mean of " + std::to_string(presses) + ", drawing and output included");
        report.add("editor CPU for a key: switch a lamp" + tag, "us", {lamp}, "", "well under 1 ms");
        report.add("editor CPU for a key: page down" + tag, "us", {page}, "", "well under 1 ms");
        if (app.vt().unknown > 0)
            report.info("emulator: " + std::to_string(app.vt().unknown) + " sequences not understood under " +
                        term + ": " + app.vt().unknownSample);
        app.finish(0);
    }
    // Run once, after both terminals, as the history doesn't depend on the terminal.
    historyFigures(report);
    report.info("the real editor on a pseudo-terminal, 80x25, a 500-step program loaded; minimal: as in terminal bytes; "
                "the history in this process, heap counted by operator new");
    report.print();
    report.writeJson(jsonPathArg(argc, argv));
    return failed ? 1 : 0;
}
