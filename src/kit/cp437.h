// Code page 437, the screen's character set, in one table: the glyph of every byte in Unicode,
// a plain-ASCII stand-in for terminals that cannot show it, the way back for characters typed on
// the keyboard or written in the help source, and file names between the file system's UTF-8
// and the screen.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The Unicode glyph drawn for a byte. Control bytes have glyphs of their own (0x01 is a smiley),
// so no byte ever reaches the terminal as a control character. 0x00 draws as a blank.
char32_t cp437ToUnicode(uint8_t c);

// A printable ASCII character (0x20..0x7E) that stands in for the glyph.
char cp437ToAscii(uint8_t c);

// The byte whose glyph is u, or 0 when code page 437 has none. Six look-alikes that code page
// 437 draws with another's glyph (Greek beta as sharp s, Greek mu as micro...) give that byte.
uint8_t unicodeToCp437(char32_t u);

// A file name as bytes from the file system, made safe to draw: valid UTF-8 becomes the
// code-page-437 characters it names ('?' where there is none), invalid bytes become '?', and
// control characters stay bytes, which the screen draws as their code-page-437 glyphs.
std::string fileNameToCp437(std::string_view name);
// Text typed into the kit (code page 437) as a file name in UTF-8.
std::string cp437ToFileName(std::string_view text);
