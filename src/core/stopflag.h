// A pending termination cuts the line's waits and pauses short.
//
// Two ways to request it. The editor's signal handler sets a flag of its own (setStopFlag); its
// one thread is the one the signal interrupts. A program whose waits run on other threads (the
// command line's ports) calls requestStop from its handler instead: that also makes stopFd()
// readable, and every wait of the line polls it, so each thread wakes at once without being
// signalled itself.
#pragma once
#include <csignal>

void setStopFlag(const volatile std::sig_atomic_t* flag);

// Makes the descriptor requestStop writes to (once; false when it cannot be made). Called before
// the handler that calls requestStop is installed.
bool openStopFd();
// Async-signal-safe: records sig (the first request wins) and wakes every wait.
void requestStop(int sig);
// The signal of the first requestStop, or 0.
int stopSignal();
// Forgets a request (tests, which request one in-process).
void clearStopRequest();

bool stopRequested();
// Readable once requestStop was called; -1 before openStopFd. Polled beside the port.
int stopFd();

// Sleeps until untilNs (monotonic) unless a stop is requested first; false when one was.
bool sleepUnlessStopped(long long untilNs);
