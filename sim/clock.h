// The simulator's clock: the program's one monotonic clock, in nanoseconds.
#pragma once
#include "base/monoclock.h"

namespace sim {

using Nanos = long long;
constexpr Nanos msNs = 1000000LL;

inline Nanos monoNow() { return nowNs(); }

}  // namespace sim
