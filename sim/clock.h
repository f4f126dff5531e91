// The simulator's one clock: monotonic nanoseconds.
#pragma once
#include <ctime>

namespace sim {

using Nanos = long long;
constexpr Nanos msNs = 1000000LL;

inline Nanos monoNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<Nanos>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace sim
