// A bare terminal-driver program for the end-to-end tests: draws a fixed pattern (box and shade
// glyphs, every control byte) and shows the last event it decoded. 'q' quits, '!' aborts,
// 'c' shows or hides the cursor.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include "kit/terminal.h"
#include "kit/toosmall.h"

namespace {

// The program redraws a whole frame from a little state in main: the event count, the text of the
// last event and the cursor flag. Each turn fits the buffer to the terminal, renders, flushes,
// looks for a termination signal and only then asks for the next event. Drawing goes through one
// writer that clips cell by cell, so text past an edge is cut while its position still advances.
// The exit code tells a test how the run ended: 0 after 'q', 2 when the driver did not start, 3
// after a signal.
void put(TScreenBuffer& s, int x, int y, std::string_view text, uint8_t attr = 0x07) {
    for (char c : text) {
        if (x >= 0 && x < s.width() && y >= 0 && y < s.height())
            s.at(x, y) = TCell{static_cast<uint8_t>(c), attr};
        ++x;
    }
}

// Width and height include the frame, and w must be at least 2, because w - 2 becomes an unsigned
// length. A box at column 2 with width 39 covers columns 2 to 40.
void box(TScreenBuffer& s, int x0, int y0, int w, int h, bool dbl) {
    const uint8_t tl = dbl ? 0xC9 : 0xDA, tr = dbl ? 0xBB : 0xBF, bl = dbl ? 0xC8 : 0xC0,
                  br = dbl ? 0xBC : 0xD9, hz = dbl ? 0xCD : 0xC4, vt = dbl ? 0xBA : 0xB3;
    std::string top(1, static_cast<char>(tl)), bottom(1, static_cast<char>(bl));
    top.append(w - 2, static_cast<char>(hz));
    bottom.append(w - 2, static_cast<char>(hz));
    top.push_back(static_cast<char>(tr));
    bottom.push_back(static_cast<char>(br));
    put(s, x0, y0, top, 0x1F);
    put(s, x0, y0 + h - 1, bottom, 0x1F);
    for (int y = y0 + 1; y < y0 + h - 1; ++y) {
        put(s, x0, y, std::string(1, static_cast<char>(vt)), 0x1F);
        put(s, x0 + w - 1, y, std::string(1, static_cast<char>(vt)), 0x1F);
    }
}

std::string hex4(unsigned v) {
    // Six characters and the terminator fit in eight bytes because the mask keeps the number to
    // four digits: 0x12345 prints as 0x2345.
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", v & 0xFFFF);
    return b;
}

std::string describe(const TEvent& ev) {
    const auto& m = ev.mouse;
    // Called from the mouse cases alone, so the mouse fields are not read for other events.
    auto pos = [&] {
        return " x=" + std::to_string(m.where.x) + " y=" + std::to_string(m.where.y) +
               " buttons=" + std::to_string(m.buttons);
    };
    switch (ev.what) {
        case evKeyDown: return "key " + hex4(ev.keyDown.keyCode);
        case evMouseDown: return "down" + pos() + " double=" + (m.doubleClick ? "1" : "0");
        case evMouseUp: return "up" + pos();
        case evMouseMove: return "move" + pos();
        default: return "other " + hex4(ev.what);
    }
}

void render(TScreenBuffer& s, const TTerminalDriver& drv, int count, const std::string& last,
            bool cursor) {
    s.fill(TCell{' ', 0x07});
    // Off by default, so the cursor is also hidden on the early return for a small terminal.
    s.cursorVisible = false;
    if (s.width() < 80 || s.height() < 25) {
        drawTooSmall(s, 80, 25);
        return;
    }
    put(s, 0, 0, " kavlina-keyecho   q quits   ! aborts   c cursor ", 0x70);
    put(s, 0, 1,
        "SIZE " + std::to_string(s.width()) + "x" + std::to_string(s.height()) + " PID " +
            std::to_string(getpid()) + " MODE " + std::to_string(drv.colorMode()) + " UTF8 " +
            (drv.utf8() ? "1" : "0"));
    box(s, 2, 3, 39, 6, false);
    box(s, 42, 3, 36, 6, true);
    put(s, 4, 4, "SHADES \xB0\xB0\xB1\xB1\xB2\xB2\xDB\xDB\xDC\xDF", 0x1F);
    std::string ctl;
    // Starts at 1, so no zero byte is drawn. The 31 values and 0x7F fill columns 8 to 39, right up
    // to the frame at column 40.
    for (int c = 1; c < 0x20; ++c) ctl.push_back(static_cast<char>(c));
    ctl.push_back(static_cast<char>(0x7F));
    put(s, 4, 5, "CTL " + ctl, 0x1F);
    put(s, 4, 6, "LATIN \x80\x81\x82\x84\x94\x9A\xE1\xE6\xF8\xFB", 0x1F);
    put(s, 44, 4, "COLOR", 0x1E);
    put(s, 50, 4, "REVERSE", 0x70);
    put(s, 58, 4, "BRIGHT", 0x0F);
    put(s, 65, 4, "UNDER", 0x01);
    put(s, 0, 20, "EVENT " + std::to_string(count) + ": " + last + " .");
    // 79 dashes put the '#' at column 79 of row 24, the last cell of an 80x25 screen, where a
    // driver could make the terminal scroll.
    put(s, 0, 24, std::string(79, '-') + "#");
    if (cursor) {
        s.cursor = {10, 12};
        s.cursorVisible = true;
    }
}

}  // namespace

int main() {
    TTerminalDriver drv;
    if (!drv.ok()) {
        std::fprintf(stderr, "kavlina-keyecho: %s\n", drv.error().c_str());
        return 2;
    }
    TScreenBuffer screen;
    int count = 0;
    std::string last = "none";
    bool cursor = false;
    for (;;) {
        TPoint sz = drv.size();
        if (sz.x != screen.width() || sz.y != screen.height()) screen.resize(sz.x, sz.y);
        render(screen, drv, count, last, cursor);
        drv.flush(screen);
        // Checked before waiting for input, so a signal that makes getEvent return false ends the
        // loop after one more frame.
        if (terminationSignal) break;
        TEvent ev;
        if (!drv.getEvent(ev, -1)) continue;
        if (ev.what == evKeyDown && ev.keyDown.keyCode == 'q') break;
        if (ev.what == evKeyDown && ev.keyDown.keyCode == '!') std::abort();
        if (ev.what == evKeyDown && ev.keyDown.keyCode == 'c') cursor = !cursor;
        // The count tells two equal events apart on the screen. 'c' is counted as well, while 'q'
        // and '!' have left by now.
        ++count;
        last = describe(ev);
    }
    // Comes before the closing message, so that the text is printed after the driver has let go of
    // the terminal.
    drv.shutdown();
    if (terminationSignal) {
        std::printf("keyecho ended by signal %d\n", static_cast<int>(terminationSignal));
        return 3;
    }
    std::printf("keyecho done\n");
    return 0;
}
