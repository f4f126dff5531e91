/*
 * Drives a program inside a private tmux server by running the tmux client once per operation. The
 * constructor makes a temporary directory for the server's socket and the exit-status file, then
 * starts the command under a shell wrapper. Keys, bytes, captures and queries all pass through
 * tmux() to run(), which forks the client and collects its output. The waits repeat a capture or a
 * file read until it succeeds or time runs out. The destructor stops the server before clearing
 * the directory.
 */
#include "tmux_harness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs argv without a shell, collecting stdout.
std::string run(const std::vector<std::string>& argv, bool* ok) {
    int out[2];
    if (pipe(out) != 0) {
        if (ok) *ok = false;
        return {};
    }
    // A failed fork gives -1 and takes the parent's path: with the write end closed the read ends
    // at once, and the pid > 0 test below reports failure.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        int devnull = open("/dev/null", 0);
        if (devnull >= 0) dup2(devnull, 0);
        close(out[0]);
        close(out[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails, for instance with no tmux on the PATH. _exit keeps the
        // child from flushing stdio buffers or running exit handlers copied from the test process.
        _exit(127);
    }
    // While the parent holds this write end, read() would never see end of file and the loop would
    // hang.
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    // Waiting only after the output is drained matters: a child blocked on a full pipe could never
    // exit.
    bool good = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok) *ok = good;
    return text;
}

// The predicate runs before the deadline is checked, so even a timeout of 0 gives it one try.
template <class Pred>
bool poll(int timeoutMs, Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

bool TmuxSession::available() {
    bool ok = false;
    run({"tmux", "-V"}, &ok);
    return ok;
}

// A quote inside closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string TmuxSession::shellQuote(std::string_view s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q.push_back(c);
    }
    return q + "'";
}

TmuxSession::TmuxSession(const std::string& command, TmuxOptions options) {
    char tmpl[] = "/tmp/kavlina-tmux-XXXXXX";
    if (!mkdtemp(tmpl)) {
        error_ = "cannot make a temporary directory";
        return;
    }
    dir_ = tmpl;
    socket_ = dir_ + "/socket";
    exitFile_ = dir_ + "/exit";

    std::string env = "env TERM=" + shellQuote(options.term);
    for (const auto& [k, v] : options.env) env += " " + shellQuote(k + "=" + v);
    // The wrapper notes the status and whether the program left the terminal modes as it
    // found them, then keeps the pane open so the screen after exit can be read.
    const std::string script =
        "s0=$(stty -g); " + env + " sh -c " + shellQuote(command) +
        "; rc=$?; s1=$(stty -g); echo $rc > " + shellQuote(exitFile_) +
        "; if [ \"$s0\" = \"$s1\" ]; then echo TTY-RESTORED; else echo TTY-CHANGED; fi"
        "; echo EXIT:$rc; exec sleep 100000";
    std::vector<std::string> args = {"new-session", "-d", "-s", "t", "-x", std::to_string(options.width),
                                     "-y", std::to_string(options.height)};
    if (!options.cwd.empty()) {
        args.push_back("-c");
        args.push_back(options.cwd);
    }
    // The command is quoted a second time here, as part of the script, because two shells unwrap
    // it in turn.
    args.push_back("sh -c " + shellQuote(script));
    bool ok = false;
    tmux(args, &ok);
    if (!ok) {
        error_ = "tmux new-session failed";
        return;
    }
    // A pane that is resized by a client would change under the test: keep it at this size.
    tmux({"set-option", "-t", "t", "window-size", "manual"});
    tmux({"resize-window", "-t", "t", "-x", std::to_string(options.width), "-y",
          std::to_string(options.height)});
    started_ = true;
}

TmuxSession::~TmuxSession() {
    if (!socket_.empty()) tmux({"kill-server"});
    if (!dir_.empty()) {
        std::remove(exitFile_.c_str());
        std::remove(socket_.c_str());
        // rmdir removes only an empty directory, so both files have to go first.
        rmdir(dir_.c_str());
    }
}

std::string TmuxSession::tmux(const std::vector<std::string>& args, bool* ok) {
    // The socket of its own keeps sessions apart, which is why each can be named t; /dev/null as
    // configuration keeps the user's tmux settings out.
    std::vector<std::string> argv = {"tmux", "-S", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, ok);
}

bool TmuxSession::sendKeys(std::initializer_list<std::string> names) {
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), names.begin(), names.end());
    bool ok = false;
    tmux(args, &ok);
    return ok;
}

bool TmuxSession::sendText(std::string_view text) {
    bool ok = false;
    tmux({"send-keys", "-t", "t", "-l", std::string(text)}, &ok);
    return ok;
}

bool TmuxSession::sendBytes(std::string_view bytes) {
    std::vector<std::string> args = {"send-keys", "-t", "t", "-H"};
    // Unsigned, so bytes from 0x80 up print as two digits instead of being sign-extended; ESC [
    // becomes the arguments 1b 5b.
    for (unsigned char c : bytes) {
        char h[4];
        std::snprintf(h, sizeof h, "%02x", c);
        args.push_back(h);
    }
    bool ok = false;
    tmux(args, &ok);
    return ok;
}

std::string TmuxSession::capture(bool withAttributes) {
    std::vector<std::string> args = {"capture-pane", "-p", "-t", "t"};
    if (withAttributes) args.push_back("-e");
    return tmux(args);
}

bool TmuxSession::waitFor(std::string_view text, int timeoutMs) {
    return poll(timeoutMs, [&] { return capture().find(text) != std::string::npos; });
}

// Succeeds at once if the text has not appeared yet, so wait for it to show first.
bool TmuxSession::waitGone(std::string_view text, int timeoutMs) {
    return poll(timeoutMs, [&] { return capture().find(text) == std::string::npos; });
}

std::optional<int> TmuxSession::exitStatus(int timeoutMs) {
    std::optional<int> status;
    poll(timeoutMs, [&] {
        std::ifstream f(exitFile_);
        int v;
        // The shell creates the file before echo fills it; an empty file fails to parse and is
        // simply tried again.
        if (f >> v) status = v;
        return status.has_value();
    });
    return status;
}

std::string TmuxSession::query(const std::string& format) {
    std::string s = tmux({"display-message", "-p", "-t", "t", format});
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

bool TmuxSession::resize(int width, int height) {
    bool ok = false;
    tmux({"resize-window", "-t", "t", "-x", std::to_string(width), "-y", std::to_string(height)}, &ok);
    return ok;
}
