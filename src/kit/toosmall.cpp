/*
 * Blanks the whole screen buffer, then writes its current size, the size needed and the caller's
 * note as centred rows, dropping what does not fit.
 */
#include "kit/toosmall.h"
#include <algorithm>
#include <string>
#include <vector>

void drawTooSmall(TScreenBuffer& screen, int needW, int needH, std::string_view note) {
    screen.fill(TCell{' ', 0x07});
    screen.cursorVisible = false;
    std::vector<std::string> lines = {"Terminal too small",
                                      std::to_string(screen.width()) + "x" + std::to_string(screen.height()) +
                                          ", need " + std::to_string(needW) + "x" + std::to_string(needH)};
    // `<=` keeps the empty line after a final newline: "a\n" gives "a" and "".
    for (size_t at = 0; !note.empty() && at <= note.size();) {
        size_t end = std::min(note.find('\n', at), note.size());
        lines.emplace_back(note.substr(at, end - at));
        at = end + 1;
    }
    // The first two lines stay at the middle, so that on a screen of a row or two the sizes show.
    for (size_t i = 0; i < lines.size(); ++i) {
        // At height 1 the title falls on row -1 and is skipped; the sizes land on row 0.
        const int y = screen.height() / 2 - 1 + static_cast<int>(i);
        if (y < 0 || y >= screen.height()) continue;
        // A line wider than the screen starts at column 0 and loses its end.
        const int x = std::max(0, (screen.width() - static_cast<int>(lines[i].size())) / 2);
        for (size_t k = 0; k < lines[i].size() && x + static_cast<int>(k) < screen.width(); ++k)
            screen.at(x + static_cast<int>(k), y) = TCell{static_cast<uint8_t>(lines[i][k]), 0x07};
    }
}
