/*
 * Counts bytes without producing any: small functions price a cursor move, a pen change and a run
 * of characters, and paint combines them into a total for the changed cells of each row. A State
 * carries cost, cursor and pen from step to step and from row to row. The entry points set up the
 * first State, call paint, then let finish add the final cursor work. Cells are compared through
 * lookOf, so two that share a look need no bytes.
 */
#include "support/minimal.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace {

// The defaults must stay the colours that a reset gives, since sgrCost leaves out foreground 7 and
// background 0 after one.
struct Pen {
    int fg = 7, bg = 0;
    uint8_t attrs = 0;
    bool operator==(const Pen& o) const { return fg == o.fg && bg == o.bg && attrs == o.attrs; }
};

Pen penOf(const VtCell& c) {
    VtLook l = lookOf(VtCell{U'x', c.fg, c.bg, c.attrs});
    return Pen{l.fg, l.bg, l.attrs};
}

struct Cursor {
    int x = -1, y = -1;  // x < 0: not known (start, or past the last column)
};

int digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }
// Colours below 16 have two-digit codes (30-37, 90-97); the others use 38;5;n, so 196 takes 5 + 3
// = 8 bytes.
int fgLen(int c) { return c < 16 ? 2 : 5 + digits(c); }
int bgLen(int c) { return c < 8 ? 2 : c < 16 ? 3 : 5 + digits(c); }
int utf8Len(char32_t u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4; }

// The pen a cell needs, given the one the terminal has.
Pen target(const Pen& p, const VtLook& l) {
    // Where any foreground will do, the pen keeps its own and takes only the new background, which
    // saves parameters that would not show. Underline is dropped because it would show.
    if (l.anyFg) return Pen{p.fg, l.bg, static_cast<uint8_t>(p.attrs & ~vtUnderline)};
    return Pen{l.fg, l.bg, l.attrs};
}

// Prices two ways and takes the cheaper. From the default pen to red bold, the difference
// "\e[31;1m" is 7 bytes and the reset form "\e[;31;1m" is 8. From red bold back to the default,
// the difference "\e[37;22m" is 8 and "\e[m" is 3.
int sgrCost(const Pen& from, const Pen& to) {
    if (from == to) return 0;
    auto attrParams = [](uint8_t a, int& n, int& len) {
        for (uint8_t bit : {vtBold, vtDim, vtItalic, vtUnderline, vtBlink})
            if (a & bit) {
                ++n;
                len += 1;
            }
    };
    // Only what differs.
    int n = 0, len = 0;
    if (from.fg != to.fg) ++n, len += fgLen(to.fg);
    if (from.bg != to.bg) ++n, len += bgLen(to.bg);
    uint8_t off = from.attrs & ~to.attrs, on = to.attrs & ~from.attrs;
    if (off & (vtBold | vtDim)) {
        ++n, len += 2;                                         // 22 ends both
        on |= to.attrs & (vtBold | vtDim);                     // and the one that stays comes back
    }
    if (off & vtItalic) ++n, len += 2;
    if (off & vtUnderline) ++n, len += 2;
    if (off & vtBlink) ++n, len += 2;
    attrParams(on, n, len);
    // Three bytes for ESC, [ and m, plus a separator between parameters.
    int incremental = 3 + len + (n - 1);
    // A reset, then whatever is not the default: "\e[;31;1m", or "\e[m" alone.
    int rn = 0, rlen = 0;
    if (to.fg != 7) ++rn, rlen += fgLen(to.fg);
    if (to.bg != 0) ++rn, rlen += bgLen(to.bg);
    attrParams(to.attrs, rn, rlen);
    // The empty first parameter is the reset, so each later one brings its own separator: rn of
    // them, not rn - 1.
    int reset = rn == 0 ? 3 : 3 + rlen + rn;
    return std::min(incremental, reset);
}

// Row and column are sent counting from 1, and a 1 can be left out: "\e[H" for the origin, "\e[5H"
// for x = 0, y = 4, "\e[;5H" for x = 4, y = 0.
int cup(int x, int y) {
    if (x == 0) return y == 0 ? 3 : 3 + digits(y + 1);
    if (y == 0) return 4 + digits(x + 1);
    return 4 + digits(y + 1) + digits(x + 1);
}

// From 12 to 10, two backspaces (2 bytes) beat "\e[11G" (5) and "\e[2D" (4).
int horizontal(int from, int to) {
    if (from == to) return 0;
    int best = to == 0 ? 3 : 3 + digits(to + 1);       // CHA
    if (to == 0) best = 1;                              // CR
    else best = std::min(best, 1 + (to == 1 ? 3 : 3 + digits(to)));  // CR, CUF
    if (to > from) {
        int n = to - from;
        best = std::min(best, n == 1 ? 3 : 3 + digits(n));  // CUF
    } else {
        int n = from - to;
        best = std::min({best, n, n == 1 ? 3 : 3 + digits(n)});  // BS, CUB
    }
    return best;
}

int vertical(int from, int to) {
    if (from == to) return 0;
    int best = to == 0 ? 3 : 3 + digits(to + 1);        // VPA
    int n = std::abs(to - from);
    best = std::min(best, n == 1 ? 3 : 3 + digits(n));  // CUD, CUU
    // The target row is at least 0, so the cursor is below the top row here and RI moves it
    // without scrolling.
    if (to == from - 1) best = std::min(best, 2);       // RI
    return best;
}

int move(const Cursor& c, int x, int y) {
    // Relative moves need a known start, so only an absolute position will do.
    if (c.x < 0) return cup(x, y);
    if (c.x == x && c.y == y) return 0;
    return std::min(cup(x, y), horizontal(c.x, x) + vertical(c.y, y));
}

// Prints cells a..b of a row from pen p; returns the bytes and leaves p as the last cell's.
int runCost(const VtScreen& s, int y, int a, int b, Pen& p, bool rep) {
    int cost = 0;
    int x = a;
    while (x <= b) {
        VtLook l = lookOf(s.at(x, y));
        int n = 1;
        while (x + n <= b && lookOf(s.at(x + n, y)) == l) ++n;
        // Worked out for each run, because a blank's pen depends on the one left by the run
        // before.
        Pen t = target(p, l);
        cost += sgrCost(p, t);
        p = t;
        int bytes = utf8Len(l.ch);
        cost += bytes;
        if (n > 1) {
            int again = (n - 1) * bytes;
            // REP repeats the character just printed, so the count is n - 1. Ten equal ASCII cells
            // cost 1 + min(9, 4) = 5 bytes.
            if (rep) again = std::min(again, n - 1 == 1 ? 3 : 3 + digits(n - 1));
            cost += again;
        }
        x += n;
    }
    return cost;
}

struct State {
    long cost = 0;
    Cursor cursor;
    Pen pen;
};

// Every changed cell of every row, from the given cursor and pen.
long paint(const VtScreen& before, const VtScreen& after, State st, const MinimalOptions& o, State& out) {
    for (int y = 0; y < after.rows; ++y) {
        std::vector<int> changed;
        for (int x = 0; x < after.cols; ++x)
            if (lookOf(before.at(x, y)) != lookOf(after.at(x, y))) changed.push_back(x);
        if (changed.empty()) continue;
        const int k = static_cast<int>(changed.size());
        // best[j] is the cheapest state found with changed cells 0 to j done and the cursor just
        // after the last of them.
        std::vector<State> best(static_cast<size_t>(k));
        for (int j = 0; j < k; ++j) {
            best[static_cast<size_t>(j)].cost = LONG_MAX;
            // Tries each i as the start of the last stretch, printed in one go from changed[i] to
            // changed[j] with the unchanged cells between. With cells 3 and 5 changed and one
            // ASCII look throughout, reprinting cell 4 costs 1 byte, while skipping it with "\e[C"
            // costs 3.
            for (int i = 0; i <= j; ++i) {
                const State& from = i == 0 ? st : best[static_cast<size_t>(i - 1)];
                Pen p = from.pen;
                long c = from.cost + move(from.cursor, changed[static_cast<size_t>(i)], y) +
                         runCost(after, y, changed[static_cast<size_t>(i)], changed[static_cast<size_t>(j)], p, o.rep);
                if (c < best[static_cast<size_t>(j)].cost) {
                    int end = changed[static_cast<size_t>(j)];
                    // After printing in the last column the cursor's place is not relied on, so
                    // the next move has to be a full CUP.
                    best[static_cast<size_t>(j)] = {c, end + 1 < after.cols ? Cursor{end + 1, y} : Cursor{}, p};
                }
            }
        }
        st = best.back();
    }
    out = st;
    return st.cost;
}

long finish(const State& st, bool visibleBefore, const VtScreen& after) {
    long cost = st.cost;
    // A hidden cursor may stay wherever painting left it.
    if (after.cursorVisible) cost += move(st.cursor, after.cx, after.cy);
    if (after.cursorVisible != visibleBefore) cost += 6;  // CSI ? 25 h / l
    return cost;
}

}  // namespace

int changedCells(const VtScreen& before, const VtScreen& after) {
    int n = 0;
    for (int y = 0; y < after.rows; ++y)
        for (int x = 0; x < after.cols; ++x)
            if (lookOf(before.at(x, y)) != lookOf(after.at(x, y))) ++n;
    return n;
}

size_t minimalUpdate(const VtScreen& before, const VtCell& pen, const VtScreen& after,
                     const MinimalOptions& options) {
    State st;
    // The first move is priced from here, so before.cx and before.cy must be the terminal's real
    // cursor position.
    st.cursor = Cursor{before.cx, before.cy};
    st.pen = penOf(pen);
    State out;
    paint(before, after, st, options, out);
    bool same = true;
    for (int y = 0; y < after.rows && same; ++y)
        for (int x = 0; x < after.cols && same; ++x)
            same = lookOf(before.at(x, y)) == lookOf(after.at(x, y));
    if (same && before.cx == after.cx && before.cy == after.cy && before.cursorVisible == after.cursorVisible)
        return 0;
    return static_cast<size_t>(finish(out, before.cursorVisible, after));
}

size_t minimalFirstFrame(const VtScreen& after, const MinimalOptions& options) {
    VtScreen blank = after;
    std::fill(blank.cells.begin(), blank.cells.end(), VtCell{});
    State st;  // cursor unknown, default pen
    // Goes in through the State, so paint and finish add to it. The cursor is taken as visible
    // beforehand, so a frame that hides it pays 6 bytes.
    st.cost = 4;  // CSI 2 J
    State out;
    paint(blank, after, st, options, out);
    return static_cast<size_t>(finish(out, true, after));
}
