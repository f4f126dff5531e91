/*
 * Keeps a log on disk of temporary files in progress and reads back the logs of ended processes.
 * createTempFile appends a line through the shared Record before it opens the file, and
 * tempFileGone takes the entry back; both work under the Record's mutex. takeAbandonedTempFiles
 * tells a dead record from a live one by trying its flock, then replays the lines into a list of
 * paths. The crash functions stay apart from all this: they use fixed buffers, which
 * prepareCrashTempRecord has to fill before recordCrashTemp can do anything.
 */
#include "core/tempfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/recovery.h"

namespace {

constexpr char alnum[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::string randomLetters(size_t n) {
    unsigned char bytes[32];
    // At most 32 characters come back, however many are asked for.
    n = std::min(n, sizeof bytes);
    if (getrandom(bytes, n, GRND_NONBLOCK) != static_cast<ssize_t>(n)) {
        // No entropy yet (early boot): the clock and the process will do, O_EXCL settles clashes.
        static unsigned long state = 0;
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        state = state * 6364136223846793005ul + static_cast<unsigned long>(t.tv_nsec) +
                static_cast<unsigned long>(getpid()) * 2654435761ul + 1442695040888963407ul;
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(state >> ((i % 8) * 8));
    }
    std::string out(n, '0');
    // A byte picks its character by remainder: 200 % 62 is 14, which is 'e'.
    for (size_t i = 0; i < n; ++i) out[i] = alnum[bytes[i] % 62];
    return out;
}

// Creates each missing parent in turn and returns 0 or the errno. "/a/b" gives mkdir("/a") at
// index 2 and mkdir("/a/b") at index 4; starting at 1 skips the leading slash, which would
// otherwise ask for an empty name.
int makeDirectories(const std::string& dir) {
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') continue;
        if (mkdir(dir.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

bool writeAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A short write is resumed from here, so true means the whole string was written.
        done += static_cast<size_t>(n);
    }
    return true;
}

// This process's record, made when its first temporary file is and removed when none is left.
struct Record {
    // Guards the fields below. open() and close() do not take it themselves; their callers already
    // hold it.
    std::mutex lock;
    int fd = -1;
    // The process that made the record. After a fork the child's getpid() differs, which is how
    // open() and close() notice an inherited record.
    pid_t owner = 0;
    std::string path;
    // Paths announced with "+" and not yet gone; once this is empty the record is removed.
    std::vector<std::string> pending;

    bool open() {
        if (fd >= 0 && owner != getpid()) {
            // A forked child: the record and what is on it are the parent's.
            ::close(fd);
            fd = -1;
            pending.clear();
        }
        if (fd >= 0) return true;
        const std::string dir = tempRecordDirectory();
        if (dir.empty() || makeDirectories(dir) != 0) return false;
        for (int attempt = 0; attempt < 10; ++attempt) {
            const std::string name = std::to_string(getpid()) + "-" + randomLetters(8);
            // Made under a hidden name and locked before it shows: a tidy never sees it unheld.
            const std::string hidden = dir + "/." + name;
            int f = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (f < 0) {
                // ENOENT: another run's tidy took the empty folder away just now.
                if (errno == EEXIST || (errno == ENOENT && makeDirectories(dir) == 0)) continue;
                return false;
            }
            // The flock belongs to the open file and not to its name, so it is still held after
            // the rename.
            if (flock(f, LOCK_EX | LOCK_NB) == 0 && rename(hidden.c_str(), (dir + "/" + name).c_str()) == 0) {
                fd = f;
                owner = getpid();
                path = dir + "/" + name;
                return true;
            }
            unlink(hidden.c_str());
            ::close(f);
        }
        return false;
    }

    void close() {
        if (fd < 0) return;
        // A forked child only closes its copy of the descriptor; the file on disk stays for the
        // parent.
        if (owner == getpid()) {
            unlink(path.c_str());
            // Gone when empty, so the state folder shows no trace of a finished save.
            rmdir(path.substr(0, path.rfind('/')).c_str());
        }
        ::close(fd);
        // Lets the next open() start a new record under a new name.
        fd = -1;
    }
};

Record& record() {
    static Record* r = new Record;  // outlives every static that may still write a file at exit
    return *r;
}

// Records need absolute paths, since a later process may start in another folder: "saves" under
// "/srv" becomes "/srv/saves". An empty result means the working directory could not be read.
std::string absoluteDir(const std::string& dir) {
    if (!dir.empty() && dir[0] == '/') return dir;
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return {};
    if (dir.empty() || dir == ".") return buf;
    return std::string(buf) + "/" + dir;
}

// "+PATH" or "-PATH" as one line of the records.
std::vector<std::string> pendingOf(const std::string& text) {
    std::vector<std::string> pending;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line cut by the kill: its file was not made yet
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() < 2 || line[1] != '/') continue;
        const std::string path = line.substr(1);
        auto it = std::find(pending.begin(), pending.end(), path);
        if (line[0] == '+' && it == pending.end()) pending.push_back(path);
        if (line[0] == '-' && it != pending.end()) pending.erase(it);
    }
    return pending;
}

}  // namespace

bool isTempFileName(const char* name) {
    const size_t prefix = sizeof tempFilePrefix - 1;
    // The exact length is checked first, so the range scanned below lies within the name.
    if (std::strncmp(name, tempFilePrefix, prefix) != 0 || std::strlen(name) != prefix + tempFileRandom) return false;
    return std::all_of(name + prefix, name + prefix + tempFileRandom,
                       [](char c) { return std::strchr(alnum, c) != nullptr && c != 0; });
}

std::string tempRecordDirectory() {
    const std::string state = stateDirectory();
    // An empty state directory stays empty; appending to it would name a folder in the root.
    return state.empty() ? state : state + "/unfinished";
}

int createTempFile(const std::string& dir, std::string& path) {
    const std::string where = absoluteDir(dir);
    Record& r = record();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Without an absolute path the file is still made, relative to dir, but goes unrecorded.
        std::string name = where.empty() ? dir : where;
        if (name.empty() || name.back() != '/') name += '/';
        name += tempFilePrefix + randomLetters(tempFileRandom);
        bool recorded = false;
        {
            std::lock_guard<std::mutex> hold(r.lock);
            // Recorded before it exists: a kill right after the open still leaves it on the record.
            if (!where.empty() && name.find('\n') == std::string::npos && r.open() &&
                writeAll(r.fd, "+" + name + "\n")) {
                r.pending.push_back(name);
                recorded = true;
            } else if (r.pending.empty()) {
                r.close();
            }
        }
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Saved at once, because tempFileGone makes system calls that can change errno.
        const int e = errno;
        if (fd >= 0) {
            path = name;
            return fd;
        }
        // Has to run outside the block above: tempFileGone takes the same mutex, which is not
        // recursive.
        if (recorded) tempFileGone(name);
        if (e != EEXIST) {
            errno = e;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

void tempFileGone(const std::string& path) {
    Record& r = record();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = std::find(r.pending.begin(), r.pending.end(), path);
    // Files that were never recorded end here, so callers need not know whether theirs was.
    if (it == r.pending.end()) return;
    r.pending.erase(it);
    // With nothing left the whole record goes, and no "-" line is needed.
    if (r.pending.empty()) r.close();
    else writeAll(r.fd, "-" + path + "\n");
}

std::vector<std::string> takeAbandonedTempFiles(const std::string& recordDir) {
    std::vector<std::string> out;
    if (recordDir.empty()) return out;
    DIR* d = opendir(recordDir.c_str());
    if (!d) return out;
    // Belongs to d and ends with closedir, which therefore comes after the last openat and
    // unlinkat.
    const int dfd = dirfd(d);
    // Collected up front, so that removing records does not disturb the directory scan.
    std::vector<std::string> names;
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    const std::time_t now = std::time(nullptr);
    for (const std::string& name : names) {
        // O_NONBLOCK keeps a pipe with no writer from holding up the open; the fstat below then
        // rejects it.
        const int fd = openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // Held: its run goes on. A hidden one is a record being made, unless it is old.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid() ||
            (name[0] == '.' && st.st_mtime > now - 60) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        std::string text;
        char buf[8192];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < (1u << 20)) text.append(buf, static_cast<size_t>(n));
        for (std::string& p : pendingOf(text))
            if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
        // Removed while its lock is still held, so another tidy running now cannot take the same
        // record.
        unlinkat(dfd, name.c_str(), 0);
        close(fd);
    }
    closedir(d);
    // Fails, harmlessly, while other records remain in the folder.
    rmdir(recordDir.c_str());
    return out;
}

// ------------------------------------------------------------------------------------------
// The crash handler's record: fixed buffers filled beforehand, system calls only.

namespace {

char crashRecordDir[4096];
char crashRecordPath[4096 + 64];
int crashRecordFd = -1;

}  // namespace

void prepareCrashTempRecord() {
    // An empty path marks "not prepared": after any early return below, recordCrashTemp does
    // nothing.
    crashRecordDir[0] = crashRecordPath[0] = 0;
    const std::string dir = tempRecordDirectory();
    const std::string path = dir + "/" + std::to_string(getpid()) + "-" + std::to_string(std::time(nullptr)) + "-crash";
    if (dir.empty() || path.size() >= sizeof crashRecordPath || dir.size() >= sizeof crashRecordDir) return;
    std::memcpy(crashRecordDir, dir.c_str(), dir.size() + 1);
    std::memcpy(crashRecordPath, path.c_str(), path.size() + 1);
}

void recordCrashTemp(const char* path) {
    // One record at a time; crashTempGone must run before another can be made.
    if (!crashRecordPath[0] || crashRecordFd >= 0) return;
    // Makes each parent by ending the buffer at a slash for a moment, then putting the slash back,
    // which needs no allocation. Folders that exist make mkdir fail, and that is ignored.
    for (char* p = crashRecordDir + 1;; ++p) {
        if (*p == '/' || *p == 0) {
            const char keep = *p;
            *p = 0;
            mkdir(crashRecordDir, 0700);
            *p = keep;
            if (!keep) break;
        }
    }
    crashRecordFd = open(crashRecordPath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (crashRecordFd < 0) return;
    flock(crashRecordFd, LOCK_EX | LOCK_NB);
    const size_t len = std::strlen(path);
    if (std::memchr(path, '\n', len)) return;
    // One write, so the line is whole or missing.
    char line[4096 + 128];
    // Two more bytes than the path: the sign in front and the newline behind.
    if (len + 2 > sizeof line) return;
    line[0] = '+';
    std::memcpy(line + 1, path, len);
    line[len + 1] = '\n';
    while (write(crashRecordFd, line, len + 2) < 0 && errno == EINTR) {
    }
}

void crashTempGone() {
    if (crashRecordFd < 0) return;
    // The file goes before the folder, since rmdir only removes an empty one.
    unlink(crashRecordPath);
    rmdir(crashRecordDir);
    close(crashRecordFd);
    crashRecordFd = -1;
}
