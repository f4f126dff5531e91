#include "core/stopflag.h"

namespace {
const volatile std::sig_atomic_t* stopFlag = nullptr;
}

void setStopFlag(const volatile std::sig_atomic_t* flag) { stopFlag = flag; }

bool stopRequested() { return stopFlag && *stopFlag != 0; }
