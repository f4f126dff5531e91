// The screen the program shows while the terminal is smaller than 80x25, compared whole.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "kit/toosmall.h"
#include "support/kit_fixture.h"

namespace {

std::string joined(const std::vector<std::string>& rows) {
    std::string s;
    for (size_t i = 0; i < rows.size(); ++i) s += (i ? "\n" : "") + rows[i];
    return s;
}

TEST_F(KitTest, TooSmallScreenSaysSoInAnySize) {
    struct Case {
        int w, h;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {40, 10, {"", "", "", "", "           Terminal too small", "           40x10, need 80x25", "", "", "", ""}},
        {79, 25, {}},  // one column short is too small too
        {20, 3, {" Terminal too small", "  20x3, need 80x25", ""}},
        // Only what fits: the second line, cut at the right.
        {12, 1, {"12x1, need 8"}},
    };
    for (const Case& c : cases) {
        start(c.w, c.h, apColor);
        TScreenBuffer seen;
        drv->then([&] { seen = drv->screen(); });
        app->run();
        ASSERT_EQ(seen.width(), c.w);
        ASSERT_EQ(seen.height(), c.h);
        std::vector<std::string> rows = c.rows;
        if (rows.empty()) {
            rows.assign(c.h, "");
            rows[11] = std::string(30, ' ') + "Terminal too small";
            rows[12] = std::string(31, ' ') + "79x25, need 80x25";
        }
        for (std::string& r : rows) r.resize(c.w, ' ');
        EXPECT_EQ(drv->text(), joined(rows)) << c.w << "x" << c.h;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) ASSERT_EQ(drv->attr(x, y), 0x07) << x << "," << y;
        EXPECT_EQ(drv->cursor(), (TPoint{-1, -1}));
    }
}

// The same screen drawn straight into a buffer: whatever was there goes, nothing is written
// outside it, and an empty buffer is no fault.
TEST(TooSmall, DrawsOverWhatWasThere) {
    TScreenBuffer s(20, 3);
    s.fill(TCell{'Q', 0x1E});
    s.cursorVisible = true;
    drawTooSmall(s, 80, 25);
    EXPECT_EQ(s.row(0), " Terminal too small ");
    EXPECT_EQ(s.row(1), "  20x3, need 80x25  ");
    EXPECT_EQ(s.row(2), std::string(20, ' '));
    EXPECT_FALSE(s.cursorVisible);
    TScreenBuffer none(0, 0);
    drawTooSmall(none, 80, 25);
    EXPECT_EQ(none.width(), 0);
}

}  // namespace
