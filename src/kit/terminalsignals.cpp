#include "kit/terminalsignals.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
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
// The other signals whose default would end the program there and then: they end it the same
// careful way (edits saved, terminal restored, then the signal's own end). Taken over only where
// nobody set them before us, so an ignore inherited on purpose or a profiler's SIGPROF stays.
constexpr int endSignals[] = {SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM,
                              SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
// Crashes, and SIGQUIT for a core of a program that hangs: the terminal is put back, signal-safe,
// and the signal takes its course at once.
constexpr int fatalSignals[] = {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
// Stops: the terminal goes back to the shell before the process stops, and comes back with it.
constexpr int stopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// What was in place before us, by signal number; taken[] marks the ones we replaced.
struct sigaction savedActions[NSIG];
bool taken[NSIG];

// Prepared while the terminal is set up, so a stop or a continue only has to write it out.
char resumeSeq[512];
size_t resumeLen = 0;
struct termios programTermios;
volatile std::sig_atomic_t resumeArmed = 0;
volatile std::sig_atomic_t continuedFlag = 0;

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

void restoreTerminal(int when) {
    ssize_t r = write(resetOutFd, resetSeq, resetLen);
    (void)r;
    tcsetattr(resetInFd, when, &resetTermios);
}

void (*volatile lastWords)() = nullptr;

extern "C" void onFatal(int sig) {
    if (resetArmed) {
        resetArmed = 0;
        restoreTerminal(TCSANOW);
    }
    // Once: a second fatal signal inside it goes straight on.
    if (void (*words)() = lastWords) {
        lastWords = nullptr;
        words();
    }
    // Blocked until the handler returns; then the default action ends the process.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Only while the terminal is ours: in the background it belongs to someone else.
bool inForeground() { return resetArmed && tcgetpgrp(resetInFd) == getpgrp(); }

// Back from a stop (or never stopped: an orphaned process group discards it): the program's
// modes and screen again, and a note for the driver to draw everything anew.
void resume() {
    if (resumeArmed && inForeground()) {
        tcsetattr(resetInFd, TCSADRAIN, &programTermios);
        ssize_t r = write(resetOutFd, resumeSeq, resumeLen);
        (void)r;
    }
    continuedFlag = 1;
    wake();
}

extern "C" void onContinue(int) {
    const int saved = errno;
    resume();
    errno = saved;
}

extern "C" void onStop(int sig) {
    const int saved = errno;
    if (inForeground()) restoreTerminal(TCSADRAIN);
    // Stop the way the signal would have; SIGCONT goes on from here.
    struct sigaction dfl {}, mine {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, &mine);
    sigset_t only, before;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, &before);
    raise(sig);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(sig, &mine, nullptr);
    resume();
    errno = saved;
}

// Puts our handler on sig; with onlyIfDefault, only where the program found the default.
void take(int sig, void (*handler)(int), int flags, bool onlyIfDefault) {
    const struct sigaction& found = savedActions[sig];
    if (onlyIfDefault && ((found.sa_flags & SA_SIGINFO) || found.sa_handler != SIG_DFL)) return;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    if (sigaction(sig, &sa, nullptr) == 0) taken[sig] = true;
}

}  // namespace

void saveSignalActions() {
    for (int sig = 1; sig < NSIG; ++sig) {
        taken[sig] = false;
        sigaction(sig, nullptr, &savedActions[sig]);
    }
}

void installSignalHandlers() {
    if (wakeFds[0] < 0 && pipe2(wakeFds, O_NONBLOCK | O_CLOEXEC) != 0) wakeFds[0] = wakeFds[1] = -1;

    for (int s : wakeSignals) take(s, onWake, SA_RESTART, false);
    for (int s : endSignals) take(s, onWake, SA_RESTART, true);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) take(s, onWake, SA_RESTART, true);
    for (int s : stopSignals) take(s, onStop, SA_RESTART, false);
    take(SIGCONT, onContinue, SA_RESTART, false);

    stack_t st{};
    st.ss_sp = altStack;
    st.ss_size = sizeof altStack;
    sigaltstack(&st, nullptr);
    for (int s : fatalSignals) take(s, onFatal, SA_ONSTACK, false);
}

void restoreSignalActions() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!taken[sig]) continue;
        sigaction(sig, &savedActions[sig], nullptr);
        taken[sig] = false;
    }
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

void disarmEmergencyRestore() {
    resetArmed = 0;
    resumeArmed = 0;
}

void armResume(std::string_view screen, const termios& modes) {
    resumeArmed = 0;
    resumeLen = std::min(screen.size(), sizeof resumeSeq);
    std::memcpy(resumeSeq, screen.data(), resumeLen);
    programTermios = modes;
    resumeArmed = 1;
}

void setFatalSignalHook(void (*hook)()) { lastWords = hook; }

bool continueSignalPending() { return continuedFlag != 0; }

bool takeContinueSignal() {
    if (!continuedFlag) return false;
    continuedFlag = 0;
    return true;
}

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
