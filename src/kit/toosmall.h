// What the program shows while the terminal is smaller than its screens need.
#pragma once
#include "kit/screen.h"

// Fills the screen (any size, even 1x1) with "Terminal too small" and, below it, the size there
// is and the size needed ("60x20, need 80x25"), centred; whatever does not fit is left out.
void drawTooSmall(TScreenBuffer& screen, int needW, int needH);
