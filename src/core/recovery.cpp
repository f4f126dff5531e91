#include "core/recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/programfile.h"
#include "core/tempfiles.h"

namespace {

// If the current directory cannot be read, dir comes back unchanged and relative, which still
// works for opening files.
std::string absoluteDir(const std::string& dir) {
    if (!dir.empty() && dir[0] == '/') return dir;
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return dir;
    return dir == "." ? std::string(buf) : std::string(buf) + "/" + dir;
}

std::string stampOf(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return stamp;
}

// The first try has no number; n = 2 gives a name ending in "-2.dat".
std::string recoveryName(const std::string& dir, const std::string& stamp, int n) {
    std::string name = dir + "/" + recoveryPrefix + stamp;
    if (n > 1) name += "-" + std::to_string(n);
    return name + ".dat";
}

// What the program writer makes, complete: the signature line, 500 step lines, the count.
bool isWholeProgram(int dirFd, const char* name) {
    // The name may belong to anything by now: O_NOFOLLOW refuses a symbolic link and O_NONBLOCK
    // keeps a FIFO from hanging the open.
    int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string bytes;
    char buf[8192];
    ssize_t n;
    // Stops soon after the limit is passed, so a huge file is not read to its end; the size test
    // below then rejects it.
    while ((n = read(fd, buf, sizeof buf)) > 0 && bytes.size() <= programFileLimit)
        bytes.append(buf, static_cast<size_t>(n));
    close(fd);
    const std::string head = std::string(programSignature) + "\r\n";
    // The signature and the steps end in a newline and the count does not, so a whole file has
    // programSteps + 1 newlines and a digit last. A file cut inside the steps has too few. An
    // empty file already fails the signature comparison, so back() is not reached on it.
    return bytes.size() <= programFileLimit && bytes.compare(0, head.size(), head) == 0 &&
           std::count(bytes.begin(), bytes.end(), '\n') == programSteps + 1 &&
           std::isdigit(static_cast<unsigned char>(bytes.back()));
}

}  // namespace

std::string stateDirectory() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/kavlina";
    const char* home = std::getenv("HOME");
    // Without a usable HOME the password database supplies the home directory; a relative path is
    // not accepted from either.
    if (!(home && home[0] == '/')) {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (home && home[0] == '/') return std::string(home) + "/.local/state/kavlina";
    return {};
}

std::vector<RecoveryPlace> recoveryPlaces() {
    std::vector<RecoveryPlace> places = {{".", false, 0666}};
    if (std::string state = stateDirectory(); !state.empty()) places.push_back({state, true, 0600});
    // A shared folder: the file is this user's alone.
    places.push_back({"/tmp", false, 0600});
    return places;
}

Leftovers tidyLeftovers(const std::string& recordDir) {
    Leftovers out;
    for (const std::string& path : takeAbandonedTempFiles(recordDir)) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || !isTempFileName(path.c_str() + slash + 1)) continue;
        const std::string dir = path.substr(0, slash);
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) continue;
        int fd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        const char* name = path.c_str() + slash + 1;
        if (isWholeProgram(fd, name)) {
            const std::string stamp = stampOf(st.st_mtime);
            for (int n = 1; n < 1000; ++n) {
                const std::string to = recoveryName(dir, stamp, n);
                const int e = renameWithoutReplacing(path.c_str(), to.c_str());
                if (e == 0) out.kept.push_back(to);
                if (e != EEXIST) break;
            }
        } else if (unlinkat(fd, name, 0) == 0) {
            ++out.removed;
        }
        close(fd);
    }
    return out;
}

// ------------------------------------------------------------------------------------------
// The one writer of recovery files, for a crash and for an end that cannot ask alike: system
// calls and buffers given to it only, so that a fatal signal's handler may run it.

namespace {

constexpr size_t recoveryPathSize = 4096;

// A bounded string builder that never allocates.
struct Out {
    char* at;
    char* end;
    bool ok = true;
    // Keeps the last byte for the terminating zero, so the text is a valid string after each put.
    // Once something did not fit, ok stays false, and callers must check it before using a path.
    void put(char c) {
        if (at < end - 1) *at++ = c;
        else ok = false;
        *at = 0;
    }
    void put(const char* s) {
        while (*s) put(*s++);
    }
    // Collects digits from the lowest up, then puts them out reversed, padded with zeros to width:
    // 7 with width 2 gives "07". v must not be negative.
    void number(long v, int width) {
        char d[24];
        int n = 0;
        do {
            d[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v || n < width);
        while (n) put(d[--n]);
    }
};

struct RecoveryBuffers {
    char temp[recoveryPathSize + 32];
    char name[recoveryPathSize + 64];
};

// write may take only part of the data or be interrupted by a signal, so it goes on from where it
// stopped.
bool writeWhole(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Makes dir and any missing parent, for this user only; 0 or the errno. dir is left as given.
int makeDirectories(char* dir) {
    if (!*dir) return ENOENT;
    for (char* p = dir + 1;; ++p) {
        if (*p != '/' && *p != 0) continue;
        const char keep = *p;
        *p = 0;
        const int made = mkdir(dir, 0700);
        const int e = errno;
        *p = keep;
        if (made != 0 && e != EEXIST) return e;
        if (!keep) break;
    }
    struct stat st {};
    if (stat(dir, &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// The program file's bytes as on disk, each line feed as CR LF: formatted into text
// (programFileMaxBytes), then copied into bytes (twice that); their count.
size_t programFileBytes(const ProgramStore& program, char* text, char* bytes) {
    const size_t n = formatProgramFile(program, text, programFileMaxBytes);
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '\n') bytes[len++] = '\r';
        bytes[len++] = text[i];
    }
    return len;
}

// Writes bytes to a new dir/kavlina-recovery-STAMP.dat, a number added when the name is taken:
// first to a temporary file of the tidied pattern, synced, then given the name only while it is
// free. 0 with the name in b.name, or the errno of what refused it; no temporary file is left.
int writeRecoveryIn(const char* dir, mode_t mode, const char* stamp, const char* bytes, size_t len,
                    unsigned long seed, RecoveryBuffers& b) {
    static const char alnum[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 20; ++attempt) {
        Out o{b.temp, b.temp + sizeof b.temp};
        o.put(dir);
        o.put('/');
        o.put(tempFilePrefix);
        unsigned long s = seed + static_cast<unsigned long>(attempt) * 40503u;
        for (size_t k = 0; k < tempFileRandom; ++k) {
            s = s * 6364136223846793005ul + 1442695040888963407ul;
            o.put(alnum[(s >> 33) % 62]);
        }
        if (!o.ok) return ENAMETOOLONG;
        fd = open(b.temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    // On the record until it has its name, so that a kill in between still leaves the program
    // to be found at the next start.
    recordCrashTemp(b.temp);
    bool written = writeWhole(fd, bytes, len) && fsync(fd) == 0;
    int e = errno;
    if (close(fd) != 0 && written) {
        written = false;
        e = errno;
    }
    if (!written) {
        unlink(b.temp);
        crashTempGone();
        return e ? e : EIO;
    }
    for (int n = 1; n < 1000; ++n) {
        Out o{b.name, b.name + sizeof b.name};
        o.put(dir);
        o.put('/');
        o.put(recoveryPrefix);
        o.put(stamp);
        if (n > 1) {
            o.put('-');
            o.number(n, 1);
        }
        o.put(".dat");
        if (!o.ok) {
            e = ENAMETOOLONG;
            break;
        }
        e = renameWithoutReplacing(b.temp, b.name);
        if (e == 0) {
            // Make the new name itself durable (best effort).
            const int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd >= 0) {
                fsync(dfd);
                close(dfd);
            }
            crashTempGone();
            return 0;
        }
        if (e != EEXIST) break;
    }
    unlink(b.temp);
    crashTempGone();
    b.name[0] = 0;
    return e;
}

unsigned long seedOf(long now) {
    return static_cast<unsigned long>(getpid()) * 2654435761u + static_cast<unsigned long>(now);
}

}  // namespace

RecoveryResult writeRecoveryFile(const ProgramStore& program, const std::vector<RecoveryPlace>& places,
                                 std::time_t when) {
    RecoveryResult result;
    const std::string stamp = stampOf(when);
    std::vector<char> text(programFileMaxBytes), bytes(programFileMaxBytes * 2);
    const size_t len = programFileBytes(program, text.data(), bytes.data());
    auto buffers = std::make_unique<RecoveryBuffers>();
    prepareCrashTempRecord();
    for (const RecoveryPlace& place : places) {
        std::string dir = absoluteDir(place.dir);
        int e = place.create ? makeDirectories(dir.data()) : 0;
        if (e == 0)
            e = writeRecoveryIn(dir.c_str(), static_cast<mode_t>(place.mode), stamp.c_str(), bytes.data(), len,
                                seedOf(static_cast<long>(when)), *buffers);
        if (e == 0) {
            result.path = buffers->name;
            return result;
        }
        result.refused.push_back({dir, FileError::fromErrno(e)});
    }
    return result;
}

// What a crash still saves: everything the writer needs is worked out beforehand.

namespace {

constexpr int crashPlaceCount = 3;
struct CrashPlace {
    char dir[recoveryPathSize];
    bool create;
    mode_t mode;
};
CrashPlace crashPlaces[crashPlaceCount];
int crashPlacesUsed = 0;
long crashZoneOffset = 0;   // seconds east of UTC when prepared
char crashText[programFileMaxBytes];
char crashBytes[programFileMaxBytes * 2];
RecoveryBuffers crashBuffers;
char crashDone[recoveryPathSize + 64];

// "YYYYMMDD-HHMMSS" of local time, from the offset taken when prepared.
void putStamp(Out& o, long t) {
    t += crashZoneOffset;
    long days = t / 86400, secs = t % 86400;
    // Division rounds toward zero, so a time before 1970 needs a borrow: t = -1 becomes day -1,
    // second 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    days += 719468;
    // Years are counted from March here, which puts the leap day at the end. For 1970-01-01, days
    // is 719468, giving era 4, doe 135080, yoe 369, doy 306 and mp 10: day 1, month 1. January and
    // February belong to the next calendar year, so year is 369 + 1600 + 1 = 1970.
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long doe = days - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long day = doy - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    const long year = yoe + era * 400 + (month <= 2);
    o.number(year, 4);
    o.number(month, 2);
    o.number(day, 2);
    o.put('-');
    o.number(secs / 3600, 2);
    o.number(secs / 60 % 60, 2);
    o.number(secs % 60, 2);
}

}  // namespace

void prepareCrashRecovery() {
    crashPlacesUsed = 0;
    for (const RecoveryPlace& p : recoveryPlaces()) {
        if (crashPlacesUsed == crashPlaceCount) break;
        const std::string dir = absoluteDir(p.dir);
        if (dir.size() >= recoveryPathSize) continue;
        CrashPlace& c = crashPlaces[crashPlacesUsed++];
        std::memcpy(c.dir, dir.c_str(), dir.size() + 1);
        c.create = p.create;
        c.mode = static_cast<mode_t>(p.mode);
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    crashZoneOffset = local.tm_gmtoff;
    crashDone[0] = 0;
    prepareCrashTempRecord();
}

CrashSave writeCrashRecovery(const ProgramStore& program) {
    const int savedErrno = errno;
    crashDone[0] = 0;
    if (program.modified != 1) return CrashSave::nothingUnsaved;
    const size_t len = programFileBytes(program, crashText, crashBytes);
    const long now = static_cast<long>(time(nullptr));
    char stamp[32];
    Out o{stamp, stamp + sizeof stamp};
    putStamp(o, now);
    for (int i = 0; i < crashPlacesUsed; ++i) {
        CrashPlace& place = crashPlaces[i];
        if (place.create && makeDirectories(place.dir) != 0) continue;
        if (writeRecoveryIn(place.dir, place.mode, stamp, crashBytes, len, seedOf(now), crashBuffers) == 0) {
            Out done{crashDone, crashDone + sizeof crashDone};
            done.put(crashBuffers.name);
            break;
        }
    }
    errno = savedErrno;
    return crashDone[0] ? CrashSave::written : CrashSave::notWritten;
}

// Points into a static buffer that the next prepareCrashRecovery or writeCrashRecovery overwrites.
const char* lastCrashRecoveryPath() { return crashDone; }
