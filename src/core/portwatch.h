// Waiting for a port to appear (an adapter plugged in, a link made): inotify on the folders the
// port's path lies in, and on the nearest that exists while those do not, woken by a stop
// request too. Nothing is polled; the caller checks again at each change.
#pragma once
#include <string>
#include <vector>

class PortWatch {
public:
    PortWatch();
    ~PortWatch();
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    // False when the system gives no inotify: a caller then has only its time-out.
    bool available() const { return fd_ >= 0; }
    // Watches the folder of path, or the nearest folder above it that exists, and with
    // linkTarget, for a symbolic link, the folder of its target as well (/dev/pts for a pty, which
    // changes whenever any terminal opens: not for a watch that has to stay quiet while nothing
    // happens to the port). Called again after a change, it watches deeper.
    void watch(const std::string& path, bool linkTarget = true);

    // For a program's own event loop: readable when something changed; takeChanges() then reads
    // what came and says whether anything did, without waiting.
    int fd() const { return fd_; }
    bool takeChanges();

    enum class Woke { changed, timedOut, stopped };
    // Until something was made, moved in or changed in a watched folder, the monotonic time
    // untilNs passed (untilNs < 0: no end), or a stop was requested.
    Woke wait(long long untilNs);

private:
    void add(const std::string& dir);
    int fd_ = -1;
    std::vector<std::string> watched_;
};
