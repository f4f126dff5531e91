// Starts kavlina-sim as a child on a fresh pty and stops it again.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef KAVLINA_BUILD_DIR
#define KAVLINA_BUILD_DIR "."
#endif

class SimProcess {
public:
    // Empty path() when the simulator did not come up.
    explicit SimProcess(std::vector<std::string> args,
                        std::string exe = std::string(KAVLINA_BUILD_DIR) + "/kavlina-sim") {
        char tmpl[] = "/tmp/kavlina-sim-err-XXXXXX";
        int errFd = mkstemp(tmpl);
        errFile_ = tmpl;
        int out[2];
        if (errFd < 0 || pipe2(out, O_CLOEXEC) < 0) return;
        args.insert(args.begin(), exe);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(errFd, 2);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        close(errFd);
        out_ = out[0];
        // The first line is the pty path; a bound, not a pace.
        std::string line;
        pollfd p{out_, POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1) {
            char c[256];
            ssize_t n = read(out_, c, sizeof c);
            if (n <= 0) break;
            line.append(c, static_cast<size_t>(n));
        }
        if (line.find('\n') != std::string::npos) {
            path_ = line.substr(0, line.find('\n'));
            pending_ = line.substr(line.find('\n') + 1);
        }
    }
    ~SimProcess() {
        stop();
        if (out_ >= 0) close(out_);
        unlink(errFile_.c_str());
    }
    const std::string& path() const { return path_; }
    // Ends it (SIGTERM) and returns its exit status.
    int stop() {
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }
    // Waits (at most boundMs) for it to end by itself: its output pipe closes when it does.
    // Returns the exit status, or -1 when it is still running.
    int waitExit(int boundMs) {
        if (pid_ <= 0) return status_;
        pollfd p{out_, POLLIN, 0};
        char c[64];
        bool closed = false;
        while (!closed && poll(&p, 1, boundMs) == 1) closed = read(out_, c, sizeof c) <= 0;
        if (!closed) return -1;
        int st = 0;
        waitpid(pid_, &st, 0);   // its output is closed: it is on its way out
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }
    // The next line on its standard output (a replug prints the new path), waiting at most boundMs;
    // empty when none came.
    std::string nextLine(int boundMs) {
        pollfd p{out_, POLLIN, 0};
        while (pending_.find('\n') == std::string::npos && poll(&p, 1, boundMs) == 1) {
            char c[256];
            ssize_t n = read(out_, c, sizeof c);
            if (n <= 0) break;
            pending_.append(c, static_cast<size_t>(n));
        }
        const size_t end = pending_.find('\n');
        if (end == std::string::npos) return {};
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
    }
    void signal(int sig) const {
        if (pid_ > 0) kill(pid_, sig);
    }
    std::string errors() const {
        std::ifstream f(errFile_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string path_;
    std::string pending_;  // read past the first line
    std::string errFile_;
};
