#include "core/termiosline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "base/monoclock.h"
#include "core/stopflag.h"

namespace {

// Pseudo-terminals refuse the modem-line requests, and a broken line shows itself as missing
// replies, so the result is not looked at.
void modemBits(int fd, unsigned long request, int bits) {
    (void)ioctl(fd, request, &bits);
}

// Waits for fd to become ready for events, up to until (monotonic ns).
// Returns the revents, 0 on timeout, -1 when termination was requested.
// The stop descriptor is polled beside the port, so a request made on another thread ends the
// wait. SIGTERM and SIGHUP are blocked between the check of the stop flag and the wait, and
// let through only inside ppoll, so a signal to this thread can never slip in and leave us
// waiting 4 s.
int waitFor(int fd, short events, long long until) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    int result = 0;
    for (;;) {
        if (stopRequested()) { result = -1; break; }
        long long left = until - nowNs();
        if (left <= 0) { result = 0; break; }
        timespec ts{static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
        pollfd p[2] = {{fd, events, 0}, {stopFd(), POLLIN, 0}};
        int rc = ppoll(p, 2, &ts, &old);
        if (rc < 0) {
            if (errno == EINTR) continue;
            result = POLLERR;
            break;
        }
        if (rc == 0 || p[0].revents == 0) continue;  // the clock, or the stop, is looked at again
        result = p[0].revents;
        break;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return result;
}

// Sleeps until until (monotonic ns); false when termination was requested.
bool sleepUntil(long long until) { return sleepUnlessStopped(until); }

constexpr long long msNs = 1000000LL;

// The settings each open port had before we programmed it, where a signal handler can reach
// them: a slot is claimed (-2) and filled before its descriptor is published.
struct SavedSettings {
    std::atomic<int> fd{-1};
    termios modes{};
};
constexpr int savedSlots = 256;
SavedSettings savedSettings[savedSlots];
static_assert(std::atomic<int>::is_always_lock_free);

int keepSettings(int fd, const termios& modes) {
    for (int i = 0; i < savedSlots; ++i) {
        int free = -1;
        if (!savedSettings[i].fd.compare_exchange_strong(free, -2)) continue;
        savedSettings[i].modes = modes;
        savedSettings[i].fd.store(fd);
        return i;
    }
    return -1;  // more ports than slots: that one is put back only by closing it
}

// The character device on fd is the same as the one on one of our standard descriptors.
bool onStandardDescriptor(dev_t device) {
    for (int std = 0; std <= 2; ++std) {
        struct stat st {};
        if (fstat(std, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device) return true;
    }
    return false;
}

}  // namespace

std::string terminalRefusal(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return {};
    const unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
    const std::string tail = ",\nnot a serial port.";
    if (maj == 5 && min == 0) return "It is /dev/tty, the terminal this program runs in" + tail;
    if (maj == 5 && min == 1) return "It is the system console" + tail;
    if (maj == 4 && min < 64) return "It is a virtual console" + tail;
    pid_t session = 0;
    if ((ioctl(fd, TIOCGSID, &session) == 0 && session == getsid(0)) || onStandardDescriptor(st.st_rdev))
        return "It is the terminal this program runs in" + tail;
    return {};
}

void restoreOpenPorts() {
    for (SavedSettings& s : savedSettings) {
        const int fd = s.fd.load();
        if (fd >= 0) tcsetattr(fd, TCSANOW, &s.modes);
    }
}

std::string openFailureText(const std::string& path, int err) {
    std::string head = "Cannot open " + path + "\n";
    switch (err) {
    case EACCES:
    case EPERM:
        return head + "Permission denied:\nis the user in the dialout group?";
    case EBUSY:
    case EWOULDBLOCK:
        if (std::optional<PortHolder> holder = findPortHolder(path))
            return head + "The port is busy:\n" + describeHolder(*holder) + ".";
        return head + "The port is busy:\nis another program using it?";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return head + "No such device:\nis the adapter plugged in?";
    case ENOTTY:
        return head + "It is not a serial port.";
    default:
        return head + std::strerror(err) + ".";
    }
}

TermiosLine::TermiosLine(std::string path, LineTimeouts timeouts)
    : path_(std::move(path)), timeouts_(timeouts) {}

TermiosLine::~TermiosLine() { closePort(); }

void TermiosLine::setPath(std::string path) {
    if (path == path_) return;
    closePort();
    path_ = std::move(path);
}

void TermiosLine::closePort(bool restore) {
    if (fd_ >= 0) {
        if (open_) modemBits(fd_, TIOCMBIC, TIOCM_DTR | TIOCM_RTS);
        if (restoreSlot_ >= 0) {
            if (restore) tcsetattr(fd_, TCSANOW, &original_);
            savedSettings[restoreSlot_].fd.store(-1);
            restoreSlot_ = -1;
        }
        close(fd_);  // also drops the flock
    }
    lock_.release();
    if (restore) haveOriginal_ = false;
    fd_ = -1;
    open_ = false;
}

void TermiosLine::markGone() {
    gone_ = true;
}

bool TermiosLine::openLine() {
    error_.clear();
    openErrno_ = 0;
    if (path_.empty()) {
        error_ = "No serial port is selected.";
        return false;
    }
    // Fresh descriptor per transfer; close first, or our own exclusive hold would refuse us. The
    // port keeps our settings in between: put back for a moment, an echo of the port's
    // defaults would send the device's bytes back to it.
    closePort(false);
    gone_ = false;
    int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        openErrno_ = errno;
        error_ = openFailureText(path_, openErrno_);
        return false;
    }
    if (!isatty(fd)) {
        close(fd);
        openErrno_ = ENOTTY;
        error_ = openFailureText(path_, ENOTTY);
        return false;
    }
    // Raw 2400 baud and protocol bytes would wreck a terminal someone is typing at.
    if (std::string refusal = terminalRefusal(fd); !refusal.empty()) {
        close(fd);
        error_ = "Cannot open " + path_ + "\n" + refusal;
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
        int err = errno;
        close(fd);
        openErrno_ = err == EWOULDBLOCK ? EBUSY : err;
        error_ = openFailureText(path_, openErrno_);
        return false;
    }
    // Terminal programs look for a UUCP lock file, not for the flock.
    PortHolder holder;
    if (lock_.acquire(path_, &holder) == UucpLock::Result::held) {
        close(fd);
        error_ = "Cannot open " + path_ + "\nThe port is busy:\n" + describeHolder(holder) + ".";
        return false;
    }
    // Refused by a pty and ignored for root: the flock is what keeps cooperating programs apart.
    (void)ioctl(fd, TIOCEXCL);
    termios t{};
    if (tcgetattr(fd, &t) < 0) {
        int err = errno;
        close(fd);
        lock_.release();
        openErrno_ = err;
        error_ = openFailureText(path_, err);
        return false;
    }
    if (!haveOriginal_) {
        original_ = t;
        haveOriginal_ = true;
    }
    t.c_iflag = 0;                             // no break, parity, CR/NL or XON/XOFF handling
    t.c_oflag = 0;                             // bytes leave as given
    t.c_cflag = CS8 | CREAD | CLOCAL;          // 8N1, receiver on, modem status ignored
    t.c_lflag = 0;                             // no echo, no line editing, no signals
    for (auto& c : t.c_cc) c = 0;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B2400);
    cfsetospeed(&t, B2400);
    const int slot = keepSettings(fd, original_);
    if (tcsetattr(fd, TCSANOW, &t) < 0) {
        int err = errno;
        if (slot >= 0) savedSettings[slot].fd.store(-1);
        tcsetattr(fd, TCSANOW, &original_);
        haveOriginal_ = false;
        close(fd);
        lock_.release();
        openErrno_ = err;
        error_ = openFailureText(path_, err);
        return false;
    }
    restoreSlot_ = slot;
    modemBits(fd, TIOCMBIC, TIOCM_RTS);
    modemBits(fd, TIOCMBIS, TIOCM_DTR);
    fd_ = fd;
    open_ = true;
    waitOutCutExchange();
    discardInput();
    return true;
}

void TermiosLine::exchangeCut() {
    if (!path_.empty()) noteExchangeCut(path_);
}

// A device left inside a cut exchange would take the next command for the data it still waits
// for: the rest of its time-out passes first, and what it sends meanwhile is dropped. A cancel
// or a stop ends the wait.
void TermiosLine::waitOutCutExchange() {
    const int waitMs = exchangeCutWaitMs(path_);
    if (waitMs <= 0) return;
    long long deadline = nowNs() + static_cast<long long>(waitMs) * msNs;
    for (long long now = nowNs(); now < deadline; now = nowNs()) {
        if (cancelled(deadline) || stopRequested()) return;
        pollfd p{fd_, POLLIN, 0};
        const int slice = static_cast<int>(std::min<long long>((deadline - now) / msNs + 1, cancelPollMs));
        if (poll(&p, 1, slice) == 1 && (p.revents & POLLIN)) {
            unsigned char buf[256];
            (void)!read(fd_, buf, sizeof buf);
        }
    }
    clearExchangeCut(path_);
}

void TermiosLine::discardInput() {
    rxHead_ = rxTail_ = 0;
    expected_ = 0;
    tcflush(fd_, TCIFLUSH);
    // Whatever slipped in after the flush; bounded, so a chattering device cannot hold us.
    unsigned char buf[256];
    for (int i = 0; i < 64; ++i) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EIO) markGone();
        break;
    }
}

bool TermiosLine::cancelled(long long& deadline) {
    if (!cancel_) return false;
    const long long asked = nowNs();
    const bool stop = cancel_();
    deadline += nowNs() - asked;
    return stop;
}

Sent TermiosLine::sendBytes(const uint8_t* bytes, size_t n) {
    if (!open_ || gone_) return {0, LineStatus::lost};
    // The bound is for each byte to find room, as the line takes them.
    long long deadline = nowNs() + timeouts_.sendMs * msNs;
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd_, bytes + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            deadline = nowNs() + timeouts_.sendMs * msNs;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN) {
            markGone();
            return {done, LineStatus::lost};
        }
        if (cancelled(deadline)) return {done, LineStatus::cancelled};
        const long long now = nowNs();
        if (now >= deadline) return {done, LineStatus::timedOut};  // bound reached: the rest is dropped
        const long long until = cancel_ ? std::min(deadline, now + cancelPollMs * msNs) : deadline;
        const int ev = waitFor(fd_, POLLOUT, until);
        if (ev < 0) return {done, LineStatus::cancelled};  // termination
        if (ev & (POLLERR | POLLHUP | POLLNVAL)) {
            markGone();
            return {done, LineStatus::lost};
        }
    }
    return {done, LineStatus::ok};
}

int TermiosLine::fill(bool afterPoll) {
    rxHead_ = rxTail_ = 0;
    for (;;) {
        ssize_t n = read(fd_, rx_, sizeof rx_);
        if (n > 0) {
            rxTail_ = static_cast<size_t>(n);
            return static_cast<int>(n);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return 0;
        // With VMIN=0 a read of 0 just means "nothing yet"; only after poll said readable is it
        // a hang-up.
        if (n == 0 && !afterPoll) return 0;
        markGone();
        return -1;
    }
}

Received TermiosLine::take() {
    if (expected_ > 0) --expected_;
    return Received::of(rx_[rxHead_++]);
}

Received TermiosLine::receiveByte() {
    if (!open_) return Received::none(LineStatus::lost);
    // Bytes read ahead are handed out even after a hang-up: they did arrive.
    if (rxHead_ < rxTail_) return take();
    if (gone_) return Received::none(LineStatus::lost);
    long long deadline = nowNs() + timeouts_.replyMs * msNs;
    long long runEnd = -1;    // when the rest of an announced run is on the wire
    bool readable = false;    // poll said so
    for (;;) {
        const int got = fill(readable);
        readable = false;
        if (got > 0) return take();
        if (got < 0) return Received::none(LineStatus::lost);
        if (cancelled(deadline)) return Received::none(LineStatus::cancelled);
        const long long now = nowNs();
        if (now >= deadline) return Received::none(LineStatus::timedOut);
        if (runEnd < 0 && expected_ > 0) runEnd = now + expected_ * byteNs + byteNs / 2;
        long long until = deadline;
        if (cancel_) until = std::min(until, now + cancelPollMs * msNs);
        if (now < runEnd) {
            // The device is sending a run at the wire's pace: sleep until it should all be
            // here, then read it in one go.
            if (!sleepUntil(std::min(until, runEnd))) return Received::none(LineStatus::cancelled);
            continue;
        }
        // Slower than the wire, or a single reply: wake when the next byte comes.
        const int ev = waitFor(fd_, POLLIN, until);
        if (ev < 0) return Received::none(LineStatus::cancelled);  // termination
        if (ev == 0) continue;  // a slice for the cancel check, or the deadline
        if (ev & POLLIN) {
            readable = true;
            continue;
        }
        markGone();  // POLLHUP, POLLERR or POLLNVAL without data
        return Received::none(LineStatus::lost);
    }
}

void TermiosLine::releaseLine() {
    if (fd_ < 0) return;
    if (!gone_) modemBits(fd_, TIOCMBIC, TIOCM_DTR | TIOCM_RTS);
    // Keep the descriptor and its settings, but let other programs have the port meanwhile.
    // A line that is gone has no exclusive hold left to give back.
    (void)ioctl(fd_, TIOCNXCL);
    flock(fd_, LOCK_UN);
    lock_.release();
    open_ = false;
}
