#include "kit/terminal.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>
#include "kit/cp437.h"

// ---------------------------------------------------------------------------------------------
// Input decoding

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

TInputDecoder::Result TInputDecoder::next(TEvent& ev, long long nowMs, bool timedOut) {
    while (!buf_.empty()) {
        Step s = decodeOne(ev, nowMs, timedOut);
        if (s == taken) return event;
        if (s == incomplete) return needMore;
    }
    return none;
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

    const int modifier = count >= 2 ? p[1] : -1;
    uint16_t key = 0;
    if (final == '~')
        key = tildeKey(p[0]);
    else if (final == 'Z')
        key = kbShiftTab;
    else
        key = letterKey(final);
    if (!key) return skipped;
    // Shift, Ctrl or Alt with a function key has no code of its own; with a cursor key the
    // plain key is what the user wants.
    if (isFunctionKey(key) && modifier > 1) return skipped;
    keyEvent(ev, key);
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
    if (x < 1 || y < 1 || (code & (64 | 128))) return false;  // off-screen, wheel, extra buttons
    const TPoint where{x - 1, y - 1};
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

// ---------------------------------------------------------------------------------------------
// Attributes

TRendition renditionFor(uint8_t attr, int mode, int colors) {
    TRendition r;
    const int fg = attr & 0x0F, bg = (attr >> 4) & 0x0F;
    if (mode == 0) {
        // The PC orders blue, green, red; the terminal red, green, blue.
        static constexpr int toTerm[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        const bool rich = colors >= 16;
        r.fg = toTerm[fg & 7] + (rich && (fg & 8) ? 8 : 0);
        r.bg = toTerm[bg & 7] + (rich && (bg & 8) ? 8 : 0);
        r.bold = !rich && (fg & 8);
        return r;
    }
    const int f = fg & 7, b = bg & 7;
    r.bold = fg & 8;
    r.reverse = b != 0 && (f == 0 || b > f);
    r.underline = f == 1 && b == 0;
    return r;
}

// ---------------------------------------------------------------------------------------------
// Signals and the emergency restore

namespace {

int wakeFds[2] = {-1, -1};
volatile std::sig_atomic_t resizeFlag = 0;

// Prepared while the terminal is set up, so a crash handler only has to write it out.
char resetSeq[512];
size_t resetLen = 0;
int resetOutFd = -1, resetInFd = -1;
struct termios resetTermios;
volatile std::sig_atomic_t resetArmed = 0;

// SIGINT ends the program like SIGTERM, edits saved first; a second one ends it at once.
constexpr int wakeSignals[] = {SIGWINCH, SIGTERM, SIGHUP, SIGINT};
constexpr int fatalSignals[] = {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction savedActions[sizeof wakeSignals / sizeof *wakeSignals +
                              sizeof fatalSignals / sizeof *fatalSignals];

alignas(16) char altStack[64 * 1024];

void wake() {
    if (wakeFds[1] >= 0) {
        char c = 0;
        ssize_t r = write(wakeFds[1], &c, 1);
        (void)r;
    }
}

extern "C" void onFatal(int sig);

extern "C" void onWake(int sig) {
    const int saved = errno;
    if (sig == SIGINT && terminationSignal != 0) onFatal(sig);
    if (sig == SIGWINCH)
        resizeFlag = 1;
    else
        terminationSignal = sig;
    wake();
    errno = saved;
}

extern "C" void onFatal(int sig) {
    if (resetArmed) {
        resetArmed = 0;
        ssize_t r = write(resetOutFd, resetSeq, resetLen);
        (void)r;
        tcsetattr(resetInFd, TCSANOW, &resetTermios);
    }
    // Blocked until the handler returns; then the default action ends the process.
    signal(sig, SIG_DFL);
    raise(sig);
}

// A terminfo string without its padding marks, or fallback when the terminal has none.
std::string capability(const char* name, const char* fallback) {
    char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return fallback;
    std::string out;
    for (const char* p = s; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end) {
                p = end;
                continue;
            }
        }
        out.push_back(*p);
    }
    return out;
}

constexpr char mouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr char mouseOff[] = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void writeAll(int fd, const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

TTerminalDriver::Impl* activeDriver = nullptr;
bool atexitRegistered = false;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The driver

struct TTerminalDriver::Impl {
    FILE* out = nullptr;
    FILE* in = nullptr;
    int outFd = -1, inFd = -1;
    SCREEN* screen = nullptr;
    bool active = false;
    std::string error;
    bool utf8 = false;
    int mode = 0;
    int colors = 8;
    int pairCount = 0;
    bool defaultPairIsWhiteOnBlack = false;
    std::vector<short> pairs = std::vector<short>(256, -1);
    short nextPair = 1;
    struct termios savedTermios {};
    bool haveTermios = false;
    TInputDecoder decoder;
    bool escWaiting = false;
    long long escDeadline = 0;
    bool inputGone = false;
    bool terminationReported = false;
    int w = 0, h = 0;
    std::vector<uint16_t> shadow;  // ch | attr << 8 as last written; 0xFFFF unknown
    bool repaint = true;
    int cursorShown = -1;
    wchar_t glyph[256] = {};

    bool start(const char* term);
    void stop();
    void readSize();
    short pairFor(int fg, int bg);
    void drawCell(int x, int y, TCell c);
    bool readInput(short revents);
    bool readAvailable();
    void installSignals();
    void restoreSignals();
};

// Reads what the terminal sent; true when bytes came. A terminal that went away ends the
// program as if it had been hung up.
bool TTerminalDriver::Impl::readInput(short revents) {
    char buf[512];
    ssize_t r = revents & POLLIN ? read(inFd, buf, sizeof buf) : 0;
    if (r > 0) {
        decoder.feed(std::string_view(buf, static_cast<size_t>(r)));
        return true;
    }
    if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        inputGone = true;
        if (!terminationSignal) terminationSignal = SIGHUP;
    }
    return false;
}

bool TTerminalDriver::Impl::readAvailable() {
    if (inputGone) return false;
    struct pollfd p = {inFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && readInput(p.revents);
}

static void restoreAtExit() {
    if (activeDriver) activeDriver->stop();
}

bool TTerminalDriver::Impl::start(const char* term) {
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset && std::strcmp(codeset, "UTF-8") == 0;

    if (activeDriver) {
        error = "The terminal is already in use by this program.";
        return false;
    }
    inFd = in ? fileno(in) : -1;
    outFd = out ? fileno(out) : -1;
    if (inFd < 0 || outFd < 0 || !isatty(inFd) || !isatty(outFd)) {
        error = "kavlina must run in a terminal (its input and output are not a terminal).";
        return false;
    }
    const char* name = term ? term : std::getenv("TERM");
    if (!name || !*name) {
        error = "The terminal type is not known: TERM is not set.";
        return false;
    }
    haveTermios = tcgetattr(inFd, &savedTermios) == 0;

    // ncurses installs handlers of its own where none are set: keep what was there before.
    for (size_t i = 0; i < std::size(wakeSignals); ++i) sigaction(wakeSignals[i], nullptr, &savedActions[i]);
    for (size_t i = 0; i < std::size(fatalSignals); ++i)
        sigaction(fatalSignals[i], nullptr, &savedActions[std::size(wakeSignals) + i]);

    screen = newterm(const_cast<char*>(name), out, in);
    if (!screen) {
        error = std::string("The terminal type \"") + name + "\" is not known on this machine.";
        return false;
    }
    set_term(screen);
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    idlok(stdscr, FALSE);
    leaveok(stdscr, TRUE);
    typeahead(-1);  // never cut an update short; we read the input ourselves
    set_escdelay(TTerminalDriver::escapeDelayMs);
    curs_set(0);
    cursorShown = 0;

    if (!has_colors())
        mode = 2;
    else if (const char* nc = std::getenv("NO_COLOR"); nc && *nc)
        mode = 1;
    else
        mode = 0;
    if (mode == 0) {
        start_color();
        colors = COLORS;
        pairCount = COLOR_PAIRS;
        // Sixty-four pairs are one short for every combination of eight colours: then the
        // default pair must stand for grey on black.
        if (pairCount <= 64)
            defaultPairIsWhiteOnBlack = assume_default_colors(COLOR_WHITE, COLOR_BLACK) == OK;
    }

    for (int c = 0; c < 256; ++c) {
        char32_t u = cp437ToUnicode(static_cast<uint8_t>(c));
        glyph[c] = utf8 && wcwidth(static_cast<wchar_t>(u)) == 1
                       ? static_cast<wchar_t>(u)
                       : static_cast<wchar_t>(cp437ToAscii(static_cast<uint8_t>(c)));
    }

    std::string reset = mouseOff;
    reset += capability("sgr0", "\x1b[0m");
    reset += capability("cnorm", "\x1b[?25h");
    reset += capability("rmcup", "");
    resetLen = std::min(reset.size(), sizeof resetSeq);
    std::memcpy(resetSeq, reset.data(), resetLen);
    resetOutFd = outFd;
    resetInFd = inFd;
    if (haveTermios) resetTermios = savedTermios;

    if (wakeFds[0] < 0 && pipe2(wakeFds, O_NONBLOCK | O_CLOEXEC) != 0) wakeFds[0] = wakeFds[1] = -1;
    installSignals();
    resetArmed = haveTermios ? 1 : 0;
    activeDriver = this;
    if (!atexitRegistered) {
        atexitRegistered = true;
        std::atexit(restoreAtExit);
    }
    active = true;

    // Blank the screen once, then ask for press, release and drag reports in the SGR form;
    // terminals without it answer in the X10 form, which the decoder reads as well.
    clearok(curscr, TRUE);
    wnoutrefresh(stdscr);
    doupdate();
    std::fflush(out);
    writeAll(outFd, mouseOn, sizeof mouseOn - 1);
    readSize();
    return true;
}

void TTerminalDriver::Impl::installSignals() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onWake;
    sa.sa_flags = SA_RESTART;
    for (int s : wakeSignals) sigaction(s, &sa, nullptr);

    stack_t st{};
    st.ss_sp = altStack;
    st.ss_size = sizeof altStack;
    sigaltstack(&st, nullptr);
    struct sigaction fa {};
    sigemptyset(&fa.sa_mask);
    fa.sa_handler = onFatal;
    fa.sa_flags = SA_ONSTACK;
    for (int s : fatalSignals) sigaction(s, &fa, nullptr);
}

void TTerminalDriver::Impl::restoreSignals() {
    for (size_t i = 0; i < std::size(wakeSignals); ++i) sigaction(wakeSignals[i], &savedActions[i], nullptr);
    for (size_t i = 0; i < std::size(fatalSignals); ++i)
        sigaction(fatalSignals[i], &savedActions[std::size(wakeSignals) + i], nullptr);
}

void TTerminalDriver::Impl::stop() {
    if (!active) return;
    active = false;
    resetArmed = 0;
    set_term(screen);
    std::fflush(out);
    writeAll(outFd, mouseOff, sizeof mouseOff - 1);
    curs_set(1);
    endwin();
    std::fflush(out);
    if (haveTermios) tcsetattr(inFd, TCSADRAIN, &savedTermios);
    restoreSignals();
    delscreen(screen);
    screen = nullptr;
    if (activeDriver == this) activeDriver = nullptr;
}

void TTerminalDriver::Impl::readSize() {
    struct winsize ws {};
    if (ioctl(outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
        (ws.ws_row != LINES || ws.ws_col != COLS))
        resizeterm(ws.ws_row, ws.ws_col);
    int rows = 0, cols = 0;
    getmaxyx(stdscr, rows, cols);
    if (rows != h || cols != w) {
        w = cols;
        h = rows;
        repaint = true;
    }
}

short TTerminalDriver::Impl::pairFor(int fg, int bg) {
    if (defaultPairIsWhiteOnBlack && fg == COLOR_WHITE && bg == COLOR_BLACK) return 0;
    if (fg >= colors) fg &= 7;
    if (bg >= colors) bg &= 7;
    const int key = (fg & 15) | (bg & 15) << 4;
    if (pairs[key] >= 0) return pairs[key];
    if (nextPair >= pairCount || init_pair(nextPair, static_cast<short>(fg), static_cast<short>(bg)) != OK)
        return 0;  // out of pairs: better the default colours than nothing
    pairs[key] = nextPair;
    return nextPair++;
}

void TTerminalDriver::Impl::drawCell(int x, int y, TCell c) {
    const TRendition r = renditionFor(c.attr, mode, colors);
    attr_t a = A_NORMAL;
    if (r.bold) a |= A_BOLD;
    if (r.reverse) a |= A_REVERSE;
    if (r.underline) a |= A_UNDERLINE;
    const short pair = mode == 0 ? pairFor(r.fg, r.bg) : 0;
    wchar_t text[2] = {glyph[c.ch], L'\0'};
    cchar_t cc;
    setcchar(&cc, text, a, pair, nullptr);
    mvwadd_wch(stdscr, y, x, &cc);  // the bottom-right cell reports ERR but is drawn
}

TTerminalDriver::TTerminalDriver(FILE* out, FILE* in, const char* term) : d_(std::make_unique<Impl>()) {
    d_->out = out;
    d_->in = in;
    d_->start(term);
}

TTerminalDriver::~TTerminalDriver() { shutdown(); }

bool TTerminalDriver::ok() const { return d_->active; }
const std::string& TTerminalDriver::error() const { return d_->error; }
bool TTerminalDriver::utf8() const { return d_->utf8; }
int TTerminalDriver::colorMode() const { return d_->mode; }
void TTerminalDriver::shutdown() { d_->stop(); }

TPoint TTerminalDriver::size() const {
    if (!d_->active) return {80, 25};
    return {d_->w, d_->h};
}

void TTerminalDriver::flush(const TScreenBuffer& screen) {
    Impl& d = *d_;
    if (!d.active) return;
    set_term(d.screen);
    const size_t cells = static_cast<size_t>(d.w) * d.h;
    if (d.repaint || d.shadow.size() != cells) {
        d.shadow.assign(cells, 0xFFFF);
        clearok(curscr, TRUE);
        d.repaint = false;
    }
    for (int y = 0; y < d.h; ++y) {
        for (int x = 0; x < d.w; ++x) {
            TCell c = x < screen.width() && y < screen.height() ? screen.at(x, y) : TCell{' ', 0x07};
            uint16_t v = static_cast<uint16_t>(c.ch | c.attr << 8);
            uint16_t& s = d.shadow[static_cast<size_t>(y) * d.w + x];
            if (s == v) continue;
            s = v;
            d.drawCell(x, y, c);
        }
    }
    const bool show = screen.cursorVisible && screen.cursor.x >= 0 && screen.cursor.y >= 0 &&
                      screen.cursor.x < d.w && screen.cursor.y < d.h &&
                      screen.cursor.x < screen.width() && screen.cursor.y < screen.height();
    if (show) {
        leaveok(stdscr, FALSE);
        wmove(stdscr, screen.cursor.y, screen.cursor.x);
    } else {
        leaveok(stdscr, TRUE);
    }
    if (d.cursorShown != (show ? 1 : 0)) {
        curs_set(show ? 1 : 0);
        d.cursorShown = show ? 1 : 0;
    }
    wnoutrefresh(stdscr);
    doupdate();
}

bool TTerminalDriver::getEvent(TEvent& ev, int timeoutMs) {
    Impl& d = *d_;
    ev = TEvent{};
    if (!d.active) {
        if (timeoutMs != 0) poll(nullptr, 0, timeoutMs < 0 || timeoutMs > 100 ? 100 : timeoutMs);
        return false;
    }
    if (terminationSignal && !d.terminationReported) {
        d.terminationReported = true;
        return false;
    }
    // Once the program knows it must end, it should not wait long anywhere.
    if (terminationSignal && (timeoutMs < 0 || timeoutMs > 100)) timeoutMs = 100;

    auto take = [&](bool timedOut) {
        TInputDecoder::Result r = d.decoder.next(ev, nowMs(), timedOut);
        if (r == TInputDecoder::needMore) {
            if (!d.escWaiting) {
                d.escWaiting = true;
                d.escDeadline = nowMs() + TTerminalDriver::escapeDelayMs;
            }
        } else {
            d.escWaiting = false;
        }
        return r == TInputDecoder::event;
    };
    if (take(false)) return true;

    const long long deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
    for (;;) {
        if (resizeFlag) {
            resizeFlag = 0;
            set_term(d.screen);
            d.readSize();
            return false;
        }
        if (terminationSignal && !d.terminationReported) {
            d.terminationReported = true;
            return false;
        }
        const long long now = nowMs();
        if (d.escWaiting && now >= d.escDeadline) {
            // Bytes already waiting in the terminal still belong to the sequence.
            if (d.readAvailable()) {
                d.escWaiting = false;  // still coming: the delay starts again
                if (take(false)) return true;
            } else if (take(true)) {
                return true;
            }
            continue;
        }
        // Time is up; an unfinished sequence stays for the next wait.
        if (deadline >= 0 && now >= deadline) return false;
        long long wait = deadline < 0 ? -1 : std::max(0LL, deadline - now);
        if (d.escWaiting) wait = wait < 0 ? d.escDeadline - now : std::min(wait, d.escDeadline - now);
        if (d.inputGone && (wait < 0 || wait > 1000)) wait = 1000;

        struct pollfd fds[2];
        int nfds = 0;
        if (wakeFds[0] >= 0) fds[nfds++] = {wakeFds[0], POLLIN, 0};
        const int inSlot = d.inputGone ? -1 : nfds;
        if (!d.inputGone) fds[nfds++] = {d.inFd, POLLIN, 0};
        int n = poll(fds, static_cast<nfds_t>(nfds), static_cast<int>(wait));
        if (n < 0) {
            if (errno == EINTR && resizeFlag) continue;  // answered at the top of the loop
            if (terminationSignal) d.terminationReported = true;
            return false;
        }
        if (wakeFds[0] >= 0 && (fds[0].revents & POLLIN)) {
            char drain[64];
            while (read(wakeFds[0], drain, sizeof drain) > 0) {
            }
        }
        if (inSlot >= 0 && fds[inSlot].revents) {
            if (d.readInput(fds[inSlot].revents) && take(false)) return true;
        }
    }
}

// ---------------------------------------------------------------------------------------------

void drawTooSmall(TScreenBuffer& screen, int needW, int needH) {
    screen.fill(TCell{' ', 0x07});
    screen.cursorVisible = false;
    const std::string lines[2] = {
        "Terminal too small",
        "Need " + std::to_string(needW) + " x " + std::to_string(needH) + ", have " +
            std::to_string(screen.width()) + " x " + std::to_string(screen.height()),
    };
    const int top = (screen.height() - 2) / 2;
    for (int i = 0; i < 2; ++i) {
        int y = std::max(0, top) + i;
        if (y >= screen.height()) break;
        const std::string& s = lines[i];
        int x0 = (screen.width() - static_cast<int>(s.size())) / 2;
        for (int k = 0; k < static_cast<int>(s.size()); ++k) {
            int x = x0 + k;
            if (x >= 0 && x < screen.width()) screen.at(x, y).ch = static_cast<uint8_t>(s[k]);
        }
    }
}

// ncurses keeps one set-up record per process that it never frees; sanitizer builds would
// otherwise fail every program that used the terminal.
extern "C" const char* __lsan_default_suppressions() { return "leak:new_prescr\n"; }
