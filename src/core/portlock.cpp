#include "core/portlock.h"

#include "base/paths.h"
#include "core/recovery.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Where a signal handler finds the lock files to remove: fixed slots, no allocation.
constexpr int lockSlots = 16;
enum : int { slotFree, slotFilling, slotHeld };
struct HeldLock {
    std::atomic<int> state{slotFree};
    char path[PATH_MAX];
};
HeldLock heldLocks[lockSlots];

void remember(const std::string& path) {
    if (path.size() >= PATH_MAX) return;
    for (HeldLock& h : heldLocks) {
        int expected = slotFree;
        if (!h.state.compare_exchange_strong(expected, slotFilling)) continue;
        std::memcpy(h.path, path.c_str(), path.size() + 1);
        h.state.store(slotHeld);
        return;
    }
}

void forget(const std::string& path) {
    for (HeldLock& h : heldLocks) {
        int expected = slotHeld;
        if (path == h.path && h.state.compare_exchange_strong(expected, slotFilling)) {
            h.path[0] = '\0';
            h.state.store(slotFree);
            return;
        }
    }
}

std::atomic<unsigned> tmpSequence{0};  // the ports of one process take their locks at once

std::atomic<int> lockNoteState{0};  // 0 nothing to say, 1 to be said, 2 said

bool processLives(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

std::string readSmallFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

PortHolder holderOf(pid_t pid) {
    PortHolder h;
    h.pid = pid;
    std::string comm = readSmallFile("/proc/" + std::to_string(pid) + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == ' ')) comm.pop_back();
    h.command = comm;
    struct stat st {};
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0) {
        passwd pw{}, *found = nullptr;
        char buf[1024];
        if (getpwuid_r(st.st_uid, &pw, buf, sizeof buf, &found) == 0 && found)
            h.user = found->pw_name;
        else
            h.user = std::to_string(st.st_uid);
    }
    return h;
}

// The device itself, links followed: the one name every alias of a port shares.
std::string realDevice(const std::string& devicePath) {
    char buf[PATH_MAX];
    if (realpath(devicePath.c_str(), buf)) return buf;
    return devicePath;
}

}  // namespace

std::string describeHolder(const PortHolder& holder) {
    std::string text = "used by " + (holder.command.empty() ? std::string("a program") : holder.command) +
                       ", PID " + std::to_string(holder.pid);
    if (!holder.user.empty()) text += ", user " + holder.user;
    // It opens and probes every new port for a while, then lets go.
    if (holder.command == "ModemManager")
        text += ":\nit probes new ports for about 20 s; try again\nthen, or tell it to ignore this port";
    return text;
}

std::string lockDirectory() {
    if (const char* env = std::getenv("KAVLINA_LOCK_DIR"); env && *env) return env;
    struct stat st {};
    for (const char* d : {"/run/lock", "/var/lock"})
        if (stat(d, &st) == 0 && S_ISDIR(st.st_mode)) return d;
    return "/var/lock";
}

std::string lockFileName(const std::string& devicePath) {
    std::string dev = realDevice(devicePath);
    if (dev.rfind("/dev/", 0) == 0)
        dev = dev.substr(5);
    else
        dev = dev.substr(dev.find_last_of('/') + 1);
    for (char& c : dev)
        if (c == '/') c = '_';
    return "LCK.." + dev;
}

pid_t readLockPid(const std::string& lockPath) {
    const std::string text = readSmallFile(lockPath);
    if (text.size() == 4 && text.find_first_not_of(" 0123456789\n") != std::string::npos) {
        int32_t binary = 0;
        std::memcpy(&binary, text.data(), 4);
        return binary > 0 ? binary : 0;
    }
    long pid = 0;
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        pid = pid * 10 + (text[i] - '0');
        if (pid > INT_MAX) return 0;
    }
    return static_cast<pid_t>(pid);
}

namespace {

// The process with an flock on the device node, from /proc/locks ("1: FLOCK ADVISORY WRITE 4711
// 00:05:123 0 EOF": major and minor in hex, then the inode).
pid_t flockHolder(const std::string& device) {
    struct stat st {};
    if (stat(device.c_str(), &st) != 0) return 0;
    FILE* f = std::fopen("/proc/locks", "re");
    if (!f) return 0;
    char line[256];
    pid_t found = 0;
    while (!found && std::fgets(line, sizeof line, f)) {
        char kind[16];
        int pid = 0;
        unsigned maj = 0, min = 0;
        unsigned long ino = 0;
        if (std::sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%lu", kind, &pid, &maj, &min, &ino) == 5 &&
            std::strcmp(kind, "FLOCK") == 0 && maj == major(st.st_dev) && min == minor(st.st_dev) &&
            ino == st.st_ino)
            found = pid;
    }
    std::fclose(f);
    return found;
}

// A process other than this one with the device open.
pid_t openedBy(const std::string& device) {
    const HolderScan scan = findHolders({device});
    return scan.holders.empty() || scan.holders[0].empty() ? 0 : scan.holders[0].front().pid;
}

}  // namespace

std::optional<PortHolder> findPortHolder(const std::string& devicePath) {
    const pid_t locked = readLockPid(lockDirectory() + "/" + lockFileName(devicePath));
    if (locked != getpid() && processLives(locked)) return holderOf(locked);
    const std::string device = realDevice(devicePath);
    if (const pid_t p = flockHolder(device)) return holderOf(p);
    if (locked == getpid()) return holderOf(locked);
    if (const pid_t p = openedBy(device)) return holderOf(p);
    return std::nullopt;
}

UucpLock::Result UucpLock::acquire(const std::string& devicePath, PortHolder* holder) {
    release();
    const std::string dir = lockDirectory();
    const std::string lock = dir + "/" + lockFileName(devicePath);
    // Written whole under a name of our own, then linked into place: another program never reads
    // half a PID, and of two that try at once exactly one link succeeds.
    const std::string tmp = dir + "/LTMP." + std::to_string(getpid()) + "." + std::to_string(tmpSequence++);
    // A new file of our own in a folder every user writes to: one left by an earlier run of this
    // PID goes first (the sticky folder lets us remove only our own), nothing else is opened.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && errno == EEXIST && unlink(tmp.c_str()) == 0)
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        int expected = 0;
        lockNoteState.compare_exchange_strong(expected, 1);
        return Result::unavailable;
    }
    char text[16];
    const int len = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const bool written = write(fd, text, static_cast<size_t>(len)) == len;
    fchmod(fd, 0644);  // readable by every program that checks it, whatever our umask
    close(fd);
    if (!written) {
        unlink(tmp.c_str());
        return Result::unavailable;
    }
    Result result = Result::unavailable;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (link(tmp.c_str(), lock.c_str()) == 0) {
            result = Result::taken;
            break;
        }
        if (errno != EEXIST) break;
        const pid_t other = readLockPid(lock);
        if (other == getpid()) {  // an earlier use of ours that was not released
            result = Result::taken;
            break;
        }
        if (processLives(other)) {
            if (holder) *holder = holderOf(other);
            result = Result::held;
            break;
        }
        unlink(lock.c_str());  // stale: its process is gone
    }
    unlink(tmp.c_str());
    if (result == Result::taken) {
        path_ = lock;
        remember(path_);
    }
    return result;
}

void UucpLock::release() {
    if (path_.empty()) return;
    // Only our own: a lock file another program put there after ours went is theirs.
    if (readLockPid(path_) == getpid()) unlink(path_.c_str());
    forget(path_);
    path_.clear();
}

void removeHeldLocks() {
    for (HeldLock& h : heldLocks)
        if (h.state.load() == slotHeld) unlink(h.path);
}

namespace {

std::string cutMarker(const std::string& devicePath) {
    const std::string dir = stateDirectory();
    // "LCK..ttyUSB0" gives "cut-ttyUSB0".
    return dir.empty() ? std::string() : dir + "/cut-" + lockFileName(devicePath).substr(5);
}

long long wallMs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

// The device node as it stands: a pty or an adapter made again under the same name is another
// device, whose node has another change time.
std::string nodeStamp(const std::string& devicePath) {
    struct stat st {};
    if (stat(devicePath.c_str(), &st) != 0) return {};
    return std::to_string(st.st_rdev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_ctim.tv_sec) +
           " " + std::to_string(st.st_ctim.tv_nsec);
}

void noteExchangeCut(const std::string& devicePath) {
    const std::string marker = cutMarker(devicePath);
    const std::string stamp = nodeStamp(devicePath);
    if (marker.empty() || stamp.empty()) return;
    const std::string dir = parentOf(marker);
    for (const std::string& d : {parentOf(parentOf(dir)), parentOf(dir), dir}) mkdir(d.c_str(), 0700);
    const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const std::string text = std::to_string(wallMs() + deviceDropMs) + " " + stamp + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

int exchangeCutWaitMs(const std::string& devicePath) {
    const std::string marker = cutMarker(devicePath);
    if (marker.empty()) return 0;
    const std::string text = readSmallFile(marker);
    if (text.empty()) return 0;
    const size_t sp = text.find(' ');
    std::string stamp = sp == std::string::npos ? std::string() : text.substr(sp + 1);
    while (!stamp.empty() && stamp.back() == '\n') stamp.pop_back();
    if (stamp != nodeStamp(devicePath)) return 0;  // not the device that was cut
    const long long left = std::atoll(text.c_str()) - wallMs();
    // A clock set back, or a marker from the future: no more than one drop time.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, deviceDropMs));
}

void clearExchangeCut(const std::string& devicePath) {
    const std::string marker = cutMarker(devicePath);
    if (!marker.empty()) unlink(marker.c_str());
}

std::string takeLockDirectoryNote() {
    int expected = 1;
    if (!lockNoteState.compare_exchange_strong(expected, 2)) return {};
    return "The lock directory " + lockDirectory() +
           " cannot be written:\nother terminal programs may not see that the port is in use.";
}
