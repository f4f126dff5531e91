/*
 * Plays the terminal for the tests: bytes a program wrote go in, and a grid of cells that can be
 * read, searched, hashed or copied comes out. feed() takes one byte at a time through a state
 * machine whose state outlives the call, so an escape sequence or a UTF-8 character may be split
 * between two calls. Printable characters end in print(), control bytes in control(), and complete
 * CSI sequences in csi(), which reads the collected numbers through param(). These share the
 * cursor, the pen (the colours and attributes for the next character), the scroll region and a
 * pending-wrap flag. What is not recognised is counted through note() rather than stopping the
 * run.
 */
#include "support/vt.h"

#include <algorithm>

namespace {

// DEC special graphics, 0x5F to 0x7E.
constexpr char32_t decGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

// Picks the shortest UTF-8 form by range. U+2500, for example, takes the three-byte branch and
// becomes E2 94 80.
void appendUtf8(std::string& out, char32_t u) {
    if (u < 0x80) {
        out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (u >> 18)));
        out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

}  // namespace

// Reduces a cell to what the eye sees, so that cells written differently but looking alike compare
// equal. Default colours (negative) become 7 on 0 before reverse swaps them, so a reversed default
// cell is 0 on 7.
VtLook lookOf(const VtCell& c) {
    VtLook l;
    l.ch = c.ch;
    int fg = c.fg < 0 ? 7 : c.fg, bg = c.bg < 0 ? 0 : c.bg;
    uint8_t a = c.attrs;
    if (a & vtReverse) std::swap(fg, bg);
    if (a & vtInvisible) l.ch = U' ';
    a &= static_cast<uint8_t>(~(vtReverse | vtInvisible));
    l.fg = static_cast<int16_t>(fg);
    l.bg = static_cast<int16_t>(bg);
    // A blank without underline shows nothing but its background, so its foreground and remaining
    // attributes are wiped and anyFg is set. This has to follow the reverse swap, which decides
    // which colour is the background. An underlined blank keeps its foreground, since the line is
    // drawn in it.
    if ((l.ch == U' ' || l.ch == 0x00A0) && !(a & vtUnderline)) {
        l.ch = U' ';
        l.anyFg = true;
        l.fg = 0;
        a = 0;
    }
    l.attrs = a;
    return l;
}

// Both sizes must be at least 1, or the cursor has no valid cell. The scroll region starts as the
// whole screen; its bottom row is zero-based and inclusive.
Vt::Vt(int cols, int rows, bool bce)
    : cols_(cols), rows_(rows), bce_(bce), mainBuf_(static_cast<size_t>(cols * rows)),
      altBuf_(static_cast<size_t>(cols * rows)), bottom_(rows - 1) {}

VtScreen Vt::snapshot() const {
    VtScreen s;
    s.cols = cols_;
    s.rows = rows_;
    s.cells = buf();
    s.cx = cx_;
    s.cy = cy_;
    s.cursorVisible = cursorVisible_;
    return s;
}

// One character per column, blanks at the end included. Byte offsets in the result differ from
// columns as soon as a row holds non-ASCII characters.
std::string Vt::rowText(int y) const {
    std::string out;
    for (int x = 0; x < cols_; ++x) appendUtf8(out, at(x, y).ch);
    return out;
}

std::string Vt::text() const {
    std::string out;
    for (int y = 0; y < rows_; ++y) {
        if (y) out.push_back('\n');
        out += rowText(y);
    }
    return out;
}

// Rows are searched one by one, so text that wraps onto the next row is not found.
bool Vt::contains(std::string_view utf8) const {
    for (int y = 0; y < rows_; ++y)
        if (rowText(y).find(utf8) != std::string::npos) return true;
    return false;
}

// Hashes the look of the cells, not their raw values: a default colour and an explicit 7 on 0 give
// the same result. The cursor and its visibility are left out.
uint64_t Vt::hash() const {
    uint64_t h = 1469598103934665603ULL;
    auto mix = [&](uint64_t v) {
        h ^= v;
        h *= 1099511628211ULL;
    };
    for (const VtCell& c : buf()) {
        VtLook l = lookOf(c);
        mix(l.ch);
        // Resolved palette colours stay within 0 to 255, so 0xFFFF keeps "any foreground" apart
        // from a real colour 0.
        mix(static_cast<uint64_t>(l.anyFg ? 0xFFFF : l.fg) << 16 | static_cast<uint16_t>(l.bg));
        mix(l.attrs);
    }
    return h;
}

// The cell that erasing and scrolling leave behind. With bce_ (background colour erase) it takes
// the pen's background, but never its foreground or attributes.
VtCell Vt::blank() const {
    VtCell c;
    if (bce_) c.bg = pen_.bg;
    return c;
}

// The count always rises, while the sample takes no new entry once it has 200 characters; the last
// entry may run past that. Control bytes are made readable with a caret, so ESC (0x1B + 64 = '[')
// shows as ^[.
void Vt::note(std::string_view what) {
    ++unknown;
    if (unknownSample.size() < 200) {
        for (char ch : what) {
            if (static_cast<unsigned char>(ch) < 0x20)
                unknownSample += "^" + std::string(1, static_cast<char>(ch + 64));
            else
                unknownSample.push_back(ch);
        }
        unknownSample += ' ';
    }
}

void Vt::feed(std::string_view bytes) {
    for (char c : bytes) {
        auto b = static_cast<uint8_t>(c);
        switch (state_) {
        case State::ground:
            if (utfLeft_ > 0) {
                if ((b & 0xC0) == 0x80) {
                    // Each continuation byte adds six bits: E2 94 80 gives 0x2, then 0x94, then
                    // 0x2500, which is printed when no byte is left to come.
                    utf_ = (utf_ << 6) | (b & 0x3F);
                    if (--utfLeft_ == 0) print(utf_);
                    continue;
                }
                // The character was cut short. It prints as one U+FFFD, and the current byte is
                // then handled afresh below, so an ESC that interrupts a character still starts
                // its sequence.
                utfLeft_ = 0;
                print(0xFFFD);
            }
            if (b == 0x1B) {
                state_ = State::esc;
                seq_ = "\x1b";
            } else if (b < 0x20 || b == 0x7F) {
                control(b);
            } else if (b < 0x80) {
                // Bytes C0, C1 and above F4 cannot start valid UTF-8, so the range below leaves
                // them out; they and stray continuation bytes print as U+FFFD.
                print(b);
            } else if (b >= 0xC2 && b <= 0xF4) {
                utfLeft_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
                utf_ = b & (b >= 0xF0 ? 0x07 : b >= 0xE0 ? 0x0F : 0x1F);
            } else {
                print(0xFFFD);
            }
            break;
        case State::esc:
            seq_.push_back(c);
            escape(b);
            break;
        case State::csi:
            seq_.push_back(c);
            if (b >= '0' && b <= '9') {
                if (!paramOpen_) {
                    params_.push_back(0);
                    sub_.push_back(false);
                    paramOpen_ = true;
                }
                // The separator stored -1 for a parameter still empty; its first digit turns that
                // into a number.
                if (params_.back() < 0) params_.back() = 0;
                // The cap keeps a long run of digits from overflowing int.
                params_.back() = std::min(params_.back() * 10 + (b - '0'), 100000);
            } else if (b == ';' || b == ':') {
                // A separator with nothing before it still counts as a parameter: ";5" yields -1
                // and 5. sub_ grows in step with params_ and marks the values that followed a
                // colon.
                if (!paramOpen_) {
                    params_.push_back(-1);  // empty: the default
                    sub_.push_back(false);
                }
                params_.push_back(-1);
                sub_.push_back(b == ':');
                // A private marker counts only ahead of all parameters. Further on it reaches the
                // last branch, which notes the sequence and drops it.
                paramOpen_ = true;
            } else if ((b == '?' || b == '>' || b == '=' || b == '<') && params_.empty() && !prefix_) {
                prefix_ = static_cast<char>(b);
            } else if (b >= 0x20 && b <= 0x2F) {
                inter_.push_back(c);
            } else if (b >= 0x40 && b <= 0x7E) {
                state_ = State::ground;
                csi(b);
            } else if (b == 0x1B) {
                // An ESC abandons the unfinished sequence and begins a new one.
                note(seq_);
                state_ = State::esc;
                seq_ = "\x1b";
            } else if (b < 0x20) {
                control(b);  // C0 inside a sequence acts at once
            } else {
                note(seq_);
                state_ = State::ground;
            }
            break;
        case State::str:
            // OSC, DCS, APC, PM, SOS: skipped up to BEL or ST.
            if (b == 0x07) state_ = State::ground;
            else if (b == 0x1B) state_ = State::strEsc;
            break;
        case State::strEsc:
            // ESC and a backslash end the string; after any other byte the skipping goes on.
            state_ = b == '\\' ? State::ground : State::str;
            break;
        case State::charset:
            // Stored even when it is noted as unknown; '0' is the one value print() translates.
            charset_[charsetSlot_] = static_cast<char>(b);
            if (b != 'B' && b != '0' && b != 'A' && b != 'U') {
                seq_.push_back(c);
                note(seq_);
            }
            state_ = State::ground;
            break;
        // Swallows the single byte after ESC #, ESC * or ESC +, without effect.
        case State::escHash:
            state_ = State::ground;
            break;
        }
    }
}

void Vt::control(uint8_t b) {
    switch (b) {
    case 0x07: break;  // bell
    case 0x08:
        if (cx_ > 0) --cx_;
        wrapPending_ = false;
        break;
    case 0x09:
        // Tab stops are fixed at every eighth column: from 10 to 16, but from 78 on an 80-column
        // screen to 79, the last column.
        cx_ = std::min(cols_ - 1, (cx_ / 8 + 1) * 8);
        wrapPending_ = false;
        break;
    // All three move down a row and keep the column; a return to column 0 takes a separate CR.
    case 0x0A:
    case 0x0B:
    case 0x0C: index(); break;
    case 0x0D:
        cx_ = 0;
        wrapPending_ = false;
        break;
    case 0x0E: gl_ = 1; break;
    case 0x0F: gl_ = 0; break;
    case 0x00:
    case 0x7F: break;
    default: note(std::string(1, static_cast<char>(b)));
    }
}

void Vt::escape(uint8_t b) {
    // Ground is the usual outcome, so it is set first; the cases that open a longer sequence
    // overwrite it.
    state_ = State::ground;
    switch (b) {
    case '[':
        state_ = State::csi;
        prefix_ = 0;
        inter_.clear();
        params_.clear();
        sub_.clear();
        paramOpen_ = false;
        break;
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_': state_ = State::str; break;
    case '(':
    case ')':
    case '*':
    case '+':
        charsetSlot_ = b == '(' ? 0 : 1;
        state_ = b == '(' || b == ')' ? State::charset : State::escHash;
        break;
    case '#': state_ = State::escHash; break;
    case '7': saved_ = {cx_, cy_, pen_, charset_[0], charset_[1], gl_}; break;
    case '8':
        cx_ = saved_.x;
        cy_ = saved_.y;
        pen_ = saved_.pen;
        charset_[0] = saved_.g0;
        charset_[1] = saved_.g1;
        gl_ = saved_.gl;
        wrapPending_ = false;
        clampCursor();
        break;
    case 'D': index(); break;
    case 'E':
        cx_ = 0;
        index();
        break;
    case 'M': reverseIndex(); break;
    // A full reset by assigning a newly built terminal of the same size and erase behaviour.
    case 'c': *this = Vt(cols_, rows_, bce_); break;
    case '=':
    case '>':
    case '\\': break;
    default: note(seq_);
    }
}

// Missing and empty parameters give the default, but an explicit 0 comes back as 0. Callers that
// count from one must therefore raise the result to 1 themselves.
int Vt::param(size_t i, int def) const {
    if (i >= params_.size() || params_[i] < 0) return def;
    return params_[i];
}

void Vt::clampCursor() {
    cx_ = std::clamp(cx_, 0, cols_ - 1);
    cy_ = std::clamp(cy_, 0, rows_ - 1);
}

void Vt::print(char32_t ch) {
    // With the line-drawing set active, 'q' (0x71) is entry 18 of the table, U+2500.
    if (charset_[gl_] == '0' && ch >= 0x5F && ch <= 0x7E) ch = decGraphics[ch - 0x5F];
    // The wrap is put off until another character arrives, so filling the bottom right cell does
    // not scroll the screen. With autowrap off, further characters overwrite the last column.
    if (wrapPending_ && autowrap_) {
        cx_ = 0;
        index();
    }
    wrapPending_ = false;
    if (insert_) {
        // Runs from the right so that each cell is read before it is overwritten.
        for (int x = cols_ - 1; x > cx_; --x) cell(x, cy_) = cell(x - 1, cy_);
    }
    VtCell& c = cell(cx_, cy_);
    c = pen_;
    c.ch = ch;
    // Kept after translation for the repeat sequence (CSI b). No table entry lies in the
    // translated range, so a repeat is not translated twice.
    last_ = ch;
    if (cx_ == cols_ - 1)
        wrapPending_ = true;
    else
        ++cx_;
}

// Scrolls just when the cursor is on the region's bottom margin. Below the region it moves down as
// far as the last row and stays there.
void Vt::index() {
    wrapPending_ = false;
    if (cy_ == bottom_)
        scrollUp(top_, bottom_, 1);
    else if (cy_ < rows_ - 1)
        ++cy_;
}

void Vt::reverseIndex() {
    wrapPending_ = false;
    if (cy_ == top_)
        scrollDown(top_, bottom_, 1);
    else if (cy_ > 0)
        --cy_;
}

// Margins are inclusive. Rows are filled from the top because each takes its content from n rows
// further down, which must not be overwritten yet; scrollDown() runs the other way for the same
// reason.
void Vt::scrollUp(int top, int bottom, int n) {
    n = std::min(n, bottom - top + 1);
    for (int y = top; y <= bottom; ++y)
        for (int x = 0; x < cols_; ++x) cell(x, y) = y + n <= bottom ? cell(x, y + n) : blank();
}

void Vt::scrollDown(int top, int bottom, int n) {
    n = std::min(n, bottom - top + 1);
    for (int y = bottom; y >= top; --y)
        for (int x = 0; x < cols_; ++x) cell(x, y) = y - n >= top ? cell(x, y - n) : blank();
}

// Both ends are inclusive and clipped to the row, so callers may pass a range that runs over the
// edge.
void Vt::eraseCells(int y, int x0, int x1) {
    for (int x = std::max(0, x0); x <= std::min(cols_ - 1, x1); ++x) cell(x, y) = blank();
}

void Vt::setMode(bool on) {
    // An empty list still makes one pass, with mode 0, which is noted as unknown.
    for (size_t i = 0; i < std::max<size_t>(1, params_.size()); ++i) {
        int m = param(i, 0);
        if (prefix_ == '?') {
            switch (m) {
            case 25: cursorVisible_ = on; break;
            case 7: autowrap_ = on; break;
            case 47:
            case 1047:
            case 1049:
                // Asking for the screen already shown does nothing, so a repeated 1049 neither
                // clears it nor saves the cursor again.
                if (on == alt_) break;
                if (m == 1049 && on) saved_ = {cx_, cy_, pen_, charset_[0], charset_[1], gl_};
                alt_ = on;
                // Cleared to default cells, whatever the pen's background. The cursor stays where
                // it was.
                if (on) std::fill(altBuf_.begin(), altBuf_.end(), VtCell{});
                if (m == 1049 && !on) {
                    cx_ = saved_.x;
                    cy_ = saved_.y;
                    pen_ = saved_.pen;
                    clampCursor();
                }
                wrapPending_ = false;
                break;
            // Cursor keys, mouse reports, focus, paste, blinking cursor, meta key: no effect
            // on the screen.
            case 1: case 12: case 1000: case 1002: case 1003: case 1004: case 1005: case 1006:
            case 1015: case 1034: case 1036: case 2004: break;
            default: note(seq_);
            }
        } else if (!prefix_) {
            if (m == 4)
                insert_ = on;
            else if (m != 34 && m != 20)  // tmux's cursor visibility, newline mode
                note(seq_);
        }
    }
}

void Vt::sgr() {
    if (params_.empty()) {
        pen_ = VtCell{};
        return;
    }
    for (size_t i = 0; i < params_.size(); ++i) {
        int p = param(i, 0);
        // Colour arguments: 38;5;n, 38;2;r;g;b, or the same with ':'.
        auto colour = [&](int16_t& into) {
            // The arguments follow the 38 or 48, and i moves past them so that they are not read
            // as attributes. For 38;5;208 the colour is 208 and i advances by 2; the loop's own
            // step reaches the next attribute.
            int kind = param(i + 1, -1);
            if (kind == 5) {
                into = static_cast<int16_t>(param(i + 2, 0) & 0xFF);
                i += 2;
            } else if (kind == 2) {
                into = 16;  // direct colour: not used by the programs measured
                note(seq_);
                i += 4;
            } else {
                note(seq_);
                // Without a known kind the number of arguments is unknown too, so the rest of the
                // sequence is given up.
                i = params_.size();
            }
        };
        // In 4:3 the 4 sets underline, and the 3 is passed over here instead of turning on italic.
        if (i > 0 && sub_[i]) continue;  // a sub-parameter of something already handled
        switch (p) {
        case 0: pen_ = VtCell{}; break;
        case 1: pen_.attrs |= vtBold; break;
        case 2: pen_.attrs |= vtDim; break;
        case 3: pen_.attrs |= vtItalic; break;
        case 4: pen_.attrs |= vtUnderline; break;
        case 5:
        case 6: pen_.attrs |= vtBlink; break;
        case 7: pen_.attrs |= vtReverse; break;
        case 8: pen_.attrs |= vtInvisible; break;
        case 9: case 29: case 53: case 55: break;  // strike-through, overline: not kept
        case 21: pen_.attrs |= vtUnderline; break;
        case 22: pen_.attrs &= static_cast<uint8_t>(~(vtBold | vtDim)); break;
        case 23: pen_.attrs &= static_cast<uint8_t>(~vtItalic); break;
        case 24: pen_.attrs &= static_cast<uint8_t>(~vtUnderline); break;
        case 25: pen_.attrs &= static_cast<uint8_t>(~vtBlink); break;
        case 27: pen_.attrs &= static_cast<uint8_t>(~vtReverse); break;
        case 28: pen_.attrs &= static_cast<uint8_t>(~vtInvisible); break;
        case 38: colour(pen_.fg); break;
        case 39: pen_.fg = -1; break;
        case 48: colour(pen_.bg); break;
        case 49: pen_.bg = -1; break;
        default:
            if (p >= 30 && p <= 37) pen_.fg = static_cast<int16_t>(p - 30);
            else if (p >= 40 && p <= 47) pen_.bg = static_cast<int16_t>(p - 40);
            else if (p >= 90 && p <= 97) pen_.fg = static_cast<int16_t>(p - 90 + 8);
            else if (p >= 100 && p <= 107) pen_.bg = static_cast<int16_t>(p - 100 + 8);
            else note(seq_);
        }
    }
}

void Vt::csi(uint8_t final) {
    if (!inter_.empty()) {
        // DECSCUSR (cursor shape) and the like: nothing on the screen.
        if (!(inter_ == " " && final == 'q') && !(inter_ == "!" && final == 'p')) note(seq_);
        return;
    }
    if (prefix_ && final != 'h' && final != 'l') {
        // Requests (device attributes, key modifier settings): no effect on the screen.
        if (final != 'c' && final != 'm' && final != 'n' && final != 'u') note(seq_);
        return;
    }
    // A missing, empty or zero count means one. Sequences in which 0 has its own meaning, such as
    // J and K, read their parameter again.
    int n = std::max(1, param(0, 1));
    switch (final) {
    case '@':
        for (int x = cols_ - 1; x >= cx_; --x) cell(x, cy_) = x - n >= cx_ ? cell(x - n, cy_) : blank();
        wrapPending_ = false;
        break;
    // The margin stops the cursor if it starts at or below it; above the region the limit is row
    // 0. With top_ at 5, moving up 9 from row 7 ends on 5, from row 3 on 0.
    case 'A': cy_ = std::max(cy_ >= top_ ? top_ : 0, cy_ - n); wrapPending_ = false; break;
    case 'B':
    case 'e': cy_ = std::min(cy_ <= bottom_ ? bottom_ : rows_ - 1, cy_ + n); wrapPending_ = false; break;
    case 'C':
    case 'a': cx_ = std::min(cols_ - 1, cx_ + n); wrapPending_ = false; break;
    case 'D': cx_ = std::max(0, cx_ - n); wrapPending_ = false; break;
    case 'E': cy_ = std::min(rows_ - 1, cy_ + n); cx_ = 0; wrapPending_ = false; break;
    case 'F': cy_ = std::max(0, cy_ - n); cx_ = 0; wrapPending_ = false; break;
    case 'G':
    case '`': cx_ = n - 1; clampCursor(); wrapPending_ = false; break;
    case 'H':
    case 'f':
        cy_ = std::max(1, param(0, 1)) - 1;
        cx_ = std::max(1, param(1, 1)) - 1;
        clampCursor();
        wrapPending_ = false;
        break;
    case 'I':
        for (int k = 0; k < n; ++k) cx_ = std::min(cols_ - 1, (cx_ / 8 + 1) * 8);
        wrapPending_ = false;
        break;
    case 'Z':
        // Back to the previous stop: 16 goes to 8, 10 to 8, and column 0 stays.
        for (int k = 0; k < n; ++k) cx_ = std::max(0, (cx_ - 1) / 8 * 8);
        wrapPending_ = false;
        break;
    case 'J': {
        int m = param(0, 0);
        if (m == 0) {
            eraseCells(cy_, cx_, cols_ - 1);
            for (int y = cy_ + 1; y < rows_; ++y) eraseCells(y, 0, cols_ - 1);
        } else if (m == 1) {
            for (int y = 0; y < cy_; ++y) eraseCells(y, 0, cols_ - 1);
            eraseCells(cy_, 0, cx_);
        } else if (m == 2 || m == 3) {
            for (int y = 0; y < rows_; ++y) eraseCells(y, 0, cols_ - 1);
        }
        break;
    }
    case 'K': {
        int m = param(0, 0);
        if (m == 0) eraseCells(cy_, cx_, cols_ - 1);
        else if (m == 1) eraseCells(cy_, 0, cx_);
        else if (m == 2) eraseCells(cy_, 0, cols_ - 1);
        break;
    }
    case 'L':
        // Inserting a line scrolls the part of the region from the cursor row down. Outside the
        // margins no row moves, yet the cursor still goes to column 0.
        if (cy_ >= top_ && cy_ <= bottom_) scrollDown(cy_, bottom_, n);
        cx_ = 0;
        wrapPending_ = false;
        break;
    case 'M':
        if (cy_ >= top_ && cy_ <= bottom_) scrollUp(cy_, bottom_, n);
        cx_ = 0;
        wrapPending_ = false;
        break;
    case 'P':
        for (int x = cx_; x < cols_; ++x) cell(x, cy_) = x + n < cols_ ? cell(x + n, cy_) : blank();
        wrapPending_ = false;
        break;
    case 'S': scrollUp(top_, bottom_, n); break;
    case 'T': scrollDown(top_, bottom_, n); break;
    case 'X':
        eraseCells(cy_, cx_, cx_ + n - 1);
        wrapPending_ = false;
        break;
    case 'b':
        // Goes through print(), so wrapping, insert mode and the current pen apply to each copy.
        for (int k = 0; k < n; ++k) print(last_);
        break;
    case 'd': cy_ = n - 1; clampCursor(); wrapPending_ = false; break;
    case 'h': setMode(true); break;
    case 'l': setMode(false); break;
    case 'm': sgr(); break;
    case 'r':
        // Turns one-based rows into zero-based inclusive ones: 5;20 gives 4 and 19. A region of
        // fewer than two rows falls back to the whole screen.
        top_ = std::max(1, param(0, 1)) - 1;
        bottom_ = std::min(rows_, std::max(1, param(1, rows_))) - 1;
        if (top_ >= bottom_) {
            top_ = 0;
            bottom_ = rows_ - 1;
        }
        cx_ = 0;
        cy_ = 0;
        wrapPending_ = false;
        break;
    case 's': saved_ = {cx_, cy_, pen_, charset_[0], charset_[1], gl_}; break;
    case 'u':
        // Restores the position alone, unlike ESC 8, which also brings back the pen and character
        // sets from the same saved slot.
        cx_ = saved_.x;
        cy_ = saved_.y;
        clampCursor();
        wrapPending_ = false;
        break;
    case 't':  // window title stack and size reports
    case 'n':  // status reports: this terminal does not answer
    case 'c':
    case 'g': break;
    default: note(seq_);
    }
}
