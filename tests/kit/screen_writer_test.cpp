// The terminal driver's output, replayed on the test terminal emulator: every update must
// leave the terminal showing exactly the screen, under each terminal type the editor is meant
// for, and the bytes of the common updates must stay the few they need.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cwchar>
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "kit/cp437.h"
#include "kit/screenwriter.h"
#include "support/vt.h"

// Last: the terminfo header defines macros with common names.
#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

namespace {

// The description of a terminal type, as the driver reads it.
TTermCaps capsOf(const char* term) {
    const int fd = open("/dev/null", O_WRONLY);
    int err = 0;
    TTermCaps caps;
    if (setupterm(const_cast<char*>(term), fd, &err) == OK) {
        caps = TTermCaps::fromTerminfo();
        del_curterm(cur_term);
    }
    close(fd);
    return caps;
}

uint8_t vtAttrs(uint8_t a) {
    return static_cast<uint8_t>((a & TScreenWriter::attrBold ? vtBold : 0) |
                                (a & TScreenWriter::attrReverse ? vtReverse : 0) |
                                (a & TScreenWriter::attrUnderline ? vtUnderline : 0));
}

// What a cell of the screen should look like on the terminal.
VtLook expected(const TScreenWriter& w, TCell c, bool utf8) {
    char32_t u = cp437ToUnicode(c.ch);
    if (!utf8 || u < 0x20 || (u >= 0x7F && u < 0xA0) || wcwidth(static_cast<wchar_t>(u)) != 1)
        u = static_cast<unsigned char>(cp437ToAscii(c.ch));
    const TScreenWriter::Pen& p = w.penFor(c.attr);
    return lookOf(VtCell{u, p.fg, p.bg, vtAttrs(p.attrs)});
}

// The first cell whose look differs, as "x,y", or "" when the terminal shows the screen.
std::string firstDifference(const Vt& vt, const TScreenWriter& w, const TScreenBuffer& s, bool utf8) {
    for (int y = 0; y < vt.rows(); ++y)
        for (int x = 0; x < vt.cols(); ++x) {
            TCell c = x < s.width() && y < s.height() ? s.at(x, y) : TCell{' ', 0x07};
            if (lookOf(vt.at(x, y)) != expected(w, c, utf8))
                return std::to_string(x) + "," + std::to_string(y) + " '" + vt.rowText(y) + "'";
        }
    if (s.cursorVisible && (!vt.cursorVisible() || vt.cursorX() != s.cursor.x || vt.cursorY() != s.cursor.y))
        return "cursor at " + std::to_string(vt.cursorX()) + "," + std::to_string(vt.cursorY());
    if (!s.cursorVisible && vt.cursorVisible() && !w.caps().civis.empty()) return "cursor shown";
    return "";
}

class ScreenWriter : public ::testing::Test {
protected:
    void SetUp() override { std::setlocale(LC_CTYPE, "C.UTF-8"); }
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

// A desktop with a dialog, then random changes of the kinds the editor makes: boxes filled,
// text written, single cells, the cursor shown and hidden, the terminal resized.
TEST_F(ScreenWriter, EveryUpdateLeavesTheScreenAsDrawn) {
    struct Case {
        const char* term;
        int mode;
        bool utf8;
    };
    const Case cases[] = {
        {"xterm-256color", 0, true}, {"xterm-256color", 1, true}, {"xterm", 0, true},
        {"tmux-256color", 0, true},  {"screen-256color", 0, true}, {"linux", 0, true},
        {"linux", 0, false},         {"vt100", 2, true},           {"vt220", 2, false},
    };
    const uint8_t attrs[] = {0x07, 0x70, 0x17, 0x1F, 0x4E, 0x0F, 0x87, 0x00, 0x30, 0x3F, 0x71, 0x01, 0x08};
    const uint8_t chars[] = {' ', ' ', 'x', 'A', 0xB1, 0xDB, 0xCD, 0x00, 0x01, 0xFF, '-'};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " mode " + std::to_string(c.mode) + (c.utf8 ? " UTF-8" : " ASCII"));
        TTermCaps caps = capsOf(c.term);
        ASSERT_FALSE(caps.cup.empty());
        const bool bce = caps.bce;
        TScreenWriter w(caps, c.mode, c.utf8);
        std::mt19937 rng(7);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        int cols = 80, rows = 25;
        Vt vt(cols, rows, bce);
        std::string out;
        w.enter(cols, rows, out);
        vt.feed(out);
        TScreenBuffer s(cols, rows);
        s.fill(TCell{0xB1, 0x17});
        for (int x = 10; x < 60; ++x)
            for (int y = 5; y < 15; ++y) s.at(x, y) = TCell{' ', 0x70};
        for (int step = 0; step < 200; ++step) {
            switch (pick(6)) {
            case 0: {  // a box
                const int x0 = pick(cols), y0 = pick(rows), x1 = std::min(cols, x0 + 1 + pick(40)),
                          y1 = std::min(rows, y0 + 1 + pick(8));
                const TCell f{chars[pick(sizeof chars)], attrs[pick(sizeof attrs)]};
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) s.at(x, y) = f;
                break;
            }
            case 1: {  // text in one attribute
                const int x0 = pick(cols), y = pick(rows);
                const uint8_t a = attrs[pick(sizeof attrs)];
                for (int x = x0; x < std::min(cols, x0 + 12); ++x) s.at(x, y) = TCell{chars[pick(sizeof chars)], a};
                break;
            }
            case 2: {  // a few cells, anywhere or close together
                const bool near = pick(2) == 0;
                const int cx = pick(cols), cy = pick(rows);
                for (int k = 0; k < 1 + pick(5); ++k) {
                    const int x = near ? std::clamp(cx + pick(13) - 6, 0, cols - 1) : pick(cols);
                    const int y = near ? std::clamp(cy + pick(5) - 2, 0, rows - 1) : pick(rows);
                    s.at(x, y) = TCell{chars[pick(sizeof chars)], attrs[pick(sizeof attrs)]};
                }
                break;
            }
            case 3:  // the cursor
                s.cursorVisible = !s.cursorVisible;
                s.cursor = {pick(cols), pick(rows)};
                break;
            case 4:  // the last cells of the screen, where a terminal may scroll
                s.at(cols - 1, rows - 1) = TCell{chars[pick(sizeof chars)], attrs[pick(sizeof attrs)]};
                s.at(cols - 2, rows - 1) = TCell{'y', attrs[pick(sizeof attrs)]};
                break;
            case 5:
                if (pick(4) == 0) {  // a new size; the screen follows on the next update
                    cols = 60 + pick(60);
                    rows = 20 + pick(20);
                    vt = Vt(cols, rows, bce);
                    vt.feed(caps.smcup + caps.civis);  // the terminal keeps its modes
                    w.invalidate(cols, rows);
                    TScreenBuffer bigger(cols, rows);
                    bigger.fill(TCell{0xB1, 0x17});
                    s = bigger;
                }
                break;
            }
            out.clear();
            w.update(s, out);
            vt.feed(out);
            ASSERT_EQ(firstDifference(vt, w, s, c.utf8), "") << "step " << step << ": " << out;
            ASSERT_EQ(vt.unknown, 0) << vt.unknownSample;
            // Nothing changed, nothing written.
            out.clear();
            w.update(s, out);
            ASSERT_EQ(out, "") << "step " << step;
        }
    }
}

// The editor's common updates under xterm: a box ticked, a digit and a box, a highlight moved.
TEST_F(ScreenWriter, CommonUpdatesTakeTheBytesTheyNeed) {
    TScreenWriter w(capsOf("xterm-256color"), 0, true);
    TScreenBuffer s(80, 25);
    s.fill(TCell{0xB1, 0x17});
    for (int x = 20; x < 31; ++x) s.at(x, 9) = TCell{' ', 0x3F};
    std::string out;
    w.enter(80, 25, out);
    w.update(s, out);
    struct Step {
        const char* what;
        int x, y;
        TCell cell;
        const char* bytes;
    };
    const Step steps[] = {
        {"the first change: an absolute move and both colours", 22, 9, {'X', 0x3F}, "\x1b[10;23H\x1b[97;46mX"},
        {"the pen is kept; two cells reprinted beat a move", 25, 9, {'Y', 0x3F}, "  Y"},
        {"only the foreground differs", 27, 9, {'Z', 0x30}, " \x1b[30mZ"},
        {"grey on black is the terminal's own: a reset", 0, 0, {'g', 0x07}, "\x1b[H\x1b[mg"},
        {"a blank keeps the foreground it finds", 1, 0, {' ', 0x17}, "\x1b[44m "},
        {"down a row and back to its start", 0, 1, {'q', 0x17}, "\n\r\x1b[37mq"},
    };
    for (const Step& st : steps) {
        s.at(st.x, st.y) = st.cell;
        out.clear();
        w.update(s, out);
        EXPECT_EQ(out, st.bytes) << st.what;
    }
}

// A row of the desktop's shade (three bytes in UTF-8) is printed once and repeated where the
// terminal repeats such characters, cell by cell where it does not (tmux); the screen is the same.
TEST_F(ScreenWriter, ARunOfAWideGlyphIsRepeatedOnlyWhereTheTerminalCan) {
    TTermCaps caps = capsOf("xterm-256color");
    ASSERT_FALSE(caps.rep.empty());
    EXPECT_TRUE(TTermCaps::repeatsWideCharacters("xterm-256color", false));
    EXPECT_FALSE(TTermCaps::repeatsWideCharacters("xterm-256color", true)) << "inside tmux or screen";
    EXPECT_FALSE(TTermCaps::repeatsWideCharacters("tmux-256color", false));
    EXPECT_FALSE(TTermCaps::repeatsWideCharacters(nullptr, false));
    TScreenBuffer s(80, 25);
    s.fill(TCell{0xB2, 0x17});
    size_t bytes[2] = {};
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "repeats wide characters" : "single bytes only");
        caps.repWide = wide;
        TScreenWriter w(caps, 0, true);
        std::string out;
        w.enter(80, 25, out);
        w.update(s, out);
        Vt vt(80, 25, caps.bce);
        vt.feed(out);
        EXPECT_EQ(firstDifference(vt, w, s, true), "");
        EXPECT_EQ(out.find("\xe2\x96\x93\x1b[79b") != std::string::npos, wide);
        bytes[wide] = out.size();
    }
    EXPECT_LT(bytes[1] * 10, bytes[0]) << bytes[1] << " against " << bytes[0];
}

// A terminal that wraps at once at the last column would scroll on the bottom-right cell.
TEST_F(ScreenWriter, BottomRightCellNeverScrolls) {
    TTermCaps caps = capsOf("vt220");
    caps.xenl = false;
    {
        TScreenWriter w(caps, 2, false);
        TScreenBuffer s(80, 25);
        s.at(79, 24) = TCell{'#', 0x07};
        std::string out;
        w.enter(80, 25, out);
        out.clear();
        w.update(s, out);
        EXPECT_NE(out.find(caps.rmam + "#" + caps.smam), std::string::npos) << out;
    }
    caps.rmam.clear();
    TScreenWriter w(caps, 2, false);
    TScreenBuffer s(80, 25);
    s.at(79, 24) = TCell{'#', 0x07};
    s.at(78, 24) = TCell{'#', 0x07};
    std::string out;
    w.enter(80, 25, out);
    out.clear();
    w.update(s, out);
    EXPECT_EQ(out.find("##"), std::string::npos) << out;  // left as it was
    EXPECT_NE(out.find('#'), std::string::npos) << out;
}

}  // namespace
