/*
 * Runs a program in a child process on a pseudo-terminal and plays the terminal at the other end.
 * Every chunk read goes through got(), which counts it, keeps it for take(), feeds the emulated
 * screen and logs the time with the screen's hash. Nothing reads in the background: the screen and
 * the byte counts advance only inside pump(), waitFor() and what calls them. start() comes first,
 * since it creates the screen and the child; finish() reaps the child. The functions at the end
 * query terminfo and need no running program.
 */
#include "support/ptyapp.h"
#include "support/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

// Counts from an arbitrary origin and is unaffected by clock changes, so only differences mean
// anything.
double monoSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

PtyApp::~PtyApp() {
    if (pid_ > 0) finish(0);
}

// True means the child was forked, not that the program runs: a failed exec shows only as exit
// status 127, and a failed terminal or directory as 126.
bool PtyApp::start(const PtyOptions& o) {
    vt_ = std::make_unique<Vt>(o.cols, o.rows, terminalFlag(o.term, "bce"));
    if (!pty_.ok()) {
        why_ = pty_.faults();
        return false;
    }
    // Set before the fork, so the program finds the right size when it first asks.
    pty_.setSize(o.cols, o.rows);
    master_ = pty_.master;
    std::string slaveName = pty_.path;
    std::vector<std::string> env = {"TERM=" + o.term, "LC_ALL=C.UTF-8"};
    for (auto& [k, v] : o.env) env.push_back(k + "=" + v);
    std::vector<std::string> args = o.argv;

    t0_ = monoSeconds();
    pid_ = fork();
    if (pid_ < 0) {
        why_ = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid_ == 0) {
        // Only a session leader without a controlling terminal can take one, so setsid must
        // precede TIOCSCTTY.
        setsid();
        int s = open(slaveName.c_str(), O_RDWR);
        if (s < 0) _exit(126);
        ioctl(s, TIOCSCTTY, 0);
        dup2(s, 0);
        dup2(s, 1);
        dup2(s, 2);
        if (s > 2) close(s);
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
        // putenv keeps the pointer and makes no copy; the strings live in env until exec. Removal
        // comes second, so a name in both lists ends up unset.
        for (auto& e : env) putenv(e.data());
        for (auto& name : o.unset) unsetenv(name.c_str());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return true;
}

void PtyApp::got(const char* p, size_t n) {
    total_ += static_cast<long long>(n);
    pending_.append(p, n);
    vt_->feed(std::string_view(p, n));
    log_.emplace_back(monoSeconds() - t0_, vt_->hash());
}

// Reads for up to ms, or until quietMs pass without a byte if that is positive. Returns the number
// of bytes read.
size_t PtyApp::pump(int ms, int quietMs) {
    if (master_ < 0 || eof_) return 0;
    size_t got_n = 0;
    double end = monoSeconds() + ms / 1000.0;
    double lastByte = monoSeconds();
    for (;;) {
        double now = monoSeconds();
        double until = end;
        if (quietMs > 0) until = std::min(until, lastByte + quietMs / 1000.0);
        // Rounds up: with 0.4 ms left, poll waits 1 ms instead of spinning with a timeout of 0.
        int wait = static_cast<int>((until - now) * 1000 + 0.999);
        if (wait < 0) break;
        pollfd p{master_, POLLIN, 0};
        int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (monoSeconds() >= until) break;
            continue;
        }
        char buf[65536];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            eof_ = true;  // EIO: the program has closed its side
            break;
        }
        got(buf, static_cast<size_t>(n));
        got_n += static_cast<size_t>(n);
        lastByte = monoSeconds();
    }
    return got_n;
}

// True only if the output fell quiet before the bound and the program still holds its side open.
bool PtyApp::settle(int quietMs, int boundMs) {
    double end = monoSeconds() + boundMs / 1000.0;
    pump(boundMs, quietMs);
    return !eof_ && monoSeconds() < end;
}

// Tests before reading, then again after every chunk. If the program closes its side, the last
// screen still gets a test.
bool PtyApp::waitFor(const std::function<bool(const Vt&)>& test, int boundMs) {
    double end = monoSeconds() + boundMs / 1000.0;
    while (!test(*vt_)) {
        double left = end - monoSeconds();
        if (left <= 0 || eof_) return false;
        pollfd p{master_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (r <= 0) continue;
        char buf[65536];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            eof_ = true;
            return test(*vt_);
        }
        got(buf, static_cast<size_t>(n));
    }
    return true;
}

bool PtyApp::waitForText(std::string_view utf8, int boundMs) {
    std::string s(utf8);
    return waitFor([&](const Vt& v) { return v.contains(s); }, boundMs);
}

void PtyApp::send(std::string_view keys) { pty_.put(keys); }

std::string PtyApp::take() {
    std::string s;
    s.swap(pending_);
    return s;
}

// When the screen took its present look. Hashes A, B, B at 0.1, 0.2 and 0.3 s give 0.2: later
// bytes that changed nothing don't count.
double PtyApp::frameCompleteAt() const {
    if (log_.empty()) return 0;
    uint64_t now = log_.back().second;
    size_t i = log_.size() - 1;
    while (i > 0 && log_[i - 1].second == now) --i;
    return log_[i].first;
}

// Sums the first schedstat field, nanoseconds on the CPU, over the threads now alive; a thread
// that has ended drops out of the sum.
double PtyApp::cpuSeconds() const {
    if (pid_ <= 0) return 0;
    double total = 0;
    std::string dir = "/proc/" + std::to_string(pid_) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream f(dir + "/" + e->d_name + "/schedstat");
            long long ns = 0;
            if (f >> ns) total += ns / 1e9;
        }
        closedir(d);
    }
    return total;
}

long PtyApp::peakRssKb() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Shared pages are divided among the processes using them; in kB, or -1 when unreadable.
long PtyApp::pssKb() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/smaps_rollup");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("Pss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
    return -1;
}

// Waits up to boundMs for the exit, then kills. Returns the raw wait status, not an exit code, or
// -1 without a child.
int PtyApp::finish(int boundMs, rusage* usage) {
    if (pid_ <= 0) return -1;
    double end = monoSeconds() + boundMs / 1000.0;
    int status = 0;
    rusage ru{};
    for (;;) {
        pid_t r = wait4(pid_, &status, WNOHANG, &ru);
        if (r == pid_) break;
        if (r < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        if (monoSeconds() >= end) {
            kill(pid_, SIGKILL);
            wait4(pid_, &status, 0, &ru);
            break;
        }
        pump(10);  // keep reading, so a program that writes on its way out is not stuck
    }
    pid_ = -1;
    if (usage) *usage = ru;
    return status;
}

namespace {

// Looks a capability up in the terminal's description; restores nothing, holds no terminal.
template <typename F>
auto withTerminal(const std::string& term, F f) -> decltype(f()) {
    int err = 0;
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    TERMINAL* saved = cur_term;
    cur_term = nullptr;
    decltype(f()) result{};
    // With err given, setupterm returns on an unknown terminal instead of ending the process; the
    // result is then empty or false.
    if (setupterm(term.c_str(), fd, &err) == OK) {
        result = f();
        del_curterm(cur_term);
    }
    cur_term = saved;
    if (fd >= 0) close(fd);
    return result;
}

}  // namespace

std::string terminalKey(const std::string& term, const char* capability) {
    return withTerminal(term, [&]() -> std::string {
        char* s = tigetstr(capability);
        // tigetstr returns -1 for a name that is no string capability and null for an absent one.
        // The copy is needed because the description is freed right after.
        return s && s != reinterpret_cast<char*>(-1) ? std::string(s) : std::string();
    });
}

bool terminalFlag(const std::string& term, const char* capability) {
    return withTerminal(term, [&] { return tigetflag(capability) > 0; });
}

bool terminalHas(const std::string& term, const char* capability) {
    return !terminalKey(term, capability).empty();
}

PtyOptions editorOptions(const std::string& cwd, const std::string& term, const std::string& ports) {
    PtyOptions o;
    o.argv = {buildPath("kavlina")};
    o.env = {{"KAVLINA_PORTS", ports}};
    o.cwd = cwd;
    o.term = term;
    return o;
}
