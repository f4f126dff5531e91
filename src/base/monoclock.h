// The one monotonic clock of the whole program: the kit's terminal driver, the serial line and
// the pauses of a transfer all measure against it. It sits below every layer (kit and core both
// include it; it includes nothing of ours) and is header-only, so no library has to link it.
//
// CLOCK_MONOTONIC is the clock that poll, ppoll and clock_nanosleep measure their waits on, so a
// deadline taken from here and a wait handed to the kernel never disagree.
#pragma once
#include <ctime>

inline long long nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

inline long long nowMs() { return nowNs() / 1000000; }

// An absolute time of nowNs() as the kernel's waits take it (clock_nanosleep with TIMER_ABSTIME).
inline timespec monoTimespec(long long ns) {
    return timespec{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
}
