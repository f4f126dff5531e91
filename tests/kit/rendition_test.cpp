// Attribute bytes as the terminal shows them in colour, black-and-white and monochrome mode.
#include <gtest/gtest.h>
#include "kit/rendition.h"

namespace {

TEST(Rendition, ColourMode) {
    struct Case {
        uint8_t attr;
        int colors, fg, bg;
        bool bold;
    };
    // The low four bits are the foreground, the high four the background, and red and blue swap
    // places on the way to terminal numbers: in 0x1E background 1 becomes 4 and foreground 6
    // becomes 3. The intensity bit turns into bold with 8 colours, or adds 8 to the number with 16
    // or more, giving 11.
    const Case cases[] = {
        {0x07, 8, 7, 0, false},   {0x1E, 8, 3, 4, true},   {0x1E, 256, 11, 4, false},
        {0x70, 8, 0, 7, false},   {0x4F, 16, 15, 1, false}, {0x3A, 8, 2, 6, true},
        {0x9F, 256, 15, 12, false}, {0x9F, 8, 7, 4, true},  {0x01, 8, 4, 0, false},
    };
    for (const Case& c : cases) {
        TRendition r = renditionFor(c.attr, 0, c.colors);
        EXPECT_EQ(r.fg, c.fg) << std::hex << int(c.attr) << " colors " << std::dec << c.colors;
        EXPECT_EQ(r.bg, c.bg) << std::hex << int(c.attr);
        EXPECT_EQ(r.bold, c.bold) << std::hex << int(c.attr);
        EXPECT_FALSE(r.reverse || r.underline);
    }
}

TEST(Rendition, MonochromeAndBlackAndWhite) {
    struct Case {
        uint8_t attr;
        bool bold, reverse, underline;
    };
    // Bold follows bit 3 of the attribute. Reverse needs a black foreground on 7, so 0x70 and 0x78
    // have it but 0x7F does not; underline comes from foreground 1 or 9.
    const Case cases[] = {
        {0x07, false, false, false}, {0x0F, true, false, false}, {0x70, false, true, false},
        {0x78, true, true, false},   {0x01, false, false, true}, {0x09, true, false, true},
        {0x7F, true, false, false},  {0x1F, true, false, false},
    };
    for (int mode : {1, 2})
        for (const Case& c : cases) {
            TRendition r = renditionFor(c.attr, mode, 0);
            EXPECT_EQ(r.bold, c.bold) << std::hex << int(c.attr) << " mode " << mode;
            EXPECT_EQ(r.reverse, c.reverse) << std::hex << int(c.attr) << " mode " << mode;
            EXPECT_EQ(r.underline, c.underline) << std::hex << int(c.attr) << " mode " << mode;
        }
}

}  // namespace
