/*
 * Turns an attribute byte into terminal colours in mode 0, otherwise into bold, reverse and
 * underline.
 */
#include "kit/rendition.h"

TRendition renditionFor(uint8_t attr, int mode, int colors) {
    TRendition r;
    const int fg = attr & 0x0F, bg = (attr >> 4) & 0x0F;
    if (mode == 0) {
        // The PC orders blue, green, red; the terminal red, green, blue.
        static constexpr int toTerm[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        const bool rich = colors >= 16;
        r.fg = toTerm[fg & 7] + (rich && (fg & 8) ? 8 : 0);
        r.bg = toTerm[bg & 7] + (rich && (bg & 8) ? 8 : 0);
        // With fewer than 16 colours a bright foreground becomes bold; a bright background loses
        // its brightness.
        r.bold = !rich && (fg & 8);
        return r;
    }
    const int f = fg & 7, b = bg & 7;
    r.bold = fg & 8;
    // 0x70 has f 0 and b 7, so reverse.
    r.reverse = b != 0 && (f == 0 || b > f);
    r.underline = f == 1 && b == 0;
    return r;
}

