// The in-memory screen: a grid of code-page-437 characters with classic attribute bytes
// (high nibble background, low nibble foreground).
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "kit/event.h"

struct TCell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    friend bool operator==(const TCell&, const TCell&) = default;
};

class TScreenBuffer {
public:
    TScreenBuffer(int w = 80, int h = 25) { resize(w, h); }
    void resize(int w, int h);
    int width() const { return w_; }
    int height() const { return h_; }
    TCell& at(int x, int y) { return cells_[static_cast<size_t>(y) * w_ + x]; }
    const TCell& at(int x, int y) const { return cells_[static_cast<size_t>(y) * w_ + x]; }
    void fill(TCell c);
    // Row y as raw code-page-437 bytes.
    std::string row(int y) const;

    // Cursor, shown only while visible (an input line with the focus).
    TPoint cursor;
    bool cursorVisible = false;

private:
    int w_ = 0, h_ = 0;
    std::vector<TCell> cells_;
};
