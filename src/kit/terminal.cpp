#include "kit/terminal.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include "base/monoclock.h"
#include "kit/screenwriter.h"
#include "kit/terminalsignals.h"

// Last: the terminfo header defines macros with common names.
#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

namespace {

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
    bool active = false;
    std::string error;
    bool cannotAddress = false;  // the terminal is known but cannot move the cursor
    std::string clearAtExit;  // the terminal's clear, when it has no alternate screen
    bool utf8 = false;
    int mode = 0;
    std::unique_ptr<TScreenWriter> writer;
    std::string pending;  // the bytes of one update, written at once
    struct termios savedTermios {};
    bool haveTermios = false;
    TInputDecoder decoder;
    bool inputGone = false;
    bool terminationReported = false;
    int w = 0, h = 0;

    bool start(const char* term);
    void stop();
    void readSize();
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

// Input as it comes, byte by byte, without echo or signals from the keyboard; output without
// newline translation, since the writer moves down with a bare line feed.
static void enterProgramMode(int fd, const struct termios& saved) {
    struct termios t = saved;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | BRKINT | PARMRK | ICRNL);
    t.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO);
    t.c_lflag |= NOFLSH;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSADRAIN, &t);
}

bool TTerminalDriver::Impl::start(const char* term) {
    // Only the character set: numbers, messages and sorting stay as the program writes them.
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset && std::strcmp(codeset, "UTF-8") == 0;

    if (activeDriver) {
        error = "The terminal is already in use by this program.";
        return false;
    }
    inFd = in ? fileno(in) : -1;
    outFd = out ? fileno(out) : -1;
    if (inFd < 0 || outFd < 0 || !isatty(inFd) || !isatty(outFd)) {
        error = "The editor must run in a terminal (its input and output are not a terminal).";
        return false;
    }
    const char* name = term ? term : std::getenv("TERM");
    if (!name || !*name) {
        error = "The terminal type is not known: TERM is not set.";
        return false;
    }
    // The description is read once; the writer keeps the strings it needs.
    int found = 0;
    const bool described = setupterm(const_cast<char*>(name), outFd, &found) == OK;
    if (!described && found != 1) {  // 1: a hardcopy terminal, answered below
        error = std::string("The terminal type \"") + name +
                "\" is not known on this machine: set TERM to the type of this terminal (such as "
                "xterm-256color), or install its description (apt-get install ncurses-term).";
        return false;
    }
    TTermCaps caps = described ? TTermCaps::fromTerminfo() : TTermCaps{};
    if (cur_term) del_curterm(cur_term);
    // Without an alternate screen to go back to, the screen is cleared at the end instead, so the
    // shell's prompt does not stand on what the program left.
    const bool alternate = !caps.smcup.empty() && !caps.rmcup.empty();
    clearAtExit = alternate ? "" : caps.clear;
    if (caps.cup.empty()) {
        cannotAddress = true;
        error = std::string("The terminal type \"") + name +
                "\" cannot move the cursor, which a full-screen program needs. Run kavlina in a "
                "terminal such as xterm or the Linux console, with TERM naming its type.";
        return false;
    }
    haveTermios = tcgetattr(inFd, &savedTermios) == 0;
    saveSignalActions();
    if (haveTermios) enterProgramMode(inFd, savedTermios);

    if (!caps.hasColors())
        mode = 2;
    else if (const char* nc = std::getenv("NO_COLOR"); nc && *nc)
        mode = 1;
    else
        mode = 0;

    std::string reset = mouseOff;
    reset += caps.sgr0.empty() ? "\x1b[0m" : caps.sgr0;
    reset += caps.cnorm.empty() ? "\x1b[?25h" : caps.cnorm;
    reset += caps.rmkx;
    reset += caps.rmcup;
    reset += clearAtExit;
    // After a stop: the alternate screen and the mouse again; the driver then redraws it all.
    std::string resume = caps.smcup;
    resume += mouseOn;
    resume += caps.civis;
    writer = std::make_unique<TScreenWriter>(std::move(caps), mode, utf8);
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

    // Take the screen and blank it, then ask for press, release and drag reports in the SGR
    // form; terminals without it answer in the X10 form, which the decoder reads as well.
    readSize();
    std::fflush(out);
    pending.clear();
    writer->enter(w, h, pending);
    pending += mouseOn;
    writeAll(outFd, pending.data(), pending.size());
    return true;
}

void TTerminalDriver::Impl::stop() {
    if (!active) return;
    active = false;
    disarmEmergencyRestore();
    std::fflush(out);
    pending = mouseOff;
    writer->leave(pending);
    pending += clearAtExit;
    writeAll(outFd, pending.data(), pending.size());
    if (haveTermios) tcsetattr(inFd, TCSADRAIN, &savedTermios);
    restoreSignalActions();
    if (activeDriver == this) activeDriver = nullptr;
}

// The size from the terminal itself; the description's, or 80x25, when it will not say.
void TTerminalDriver::Impl::readSize() {
    struct winsize ws {};
    int rows = 25, cols = 80;
    if (ioctl(outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = ws.ws_row;
        cols = ws.ws_col;
    } else if (w > 0 && h > 0) {
        rows = h;
        cols = w;
    }
    if (rows != h || cols != w) {
        w = cols;
        h = rows;
        if (writer) writer->invalidate(w, h);
    }
}

TTerminalDriver::TTerminalDriver(FILE* out, FILE* in, const char* term) : d_(std::make_unique<Impl>()) {
    d_->out = out;
    d_->in = in;
    d_->start(term);
}

TTerminalDriver::~TTerminalDriver() { shutdown(); }

bool TTerminalDriver::ok() const { return d_->active; }
const std::string& TTerminalDriver::error() const { return d_->error; }
bool TTerminalDriver::cannotAddressCursor() const { return d_->cannotAddress; }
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
    readSize();
    if (writer) writer->invalidate(w, h);
}

void TTerminalDriver::flush(const TScreenBuffer& screen) {
    Impl& d = *d_;
    if (!d.active) return;
    d.takeContinue();
    d.pending.clear();
    d.writer->update(screen, d.pending);
    writeAll(d.outFd, d.pending.data(), d.pending.size());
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
        struct pollfd fds[3];
        int nfds = 0;
        if (wakeFd >= 0) fds[nfds++] = {wakeFd, POLLIN, 0};
        const int inSlot = d.inputGone ? -1 : nfds;
        if (!d.inputGone) fds[nfds++] = {d.inFd, POLLIN, 0};
        const int ownSlot = this->wakeFd() < 0 ? -1 : nfds;
        if (ownSlot >= 0) fds[nfds++] = {this->wakeFd(), POLLIN, 0};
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
        if (ownSlot >= 0 && fds[ownSlot].revents) return false;  // the program's to look at
    }
}

// ncurses keeps one set-up record per process that it never frees; sanitizer builds would
// otherwise fail every program that used the terminal.
extern "C" const char* __lsan_default_suppressions() { return "leak:new_prescr\n"; }
