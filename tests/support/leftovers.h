// Real leftovers of a run that ended part-way: a child makes temporary files the way a save does
// and is killed before it renames or removes them, so its record names them and nobody holds it.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "core/tempfiles.h"

// Each (folder, bytes) becomes one temporary file in that folder; returns their paths in order,
// empty when the child failed. With `hold`, the child is left running (holding its record) and
// its pid is put there; the caller kills it.
inline std::vector<std::string> leaveUnfinished(const std::vector<std::pair<std::string, std::string>>& files,
                                                pid_t* hold = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string paths;
        for (const auto& [dir, bytes] : files) {
            std::string path;
            const int fd = createTempFile(dir, path);
            if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) _exit(1);
            close(fd);
            paths += path + "\n";
        }
        if (write(fds[1], paths.data(), paths.size()) != static_cast<ssize_t>(paths.size())) _exit(1);
        close(fds[1]);
        for (;;) pause();  // killed here, part-way through its saves
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    size_t lines = 0;
    while (lines < files.size() && (n = read(fds[0], buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        lines = 0;
        for (char c : text) lines += c == '\n';
    }
    close(fds[0]);
    std::vector<std::string> out;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        out.push_back(text.substr(at, end - at));
    if (hold && out.size() == files.size()) {
        *hold = pid;
        return out;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (out.size() != files.size()) out.clear();
    return out;
}
