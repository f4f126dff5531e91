#include "kit/cp437.h"

namespace {

// Glyphs of 0x00..0x1F and 0x7F..0xFF; 0x20..0x7E are ASCII.
constexpr char16_t low[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};

constexpr char16_t high[129] = {
    0x2302,                                                          // 7F
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// ASCII stand-ins, same layout. Arrows and triangles keep their direction because scroll bars
// and history buttons are drawn with them; the other control glyphs show as '?'.
constexpr char lowAscii[33] = " \?\?\?\?\?\?\?\?\?\?\?\?\?\?\?><|!\?\?-|^v><L-^v";
constexpr char highAscii[49 + 1] =
    "?"                  // 7F
    "CueaaaaceeeiiiAA"   // 80
    "EaAooouuyOUcLYPf"   // 90
    "aiounNao\?--\?\?!<>";  // A0
constexpr char boxAscii[48 + 1] =
    "###|++++++|+++++"   // B0
    "++++-++++++++=++"   // C0
    "+++++++++++#_||-";  // D0
constexpr char greekAscii[32 + 1] =
    "aBGpSsutFOOd8fen"   // E0
    "=+><()/~o..vn2# ";  // F0

// Look-alikes: code points that code page 437 has always drawn with another's glyph. They are
// taken wherever text comes in: typed keys, file names in the file dialog (shown as the glyph
// meant rather than "?"; the entry keeps its real name, so it still opens) and the help source
// (written by people too; its readers see what the author meant). U+25D9, the glyph of byte
// 0x0A, maps to 0x0A like every other glyph; the help format keeps that byte for breaking
// preformatted lines, so the help compiler refuses the one character by a rule of its own
// (helpByteFor in tools/helpc), not by a table of its own.
struct Alias {
    char32_t u;
    uint8_t c;
};
constexpr Alias aliases[] = {
    {0x03B2, 0xE1},  // beta drawn as sharp s
    {0x03BC, 0xE6},  // Greek mu as micro sign
    {0x2126, 0xEA},  // ohm sign
    {0x2205, 0xED},  // empty set
    {0x2208, 0xEE},  // element of
    {0x2211, 0xE4},  // n-ary sum
};

}  // namespace

char32_t cp437ToUnicode(uint8_t c) {
    if (c < 0x20) return low[c];
    if (c < 0x7F) return c;
    return high[c - 0x7F];
}

char cp437ToAscii(uint8_t c) {
    if (c < 0x20) return lowAscii[c];
    if (c < 0x7F) return static_cast<char>(c);
    if (c < 0xB0) return highAscii[c - 0x7F];
    if (c < 0xE0) return boxAscii[c - 0xB0];
    return greekAscii[c - 0xE0];
}

uint8_t unicodeToCp437(char32_t u) {
    if (u >= 0x20 && u < 0x7F) return static_cast<uint8_t>(u);
    if (u == 0 || u > 0xFFFF) return 0;
    for (int c = 1; c < 0x20; ++c)
        if (low[c] == u) return static_cast<uint8_t>(c);
    for (int i = 0; i < 129; ++i)
        if (high[i] == u) return static_cast<uint8_t>(0x7F + i);
    for (const Alias& a : aliases)
        if (a.u == u) return a.c;
    return 0;
}

// ---------------------------------------------------------------- file names

std::string fileNameToCp437(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        if (b > 0xF4) len = 0;
        char32_t u = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && i + static_cast<size_t>(len) <= name.size();
        for (int k = 1; ok && k < len; ++k) {
            auto c = static_cast<unsigned char>(name[i + static_cast<size_t>(k)]);
            if ((c & 0xC0) != 0x80) ok = false;
            u = (u << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are not characters.
        if (ok && ((len == 3 && u < 0x800) || (len == 4 && (u < 0x10000 || u > 0x10FFFF)) ||
                   (u >= 0xD800 && u <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out.push_back('?');
            ++i;
            continue;
        }
        uint8_t c = unicodeToCp437(u);
        out.push_back(c >= 0x80 ? static_cast<char>(c) : '?');
        i += static_cast<size_t>(len);
    }
    return out;
}

std::string cp437ToFileName(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
            continue;
        }
        const char32_t u = high[b - 0x7F];
        if (u < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (u >> 12)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        }
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
    return out;
}
