// Code page 437: the glyph of every byte in Unicode, a plain-ASCII stand-in for terminals
// that cannot show it, and the way back for characters typed on the keyboard.
#pragma once
#include <cstdint>

// The Unicode glyph drawn for a byte. Control bytes have glyphs of their own (0x01 is a smiley),
// so no byte ever reaches the terminal as a control character. 0x00 draws as a blank.
char32_t cp437ToUnicode(uint8_t c);

// A printable ASCII character (0x20..0x7E) that stands in for the glyph.
char cp437ToAscii(uint8_t c);

// The byte whose glyph is u, or 0 when code page 437 has none.
uint8_t unicodeToCp437(char32_t u);
