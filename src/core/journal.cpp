#include "core/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/recovery.h"

namespace {

constexpr char magic[] = "KAVLINA ROLLBACK JOURNAL 1\n";
// Journals hold small files (programs, settings, listings); anything larger is not one of ours.
constexpr off_t journalLimit = 64 << 20;

uint64_t fnv1a(const char* data, size_t n, uint64_t h = 1469598103934665603ULL) {
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 1099511628211ULL;
    }
    return h;
}
uint64_t fnv1a(const std::string& s) { return fnv1a(s.data(), s.size()); }

bool writeAll(int fd, const char* data, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, std::string& out, off_t limit) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (st.st_size > limit) {
        errno = EFBIG;
        return false;
    }
    out.assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

void syncFolder(const std::string& dir) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
}

int makeFolder(const std::string& dir) {
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') continue;
        if (mkdir(dir.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// When the file was made, where the file system tells (0 where not): an inode number may be
// given again to a file made after the old one was removed.
unsigned long long birthOf(int fd) {
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return 0;
    return static_cast<unsigned long long>(sx.stx_btime.tv_sec) * 1000000000ULL + sx.stx_btime.tv_nsec;
}

struct Parsed {
    dev_t dev = 0;
    ino_t ino = 0;
    unsigned long long birth = 0;
    std::string target, old;
    uint64_t newSize = 0, newHash = 0;
};

// A journal as begin wrote it, whole; false for one cut short (its file was not touched yet).
bool parse(const std::string& j, Parsed& p) {
    const size_t m = sizeof magic - 1;
    if (j.compare(0, m, magic) != 0) return false;
    const size_t headEnd = j.find('\n', m);
    if (headEnd == std::string::npos) return false;
    unsigned long long dev = 0, ino = 0, birth = 0, oldSize = 0, oldHash = 0, newSize = 0, newHash = 0, pathSize = 0;
    if (std::sscanf(j.c_str() + m, "%llu %llu %llu %llu %llx %llu %llx %llu", &dev, &ino, &birth, &oldSize,
                    &oldHash, &newSize, &newHash, &pathSize) != 8)
        return false;
    const size_t at = headEnd + 1;
    const size_t body = at + pathSize + 1 + oldSize;  // the path, a line feed, the old bytes
    if (pathSize > 4096 || oldSize > static_cast<uint64_t>(journalLimit) || j.size() < body + 21) return false;
    char tail[32];
    std::snprintf(tail, sizeof tail, "END %016" PRIx64 "\n", fnv1a(j.data(), body));
    if (j.compare(body, std::string::npos, tail) != 0) return false;
    p.dev = static_cast<dev_t>(dev);
    p.ino = static_cast<ino_t>(ino);
    p.birth = birth;
    p.target = j.substr(at, pathSize);
    p.old = j.substr(at + pathSize + 1, oldSize);
    p.newSize = newSize;
    p.newHash = newHash;
    return fnv1a(p.old) == oldHash;
}

// What a journal's file needs: false with error when its old bytes had to go back and could not.
bool repairOne(const Parsed& p, JournalRepair& r) {
    r.target = p.target;
    int fd = ::open(p.target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return true;  // gone: nothing to put back
    struct stat st {};
    std::string now;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != p.dev || st.st_ino != p.ino ||
        (p.birth && birthOf(fd) != p.birth)) {
        ::close(fd);
        return true;  // another file has the name now
    }
    if (!readAll(fd, now, journalLimit)) {
        r.error = FileError::fromErrno(errno);
        ::close(fd);
        return false;
    }
    const bool whole = now == p.old || (now.size() == p.newSize && fnv1a(now) == p.newHash);
    bool ok = true;
    if (!whole) {
        ok = writeAll(fd, p.old.data(), p.old.size(), 0) && ftruncate(fd, static_cast<off_t>(p.old.size())) == 0 &&
             fsync(fd) == 0;
        if (ok) r.restored = true;
        else r.error = FileError::fromErrno(errno);
    }
    ::close(fd);
    return ok;
}

// A journal's name is one of journalSlots for each user in each place, so that a start finds
// them by name instead of by reading the folder.
constexpr int journalSlots = 32;

std::string journalName(const std::string& dir, int slot) {
    return dir + "/" + journalPrefix + std::to_string(geteuid()) + "-" + std::to_string(slot);
}

}  // namespace

std::vector<std::string> journalPlaces() {
    std::vector<std::string> places;
    if (std::string state = stateDirectory(); !state.empty()) places.push_back(state);
    places.push_back("/tmp");
    return places;
}

bool RollbackJournal::begin(int fd, const std::string& target, const std::string& oldBytes,
                            const std::string& newBytes, const std::vector<std::string>& places,
                            FileError& error) {
    close();
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = FileError::fromErrno(errno);
        return false;
    }
    std::string absolute = target;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) {
            error = FileError::fromErrno(errno);
            return false;
        }
        absolute = std::string(cwd) + "/" + target;
    }
    char head[200];
    std::snprintf(head, sizeof head, "%llu %llu %llu %llu %016" PRIx64 " %llu %016" PRIx64 " %llu\n",
                  static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                  birthOf(fd), static_cast<unsigned long long>(oldBytes.size()), fnv1a(oldBytes),
                  static_cast<unsigned long long>(newBytes.size()), fnv1a(newBytes),
                  static_cast<unsigned long long>(absolute.size()));
    std::string j = std::string(magic) + head + absolute + "\n" + oldBytes;
    char tail[32];
    std::snprintf(tail, sizeof tail, "END %016" PRIx64 "\n", fnv1a(j));
    j += tail;

    error = FileError::fromErrno(ENOENT);
    for (const std::string& dir : places) {
        if (dir != "/tmp") {
            if (int e = makeFolder(dir)) {
                error = FileError::fromErrno(e);
                continue;
            }
        }
        for (int slot = 0; slot < journalSlots; ++slot) {
            const std::string name = journalName(dir, slot);
            int jfd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (jfd < 0) {
                error = FileError::fromErrno(errno);
                if (errno == EEXIST) continue;  // another write's, or one still to be repaired
                break;
            }
            flock(jfd, LOCK_EX);
            bool ok = writeAll(jfd, j.data(), j.size(), 0) && fsync(jfd) == 0;
            if (!ok) {
                error = FileError::fromErrno(errno);
                unlink(name.c_str());
                ::close(jfd);
                break;
            }
            // A start-up repair could have taken it for a cut-short journal in the moment before
            // the lock: then it is no longer under this name, and another one is made.
            struct stat mine {}, named {};
            if (fstat(jfd, &mine) != 0 || stat(name.c_str(), &named) != 0 || mine.st_ino != named.st_ino ||
                mine.st_dev != named.st_dev) {
                ::close(jfd);
                continue;
            }
            syncFolder(dir);
            path_ = name;
            fd_ = jfd;
            return true;
        }
    }
    return false;
}

void RollbackJournal::finish() {
    if (fd_ < 0) return;
    unlink(path_.c_str());
    const size_t slash = path_.find_last_of('/');
    syncFolder(slash == 0 ? "/" : path_.substr(0, slash));
    close();
}

void RollbackJournal::close() {
    if (fd_ >= 0) ::close(fd_);  // also lets the lock go
    fd_ = -1;
    path_.clear();
}

std::vector<JournalRepair> repairJournals(const std::vector<std::string>& dirs) {
    std::vector<JournalRepair> out;
    for (const std::string& dir : dirs) {
        // The few names a journal can have: no folder is listed, however crowded /tmp is.
        for (int slot = 0; slot < journalSlots; ++slot) {
            const std::string name = journalName(dir, slot);
            int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st {};
            // Only this user's journals, and none that a running write holds.
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
                flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                continue;
            }
            std::string j;
            Parsed p;
            JournalRepair r;
            bool done = true;
            if (readAll(fd, j, journalLimit + 8192) && parse(j, p)) done = repairOne(p, r);
            if (done) unlink(name.c_str());
            if (r.restored || r.error) out.push_back(r);
            ::close(fd);
        }
    }
    return out;
}
