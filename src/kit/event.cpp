/*
 * Clips rectangles and converts letters to and from Alt and Ctrl key codes, all through one table
 * of scan codes indexed by letter.
 */
#include "kit/event.h"
#include <algorithm>
#include <cctype>

TRect& TRect::intersect(const TRect& r) {
    a.x = std::max(a.x, r.a.x);
    a.y = std::max(a.y, r.a.y);
    b.x = std::min(b.x, r.b.x);
    b.y = std::min(b.y, r.b.y);
    return *this;
}

namespace {
// Scan codes of the letters A..Z on the PC keyboard.
constexpr uint8_t letterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                    0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                    0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
}  // namespace

uint16_t altCode(char letter) {
    int c = std::toupper(static_cast<unsigned char>(letter));
    if (c < 'A' || c > 'Z') return 0;
    return static_cast<uint16_t>(letterScan[c - 'A'] << 8);
}

// The low byte must be 0, or Ctrl+A (0x1E01) would pass for Alt+A (0x1E00).
char altLetter(uint16_t keyCode) {
    if ((keyCode & 0xFF) != 0) return 0;
    uint8_t scan = keyCode >> 8;
    for (int i = 0; i < 26; ++i)
        if (letterScan[i] == scan) return static_cast<char>('A' + i);
    return 0;
}

// 'c' gives 0x2E00 | 3, which is kbCtrlC.
uint16_t ctrlCode(char letter) {
    int c = std::toupper(static_cast<unsigned char>(letter));
    if (c < 'A' || c > 'Z' || c == 'H' || c == 'I' || c == 'J' || c == 'M') return 0;
    return static_cast<uint16_t>(letterScan[c - 'A'] << 8 | (c - 'A' + 1));
}
