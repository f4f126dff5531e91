#include "core/serialline.h"

#include <cerrno>

#include "base/monoclock.h"
#include "core/stopflag.h"

void SleepClock::delayMs(int ms) {
    if (ms <= 0) return;
    // Absolute deadline: an interrupted sleep resumes without stretching the pause.
    const timespec deadline = monoTimespec(nowNs() + ms * 1000000LL);
    while (!stopRequested()) {
        int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        if (rc != EINTR) break;
    }
}
