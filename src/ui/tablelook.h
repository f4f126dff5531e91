// The colours and glyphs shared by the program table's window and its views.
#pragma once
#include <cstdint>
#include "kit/views.h"

// Colour indices of the table window's palette.
enum : uint8_t {
    cTableNormal = 6, cTableBright = 7, cTableDim = 8, cTableLampOn = 9, cTableCursor = 10,
    cTableSelected = 11, cTableCursorOn = 12, cTableCursorDim = 13, cTableTyping = 14,
};

inline constexpr uint8_t glyphOn = 0xFE;     // a square lamp; '#' where only ASCII shows
inline constexpr uint8_t glyphOff = 0xFA;    // a dot; '.'
inline constexpr uint8_t glyphBar = 0xDB;    // a full block
inline constexpr uint8_t glyphCursor = 0x10; // a triangle pointing right; '>'
inline constexpr uint8_t glyphEnd = 0x11;    // a triangle pointing left; '<'

// The palette's colours as a view of the table window draws with them.
struct TableColours {
    explicit TableColours(const TView& v)
        : normal(v.getColor(cTableNormal)), bright(v.getColor(cTableBright)), dim(v.getColor(cTableDim)),
          lampOn(v.getColor(cTableLampOn)), cursor(v.getColor(cTableCursor)),
          selected(v.getColor(cTableSelected)), cursorOn(v.getColor(cTableCursorOn)),
          cursorDim(v.getColor(cTableCursorDim)), typing(v.getColor(cTableTyping)) {}
    uint8_t normal, bright, dim, lampOn, cursor, selected, cursorOn, cursorDim, typing;
};
