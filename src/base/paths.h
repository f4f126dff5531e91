// Paths as plain strings on the POSIX calls: what the programs need of file names, without the
// C++ file-system library, whose static code brings the locale and stream machinery along (most
// of a megabyte in a statically linked program). Header-only, below every layer.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

// What follows the last '/': "b" of "a/b", "" of "a/".
inline std::string fileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What comes before the last '/': "a" of "a/b", "/" of "/b", "" of a bare name.
inline std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    size_t end = slash;
    while (end > 0 && path[end - 1] == '/') --end;
    return end == 0 ? std::string("/") : path.substr(0, end);
}

// dir/name; name alone when dir is empty.
inline std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The path with "." and "dir/.." taken out and repeated slashes made one, by the letters alone
// (no link is looked at): "/a/./b/../c" is "/a/c".
inline std::string normalPath(const std::string& path) {
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!absolute) parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out.empty() ? std::string(".") : out;
}

// The current directory; empty when it cannot be told (removed, or too long).
inline std::string currentDirectory() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// path made absolute against the current directory and normal; empty when that is unknown.
inline std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return normalPath(path);
    const std::string cwd = currentDirectory();
    return cwd.empty() ? cwd : normalPath(joinPath(cwd, path));
}

// Where a symbolic link points; empty when it is none or cannot be read.
inline std::string linkTarget(const std::string& link) {
    char buf[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Both names lead to the same file.
inline bool isSameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The path with every link, "." and ".." resolved (realpath); empty when it cannot be.
inline std::string resolvedPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Something is there under the name (a link is followed).
inline bool pathExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}
