// A pending termination cuts the line's waits and pauses short. The layer that handles signals
// points this at its own flag; until then nothing is ever pending.
#pragma once
#include <csignal>

void setStopFlag(const volatile std::sig_atomic_t* flag);
bool stopRequested();
