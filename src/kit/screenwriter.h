// The terminal driver's output: the bytes that take a terminal from what it shows to a new
// screen, made from the terminal's own terminfo strings (libtinfo).
//
// The driver writes through these rather than through ncurses' refresh, which ended every update
// with a full attribute and colour reset, set foreground and background in two sequences, never
// used the terminal's default colours for grey on black, and kept three screen-sized copies of
// its own; its first refresh was the largest part of the editor's start-up. Here only the cells
// whose look changed go out, with the cheapest cursor move the terminal has, only the SGR
// parameters that differ, and the attributes stay as the last cell left them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "kit/screen.h"

// What the writer uses of a terminal description. Strings are without padding marks; the
// parametrised ones are formats for tiparm. Empty: the terminal has none.
struct TTermCaps {
    std::string cup, hpa, vpa, cuf, cub, cuu, cud, cuf1, cub1, cuu1, cud1, cr, home;
    std::string sgr0, bold, rev, smul, setaf, setab, op;
    std::string civis, cnorm, clear, ed, el, ech, rep, rmam, smam;
    std::string smcup, rmcup, csr, rmir, rmkx;
    bool am = false, xenl = false, bce = false, msgr = false;
    // rep repeats a character of several bytes as well: only terminals known to do it right, not
    // inside a multiplexer (tmux 3.3a and screen repeat single bytes only).
    bool repWide = false;
    int colors = 0;  // 0: none usable

    // From the description setupterm() loaded (cur_term).
    static TTermCaps fromTerminfo();
    // Whether the terminal named term, not inside tmux or screen, repeats a character of
    // several bytes with rep.
    static bool repeatsWideCharacters(const char* term, bool multiplexed);
    // Whether the terminal can show colours the way the writer sets them.
    bool hasColors() const { return colors > 0 && !setaf.empty() && !setab.empty(); }
};

class TScreenWriter {
public:
    // mode: the driver's colour mode (0 colour, 1 black and white, 2 monochrome); utf8: glyphs
    // as UTF-8, else their ASCII stand-ins.
    TScreenWriter(TTermCaps caps, int mode, bool utf8);

    // Taking the terminal over: the alternate screen, the modes the writer relies on, the cursor
    // hidden and the screen cleared in the default colours.
    void enter(int w, int h, std::string& out);
    // The terminal's size changed or its content is not known: the next update clears the
    // screen and draws every cell.
    void invalidate(int w, int h);
    // Brings the terminal from what it shows to s (cut or padded to w x h).
    void update(const TScreenBuffer& s, std::string& out);
    // Giving the terminal back: attributes off, the cursor shown at the bottom left, the normal
    // screen and cursor keys.
    void leave(std::string& out);

    const TTermCaps& caps() const { return caps_; }

    enum : uint8_t { attrBold = 1, attrReverse = 2, attrUnderline = 4 };
    struct Pen {
        int16_t fg = -1, bg = -1;  // -1: the terminal's default colour
        uint8_t attrs = 0;
        bool operator==(const Pen&) const = default;
    };
    // The pen an attribute byte is drawn with (grey on black in the default colours).
    const Pen& penFor(uint8_t attr) const { return pens_[attr]; }

private:
    struct Cursor {
        int x = -1, y = -1;  // x < 0: not known
    };

    uint32_t keyOf(TCell c) const;
    bool blank(uint8_t ch) const { return glyphs_[ch].blank; }
    Pen targetFor(const Pen& current, TCell c) const;
    const std::string* colourParam(bool fg, int c) const;
    void sgr(const Pen& from, const Pen& to, std::string& out) const;
    size_t sgrCost(const Pen& from, const Pen& to) const;
    void move(const Cursor& from, int x, int y, std::string& out) const;
    size_t moveCost(const Cursor& from, int x, int y) const;
    void setPen(const Pen& to, std::string& out);
    void putCell(int x, int y, TCell c, uint32_t key, std::string& out);
    // Erases n cells from (x, y) when that is cheaper than printing them; false otherwise.
    bool eraseRun(int x, int y, int n, TCell c, std::string& out);
    void clearScreen(std::string& out);

    TTermCaps caps_;
    int mode_;
    mutable bool combine_ = false;  // one SGR sequence for several changes
    bool offCodes_ = false;         // 22, 24, 27, 39, 49 end a single attribute or colour
    mutable std::string colourParams_[32];  // foregrounds, then backgrounds
    mutable uint32_t colourKnown_ = 0;
    struct Glyph {
        char bytes[4];
        uint8_t len;
        bool blank, ascii;
    };
    Glyph glyphs_[256];
    Pen pens_[256];

    int w_ = 0, h_ = 0;
    std::vector<uint32_t> shadow_;  // look of each cell as the terminal shows it
    std::vector<uint32_t> row_;     // looks the row being written should have
    std::vector<TCell> drawn_;      // the cells of the last update
    std::vector<bool> rowDrawn_;    // drawn_ holds that row
    bool repaint_ = true;
    Pen pen_;
    bool penKnown_ = false;
    Cursor cursor_;
    int cursorShown_ = -1;  // -1 not known
    struct Move {
        Cursor from{-2, -2};
        int x = 0, y = 0;
        std::string bytes;
    };
    mutable Move lastMove_;
};
