#include "kit/toosmall.h"
#include <algorithm>
#include <string>

void drawTooSmall(TScreenBuffer& screen, int needW, int needH) {
    screen.fill(TCell{' ', 0x07});
    screen.cursorVisible = false;
    const std::string lines[] = {"Terminal too small",
                                 std::to_string(screen.width()) + "x" + std::to_string(screen.height()) +
                                     ", need " + std::to_string(needW) + "x" + std::to_string(needH)};
    for (int i = 0; i < 2; ++i) {
        const int y = screen.height() / 2 - 1 + i;
        if (y < 0 || y >= screen.height()) continue;
        const int x = std::max(0, (screen.width() - static_cast<int>(lines[i].size())) / 2);
        for (size_t k = 0; k < lines[i].size() && x + static_cast<int>(k) < screen.width(); ++k)
            screen.at(x + static_cast<int>(k), y) = TCell{static_cast<uint8_t>(lines[i][k]), 0x07};
    }
}
