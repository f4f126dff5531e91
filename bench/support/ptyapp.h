// Runs a full-screen program on a pseudo-terminal (the tests' Pty) with the benchmark's terminal
// emulator on the master side: it types keys, waits for the screen and counts every byte the
// program writes. One thread: the program never waits on a full line for long, since every
// wait here reads.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/pty.h"
#include "support/vt.h"

double monoSeconds();

struct PtyOptions {
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;  // set on top of ours
    std::vector<std::string> unset;                         // taken out of ours
    std::string cwd;
    std::string term = "xterm-256color";
    int cols = 80, rows = 25;
};

// The built editor in cwd on the given terminal type, with the ports KAVLINA_PORTS names
// (/dev/null: one that is there and never answers).
PtyOptions editorOptions(const std::string& cwd, const std::string& term = "xterm-256color",
                         const std::string& ports = "/dev/null");

class PtyApp {
public:
    PtyApp() = default;
    ~PtyApp();
    PtyApp(const PtyApp&) = delete;
    PtyApp& operator=(const PtyApp&) = delete;

    // Starts the program; false (with why()) when it could not be started.
    bool start(const PtyOptions& o);
    const std::string& why() const { return why_; }
    pid_t pid() const { return pid_; }
    Vt& vt() { return *vt_; }
    bool alive() const { return pid_ > 0 && !eof_; }

    // Reads what the program writes for at most ms (less once it has written nothing for
    // quietMs, when quietMs > 0). Returns the bytes read.
    size_t pump(int ms, int quietMs = 0);
    // Until the program has been quiet for quietMs; false when boundMs ran out first or it ended.
    bool settle(int quietMs, int boundMs);
    // Until the screen passes the test; false when boundMs ran out first.
    bool waitFor(const std::function<bool(const Vt&)>& test, int boundMs);
    bool waitForText(std::string_view utf8, int boundMs);
    void send(std::string_view keys);

    // Every byte so far, and the ones since the last take().
    long long totalBytes() const { return total_; }
    std::string take();

    // Seconds from just before the fork to the latest time the screen turned into what it
    // shows now: when the current frame was complete.
    double frameCompleteAt() const;
    double startedAt() const { return t0_; }

    // CPU time of the program so far (user + system, all threads), from the scheduler's
    // nanosecond account.
    double cpuSeconds() const;
    // Peak resident set of the program's own image (VmHWM), in KiB.
    long peakRssKb() const;
    // Proportional set size now (shared pages split among the processes that map them), in KiB.
    long pssKb() const;

    // Waits for the program to end (SIGKILL after boundMs); its rusage and exit status.
    int finish(int boundMs, rusage* usage = nullptr);

private:
    void got(const char* p, size_t n);

    pid_t pid_ = -1;
    Pty pty_;  // the master is the terminal's side
    int master_ = -1;
    bool eof_ = false;
    std::string why_;
    std::unique_ptr<Vt> vt_;
    double t0_ = 0;
    long long total_ = 0;
    std::string pending_;
    // Time of each read and the screen it left.
    std::vector<std::pair<double, uint64_t>> log_;
};

// A terminal's key (terminfo name such as "kf4") as that terminal sends it.
std::string terminalKey(const std::string& term, const char* capability);
// Whether the terminal has a flag capability (such as "bce").
bool terminalFlag(const std::string& term, const char* capability);
// Whether the terminal has a string capability (such as "rep").
bool terminalHas(const std::string& term, const char* capability);
