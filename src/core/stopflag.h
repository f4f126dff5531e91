// A pending termination cuts the line's waits and pauses short. The layer that handles signals
// points this at its own flag; until then nothing is ever pending.
#pragma once
#include <atomic>
#include <csignal>

void setStopFlag(const volatile std::sig_atomic_t* flag);
// The same for a flag that threads other than the one handling the signal read as well (the
// command line's ports); it replaces the one above.
void setAtomicStopFlag(const std::atomic<int>* flag);
bool stopRequested();
