// A small terminal emulator for the tests and the benchmarks: it plays the screen of an ANSI
// terminal (xterm, tmux) from the bytes a program writes, so a test can check the screen an
// update leaves and a benchmark can tell when a frame is complete and which cells it changed.
// It knows what ncurses and dialog send for xterm-256color and tmux-256color; anything else is
// counted in unknown, never guessed.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum : uint8_t {
    vtBold = 1,
    vtDim = 2,
    vtItalic = 4,
    vtUnderline = 8,
    vtBlink = 16,
    vtReverse = 32,
    vtInvisible = 64,
};

struct VtCell {
    char32_t ch = U' ';
    int16_t fg = -1, bg = -1;  // -1: the terminal's default colour
    uint8_t attrs = 0;
};

// What a cell looks like: reverse folded into the colours, default colours as white on black
// (what the editor's driver assumes), and the foreground of a blank without underline left
// open, since it shows nowhere.
struct VtLook {
    char32_t ch = U' ';
    int16_t fg = 7, bg = 0;
    uint8_t attrs = 0;
    bool anyFg = false;
    bool operator==(const VtLook& o) const {
        return ch == o.ch && bg == o.bg && attrs == o.attrs && anyFg == o.anyFg && (anyFg || fg == o.fg);
    }
    bool operator!=(const VtLook& o) const { return !(*this == o); }
};
VtLook lookOf(const VtCell& c);

struct VtScreen {
    int cols = 0, rows = 0;
    std::vector<VtCell> cells;
    int cx = 0, cy = 0;
    bool cursorVisible = true;
    const VtCell& at(int x, int y) const { return cells[static_cast<size_t>(y * cols + x)]; }
};

class Vt {
public:
    // bce: erasing fills with the current background (xterm), else with the default (tmux).
    Vt(int cols, int rows, bool bce);

    void feed(std::string_view bytes);

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    const VtCell& at(int x, int y) const { return buf().at(static_cast<size_t>(y * cols_ + x)); }
    int cursorX() const { return cx_; }
    int cursorY() const { return cy_; }
    bool cursorVisible() const { return cursorVisible_; }
    VtCell pen() const { return pen_; }
    VtScreen snapshot() const;

    std::string rowText(int y) const;  // UTF-8
    std::string text() const;          // rows joined with '\n'
    bool contains(std::string_view utf8) const;
    // Of every cell's look: equal hashes, equal screens as far as anyone can see.
    uint64_t hash() const;

    long unknown = 0;           // sequences not understood
    std::string unknownSample;  // the first few of them

private:
    enum class State { ground, esc, csi, str, strEsc, charset, escHash };
    std::vector<VtCell>& buf() { return alt_ ? altBuf_ : mainBuf_; }
    const std::vector<VtCell>& buf() const { return alt_ ? altBuf_ : mainBuf_; }
    VtCell& cell(int x, int y) { return buf()[static_cast<size_t>(y * cols_ + x)]; }
    VtCell blank() const;
    void note(std::string_view what);
    void print(char32_t ch);
    void control(uint8_t b);
    void escape(uint8_t b);
    void csi(uint8_t final);
    void sgr();
    void setMode(bool on);
    void index();
    void reverseIndex();
    void scrollUp(int top, int bottom, int n);
    void scrollDown(int top, int bottom, int n);
    void eraseCells(int y, int x0, int x1);
    void clampCursor();
    int param(size_t i, int def) const;

    int cols_, rows_;
    bool bce_;
    std::vector<VtCell> mainBuf_, altBuf_;
    bool alt_ = false;
    int cx_ = 0, cy_ = 0;
    bool wrapPending_ = false;
    bool autowrap_ = true;
    bool insert_ = false;
    bool cursorVisible_ = true;
    int top_ = 0, bottom_;
    VtCell pen_;
    char charset_[2] = {'B', 'B'};
    int gl_ = 0;
    char32_t last_ = U' ';
    struct Saved { int x, y; VtCell pen; char g0, g1; int gl; } saved_{0, 0, {}, 'B', 'B', 0};

    State state_ = State::ground;
    std::string seq_;  // the sequence being read, for the unknown sample
    char prefix_ = 0;  // CSI private marker
    std::string inter_;
    std::vector<int> params_;
    std::vector<bool> sub_;  // the parameter came after ':'
    bool paramOpen_ = false;
    int charsetSlot_ = 0;
    char32_t utf_ = 0;
    int utfLeft_ = 0;
};
