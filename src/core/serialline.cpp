#include "core/serialline.h"

#include "base/monoclock.h"
#include "core/stopflag.h"

void SleepClock::delayMs(int ms) {
    if (ms <= 0) return;
    // Absolute deadline: an interrupted sleep resumes without stretching the pause.
    sleepUnlessStopped(nowNs() + ms * 1000000LL);
}
