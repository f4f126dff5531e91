// The terminal driver's signals. SIGWINCH, SIGTERM, SIGHUP and SIGINT only take note and wake the
// driver's wait (a second SIGINT ends the program at once); SIGQUIT and the crash signals put the
// terminal back as it was, signal-safe, and then take their default course.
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

// The read end of a pipe each handled signal writes to, so that a poll on it wakes; -1 when none
// could be made.
int signalWakeFd();
void drainSignalWake();

// A SIGWINCH came and has not been taken yet.
bool resizeSignalPending();
// As above, and takes it.
bool takeResizeSignal();
