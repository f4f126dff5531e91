// How a classic attribute byte shows on a terminal, for the modes the driver's colorMode()
// reports. Pure, so every attribute can be checked without a terminal.
#pragma once
#include <cstdint>

struct TRendition {
    bool bold = false, reverse = false, underline = false;
    int fg = 7, bg = 0;  // terminal colour numbers (ANSI order), used in colour mode only
};

// colors: how many colours the terminal has (8, 16, 256...); mode: 0 colour, 1 black and
// white, 2 monochrome.
TRendition renditionFor(uint8_t attr, int mode, int colors);
