#include "kit/screenwriter.h"

#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include "kit/cp437.h"
#include "kit/rendition.h"

namespace {

std::string withoutPadding(const char* s) {
    std::string out;
    for (const char* p = s; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            if (const char* end = std::strchr(p, '>')) {
                p = end;
                continue;
            }
        }
        out.push_back(*p);
    }
    return out;
}

std::string str(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    return withoutPadding(s);
}

bool flag(const char* name) { return tigetflag(const_cast<char*>(name)) > 0; }

int num(const char* name) { return tigetnum(const_cast<char*>(name)); }

std::string param(const std::string& fmt, long a) {
    if (fmt.empty()) return {};
    const char* s = tiparm(fmt.c_str(), a);
    return s ? s : std::string();
}

std::string param(const std::string& fmt, long a, long b) {
    if (fmt.empty()) return {};
    const char* s = tiparm(fmt.c_str(), a, b);
    return s ? s : std::string();
}

// "\e[...m" with nothing but parameters inside: what it sets can share one sequence.
bool pureSgr(const std::string& s) {
    if (s.size() < 3 || s[0] != '\x1b' || s[1] != '[' || s.back() != 'm') return false;
    for (size_t i = 2; i + 1 < s.size(); ++i)
        if (!(s[i] >= '0' && s[i] <= '9') && s[i] != ';') return false;
    return true;
}

std::string sgrParams(const std::string& s) { return s.substr(2, s.size() - 3); }

void appendParam(std::string& list, const std::string& p) {
    if (!list.empty()) list += ';';
    list += p;
}

std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

void keepShorter(std::string& best, std::string candidate, bool& have) {
    if (!have || candidate.size() < best.size()) {
        best = std::move(candidate);
        have = true;
    }
}

}  // namespace

bool TTermCaps::repeatsWideCharacters(const char* term, bool multiplexed) {
    // xterm repeats the last graphic character, whatever its encoding; checked in the bench's
    // emulator and the e2e sweep. Others stay off until they are checked too.
    static const char* const known[] = {"xterm", "xterm-256color", "xterm-16color", "xterm-88color", "xterm-direct"};
    if (!term || multiplexed) return false;
    for (const char* k : known)
        if (std::strcmp(term, k) == 0) return true;
    return false;
}

TTermCaps TTermCaps::fromTerminfo() {
    TTermCaps c;
    c.cup = str("cup");
    c.hpa = str("hpa");
    c.vpa = str("vpa");
    c.cuf = str("cuf");
    c.cub = str("cub");
    c.cuu = str("cuu");
    c.cud = str("cud");
    c.cuf1 = str("cuf1");
    c.cub1 = str("cub1");
    c.cuu1 = str("cuu1");
    c.cud1 = str("cud1");
    c.cr = str("cr");
    c.home = str("home");
    c.sgr0 = str("sgr0");
    c.bold = str("bold");
    c.rev = str("rev");
    c.smul = str("smul");
    c.setaf = str("setaf");
    c.setab = str("setab");
    c.op = str("op");
    c.civis = str("civis");
    c.cnorm = str("cnorm");
    c.clear = str("clear");
    c.ed = str("ed");
    c.el = str("el");
    c.ech = str("ech");
    c.rep = str("rep");
    c.rmam = str("rmam");
    c.smam = str("smam");
    c.smcup = str("smcup");
    c.rmcup = str("rmcup");
    c.csr = str("csr");
    c.rmir = str("rmir");
    c.rmkx = str("rmkx");
    c.repWide = !c.rep.empty() && repeatsWideCharacters(termname(), std::getenv("TMUX") || std::getenv("STY"));
    c.am = flag("am");
    c.xenl = flag("xenl");
    c.bce = flag("bce");
    c.msgr = flag("msgr");
    const int colors = num("colors"), pairs = num("pairs");
    c.colors = colors > 0 && pairs > 0 ? colors : 0;
    return c;
}

TScreenWriter::TScreenWriter(TTermCaps caps, int mode, bool utf8) : caps_(std::move(caps)), mode_(mode) {
    const bool colour = mode_ == 0 && caps_.hasColors();
    for (int c = 0; c < 256; ++c) {
        Glyph& g = glyphs_[c];
        const char32_t u = cp437ToUnicode(static_cast<uint8_t>(c));
        const bool printable = u >= 0x20 && u != 0x7F && !(u >= 0x80 && u < 0xA0);
        if (utf8 && printable && wcwidth(static_cast<wchar_t>(u)) == 1) {
            if (u < 0x80) {
                g.bytes[0] = static_cast<char>(u);
                g.len = 1;
            } else if (u < 0x800) {
                g.bytes[0] = static_cast<char>(0xC0 | (u >> 6));
                g.bytes[1] = static_cast<char>(0x80 | (u & 0x3F));
                g.len = 2;
            } else {
                g.bytes[0] = static_cast<char>(0xE0 | (u >> 12));
                g.bytes[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                g.bytes[2] = static_cast<char>(0x80 | (u & 0x3F));
                g.len = 3;
            }
        } else {
            const char a = cp437ToAscii(static_cast<uint8_t>(c));
            g.bytes[0] = a >= 0x20 && a < 0x7F ? a : '?';
            g.len = 1;
        }
        g.blank = g.len == 1 && g.bytes[0] == ' ';
        g.ascii = g.len == 1;

        const TRendition r = renditionFor(static_cast<uint8_t>(c), mode_, caps_.colors);
        Pen& p = pens_[c];
        if (colour && !(r.fg == 7 && r.bg == 0)) {  // grey on black: the terminal's own colours
            p.fg = static_cast<int16_t>(r.fg);
            p.bg = static_cast<int16_t>(r.bg);
        }
        p.attrs = static_cast<uint8_t>((r.bold ? attrBold : 0) | (r.reverse ? attrReverse : 0) |
                                       (r.underline ? attrUnderline : 0));
    }

    // One SGR sequence may carry several changes when every string it stands for is one.
    combine_ = (caps_.sgr0.find("\x1b[m") != std::string::npos || caps_.sgr0.find("\x1b[0m") != std::string::npos);
    for (const std::string* s : {&caps_.bold, &caps_.rev, &caps_.smul})
        if (!s->empty() && !pureSgr(*s)) combine_ = false;
    // A terminal that sets ANSI colours knows the codes that end one attribute or colour.
    const bool ansiColours = caps_.hasColors() && pureSgr(param(caps_.setaf, 1)) && pureSgr(param(caps_.setab, 1));
    if (colour && !ansiColours) combine_ = false;
    offCodes_ = combine_ && ansiColours;
}

// The SGR parameters of a colour, worked out the first time it is asked for. A terminal whose
// colour string turns out not to be plain SGR has its changes made one string at a time.
const std::string* TScreenWriter::colourParam(bool fg, int c) const {
    if (c < 0 || c >= 16) return nullptr;
    const int slot = (fg ? 0 : 16) + c;
    if (!(colourKnown_ & 1u << slot)) {
        const std::string s = param(fg ? caps_.setaf : caps_.setab, c);
        if (pureSgr(s))
            colourParams_[slot] = sgrParams(s);
        else
            combine_ = false;
        colourKnown_ |= 1u << slot;
    }
    return combine_ ? &colourParams_[slot] : nullptr;
}

uint32_t TScreenWriter::keyOf(TCell c) const {
    const Pen& p = pens_[c.attr];
    uint32_t fg = static_cast<uint32_t>(p.fg + 1), attrs = p.attrs;
    // A blank shows only its background: any foreground and boldness look the same.
    if (blank(c.ch) && !(p.attrs & (attrReverse | attrUnderline))) {
        fg = 0x1FF;
        attrs = 0;
    }
    return (blank(c.ch) ? 0x20u : c.ch) | fg << 8 | static_cast<uint32_t>(p.bg + 1) << 17 | attrs << 26;
}

TScreenWriter::Pen TScreenWriter::targetFor(const Pen& current, TCell c) const {
    Pen p = pens_[c.attr];
    if (penKnown_ && blank(c.ch) && !(p.attrs & (attrReverse | attrUnderline))) {
        p.fg = current.fg;
        p.attrs = current.attrs & attrBold;
    }
    return p;
}

void TScreenWriter::sgr(const Pen& from, const Pen& to, std::string& out) const {
    if (penKnown_ && from == to) return;
    const std::string* fg = combine_ && to.fg >= 0 ? colourParam(true, to.fg) : nullptr;
    const std::string* bg = combine_ && to.bg >= 0 ? colourParam(false, to.bg) : nullptr;
    if (combine_) {
        // Only what differs, or a reset and whatever is not the default: the shorter.
        std::string reset;
        if (to.attrs & attrBold) appendParam(reset, "1");
        if (to.attrs & attrUnderline) appendParam(reset, "4");
        if (to.attrs & attrReverse) appendParam(reset, "7");
        if (fg) appendParam(reset, *fg);
        if (bg) appendParam(reset, *bg);
        std::string best = "\x1b[" + (reset.empty() ? std::string() : ";" + reset) + "m";
        const uint8_t off = from.attrs & ~to.attrs, on = to.attrs & ~from.attrs;
        const bool toDefault = (from.fg != to.fg && to.fg < 0) || (from.bg != to.bg && to.bg < 0);
        if (penKnown_ && (offCodes_ || (!off && !toDefault))) {
            std::string inc;
            if (off & attrBold) appendParam(inc, "22");
            if (off & attrUnderline) appendParam(inc, "24");
            if (off & attrReverse) appendParam(inc, "27");
            if (on & attrBold) appendParam(inc, "1");
            if (on & attrUnderline) appendParam(inc, "4");
            if (on & attrReverse) appendParam(inc, "7");
            if (from.fg != to.fg) appendParam(inc, fg ? *fg : std::string("39"));
            if (from.bg != to.bg) appendParam(inc, bg ? *bg : std::string("49"));
            if (inc.size() + 3 < best.size()) best = "\x1b[" + inc + "m";
        }
        out += best;
        return;
    }
    // Each change in the terminal's own string; anything that goes off starts from a reset.
    Pen now = from;
    const bool colourToDefault = (from.fg != to.fg && to.fg < 0) || (from.bg != to.bg && to.bg < 0);
    if (!penKnown_ || (from.attrs & ~to.attrs) || (colourToDefault && caps_.op.empty())) {
        out += caps_.sgr0;
        now = Pen{};
    } else if (colourToDefault) {
        out += caps_.op;
        now.fg = now.bg = -1;
    }
    const uint8_t on = to.attrs & ~now.attrs;
    if (on & attrBold) out += caps_.bold;
    if (on & attrUnderline) out += caps_.smul;
    if (on & attrReverse) out += caps_.rev;
    if (to.fg >= 0 && to.fg != now.fg) out += param(caps_.setaf, to.fg);
    if (to.bg >= 0 && to.bg != now.bg) out += param(caps_.setab, to.bg);
}

size_t TScreenWriter::sgrCost(const Pen& from, const Pen& to) const {
    if (penKnown_ && from == to) return 0;
    std::string s;
    sgr(from, to, s);
    return s.size();
}

void TScreenWriter::setPen(const Pen& to, std::string& out) {
    if (penKnown_ && to == pen_) return;
    sgr(pen_, to, out);
    pen_ = to;
    penKnown_ = true;
}

// The cheapest way the terminal has from one cell to another. From an unknown place (the start,
// or past the last column) only an absolute move will do.
void TScreenWriter::move(const Cursor& from, int x, int y, std::string& out) const {
    if (from.x == x && from.y == y) return;
    // A move is mostly costed, then made: the same question twice in a row.
    if (lastMove_.from.x == from.x && lastMove_.from.y == from.y && lastMove_.x == x && lastMove_.y == y) {
        out += lastMove_.bytes;
        return;
    }
    std::string best;
    bool have = false;
    if (!caps_.cup.empty()) keepShorter(best, param(caps_.cup, y, x), have);
    if (x == 0 && y == 0 && !caps_.home.empty()) keepShorter(best, caps_.home, have);
    if (from.x >= 0) {
        // Vertical moves keep the column, so the two parts add up.
        std::string v;
        bool haveV = from.y == y;
        if (from.y != y) {
            const int n = std::abs(y - from.y);
            if (!caps_.vpa.empty()) keepShorter(v, param(caps_.vpa, y), haveV);
            const std::string& many = y > from.y ? caps_.cud : caps_.cuu;
            const std::string& one = y > from.y ? caps_.cud1 : caps_.cuu1;
            if (!many.empty()) keepShorter(v, param(many, n), haveV);
            if (!one.empty() && n <= 4) keepShorter(v, repeated(one, n), haveV);
        }
        std::string h;
        bool haveH = from.x == x;
        if (from.x != x) {
            const int n = std::abs(x - from.x);
            if (!caps_.hpa.empty()) keepShorter(h, param(caps_.hpa, x), haveH);
            const std::string& many = x > from.x ? caps_.cuf : caps_.cub;
            const std::string& one = x > from.x ? caps_.cuf1 : caps_.cub1;
            if (!many.empty()) keepShorter(h, param(many, n), haveH);
            if (!one.empty() && n <= 4) keepShorter(h, repeated(one, n), haveH);
            if (x == 0 && !caps_.cr.empty()) keepShorter(h, caps_.cr, haveH);
        }
        if (haveV && haveH) keepShorter(best, v + h, have);
    }
    out += best;
    lastMove_ = {from, x, y, std::move(best)};
}

size_t TScreenWriter::moveCost(const Cursor& from, int x, int y) const {
    std::string s;
    move(from, x, y, s);
    return s.size();
}

void TScreenWriter::putCell(int x, int y, TCell c, uint32_t key, std::string& out) {
    shadow_[static_cast<size_t>(y) * w_ + x] = key;
    // The last cell of a terminal that wraps at once would scroll the screen: written with the
    // wrap off where the terminal can do that, else left as it is.
    const bool scrolls = x == w_ - 1 && y == h_ - 1 && caps_.am && !caps_.xenl;
    if (scrolls && (caps_.rmam.empty() || caps_.smam.empty())) return;
    setPen(targetFor(pen_, c), out);
    if (scrolls) out += caps_.rmam;
    const Glyph& g = glyphs_[c.ch];
    out.append(g.bytes, g.len);
    if (scrolls) out += caps_.smam;
    // Past the last column the terminal's cursor waits for a wrap, or wraps: not to be relied on.
    cursor_ = x + 1 < w_ ? Cursor{x + 1, y} : Cursor{};
}

bool TScreenWriter::eraseRun(int x, int y, int n, TCell c, std::string& out) {
    Pen t = targetFor(pen_, c);
    if (t.attrs & (attrReverse | attrUnderline)) return false;
    if (!caps_.bce && t.bg >= 0) return false;  // erased cells take the default colours there
    const bool toEnd = x + n == w_;
    std::string erase;
    if (toEnd && !caps_.el.empty()) erase = caps_.el;
    if (!caps_.ech.empty()) {
        std::string e = param(caps_.ech, n);
        if (erase.empty() || e.size() < erase.size()) erase = e;
    }
    if (erase.empty()) return false;
    // The cursor stays where it is; the cell after the run is reached by a move.
    const size_t after = toEnd ? 0 : moveCost(Cursor{x, y}, x + n, y);
    if (erase.size() + after >= static_cast<size_t>(n)) return false;
    setPen(t, out);
    out += erase;
    const uint32_t k = keyOf(c);
    std::fill_n(shadow_.begin() + static_cast<long>(static_cast<size_t>(y) * w_ + x), n, k);
    cursor_ = Cursor{x, y};
    return true;
}

void TScreenWriter::clearScreen(std::string& out) {
    std::fill(rowDrawn_.begin(), rowDrawn_.end(), false);
    setPen(Pen{}, out);  // erasing fills with the pen's background where the terminal has bce
    if (!caps_.clear.empty()) {
        out += caps_.clear;
    } else if (!caps_.ed.empty() && !caps_.cup.empty()) {
        out += param(caps_.cup, 0, 0);
        out += caps_.ed;
    } else {
        std::fill(shadow_.begin(), shadow_.end(), 0xFFFFFFFFu);
        cursor_ = Cursor{};
        return;
    }
    std::fill(shadow_.begin(), shadow_.end(), keyOf(TCell{' ', 0x07}));
    cursor_ = Cursor{0, 0};
}

void TScreenWriter::invalidate(int w, int h) {
    w_ = std::max(0, w);
    h_ = std::max(0, h);
    shadow_.assign(static_cast<size_t>(w_) * h_, 0xFFFFFFFFu);
    drawn_.assign(static_cast<size_t>(w_) * h_, TCell{});
    rowDrawn_.assign(static_cast<size_t>(h_), false);
    repaint_ = true;
    cursor_ = Cursor{};
}

void TScreenWriter::enter(int w, int h, std::string& out) {
    out += caps_.smcup;
    if (!caps_.csr.empty() && h > 0) out += param(caps_.csr, 0, h - 1);  // no scrolling region left over
    out += caps_.sgr0;
    pen_ = Pen{};
    penKnown_ = !caps_.sgr0.empty();
    out += caps_.rmir;
    if (caps_.am) out += caps_.smam;
    out += caps_.civis;
    cursorShown_ = caps_.civis.empty() ? -1 : 0;
    invalidate(w, h);
    clearScreen(out);
    repaint_ = false;
}

void TScreenWriter::update(const TScreenBuffer& s, std::string& out) {
    if (repaint_) {
        clearScreen(out);
        repaint_ = false;
    }
    auto cellAt = [&](int x, int y) {
        return x < s.width() && y < s.height() ? s.at(x, y) : TCell{' ', 0x07};
    };
    std::vector<uint32_t>& want = row_;
    want.resize(static_cast<size_t>(w_));
    const bool wide = s.width() >= w_;
    for (int y = 0; y < h_; ++y) {
        // A row whose cells are those of the last update needs nothing: the common case of
        // an update that changes a few cells, made cheap.
        TCell* last = drawn_.data() + static_cast<size_t>(y) * w_;
        if (wide && y < s.height()) {
            const TCell* now = &s.at(0, y);
            if (rowDrawn_[y] && std::equal(now, now + w_, last)) continue;
            std::copy(now, now + w_, last);
        } else {
            for (int x = 0; x < w_; ++x) last[x] = cellAt(x, y);
        }
        rowDrawn_[y] = true;
        const uint32_t* shown = shadow_.data() + static_cast<size_t>(y) * w_;
        bool changed = false;
        for (int x = 0; x < w_; ++x) {
            want[x] = keyOf(cellAt(x, y));
            changed = changed || want[x] != shown[x];
        }
        if (!changed) continue;
        int plainUntil = 0;  // cells before this were found no cheaper to erase or repeat
        int x = 0;
        while (x < w_) {
            const TCell c = cellAt(x, y);
            const uint32_t k = want[x];
            if (shown[x] == k) {
                ++x;
                continue;
            }
            // A few unchanged cells just before may cost less to print again than to move over.
            if (cursor_.y == y && cursor_.x >= 0 && cursor_.x < x && x - cursor_.x <= 8) {
                Pen p = pen_;
                bool known = penKnown_;
                size_t again = 0;
                for (int gx = cursor_.x; gx < x; ++gx) {
                    const TCell g = cellAt(gx, y);
                    Pen t = targetFor(p, g);
                    again += known && p == t ? 0 : sgrCost(p, t);
                    again += glyphs_[g.ch].len;
                    p = t;
                    known = true;
                }
                const size_t viaPrint = again + sgrCost(p, targetFor(p, c));
                const size_t viaMove = moveCost(cursor_, x, y) + sgrCost(pen_, targetFor(pen_, c));
                if (viaPrint <= viaMove)
                    for (int gx = cursor_.x; gx < x; ++gx) putCell(gx, y, cellAt(gx, y), want[gx], out);
            }
            if (cursor_.x != x || cursor_.y != y) {
                move(cursor_, x, y, out);
                cursor_ = Cursor{x, y};
            }
            if (x >= plainUntil) {
                // A run of one look: erased, or repeated where the terminal can.
                int n = 1;
                while (x + n < w_ && want[x + n] == k) ++n;
                plainUntil = x + n;
                while (n > 1 && shown[x + n - 1] == k) --n;  // what already shows needs nothing
                if (n > 1 && blank(c.ch) && eraseRun(x, y, n, c, out)) {
                    x += n;
                    continue;
                }
                // A single-byte character as the terminfo string has it; one of several bytes
                // only where the terminal repeats those too (tmux, for one, does not): the
                // string prints the character and then repeats it, so the glyph's bytes go
                // where the string puts the character. Into the last column only where the
                // terminal waits there.
                const bool lastCell = x + n == w_;
                const Glyph& g = glyphs_[c.ch];
                if (n > 2 && g.len > 0 && (g.ascii || caps_.repWide) && !caps_.rep.empty() &&
                    (!lastCell || !caps_.am || caps_.xenl)) {
                    std::string r;
                    if (g.ascii) {
                        r = param(caps_.rep, static_cast<unsigned char>(g.bytes[0]), n);
                    } else {
                        const std::string plain = param(caps_.rep, 'x', n);
                        if (!plain.empty() && plain[0] == 'x') r = std::string(g.bytes, g.len) + plain.substr(1);
                    }
                    if (!r.empty() && r.size() < static_cast<size_t>(n) * g.len) {
                        setPen(targetFor(pen_, c), out);
                        out += r;
                        std::fill_n(shadow_.begin() + static_cast<long>(static_cast<size_t>(y) * w_ + x), n, k);
                        cursor_ = lastCell ? Cursor{} : Cursor{x + n, y};
                        x += n;
                        continue;
                    }
                }
            }
            putCell(x, y, c, k, out);
            ++x;
        }
    }
    const bool show = s.cursorVisible && s.cursor.x >= 0 && s.cursor.y >= 0 && s.cursor.x < w_ &&
                      s.cursor.y < h_ && s.cursor.x < s.width() && s.cursor.y < s.height();
    if (show) {
        move(cursor_, s.cursor.x, s.cursor.y, out);
        cursor_ = Cursor{s.cursor.x, s.cursor.y};
        if (cursorShown_ != 1) {
            out += caps_.cnorm;
            cursorShown_ = 1;
        }
    } else if (cursorShown_ != 0 && !caps_.civis.empty()) {
        out += caps_.civis;
        cursorShown_ = 0;
    }
}

void TScreenWriter::leave(std::string& out) {
    out += caps_.sgr0;
    pen_ = Pen{};
    out += caps_.cnorm;
    cursorShown_ = 1;
    if (h_ > 0) out += param(caps_.cup, h_ - 1, 0);
    out += caps_.rmcup;
    out += caps_.cr;
    out += caps_.rmkx;
    cursor_ = Cursor{};
}
