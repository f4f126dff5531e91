#include <gtest/gtest.h>
#include <iconv.h>
#include <set>
#include "kit/cp437.h"

namespace {

TEST(Cp437, EveryGlyphMapsBackToItsByte) {
    std::set<char32_t> glyphs;
    for (int c = 1; c < 256; ++c) {
        const char32_t u = cp437ToUnicode(static_cast<uint8_t>(c));
        EXPECT_EQ(unicodeToCp437(u), c) << std::hex << c;
        glyphs.insert(u);
    }
    EXPECT_EQ(glyphs.size(), 255u);  // no two bytes share a glyph
    EXPECT_EQ(cp437ToUnicode(0), U' ');
}

// Nothing the screen holds may reach the terminal as a control character.
TEST(Cp437, GlyphsAreNeverControlCharacters) {
    for (int c = 0; c < 256; ++c) {
        const char32_t u = cp437ToUnicode(static_cast<uint8_t>(c));
        EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u < 0xA0)) << std::hex << c;
        const char a = cp437ToAscii(static_cast<uint8_t>(c));
        EXPECT_TRUE(a >= 0x20 && a < 0x7F) << std::hex << c;
    }
}

TEST(Cp437, KnownGlyphs) {
    const std::pair<uint8_t, char32_t> cases[] = {
        {0x01, U'\u263A'}, {0x1B, U'\u2190'}, {0x7F, U'\u2302'}, {0xB0, U'\u2591'},
        {0xB1, U'\u2592'}, {0xB2, U'\u2593'}, {0xDB, U'\u2588'}, {0xC9, U'\u2554'},
        {0xC4, U'\u2500'}, {0x82, U'\u00E9'}, {0xFF, U'\u00A0'}, {'A', U'A'},
    };
    for (auto [c, u] : cases) EXPECT_EQ(cp437ToUnicode(c), u) << std::hex << int(c);
}

// The upper half against the system's own code-page 437 converter.
TEST(Cp437, UpperHalfAgreesWithIconv) {
    iconv_t cd = iconv_open("UTF-32LE", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter";
    for (int c = 0x80; c < 0x100; ++c) {
        char in = static_cast<char>(c);
        char32_t out = 0;
        char* ip = &in;
        char* op = reinterpret_cast<char*>(&out);
        size_t il = 1, ol = sizeof out;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
        EXPECT_EQ(cp437ToUnicode(static_cast<uint8_t>(c)), out) << std::hex << c;
    }
    iconv_close(cd);
}

TEST(Cp437, AsciiStandIns) {
    const std::pair<uint8_t, char> cases[] = {
        {0xB0, '#'}, {0xB2, '#'}, {0xDB, '#'}, {0xC4, '-'}, {0xB3, '|'}, {0xDA, '+'},
        {0xC9, '+'}, {0xBA, '|'}, {0xCD, '='}, {0x01, '?'}, {0x1B, '<'}, {0x10, '>'},
        {0x1F, 'v'}, {0x7F, '?'}, {0x82, 'e'}, {0x9A, 'U'}, {0xFF, ' '}, {0x00, ' '}, {'z', 'z'},
    };
    for (auto [c, a] : cases) EXPECT_EQ(cp437ToAscii(c), a) << std::hex << int(c);
}

TEST(Cp437, TypedCharactersWithoutAGlyph) {
    EXPECT_EQ(unicodeToCp437(U'\u20AC'), 0);  // euro sign
    EXPECT_EQ(unicodeToCp437(U'\U0001F600'), 0);
    EXPECT_EQ(unicodeToCp437(0), 0);
    EXPECT_EQ(unicodeToCp437(U'\u03B2'), 0xE1);  // beta typed, sharp s shown
}

// Look-alikes give the byte whose glyph they share, typed or in a file name; the way back gives
// the byte's own glyph.
TEST(Cp437, LookAlikes) {
    const std::pair<char32_t, uint8_t> cases[] = {
        {U'\u03B2', 0xE1}, {U'\u03BC', 0xE6}, {U'\u2126', 0xEA},
        {U'\u2205', 0xED}, {U'\u2208', 0xEE}, {U'\u2211', 0xE4},
    };
    for (auto [u, c] : cases) {
        EXPECT_EQ(unicodeToCp437(u), c) << std::hex << unsigned(u);
        EXPECT_NE(cp437ToUnicode(c), u) << std::hex << unsigned(u);
    }
    EXPECT_EQ(fileNameToCp437("\xce\xbcs.dat"), "\xe6s.dat");        // Greek mu
    EXPECT_EQ(cp437ToFileName("\xe6s.dat"), "\xc2\xb5s.dat");        // micro sign
    EXPECT_EQ(fileNameToCp437("\xe2\x97\x99.dat"), "?.dat");  // glyphs of control bytes: no
}

}  // namespace
