// The terminal emulator the writer's tests and the benchmarks replay output on: a wrong screen
// would let a wrong update pass and make every terminal figure wrong without anyone noticing.
#include <gtest/gtest.h>

#include "support/vt.h"

namespace {

TEST(Vt, PlaysWhatNcursesSendsForXterm) {
    Vt vt(10, 3, true);
    // Alternate screen, scroll region, colours, erase with the background, REP, cursor moves.
    vt.feed("\x1b[?1049h\x1b[1;3r\x1b(B\x1b[m\x1b[?25l\x1b[H\x1b[2J"
            "\x1b[30m\x1b[47m Help\x1b[K\r\x1b[2d\x1b[34m\x1b[46m\xe2\x96\x93\x1b[3b"
            "\x1b[3;2H\x1b[97m\x1b[44mX\x1b[2X\x1b[3;9Hab");
    EXPECT_EQ(vt.rowText(0), " Help     ");
    EXPECT_EQ(vt.rowText(1), "\xe2\x96\x93\xe2\x96\x93\xe2\x96\x93\xe2\x96\x93      ");
    EXPECT_EQ(vt.rowText(2), " X      ab");
    EXPECT_EQ(vt.at(9, 0).bg, 7);  // EL filled with the current background
    EXPECT_EQ(vt.at(3, 1).fg, 4);
    EXPECT_EQ(vt.at(1, 2).fg, 15);
    EXPECT_EQ(vt.at(2, 2).bg, 4);  // ECH, likewise
    EXPECT_FALSE(vt.cursorVisible());
    EXPECT_EQ(vt.unknown, 0);
}

TEST(Vt, LineDrawingWrapAndUnknownSequences) {
    Vt vt(4, 2, false);
    vt.feed("\x1b)0\x0elqk\x0fZ");  // tmux: G1 is line drawing, SO/SI switch
    EXPECT_EQ(vt.rowText(0), "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90Z");
    EXPECT_EQ(vt.cursorX(), 3);  // the last column: the wrap is pending
    vt.feed("W");
    EXPECT_EQ(vt.rowText(1), "W   ");
    vt.feed("\x1b[5Q");
    EXPECT_EQ(vt.unknown, 1);
}

}  // namespace
