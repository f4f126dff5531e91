// The fewest bytes an ANSI terminal needs to go from one screen to another: for the cells whose
// look changed, the cheapest cursor moves (CUP, CHA/HPA, VPA, CUF/CUB/CUU/CUD, CR, BS, or
// reprinting unchanged cells in between), the shortest attribute change (only the SGR parameters
// that differ, or a reset plus the rest), the characters in UTF-8, REP for runs where the
// terminal has it, and the final cursor position and visibility. The terminal's default colours
// count as white on black, so a cell in those colours costs nothing on a cleared screen.
//
// Rows are taken top to bottom, each one exactly (a shortest path over its changed cells);
// the pen is carried from row to row.
#pragma once
#include <cstddef>
#include "support/vt.h"

struct MinimalOptions {
    bool rep = false;  // the terminal repeats the last character (CSI n b)
};

// `before` is the screen with its cursor as the update finds it; pen, the attributes the
// terminal had then.
size_t minimalUpdate(const VtScreen& before, const VtCell& pen, const VtScreen& after,
                     const MinimalOptions& options);
// A whole frame onto a cleared screen (CSI 2 J, then every cell that is not blank in the
// default colours).
size_t minimalFirstFrame(const VtScreen& after, const MinimalOptions& options);
// How many cells differ in look.
int changedCells(const VtScreen& before, const VtScreen& after);
