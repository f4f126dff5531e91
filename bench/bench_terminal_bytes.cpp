// Bytes the editor writes to its terminal: the first frame, and the updates for ticking a check
// box, moving in the check boxes and OK-Next in the Program dialog, on the real application on a
// pseudo-terminal. Each is set against the minimal encoding of the cells that changed; and the
// attribute sequences an update ends with, after its last character, are reported.
#include <cstdio>
#include <string>
#include <vector>

#include "support/minimal.h"
#include "support/ptyapp.h"
#include "support/report.h"
#include "support/scratch.h"

namespace {

// The SGR and character-set sequences after the last character an update prints: they change
// no cell.
std::string trailingAttributes(const std::string& out) {
    // Walks the output one token at a time; a printed character empties the tail, so only what
    // follows the last one survives. For "X", ESC [ 0 m, ESC ( B the result is the two sequences,
    // 7 bytes.
    size_t i = 0, lastText = 0;
    std::vector<std::pair<size_t, size_t>> tail;  // pen-only tokens after the last text
    while (i < out.size()) {
        size_t start = i;
        auto c = static_cast<unsigned char>(out[i]);
        bool penOnly = false;
        if (c == 0x1B && i + 1 < out.size()) {
            char k = out[i + 1];
            if (k == '[') {
                // A CSI sequence runs to its first byte in 0x40 to 0x7E. Only a final 'm' counts
                // as an attribute; a cursor move is stepped over without emptying the tail.
                i += 2;
                while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E)) ++i;
                penOnly = i < out.size() && out[i] == 'm';
                ++i;
            } else if (k == '(' || k == ')') {
                i += 3;
                penOnly = true;
            } else {
                i += 2;
            }
        } else if (c == 0x0E || c == 0x0F) {
            ++i;
            penOnly = true;
        } else if (c < 0x20) {
            ++i;
        } else {
            // A lead byte and its continuation bytes (10xxxxxx) make one character, so a
            // three-byte box glyph is one step and not three.
            ++i;
            while (i < out.size() && (static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) ++i;
            lastText = i;
            tail.clear();
            continue;
        }
        // i can point past the end when the output stops inside a sequence, hence the clamp.
        if (start >= lastText && penOnly) tail.emplace_back(start, std::min(i, out.size()));
    }
    std::string s;
    for (auto [a, b] : tail) s += out.substr(a, b - a);
    return s;
}

struct Update {
    std::string name;
    size_t bytes = 0, minimal = 0;
    int cells = 0;
    std::string trailing;
    bool ok = false;
    std::string out;
};

// Sends keys and weighs the answer against the minimum for the same change of screen. The editor
// must be quiet beforehand: bytes of an earlier update that arrive late would be counted here.
Update measure(PtyApp& app, const std::string& name, const std::string& keys, const std::string& expect,
               const MinimalOptions& mo) {
    Update u;
    u.name = name;
    app.take();
    VtScreen before = app.vt().snapshot();
    // The pen left by the previous update is part of the starting state: attributes already set
    // cost the minimal encoding nothing.
    VtCell pen = app.vt().pen();
    app.send(keys);
    app.settle(200, 5000);
    std::string out = app.take();
    VtScreen after = app.vt().snapshot();
    u.bytes = out.size();
    u.out = out;
    u.minimal = minimalUpdate(before, pen, after, mo);
    u.cells = changedCells(before, after);
    u.trailing = trailingAttributes(out);
    // An empty expect asks for no check. Otherwise the text may stand anywhere on the screen.
    u.ok = expect.empty() || app.vt().contains(expect);
    return u;
}

// For 120 and 100 this gives "minimal 100 B (1.20 x)"; a minimum of zero has no ratio and is only
// named.
std::string ratio(size_t a, size_t b) {
    char s[64];
    if (b == 0) return "minimal 0 B";
    std::snprintf(s, sizeof s, "minimal %zu B (%.2f x)", b, static_cast<double>(a) / static_cast<double>(b));
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    Report report("terminal bytes");
    bool dump = false;
    for (int i = 1; i < argc; ++i) dump = dump || std::string(argv[i]) == "--dump";
    bool failed = false;
    std::vector<std::string> resets;
    for (const std::string term : {"xterm-256color", "tmux-256color"}) {
        ScratchDir dir;
        PtyApp app;
        if (!app.start(editorOptions(dir.path(), term))) {
            std::fprintf(stderr, "bench_terminal_bytes: %s\n", app.why().c_str());
            return 1;
        }
        MinimalOptions mo;
        // The minimum may use REP only where the terminal's description has it, so the two
        // terminals can have different minima for the same screen.
        mo.rep = terminalHas(term, "rep");
        // The first frame is everything written until 300 ms pass without output, 10 s at most.
        app.settle(300, 10000);
        const std::string firstOut = app.take();
        const size_t first = firstOut.size();
        if (dump) std::fprintf(stderr, "%s first frame: %s\n", term.c_str(), printable(firstOut).c_str());
        size_t firstMin = minimalFirstFrame(app.vt().snapshot(), mo);
        std::string tag = term == "xterm-256color" ? " (xterm)" : " (tmux)";
        report.add("first frame" + tag, "B", {static_cast<double>(first)}, ratio(first, firstMin),
                   term == "tmux-256color" ? "<= 6300 B" : "");

        // The five updates build on each other: the dialog opens at step 1, the tick is made
        // there, OK-Next leads to step 2, and the cursor move happens in that step. Changing the
        // order changes what each one measures. Keys with a terminal-dependent sequence are looked
        // up by capability name.
        Update open = measure(app, "open the Program dialog", terminalKey(term, "kf4"), "Step 1", mo);
        Update tick = measure(app, "tick one check box", " ", "[X]", mo);
        Update next = measure(app, "OK-Next, the next step", "\r", "Step 2", mo);
        Update down = measure(app, "cursor move in the check boxes", terminalKey(term, "kcud1"), "", mo);
        // Closing it puts back the desktop's shade under it: a large redraw of one glyph.
        Update close = measure(app, "close the Program dialog", "\x1b", "", mo);
        if (dump) {
            std::fprintf(stderr, "%s\n%s\n", term.c_str(), app.vt().text().c_str());
            for (const Update* u : {&open, &tick, &next, &down})
                std::fprintf(stderr, "%s: %s\n", u->name.c_str(), printable(u->out).c_str());
        }
        // Opening the dialog is not reported as a figure; it is only checked for success further
        // down.
        for (const Update* u : {&tick, &next, &down}) {
            report.add(u->name + tag, "B", {static_cast<double>(u->bytes)}, ratio(u->bytes, u->minimal),
                       "<= 1.2 x minimal", std::to_string(u->cells) + " cells changed");
            // A wrong screen doesn't stop the run: the remaining figures are still printed, and
            // the exit status becomes 1.
            if (!u->ok) {
                std::fprintf(stderr, "bench_terminal_bytes: %s did not show what it should\n", u->name.c_str());
                failed = true;
            }
        }
        report.add(close.name + tag, "B", {static_cast<double>(close.bytes)}, ratio(close.bytes, close.minimal),
                   "<= 1.5 x minimal", std::to_string(close.cells) + " cells changed");
        if (!open.ok) {
            std::fprintf(stderr, "bench_terminal_bytes: the Program dialog did not open under %s\n", term.c_str());
            failed = true;
        }
        // The same sequence after every update?
        bool fixed = true;
        // Each tail is compared with the one after the tick; closing the dialog is left out of the
        // comparison.
        for (const Update* u : {&open, &tick, &down, &next}) fixed = fixed && u->trailing == tick.trailing;
        report.add("colour reset closing each update" + tag, "B",
                   {static_cast<double>(tick.trailing.size())}, "0 B needed", "0 B",
                   tick.trailing.empty() ? ""
                   : fixed ? "after every update: " + printable(tick.trailing)
                           : "varies; after the tick: " + printable(tick.trailing));
        if (app.vt().unknown > 0)
            report.info("emulator: " + std::to_string(app.vt().unknown) + " sequences not understood under " +
                        term + ": " + app.vt().unknownSample);
        // A bound of 0 kills the editor at once if it is still running, before the next terminal's
        // turn.
        app.finish(0);
    }
    report.info("the real editor on a pseudo-terminal, 80x25, TERM=xterm-256color and tmux-256color; minimal: cheapest moves, changed SGR "
                "parameters only, UTF-8, REP where the terminal has it, default colours as white on black");
    report.print();
    report.writeJson(jsonPathArg(argc, argv));
    return failed ? 1 : 0;
}
