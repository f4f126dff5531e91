#include "kit/terminal.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>
#include "base/monoclock.h"
#include "kit/cp437.h"
#include "kit/rendition.h"
#include "kit/terminalsignals.h"

namespace {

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
    std::string clearAtExit;  // the terminal's clear, when it has no alternate screen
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
    void takeContinue();
    bool readAvailable();
    bool take(TEvent& ev);
};

// Reads what the terminal sent; true when bytes came. A terminal that went away ends the
// program as if it had been hung up.
bool TTerminalDriver::Impl::readInput(short revents) {
    char buf[512];
    ssize_t r = revents & POLLIN ? read(inFd, buf, sizeof buf) : 0;
    if (r > 0) {
        decoder.feed(std::string_view(buf, static_cast<size_t>(r)), nowMs());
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

// The next event the bytes so far make. Once the wait for an unfinished sequence is over, bytes
// already waiting in the terminal still belong to it.
bool TTerminalDriver::Impl::take(TEvent& ev) {
    const long long now = nowMs(), at = decoder.deadline();
    if (at >= 0 && now >= at) readAvailable();
    return decoder.next(ev, now);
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
    // A look at the terminal's description first: a type that cannot place the cursor (a dumb
    // terminal, a printer) would show a blank or garbled screen.
    int found = 0;
    const bool described = setupterm(const_cast<char*>(name), outFd, &found) == OK;
    if (!described && found != 1) {  // 1: a hardcopy terminal, answered below
        error = std::string("The terminal type \"") + name + "\" is not known on this machine.";
        return false;
    }
    const char* cup = described ? tigetstr("cup") : nullptr;
    const bool addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1) && *cup;
    // Without an alternate screen to go back to, the screen is cleared at the end instead, so the
    // shell's prompt does not stand on what the program left.
    const bool alternate = !capability("smcup", "").empty() && !capability("rmcup", "").empty();
    clearAtExit = alternate ? "" : capability("clear", "");
    if (cur_term) del_curterm(cur_term);
    if (!addressable) {
        error = std::string("The terminal type \"") + name +
                "\" cannot move the cursor, which a full-screen program needs. Run kavlina in a "
                "terminal such as xterm or the Linux console, with TERM naming its type.";
        return false;
    }
    haveTermios = tcgetattr(inFd, &savedTermios) == 0;

    // ncurses installs handlers of its own where none are set: keep what was there before.
    saveSignalActions();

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
    reset += capability("rmkx", "");
    reset += capability("rmcup", "");
    reset += clearAtExit;
    // After a stop: the alternate screen and the mouse again; the driver then redraws it all.
    std::string resume = capability("smcup", "");
    resume += mouseOn;
    resume += capability("civis", "");
    installSignalHandlers();
    if (haveTermios) {
        armEmergencyRestore(outFd, inFd, reset, savedTermios);
        struct termios programModes {};
        if (tcgetattr(inFd, &programModes) == 0) armResume(resume, programModes);
    }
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

void TTerminalDriver::Impl::stop() {
    if (!active) return;
    active = false;
    disarmEmergencyRestore();
    set_term(screen);
    std::fflush(out);
    writeAll(outFd, mouseOff, sizeof mouseOff - 1);
    curs_set(1);
    endwin();
    std::fflush(out);
    writeAll(outFd, clearAtExit.data(), clearAtExit.size());
    if (haveTermios) tcsetattr(inFd, TCSADRAIN, &savedTermios);
    restoreSignalActions();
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

// Back from a stop, the terminal shows nothing of ours: everything again, at the size it has now.
void TTerminalDriver::Impl::takeContinue() {
    if (!takeContinueSignal()) return;
    set_term(screen);
    readSize();
    repaint = true;
    cursorShown = -1;
}

void TTerminalDriver::flush(const TScreenBuffer& screen) {
    Impl& d = *d_;
    if (!d.active) return;
    d.takeContinue();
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

void TTerminalDriver::flushInput() {
    Impl& d = *d_;
    if (!d.active || d.inputGone) return;
    // What the terminal holds, what has been read and not decoded, and a half-read sequence.
    tcflush(d.inFd, TCIFLUSH);
    for (int i = 0; i < 64; ++i) {
        struct pollfd p = {d.inFd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        char buf[512];
        ssize_t r = read(d.inFd, buf, sizeof buf);
        if (r <= 0) break;
    }
    d.decoder.clear();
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

    if (d.take(ev)) return true;

    const long long deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
    bool looked = false;  // a wait of 0 still looks at the terminal once
    for (;;) {
        if (takeResizeSignal()) {
            set_term(d.screen);
            d.readSize();
            return false;
        }
        if (continueSignalPending()) {
            d.takeContinue();   // the flush that follows draws it all
            return false;
        }
        if (terminationSignal && !d.terminationReported) {
            d.terminationReported = true;
            return false;
        }
        const long long now = nowMs();
        const long long escAt = d.decoder.deadline();
        if (escAt >= 0 && now >= escAt) {
            if (d.take(ev)) return true;
            continue;
        }
        // Time is up; an unfinished sequence stays for the next wait.
        if (deadline >= 0 && now >= deadline && looked) return false;
        looked = true;
        long long wait = deadline < 0 ? -1 : std::max(0LL, deadline - now);
        if (escAt >= 0) wait = wait < 0 ? escAt - now : std::min(wait, escAt - now);
        if (d.inputGone && (wait < 0 || wait > 1000)) wait = 1000;

        const int wakeFd = signalWakeFd();
        struct pollfd fds[2];
        int nfds = 0;
        if (wakeFd >= 0) fds[nfds++] = {wakeFd, POLLIN, 0};
        const int inSlot = d.inputGone ? -1 : nfds;
        if (!d.inputGone) fds[nfds++] = {d.inFd, POLLIN, 0};
        int n = poll(fds, static_cast<nfds_t>(nfds), static_cast<int>(wait));
        if (n < 0) {
            // Answered at the top of the loop.
            if (errno == EINTR && (resizeSignalPending() || continueSignalPending())) continue;
            if (terminationSignal) d.terminationReported = true;
            return false;
        }
        if (wakeFd >= 0 && (fds[0].revents & POLLIN)) drainSignalWake();
        if (inSlot >= 0 && fds[inSlot].revents) {
            if (d.readInput(fds[inSlot].revents) && d.take(ev)) return true;
        }
    }
}

// ncurses keeps one set-up record per process that it never frees; sanitizer builds would
// otherwise fail every program that used the terminal.
extern "C" const char* __lsan_default_suppressions() { return "leak:new_prescr\n"; }
