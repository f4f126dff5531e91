/*
 * Keeps the grid row by row in one vector; resizing discards the contents for blanks.
 */
#include "kit/screen.h"
#include <algorithm>

void TScreenBuffer::resize(int w, int h) {
    w_ = std::max(w, 0);
    h_ = std::max(h, 0);
    cells_.assign(static_cast<size_t>(w_) * h_, TCell{' ', 0x07});
}

void TScreenBuffer::fill(TCell c) { std::fill(cells_.begin(), cells_.end(), c); }

std::string TScreenBuffer::row(int y) const {
    std::string s;
    // at() checks no bounds, so a row outside gives an empty string.
    if (y < 0 || y >= h_) return s;
    s.reserve(w_);
    for (int x = 0; x < w_; ++x) s.push_back(static_cast<char>(at(x, y).ch));
    return s;
}
