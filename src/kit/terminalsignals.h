// The terminal driver's signals.
// - SIGWINCH, SIGTERM, SIGHUP and SIGINT only take note and wake the driver's wait (a second SIGINT
//   ends the program at once); so do the other signals whose default ends a program (SIGPIPE,
//   SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, the real-time ones...), where nobody set them before.
// - SIGQUIT and the crash signals put the terminal back as it was, signal-safe, and then take
//   their default course.
// - SIGTSTP, SIGTTIN and SIGTTOU give the terminal back to the shell (modes, mouse, cursor, the
//   normal screen) before the process stops; SIGCONT takes it again and has everything redrawn.
#pragma once
#include <string_view>

struct termios;

// Remembers the handlers in place now, for restoreSignalActions.
void saveSignalActions();
// Installs ours (and the wake pipe, once).
void installSignalHandlers();
// Puts back what saveSignalActions found.
void restoreSignalActions();

// What a crash signal writes to outFd (at most 512 bytes of reset) and the modes it sets on inFd
// before the process ends. Prepared here so that the handler has nothing left to work out.
void armEmergencyRestore(int outFd, int inFd, std::string_view reset, const termios& modes);
void disarmEmergencyRestore();
// Called once by a fatal signal's handler, after the terminal is restored and before the signal
// takes its course: the program's last chance to keep what must survive. It must use only
// async-signal-safe calls. Null: none.
void setFatalSignalHook(void (*hook)());
// What a continue writes (the alternate screen, mouse reporting) and the modes it sets, once the
// process is back in the foreground after a stop. Disarmed with the emergency restore.
void armResume(std::string_view screen, const termios& modes);

// The read end of a pipe each handled signal writes to, so that a poll on it wakes; -1 when none
// could be made.
int signalWakeFd();
void drainSignalWake();

// A SIGWINCH came and has not been taken yet.
bool resizeSignalPending();
// As above, and takes it.
bool takeResizeSignal();
// The process went on after a stop since this was last taken: the screen must be drawn in full.
bool continueSignalPending();
bool takeContinueSignal();
// The process went on after a stop since this was last asked: the screen must be drawn in full.
bool takeContinueSignal();
