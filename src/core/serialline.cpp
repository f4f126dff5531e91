#include "core/serialline.h"

#include <cerrno>
#include <ctime>

#include "core/stopflag.h"

void SleepClock::delayMs(int ms) {
    if (ms <= 0) return;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // Absolute deadline: an interrupted sleep resumes without stretching the pause.
    while (!stopRequested()) {
        int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        if (rc != EINTR) break;
    }
}
