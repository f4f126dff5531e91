#include "kit/terminalsignals.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <termios.h>
#include <unistd.h>
#include "kit/driver.h"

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
struct sigaction savedActions[std::size(wakeSignals) + std::size(fatalSignals)];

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

}  // namespace

void saveSignalActions() {
    for (size_t i = 0; i < std::size(wakeSignals); ++i) sigaction(wakeSignals[i], nullptr, &savedActions[i]);
    for (size_t i = 0; i < std::size(fatalSignals); ++i)
        sigaction(fatalSignals[i], nullptr, &savedActions[std::size(wakeSignals) + i]);
}

void installSignalHandlers() {
    if (wakeFds[0] < 0 && pipe2(wakeFds, O_NONBLOCK | O_CLOEXEC) != 0) wakeFds[0] = wakeFds[1] = -1;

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

void restoreSignalActions() {
    for (size_t i = 0; i < std::size(wakeSignals); ++i) sigaction(wakeSignals[i], &savedActions[i], nullptr);
    for (size_t i = 0; i < std::size(fatalSignals); ++i)
        sigaction(fatalSignals[i], &savedActions[std::size(wakeSignals) + i], nullptr);
}

void armEmergencyRestore(int outFd, int inFd, std::string_view reset, const termios& modes) {
    resetArmed = 0;
    resetLen = std::min(reset.size(), sizeof resetSeq);
    std::memcpy(resetSeq, reset.data(), resetLen);
    resetOutFd = outFd;
    resetInFd = inFd;
    resetTermios = modes;
    resetArmed = 1;
}

void disarmEmergencyRestore() { resetArmed = 0; }

int signalWakeFd() { return wakeFds[0]; }

void drainSignalWake() {
    if (wakeFds[0] < 0) return;
    char drain[64];
    while (read(wakeFds[0], drain, sizeof drain) > 0) {
    }
}

bool resizeSignalPending() { return resizeFlag != 0; }

bool takeResizeSignal() {
    if (!resizeFlag) return false;
    resizeFlag = 0;
    return true;
}
