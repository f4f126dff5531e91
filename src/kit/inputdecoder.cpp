#include "kit/inputdecoder.h"
#include "kit/cp437.h"

namespace {

uint16_t keyEvent(TEvent& ev, uint16_t code) {
    ev = TEvent{};
    ev.what = evKeyDown;
    ev.keyDown.keyCode = code;
    return code;
}

bool isLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Keys of the "CSI n ~" form.
uint16_t tildeKey(int n) {
    switch (n) {
        case 1: case 7: return kbHome;
        case 2: return kbIns;
        case 3: return kbDel;
        case 4: case 8: return kbEnd;
        case 5: return kbPgUp;
        case 6: return kbPgDn;
        case 11: return kbF1;
        case 12: return kbF2;
        case 13: return kbF3;
        case 14: return kbF4;
        case 15: return kbF5;
        case 17: return kbF6;
        case 18: return kbF7;
        case 19: return kbF8;
        case 20: return kbF9;
        case 21: return kbF10;
        default: return 0;
    }
}

bool isFunctionKey(uint16_t k) { return k >= kbF1 && k <= kbF10 && (k & 0xFF) == 0; }

// Cursor keys shared by the CSI and SS3 forms.
uint16_t letterKey(uint8_t f) {
    switch (f) {
        case 'A': return kbUp;
        case 'B': return kbDown;
        case 'C': return kbRight;
        case 'D': return kbLeft;
        case 'H': return kbHome;
        case 'F': return kbEnd;
        case 'P': return kbF1;
        case 'Q': return kbF2;
        case 'R': return kbF3;
        case 'S': return kbF4;
        default: return 0;
    }
}

// Up to three decimal parameters separated by ';' (sub-parameters after ':' are ignored).
int parseParams(std::string_view p, int out[3]) {
    int n = 0;
    out[0] = out[1] = out[2] = -1;
    size_t i = 0;
    while (n < 3) {
        int v = -1;
        while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
            v = (v < 0 ? 0 : v) * 10 + (p[i] - '0');
            if (v > 100000) v = 100000;
            ++i;
        }
        while (i < p.size() && p[i] != ';') ++i;
        out[n++] = v;
        if (i >= p.size()) break;
        ++i;
    }
    return n;
}

}  // namespace

void TInputDecoder::feed(std::string_view bytes, long long nowMs) {
    if (bytes.empty()) return;
    if (deadline_ >= 0 && nowMs >= deadline_) deadline_ = -1;
    buf_.append(bytes);
}

bool TInputDecoder::next(TEvent& ev, long long nowMs) {
    // Only the bytes at the end can be unfinished, so one time-out covers the whole pass.
    const bool timedOut = deadline_ >= 0 && nowMs >= deadline_;
    while (!buf_.empty()) {
        Step s = decodeOne(ev, nowMs, timedOut);
        if (s == taken) {
            deadline_ = -1;
            return true;
        }
        if (s == incomplete) {
            if (deadline_ < 0) deadline_ = nowMs + escapeDelayMs;
            return false;
        }
    }
    deadline_ = -1;
    return false;
}

TInputDecoder::Step TInputDecoder::decodeOne(TEvent& ev, long long nowMs, bool timedOut) {
    uint8_t c = static_cast<uint8_t>(buf_[0]);
    if (c == 0x1B) return decodeEscape(ev, nowMs, timedOut);
    if (c >= 0x80) return decodeHigh(ev, timedOut);
    buf_.erase(0, 1);
    switch (c) {
        case '\r': case '\n': keyEvent(ev, kbEnter); return taken;
        case '\t': keyEvent(ev, kbTab); return taken;
        case 0x7F: case 0x08: keyEvent(ev, kbBack); return taken;
        case ' ': keyEvent(ev, kbSpace); return taken;
        default: break;
    }
    if (c > 0x20 && c < 0x7F) {
        keyEvent(ev, c);
        return taken;
    }
    if (c >= 0x01 && c <= 0x1A) {  // Ctrl+letter; the terminal is raw, so no signal is made of it
        if (uint16_t key = ctrlCode(static_cast<char>('A' + c - 1))) {
            keyEvent(ev, key);
            return taken;
        }
    }
    return skipped;  // other control characters mean nothing here
}

TInputDecoder::Step TInputDecoder::decodeEscape(TEvent& ev, long long nowMs, bool timedOut) {
    if (buf_.size() < 2) {
        if (!timedOut) return incomplete;
        buf_.erase(0, 1);
        keyEvent(ev, kbEsc);
        return taken;
    }
    uint8_t c1 = static_cast<uint8_t>(buf_[1]);
    if (c1 == '[') return decodeCsi(ev, nowMs, timedOut);
    if (c1 == 'O') return decodeSs3(ev, timedOut);
    if (c1 == 0x1B) {  // Esc pressed twice, or Alt+Esc: the first one stands alone
        buf_.erase(0, 1);
        keyEvent(ev, kbEsc);
        return taken;
    }
    if (isLetter(c1)) {
        buf_.erase(0, 2);
        keyEvent(ev, altCode(static_cast<char>(c1)));
        return taken;
    }
    if (c1 >= 0x80) {  // Alt with a non-ASCII key: keep the key itself
        buf_.erase(0, 1);
        return skipped;
    }
    // Alt with a digit, a sign or a control key has no code of its own.
    buf_.erase(0, 2);
    return skipped;
}

TInputDecoder::Step TInputDecoder::decodeCsi(TEvent& ev, long long nowMs, bool timedOut) {
    const size_t n = buf_.size();
    if (n < 3) {
        if (!timedOut) return incomplete;
        buf_.erase(0, 2);
        return skipped;
    }
    uint8_t c2 = static_cast<uint8_t>(buf_[2]);
    if (c2 == '[') {  // linux console F1..F5: ESC [ [ A..E
        if (n < 4) {
            if (!timedOut) return incomplete;
            buf_.erase(0, 3);
            return skipped;
        }
        uint8_t f = static_cast<uint8_t>(buf_[3]);
        buf_.erase(0, 4);
        if (f >= 'A' && f <= 'E') {
            keyEvent(ev, static_cast<uint16_t>(kbF1 + ((f - 'A') << 8)));
            return taken;
        }
        return skipped;
    }
    if (c2 == 'M') {  // X10 mouse: ESC [ M, then button, column and row each plus 32
        if (n < 6) {
            if (!timedOut) return incomplete;
            buf_.erase();
            return skipped;
        }
        int code = static_cast<uint8_t>(buf_[3]) - 32;
        int x = static_cast<uint8_t>(buf_[4]) - 32;
        int y = static_cast<uint8_t>(buf_[5]) - 32;
        buf_.erase(0, 6);
        return code >= 0 && mouseReport(ev, code, x, y, false, nowMs) ? taken : skipped;
    }

    size_t j = 2;
    for (; j < n; ++j) {
        uint8_t b = static_cast<uint8_t>(buf_[j]);
        if (b >= 0x20 && b <= 0x3F) continue;  // parameters and intermediates
        if (b >= 0x40 && b <= 0x7E) break;     // final byte
        // Anything else breaks the sequence off; that byte is decoded on its own.
        buf_.erase(0, j);
        return skipped;
    }
    if (j >= n) {
        if (!timedOut && n < 40) return incomplete;
        buf_.erase();
        return skipped;
    }
    const std::string params = buf_.substr(2, j - 2);
    const uint8_t final = static_cast<uint8_t>(buf_[j]);
    buf_.erase(0, j + 1);

    int p[3];
    if (!params.empty() && params[0] == '<') {  // SGR mouse: ESC [ < b ; x ; y M|m
        if ((final != 'M' && final != 'm') || parseParams(std::string_view(params).substr(1), p) != 3)
            return skipped;
        if (p[0] < 0 || p[1] < 0 || p[2] < 0) return skipped;
        return mouseReport(ev, p[0], p[1], p[2], final == 'm', nowMs) ? taken : skipped;
    }
    if (!params.empty() && (params[0] < '0' || params[0] > ';'))
        return skipped;  // private replies and keys we do not know
    int count = parseParams(params, p);
    if (final == 'M' && count == 3 && p[0] >= 32 && p[1] > 0 && p[2] > 0)  // urxvt mouse
        return mouseReport(ev, p[0] - 32, p[1], p[2], false, nowMs) ? taken : skipped;

    int modifier = count >= 2 ? p[1] : -1;
    uint16_t key = 0;
    if (final == '~') {
        key = tildeKey(p[0]);
    } else if (final == '^') {  // rxvt: Ctrl with an editing key
        key = tildeKey(p[0]);
        modifier = 5;
    } else if (final == 'Z') {
        key = kbShiftTab;
    } else if (final >= 'a' && final <= 'd' && params.empty()) {  // rxvt: Shift+arrow
        key = letterKey(static_cast<uint8_t>(final - 'a' + 'A'));
        modifier = 2;
    } else {
        key = letterKey(final);
    }
    if (!key) return skipped;
    // Shift, Ctrl or Alt with a function key has no code of its own; with a cursor key the
    // plain key is what the user wants, and the modifiers ride along for views that care.
    if (isFunctionKey(key) && modifier > 1) return skipped;
    keyEvent(ev, key);
    if (modifier > 1 && key != kbShiftTab) {
        const int m = modifier - 1;
        ev.keyDown.controlKeyState = static_cast<uint16_t>((m & 1 ? kbShift : 0) |
                                                           (m & 2 ? kbAltShift : 0) |
                                                           (m & 4 ? kbCtrlShift : 0));
    }
    return taken;
}

TInputDecoder::Step TInputDecoder::decodeSs3(TEvent& ev, bool timedOut) {
    if (buf_.size() < 3) {
        if (!timedOut) return incomplete;
        buf_.erase(0, 2);
        keyEvent(ev, altCode('O'));
        return taken;
    }
    uint8_t f = static_cast<uint8_t>(buf_[2]);
    if (f >= '0' && f <= '9') {  // old modifier form ESC O 2 P: no code of its own
        if (buf_.size() < 4) {
            if (!timedOut) return incomplete;
            buf_.erase(0, 3);
            return skipped;
        }
        buf_.erase(0, 4);
        return skipped;
    }
    buf_.erase(0, 3);
    if (uint16_t key = letterKey(f)) {
        keyEvent(ev, key);
        return taken;
    }
    if (f == 'M') {
        keyEvent(ev, kbEnter);
        return taken;
    }
    if (f >= 'j' && f <= 'y') {  // application keypad
        static constexpr char pad[] = "*+,-./0123456789";
        keyEvent(ev, static_cast<uint8_t>(pad[f - 'j']));
        return taken;
    }
    return skipped;
}

TInputDecoder::Step TInputDecoder::decodeHigh(TEvent& ev, bool timedOut) {
    const uint8_t c = static_cast<uint8_t>(buf_[0]);
    // Terminals send typed letters as UTF-8 even when the locale says otherwise; try that first.
    size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    bool valid = len > 0;
    char32_t u = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; valid && k < len; ++k) {
        if (k >= buf_.size()) {
            if (!timedOut) return incomplete;
            valid = false;
            break;
        }
        uint8_t b = static_cast<uint8_t>(buf_[k]);
        if ((b & 0xC0) != 0x80) {
            valid = false;
            break;
        }
        u = (u << 6) | (b & 0x3F);
    }
    if (valid) {
        buf_.erase(0, len);
        uint8_t b = unicodeToCp437(u);
        if (b < 0x80) return skipped;  // glyphs of control bytes are not typed text
        keyEvent(ev, b);
        return taken;
    }
    // The meta-bit form of Alt+letter.
    buf_.erase(0, 1);
    uint8_t m = c & 0x7F;
    if (isLetter(m)) {
        keyEvent(ev, altCode(static_cast<char>(m)));
        return taken;
    }
    return skipped;
}

bool TInputDecoder::mouseReport(TEvent& ev, int code, int x, int y, bool release, long long nowMs) {
    if (x < 1 || y < 1 || (code & 128)) return false;  // off-screen, extra buttons
    const TPoint where{x - 1, y - 1};
    if (code & 64) {  // the wheel: a press of button 4 (up) or 5 (down), no release
        if (release || (code & 3) > 1) return false;
        ev = TEvent{};
        ev.what = evMouseWheel;
        ev.mouse.where = where;
        ev.mouse.buttons = held_;
        ev.mouse.wheel = (code & 3) == 0 ? mwUp : mwDown;
        return true;
    }
    const int b = code & 3;
    const uint8_t bit = b == 0 ? mbLeftButton : b == 1 ? mbMiddleButton : b == 2 ? mbRightButton : 0;
    ev = TEvent{};
    ev.mouse.where = where;
    if (code & 32) {  // motion
        if (!bit && !held_) return false;
        held_ |= bit;
        ev.what = evMouseMove;
        ev.mouse.buttons = held_;
        return true;
    }
    if (release || !bit) {
        // X10 reports a release without saying which button: all of them are up.
        if (release && bit)
            held_ &= static_cast<uint8_t>(~bit);
        else
            held_ = 0;
        ev.what = evMouseUp;
        ev.mouse.buttons = held_;
        return true;
    }
    held_ |= bit;
    const bool dbl = !lastWasDouble_ && bit == lastButton_ && where == lastPress_ &&
                     nowMs - lastPressMs_ <= doubleClickMs;
    lastWasDouble_ = dbl;
    lastPress_ = where;
    lastButton_ = bit;
    lastPressMs_ = nowMs;
    ev.what = evMouseDown;
    ev.mouse.buttons = held_;
    ev.mouse.doubleClick = dbl;
    return true;
}
