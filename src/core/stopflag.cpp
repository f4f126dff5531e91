/*
 * Keeps a borrowed pointer to one of two kinds of flag; each setter clears the other pointer, so
 * stopRequested reads the one set last.
 */
#include "core/stopflag.h"

namespace {
const volatile std::sig_atomic_t* stopFlag = nullptr;
const std::atomic<int>* atomicStopFlag = nullptr;
}

void setStopFlag(const volatile std::sig_atomic_t* flag) {
    stopFlag = flag;
    atomicStopFlag = nullptr;
}

void setAtomicStopFlag(const std::atomic<int>* flag) {
    atomicStopFlag = flag;
    stopFlag = nullptr;
}

bool stopRequested() {
    if (atomicStopFlag) return atomicStopFlag->load(std::memory_order_relaxed) != 0;
    return stopFlag && *stopFlag != 0;
}
