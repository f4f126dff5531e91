// The benchmarks' minimal encoder: a wrong minimum would make every terminal figure wrong without
// anyone noticing. The emulator under it is tested with the kit's tests.
#include <gtest/gtest.h>

#include <string>

#include "support/minimal.h"
#include "support/vt.h"

namespace {

VtScreen screenOf(const std::string& bytes, int cols = 20, int rows = 3) {
    Vt vt(cols, rows, true);
    vt.feed(bytes);
    return vt.snapshot();
}

TEST(BenchMinimal, CountsMovesAttributesAndCharacters) {
    const std::string base = "\x1b[?25l\x1b[30m\x1b[46m\x1b[2;1H [ ] out 1\x1b[m";
    VtScreen before = screenOf(base);
    Vt vt(20, 3, true);
    vt.feed(base);
    VtCell pen = vt.pen();
    struct Case {
        const char* what;
        std::string update;
        size_t bytes;
    } cases[] = {
        {"nothing changes", "", 0},
        // The cursor stands after "out 1": CSI 3 G (4), CSI 30;46 m (8), X.
        {"one cell", "\x1b[2;3H\x1b[30;46mX\x1b[m", 13},
        // Two cells two apart: reprinting the blank between them beats a second move.
        {"gap reprinted", "\x1b[2;3H\x1b[30;46mX\x1b[2;5HY\x1b[m", 15},
        // CSI 3 H (4), CSI 31 m (5), and without REP every character.
        {"run without REP", "\x1b[3;1H\x1b[31mxxxxxxxxxx\x1b[m", 4 + 5 + 10},
    };
    for (const Case& c : cases) {
        VtScreen after = screenOf(base + c.update);
        EXPECT_EQ(minimalUpdate(before, pen, after, {}), c.bytes) << c.what;
    }
    VtScreen run = screenOf(base + "\x1b[3;1H\x1b[31mxxxxxxxxxx\x1b[m");
    EXPECT_EQ(minimalUpdate(before, pen, run, MinimalOptions{true}), 4u + 5 + 1 + 4) << "run with REP";
}

TEST(BenchMinimal, FirstFrameLeavesDefaultBlanksAlone) {
    // Blanks in the default colours cost nothing; white on black counts as the default.
    VtScreen s = screenOf("\x1b[?25l\x1b[37m\x1b[40m\x1b[2;1H    \x1b[1;1Hab");
    EXPECT_EQ(minimalFirstFrame(s, {}), 4u + 3 + 2 + 6);  // CSI 2 J, CSI H, "ab", cursor hidden
}

}  // namespace
