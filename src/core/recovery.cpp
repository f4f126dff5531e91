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

#include "core/programfile.h"

namespace {

std::string absoluteDir(const std::string& dir) {
    if (!dir.empty() && dir[0] == '/') return dir;
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return dir;
    return dir == "." ? std::string(buf) : std::string(buf) + "/" + dir;
}

// Makes dir and any missing parent, for this user only; 0 or the errno.
int makeDirectories(const std::string& dir) {
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

std::string stampOf(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return stamp;
}

std::string recoveryName(const std::string& dir, const std::string& stamp, int n) {
    std::string name = dir + "/" + recoveryPrefix + stamp;
    if (n > 1) name += "-" + std::to_string(n);
    return name + ".dat";
}

// The exact name mkstemp makes from tempFilePrefix: the prefix and six letters or digits.
bool isTempName(const char* name) {
    const size_t prefix = sizeof tempFilePrefix - 1;
    if (std::strncmp(name, tempFilePrefix, prefix) != 0 || std::strlen(name) != prefix + 6) return false;
    return std::all_of(name + prefix, name + prefix + 6,
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// What the program writer makes, complete: the signature line, 500 step lines, the count.
bool isWholeProgram(int dirFd, const char* name) {
    int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string bytes;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && bytes.size() <= programFileLimit)
        bytes.append(buf, static_cast<size_t>(n));
    close(fd);
    const std::string head = std::string(programSignature) + "\r\n";
    return bytes.size() <= programFileLimit && bytes.compare(0, head.size(), head) == 0 &&
           std::count(bytes.begin(), bytes.end(), '\n') == programSteps + 1 &&
           std::isdigit(static_cast<unsigned char>(bytes.back()));
}

}  // namespace

std::string stateDirectory() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/kavlina";
    const char* home = std::getenv("HOME");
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

RecoveryResult writeRecoveryFile(const std::vector<RecoveryPlace>& places, std::time_t when) {
    RecoveryResult result;
    const std::string stamp = stampOf(when);
    for (const RecoveryPlace& place : places) {
        const std::string dir = absoluteDir(place.dir);
        if (place.create) {
            if (int e = makeDirectories(dir)) {
                result.refused.push_back({dir, FileError::fromErrno(e)});
                continue;
            }
        }
        FileError why = FileError::fromErrno(EEXIST);
        for (int n = 1; n < 1000; ++n) {
            const std::string name = recoveryName(dir, stamp, n);
            if (writeProgramCopy(name, &why, place.mode)) {
                result.path = name;
                return result;
            }
            if (why.kind != FileError::system || why.code != EEXIST) break;
        }
        result.refused.push_back({dir, why});
    }
    return result;
}

Leftovers tidyLeftovers(const std::vector<std::string>& dirs, std::time_t before) {
    Leftovers out;
    std::vector<std::string> seen;
    for (const std::string& given : dirs) {
        if (given.empty()) continue;
        char* real = realpath(given.c_str(), nullptr);
        if (!real) continue;
        const std::string dir = real;
        std::free(real);
        if (std::find(seen.begin(), seen.end(), dir) != seen.end()) continue;
        seen.push_back(dir);
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        std::vector<std::string> names;
        while (const dirent* e = readdir(d))
            if (isTempName(e->d_name)) names.push_back(e->d_name);
        const int fd = dirfd(d);
        for (const std::string& name : names) {
            struct stat st {};
            if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
                st.st_uid != getuid() || st.st_mtime >= before)
                continue;
            if (isWholeProgram(fd, name.c_str())) {
                const std::string stamp = stampOf(st.st_mtime);
                for (int n = 1; n < 1000; ++n) {
                    const std::string to = recoveryName(dir, stamp, n);
                    const int e = renameWithoutReplacing(dir + "/" + name, to);
                    if (e == 0) out.kept.push_back(to);
                    if (e != EEXIST) break;
                }
            } else if (unlinkat(fd, name.c_str(), 0) == 0) {
                ++out.removed;
            }
        }
        closedir(d);
    }
    return out;
}
