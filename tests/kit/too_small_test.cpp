// The screen the program shows while the terminal is smaller than 80x24, compared whole, and the
// only keys that work there.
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
        {40, 10,
         {"", "", "", "", "           Terminal too small", "           40x10, need 80x24",
          "          F10 or Ctrl-C quits", "", "", ""}},
        {79, 24, {}},  // one column short is too small too
        {80, 23, {}},  // and so is one row short
        {20, 3, {" Terminal too small", "  20x3, need 80x24", "F10 or Ctrl-C quits"}},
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
            auto centred = [&](const std::string& t) { return std::string((c.w - t.size()) / 2, ' ') + t; };
            rows.assign(c.h, "");
            rows[c.h / 2 - 1] = centred("Terminal too small");
            rows[c.h / 2] = centred(std::to_string(c.w) + "x" + std::to_string(c.h) + ", need 80x24");
            rows[c.h / 2 + 1] = centred("F10 or Ctrl-C quits");
        }
        for (std::string& r : rows) r.resize(c.w, ' ');
        EXPECT_EQ(drv->text(), joined(rows)) << c.w << "x" << c.h;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) ASSERT_EQ(drv->attr(x, y), 0x07) << x << "," << y;
        EXPECT_EQ(drv->cursor(), (TPoint{-1, -1}));
    }
}

// F10 and Ctrl-C end the program from the too-small screen; every other key, q and Esc among
// them, is dropped there as before (Esc closes things and q is a letter on the full screen: a
// user who reaches for them while dragging a window corner should not lose the program).
TEST_F(KitTest, TooSmallScreenIsLeftByF10AndCtrlCOnly) {
    struct Case {
        const char* what;
        uint16_t key;
        bool ends;
    };
    const Case cases[] = {
        {"F10", kbF10, true}, {"Ctrl-C", kbCtrlC, true}, {"q", 'q', false},
        {"Esc", kbEsc, false}, {"Enter", kbEnter, false},  {"F9", kbF9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(40, 12, apColor);
        drv->key(c.key).key(kbF2);
        app->run();
        EXPECT_EQ(drv->pending(), c.ends ? 1u : 0u) << "the key after it was taken: the program went on";
        EXPECT_TRUE(app->commands.empty()) << "no command of the program was reached";
    }
    // At 80x24 the screen is shown and F10 is the program's own key again (here: cmQuit).
    start(80, 24, apColor);
    drv->key(kbF10).key(kbF2);
    app->run();
    EXPECT_EQ(drv->pending(), 1u);
    EXPECT_FALSE(drv->contains("Terminal too small"));
}

// The same screen drawn straight into a buffer: whatever was there goes, nothing is written
// outside it, and an empty buffer is no fault. Lines of a note follow, centred and cut.
TEST(TooSmall, DrawsOverWhatWasThere) {
    TScreenBuffer s(20, 5);
    s.fill(TCell{'Q', 0x1E});
    s.cursorVisible = true;
    drawTooSmall(s, 80, 24, "first\na note longer than the screen");
    EXPECT_EQ(s.row(0), std::string(20, ' '));
    EXPECT_EQ(s.row(1), " Terminal too small ");
    EXPECT_EQ(s.row(2), "  20x5, need 80x24  ");
    EXPECT_EQ(s.row(3), "       first        ");
    EXPECT_EQ(s.row(4), "a note longer than t");
    EXPECT_FALSE(s.cursorVisible);
    TScreenBuffer none(0, 0);
    drawTooSmall(none, 80, 24);
    EXPECT_EQ(none.width(), 0);
}

}  // namespace
