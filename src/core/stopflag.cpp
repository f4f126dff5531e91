#include "core/stopflag.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "base/monoclock.h"

namespace {
const volatile std::sig_atomic_t* stopFlag = nullptr;
// Lock-free, so a handler may touch them; atomic, since every port's thread reads them.
std::atomic<int> requested{0};
std::atomic<int> wakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);
}  // namespace

void setStopFlag(const volatile std::sig_atomic_t* flag) { stopFlag = flag; }

bool openStopFd() {
    if (wakeFd.load() >= 0) return true;
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return false;
    wakeFd.store(fd);
    return true;
}

void requestStop(int sig) {
    const int savedErrno = errno;
    int none = 0;
    if (requested.compare_exchange_strong(none, sig)) {
        // The counter stays above zero: the descriptor stays readable for every later wait.
        const uint64_t one = 1;
        if (const int fd = wakeFd.load(); fd >= 0) (void)!write(fd, &one, sizeof one);
    }
    errno = savedErrno;
}

int stopSignal() { return requested.load(); }

void clearStopRequest() {
    if (const int fd = wakeFd.load(); fd >= 0) {
        uint64_t count = 0;
        (void)!read(fd, &count, sizeof count);
    }
    requested.store(0);
}

bool stopRequested() {
    if (requested.load(std::memory_order_relaxed) != 0) return true;
    return stopFlag && *stopFlag != 0;
}

int stopFd() { return wakeFd.load(std::memory_order_relaxed); }

bool sleepUnlessStopped(long long untilNs) {
    for (;;) {
        if (stopRequested()) return false;
        const long long left = untilNs - nowNs();
        if (left <= 0) return true;
        // Without a descriptor the poll is a plain sleep that a signal interrupts.
        pollfd p{stopFd(), POLLIN, 0};
        const timespec ts{static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
        if (ppoll(&p, 1, &ts, nullptr) < 0 && errno != EINTR) return !stopRequested();
    }
}
