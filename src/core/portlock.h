// UUCP lock files: the lock that terminal programs (minicom, picocom, screen, cu) look for before
// they open a serial port, beside the flock and TIOCEXCL that only some of them see. And who holds
// a port that is busy: from its lock file, or from the processes that have the device open.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

#include "core/portinfo.h"

// "used by picocom, PID 4711, user ana"; for ModemManager also what to do about it.
std::string describeHolder(const PortHolder& holder);

// The folder of the lock files: $KAVLINA_LOCK_DIR when set, else the first of /run/lock,
// /var/lock that exists.
std::string lockDirectory();

// The lock file of a device: LCK.. and the device's name under /dev, a '/' written as '_'
// (/dev/ttyUSB0: LCK..ttyUSB0, /dev/pts/5: LCK..pts_5). A link such as /dev/serial/by-id/... is
// followed first, so that every name of one port has one lock.
std::string lockFileName(const std::string& devicePath);

// Reads a lock file's PID: ten columns of ASCII (and a line feed), or the four binary bytes of
// old programs. 0 when the file holds neither.
pid_t readLockPid(const std::string& lockPath);

// The live process that holds the device: the PID of its lock file when that process lives, else
// a process other than this one with the device open (found in /proc).
std::optional<PortHolder> findPortHolder(const std::string& devicePath);

// One port's lock file while this process uses it.
class UucpLock {
public:
    enum class Result {
        taken,        // the lock file is ours
        held,         // a live process has it; holder says which
        unavailable,  // no lock directory we may write to: the flock alone keeps programs apart
    };
    UucpLock() = default;
    ~UucpLock() { release(); }
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // Takes the device's lock file; a stale one (its process is gone) is removed first.
    Result acquire(const std::string& devicePath, PortHolder* holder = nullptr);
    // Removes our lock file; nothing when none is held.
    void release();
    bool held() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Removes every lock file this process holds. Async-signal-safe: for the last words of a
// termination.
void removeHeldLocks();

// A device left inside an exchange that was cut (a cancel, a failed block, a signal) ignores the
// next command until its own time-out passes. The cut is noted per device in the state folder,
// so that the next run of this or another kavlina on that port waits it out first.
inline constexpr int deviceDropMs = 2200;  // the controller drops an exchange after 2 s of silence
void noteExchangeCut(const std::string& devicePath);
// How long the device may still be inside a cut exchange: 0 when it is not (or nobody knows).
int exchangeCutWaitMs(const std::string& devicePath);
void clearExchangeCut(const std::string& devicePath);

// The first time the lock directory could not be used, the words for it; empty every other time.
std::string takeLockDirectoryNote();
