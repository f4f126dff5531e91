#include "core/textstream.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool TextReader::open(const std::string& path) {
    close();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        errno = EISDIR;
        return false;
    }
    file_ = f;
    ended_ = false;
    failed_ = false;
    return true;
}

void TextReader::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

int TextReader::get() {
    if (!file_ || ended_) return -1;
    for (;;) {
        int c = std::getc(file_);
        if (c == EOF) {
            if (std::ferror(file_)) failed_ = true;
            ended_ = true;
            return -1;
        }
        if (c == '\r') continue;
        if (c == 26) {
            ended_ = true;
            return -1;
        }
        return c;
    }
}

bool TextReader::seek(long offset) {
    if (!file_) return false;
    if (std::fseek(file_, offset, SEEK_SET) != 0) return false;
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

std::string baseOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool TextWriter::open(const std::string& path) {
    discard();
    failed_ = false;
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // Through a symbolic link the file it points at is replaced, not the link.
    target_ = path;
    struct stat lst {};
    if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }

    struct stat st {};
    bool exists = stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe cannot be renamed over: write to it directly.
        file_ = std::fopen(target_.c_str(), "wb");
        temp_.clear();
        return file_ != nullptr;
    }
    // Refuse what a plain open for writing would refuse.
    if (exists && access(target_.c_str(), W_OK) != 0) return false;

    std::string pattern = directoryOf(target_) + "/." + baseOf(target_) + ".XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) return false;
    mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());
    if (exists) {
        // Keep the owner of a replaced file where we are allowed to (best effort).
        if (fchown(fd, st.st_uid, st.st_gid) != 0) { /* not ours to give away: keep ours */ }
    }
    if (fchmod(fd, mode) != 0) { /* the mkstemp mode (0600) is a safe fallback */ }
    file_ = fdopen(fd, "wb");
    if (!file_) {
        int e = errno;
        ::close(fd);
        unlink(pattern.c_str());
        errno = e;
        return false;
    }
    temp_ = pattern;
    return true;
}

void TextWriter::put(char c) {
    if (!file_ || failed_) return;
    if (c == '\n' && std::putc('\r', file_) == EOF) failed_ = true;
    if (std::putc(static_cast<unsigned char>(c), file_) == EOF) failed_ = true;
}

void TextWriter::write(const char* text) {
    while (*text) put(*text++);
}

void TextWriter::write(const std::string& text) {
    for (char c : text) put(c);
}

bool TextWriter::commit() {
    if (!file_) return false;
    bool ok = !failed_ && !std::ferror(file_);
    if (ok && std::fflush(file_) != 0) ok = false;
    if (ok && fsync(fileno(file_)) != 0) {
        // Devices and pipes cannot be synced; that is no failure of the data.
        if (!temp_.empty() || (errno != EINVAL && errno != EROFS)) ok = false;
    }
    if (std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
    if (temp_.empty()) return ok;
    if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0) ok = false;
    if (!ok) {
        unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    temp_.clear();
    // Make the rename itself durable (best effort).
    int dfd = ::open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
    return true;
}

void TextWriter::discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}
