/*
 * Decides whether a name may be written to and gives the reason against it as a FileError.
 * checkTarget runs its tests in a fixed order: links on the way, clashes with the caller's other
 * files, then what stat finds under the name or, for a new file, in its folder. The link test
 * comes first because the later stat calls follow links whoever made them. Nothing is kept between
 * calls.
 */
#include "core/filetarget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The new parts go in front of those still waiting, so a link's target is walked before the rest
// of the name: with c left and a link to x//y/, the queue becomes x, y, c.
void pushParts(std::deque<std::string>& parts, const std::string& path) {
    std::deque<std::string> add;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at) add.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    parts.insert(parts.begin(), add.begin(), add.end());
}

}  // namespace

FileError untrustedLinkOn(const std::string& path) {
    // Walk the name part by part as the kernel does, looking at each link before following it.
    std::string done = path.empty() || path[0] != '/' ? "." : "";
    // An empty done stands for the root, as each part is added with its own slash in front.
    std::deque<std::string> parts;
    pushParts(parts, path);
    int links = 0;
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            // What is walked holds no links, so its parent is the name without its last part.
            const size_t slash = done.find_last_of('/');
            const std::string last = slash == std::string::npos ? done : done.substr(slash + 1);
            // A relative walk may climb above its start: "." becomes "./..", then "./../..". At
            // the root done is empty and stays so.
            if (last == "." || last == "..") done += "/..";
            else if (slash != std::string::npos) done.erase(slash);
            continue;
        }
        const std::string here = done + "/" + part;
        struct stat l {};
        if (lstat(here.c_str(), &l) != 0) return {};  // the rest is not there (yet): nothing to follow
        if (!S_ISLNK(l.st_mode)) {
            done = here;
            continue;
        }
        struct stat folder {};
        const std::string dir = done.empty() ? "/" : done;
        if (stat(dir.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) &&
            l.st_uid != geteuid() && l.st_uid != folder.st_uid)
            return {FileError::untrustedLink, 0};
        // Counted over the whole walk, so two links naming each other end here at the 41st.
        if (++links > 40) return FileError::fromErrno(ELOOP);
        char to[PATH_MAX];
        // readlink writes no terminating null; the byte held back leaves room for it.
        const ssize_t n = readlink(here.c_str(), to, sizeof to - 1);
        if (n < 0) return FileError::fromErrno(errno);
        to[n] = 0;
        // The link itself never enters done: an absolute target starts again at the root, a
        // relative one goes on from the folder holding the link.
        if (to[0] == '/') done = "";
        pushParts(parts, to);
    }
    return {};
}

bool sameFileName(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    const bool ha = stat(a.c_str(), &sa) == 0, hb = stat(b.c_str(), &sb) == 0;
    // stat follows links, so a link and its target count as one file. Inode numbers are unique
    // only within a device, hence both are compared.
    if (ha && hb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (ha != hb) return false;
    // Neither is there yet: the same name in the same folder.
    if (baseOf(a) != baseOf(b)) return false;
    return stat(folderOf(a).c_str(), &sa) == 0 && stat(folderOf(b).c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

FileError checkTarget(const std::string& path, const std::vector<std::string>& others, bool replace) {
    if (path.empty()) return FileError::fromErrno(ENOENT);
    if (FileError e = untrustedLinkOn(path)) return e;
    for (const std::string& other : others)
        if (!other.empty() && sameFileName(path, other)) return {FileError::sameFile, 0};
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (FileError::Kind k = kindOfMode(st.st_mode)) return {k, 0};
        if (!replace) return {FileError::exists, 0};
        if (access(path.c_str(), W_OK) != 0) return FileError::fromErrno(errno);
        return {};
    }
    // errno is still that of the stat above; a call put in between could overwrite it.
    if (errno != ENOENT) return FileError::fromErrno(errno);
    // A new file: its folder has to take it.
    const std::string dir = folderOf(path);
    if (stat(dir.c_str(), &st) != 0) return FileError::fromErrno(errno);
    if (!S_ISDIR(st.st_mode)) return FileError::fromErrno(ENOTDIR);
    if (access(dir.c_str(), W_OK | X_OK) != 0) return FileError::fromErrno(errno);
    return {};
}
