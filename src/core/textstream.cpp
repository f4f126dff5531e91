#include "core/textstream.h"

#include "core/filetarget.h"
#include "core/journal.h"
#include "core/tempfiles.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileError::Kind kindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return FileError::none;
    if (S_ISDIR(mode)) return FileError::directory;
    if (S_ISFIFO(mode)) return FileError::namedPipe;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FileError::device;
    if (S_ISSOCK(mode)) return FileError::socket;
    return FileError::notAFile;
}

namespace {

// Opens a regular file without ever waiting: the name is looked at first, so that a device is
// not even opened, and the open itself does not block, in case the name was swapped for a
// pipe in between. Returns the descriptor (blocking again) or -1 with the reason in error.
int openRegular(const std::string& path, int flags, FileError& error, struct stat& st) {
    if (stat(path.c_str(), &st) != 0) {
        error = FileError::fromErrno(errno);
        return -1;
    }
    if (FileError::Kind k = kindOfMode(st.st_mode)) {
        error = {k, 0};
        return -1;
    }
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = FileError::fromErrno(errno);
        return -1;
    }
    FileError::Kind k = fstat(fd, &st) != 0 ? FileError::system : kindOfMode(st.st_mode);
    if (k != FileError::none) {
        error = {k, k == FileError::system ? errno : 0};
        ::close(fd);
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

}  // namespace

bool TextReader::open(const std::string& path, uint64_t limit) {
    close();
    error_ = {};
    ended_ = failed_ = loneCr_ = false;
    consumed_ = 0;
    limit_ = limit;
    struct stat st {};
    int fd = openRegular(path, O_RDONLY, error_, st);
    if (fd < 0) return false;
    if (limit && static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        error_ = {FileError::tooLarge, 0};
        return false;
    }
    file_ = fdopen(fd, "rb");
    if (!file_) {
        error_ = FileError::fromErrno(errno);
        ::close(fd);
        return false;
    }
    return true;
}

void TextReader::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

int TextReader::get() {
    if (!file_ || ended_) return -1;
    bool cr = false;
    for (;;) {
        int c = std::getc(file_);
        if (c == EOF) {
            if (std::ferror(file_)) {
                failed_ = true;
                error_ = FileError::fromErrno(errno ? errno : EIO);
            }
            ended_ = true;
            loneCr_ = false;
            return -1;
        }
        if (limit_ && ++consumed_ > limit_) {
            failed_ = true;
            error_ = {FileError::tooLarge, 0};
            ended_ = true;
            loneCr_ = false;
            return -1;
        }
        if (c == '\r') {
            cr = true;
            continue;
        }
        if (c == 26) {
            ended_ = true;
            loneCr_ = false;
            return -1;
        }
        loneCr_ = cr && c != '\n';
        return c;
    }
}

int TextReader::getRaw() {
    if (!file_ || ended_) return -1;
    int c = std::getc(file_);
    if (c == EOF) {
        if (std::ferror(file_)) {
            failed_ = true;
            error_ = FileError::fromErrno(errno ? errno : EIO);
        }
        ended_ = true;
        return -1;
    }
    if (limit_ && ++consumed_ > limit_) {
        failed_ = true;
        error_ = {FileError::tooLarge, 0};
        ended_ = true;
        return -1;
    }
    return c;
}

bool TextReader::seek(long offset) {
    if (!file_) return false;
    if (std::fseek(file_, offset, SEEK_SET) != 0) return false;
    consumed_ = offset > 0 ? static_cast<uint64_t>(offset) : 0;
    ended_ = false;
    return true;
}

namespace {

mode_t currentUmask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void removeTemp(const std::string& temp) {
    unlink(temp.c_str());
    tempFileGone(temp);
}

// False with errno set when not every byte could be written.
bool writeAll(int fd, const std::string& data, off_t offset) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool TextWriter::fail(FileError e) {
    error_ = e;
    return false;
}

bool TextWriter::open(const std::string& path) {
    discard();
    error_ = {};
    inPlace_ = false;
    if (path.empty()) return fail(FileError::fromErrno(ENOENT));
    // Through a symbolic link the file it points at is replaced, not the link; never through one
    // another user put in a shared folder.
    if (FileError e = untrustedLinkOn(path)) return fail(e);
    target_ = path;
    struct stat lst {};
    if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    struct stat st {};
    exists_ = stat(target_.c_str(), &st) == 0;
    if (!exists_ && errno != ENOENT) return fail(FileError::fromErrno(errno));
    if (exists_) {
        if (FileError::Kind k = kindOfMode(st.st_mode)) return fail({k, 0});
        // Refuse what a plain open for writing would refuse.
        if (access(target_.c_str(), W_OK) != 0) return fail(FileError::fromErrno(errno));
    }
    open_ = true;
    return true;
}

void TextWriter::put(char c) {
    if (!open_) return;
    if (c == '\n') data_.push_back('\r');
    data_.push_back(c);
}

void TextWriter::write(const char* text) {
    while (*text) put(*text++);
}

void TextWriter::write(const std::string& text) {
    for (char c : text) put(c);
}

bool TextWriter::commit() {
    if (!open_) return false;
    open_ = false;
    bool tryInPlace = false;
    bool ok = commitByRename(tryInPlace) || (tryInPlace && exists_ && commitInPlace());
    data_.clear();
    return ok;
}

bool TextWriter::commitByRename(bool& tryInPlace) {
    struct stat st {};
    bool exists = stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    std::string temp;
    int fd = createTempFile(directoryOf(target_), temp);
    if (fd < 0) {
        // No new file in this directory: the target itself may still be writable.
        tryInPlace = errno == EACCES || errno == EPERM;
        return fail(FileError::fromErrno(errno));
    }
    mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());
    if (exists) {
        // Keep the owner of a replaced file where we are allowed to (best effort).
        if (fchown(fd, st.st_uid, st.st_gid) != 0) { /* not ours to give away: keep ours */ }
    }
    if (fchmod(fd, mode) != 0) { /* 0600 it was made with is a safe fallback */ }
    bool ok = writeAll(fd, data_, 0) && fsync(fd) == 0;
    int e = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        removeTemp(temp);
        return fail(FileError::fromErrno(e));
    }
    if (std::rename(temp.c_str(), target_.c_str()) != 0) {
        e = errno;
        removeTemp(temp);
        // A sticky folder where the file is someone else's, or a file mounted over.
        tryInPlace = e == EACCES || e == EPERM || e == EBUSY;
        return fail(FileError::fromErrno(e));
    }
    tempFileGone(temp);
    // Make the rename itself durable (best effort).
    int dfd = ::open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
    return true;
}

int renameWithoutReplacing(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // A file system without the exclusive rename: a hard link is just as exclusive.
    if (link(from, to) == 0) {
        unlink(from);
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return errno;
    // No hard links either (a FAT stick): look, then rename. Only a program racing us for this
    // very name could slip in between.
    struct stat st {};
    if (lstat(to, &st) == 0) return EEXIST;
    return std::rename(from, to) == 0 ? 0 : errno;
}

bool TextWriter::commitInPlace() {
    FileError why;
    struct stat st {};
    // The name was resolved when opened: a link under it now was put there since. The old bytes
    // have to be read, for the journal: a file that may only be written is refused.
    int fd = openRegular(target_, O_RDWR | O_NOFOLLOW, why, st);
    if (fd < 0) return fail(why);

    std::string old(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < old.size()) {
        ssize_t n = pread(fd, old.data() + got, old.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n == 0 ? EIO : errno;
            ::close(fd);
            return fail(FileError::fromErrno(e));
        }
        got += static_cast<size_t>(n);
    }

    off_t size = static_cast<off_t>(data_.size());
    // Reserve the room first, so that a full disk is found before anything is overwritten.
    if (size > st.st_size && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        int e = errno;
        ::close(fd);
        return fail(FileError::fromErrno(e));
    }
    // Before the first byte is overwritten, the old ones are on disk elsewhere: a kill from here
    // on is undone at the next start.
    RollbackJournal journal;
    if (!journal.begin(fd, target_, old, data_, journalPlaces(), why)) {
        ::close(fd);
        return fail(why);
    }
    if (!writeAll(fd, data_, 0) || ftruncate(fd, size) != 0 || fsync(fd) != 0) {
        int e = errno;
        // Put back now; should that fail too, the journal stays for the next start.
        if (writeAll(fd, old, 0) && ftruncate(fd, static_cast<off_t>(old.size())) == 0 && fsync(fd) == 0)
            journal.finish();
        ::close(fd);
        return fail(FileError::fromErrno(e));
    }
    journal.finish();
    if (::close(fd) != 0) return fail(FileError::fromErrno(errno));
    error_ = {};
    inPlace_ = true;
    return true;
}

void TextWriter::discard() {
    open_ = false;
    data_.clear();
}
