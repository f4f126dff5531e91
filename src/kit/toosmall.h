// What the program shows while the terminal is smaller than its screens need.
#pragma once
#include <string_view>
#include "kit/screen.h"

// Fills the screen (any size, even 1x1) with "Terminal too small", below it the size there is and
// the size needed ("60x20, need 80x24"), then the lines of note (the way out, say), each centred;
// whatever does not fit is left out.
void drawTooSmall(TScreenBuffer& screen, int needW, int needH, std::string_view note = {});
