/*
 * Sleeps on an inotify descriptor until a folder near a port's path changes, a deadline passes or
 * a stop is requested. watch() picks the folders and wait() blocks on them, while takeChanges()
 * serves a caller with its own event loop. Both drain the same non-blocking descriptor, so an
 * event that one has read is gone for the other.
 */
#include "core/portwatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "base/paths.h"
#include "core/stopflag.h"

namespace {

long long monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder path is in, or the nearest above it that exists.
std::string existingFolder(const std::string& path) {
    // With no /dev/serial, /dev/serial/by-id/x climbs to /dev, where the making of "serial" will
    // be seen.
    std::string p = parentOf(normalPath(path));
    while (!p.empty() && p != "/" && !isFolder(p)) p = parentOf(p);
    return p.empty() ? std::string(".") : p;
}

}  // namespace

PortWatch::PortWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

PortWatch::~PortWatch() {
    if (fd_ >= 0) close(fd_);
}

void PortWatch::add(const std::string& dir) {
    if (fd_ < 0 || std::find(watched_.begin(), watched_.end(), dir) != watched_.end()) return;
    // Made, moved in, removed, or its permissions set (udev gives a new node its group after).
    if (inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_ATTRIB | IN_ONLYDIR) >= 0)
        watched_.push_back(dir);
}

void PortWatch::watch(const std::string& path, bool followLink) {
    const std::string p = absolutePath(path).empty() ? path : absolutePath(path);
    add(existingFolder(p));
    if (!followLink) return;
    const std::string target = linkTarget(p);
    // A relative target counts from the link's own folder: ../../ttyUSB0 in /dev/serial/by-id
    // means /dev/ttyUSB0, so /dev is watched.
    if (!target.empty()) add(existingFolder(target[0] == '/' ? target : joinPath(parentOf(p), target)));
}

bool PortWatch::takeChanges() {
    if (fd_ < 0) return false;
    alignas(inotify_event) char buf[4096];
    bool any = false;
    while (read(fd_, buf, sizeof buf) > 0) any = true;
    return any;
}

PortWatch::Woke PortWatch::wait(long long untilNs) {
    for (;;) {
        if (stopRequested()) return Woke::stopped;
        int timeoutMs = -1;
        if (untilNs >= 0) {
            const long long left = untilNs - monotonicNs();
            if (left <= 0) return Woke::timedOut;
            // Rounded up: with 1 ns left, a time-out of 0 would make the loop spin until the
            // deadline.
            timeoutMs = static_cast<int>(std::min<long long>((left + 999999) / 1000000, 1 << 30));
        }
        // Without inotify fd_ is -1, an entry that poll skips; the time-out and the stop still
        // work.
        pollfd p[2] = {{fd_, POLLIN, 0}, {stopFd(), POLLIN, 0}};
        const int rc = poll(p, 2, timeoutMs);
        if (rc < 0 && errno != EINTR) return Woke::timedOut;
        if (rc > 0 && (p[1].revents & POLLIN)) return Woke::stopped;
        if (rc > 0 && (p[0].revents & POLLIN)) {
            alignas(inotify_event) char buf[4096];
            while (read(fd_, buf, sizeof buf) > 0) {
            }
            return Woke::changed;
        }
    }
}
