// The one pseudo-terminal helper of the tests and benchmarks.
//
// Pty: the test holds the master side and plays the device (or the user at the keyboard); the
// code under test opens the slave by its path, as it opens a serial port. PtyTerminal: the
// slave is opened as a terminal for the terminal driver, and a reader thread keeps taking what
// the driver writes, so that the driver never blocks on a full line.
//
// Free of GoogleTest so that the benchmarks can use it too: what goes wrong is collected in
// faults(), which the tests check.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class Pty {
public:
    // Every descriptor is close-on-exec: a child (the simulator) must not keep the line up.
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            fault("no pseudo-terminal");
            hangUp();
            return;
        }
        path = ptsname(master);
    }
    ~Pty() { hangUp(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master = -1;   // the test's side; -1 once hung up
    std::string path;  // the slave, for the code under test to open

    bool ok() const { return master >= 0 && !path.empty(); }
    // What went wrong so far, one line each; empty when all went well.
    const std::string& faults() const { return faults_; }

    void setSize(int cols, int rows) {
        struct winsize ws {};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = static_cast<unsigned short>(rows);
        if (ioctl(master, TIOCSWINSZ, &ws) != 0) fault("cannot set the size");
    }
    // No line editing or echo on the slave, before anything opens it: a device's line.
    void makeRaw() {
        struct termios t {};
        if (tcgetattr(master, &t) != 0) {
            fault("cannot read the line settings");
            return;
        }
        cfmakeraw(&t);
        if (tcsetattr(master, TCSANOW, &t) != 0) fault("cannot make the line raw");
    }
    // Sends bytes to the slave side: the device answering, or keys typed at the terminal.
    bool put(std::string_view bytes) {
        if (write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) return true;
        fault("cannot write " + std::to_string(bytes.size()) + " bytes to the master");
        return false;
    }
    // One byte the slave side sent, waiting at most boundMs; -1 when none came.
    int take(int boundMs = 1000) const {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, boundMs) != 1) return -1;
        unsigned char b = 0;
        return read(master, &b, 1) == 1 ? b : -1;
    }
    // Closes the master: the slave side sees the line go, as when a cable is pulled.
    void hangUp() {
        if (master >= 0) close(master);
        master = -1;
    }

protected:
    void fault(const std::string& what) { faults_ += "pty " + path + ": " + what + "\n"; }

private:
    std::string faults_;
};

class PtyTerminal : public Pty {
public:
    explicit PtyTerminal(int cols = 80, int rows = 25) {
        if (!Pty::ok()) return;
        setSize(cols, rows);
        slave_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            fault("cannot open the slave");
            return;
        }
        in = fdopen(fcntl(slave_, F_DUPFD_CLOEXEC, 0), "r");
        out = fdopen(fcntl(slave_, F_DUPFD_CLOEXEC, 0), "w");
        reader_ = std::thread([this] { readLoop(); });
    }
    ~PtyTerminal() {
        hangUp();
        if (in) fclose(in);
        if (out) fclose(out);
        if (slave_ >= 0) close(slave_);
    }

    // The terminal's streams, to hand to the terminal driver.
    FILE* in = nullptr;
    FILE* out = nullptr;

    bool ok() const { return Pty::ok() && in && out; }
    int slave() const { return slave_; }
    // Types bytes at the terminal.
    bool type(std::string_view keys) { return put(keys); }

    // Everything the program wrote since the last call. A marker written after it shows that
    // all of it has come through; boundMs bounds the wait for it (a bound, not a pace).
    std::string output(int boundMs = 10000) {
        const std::string mark = "@@mark" + std::to_string(++marks_) + "@@";
        if (write(slave_, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size()))
            fault("cannot write the marker");
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, std::chrono::milliseconds(boundMs),
                          [&] { return got_.find(mark) != std::string::npos; }))
            fault("the output did not come through within " + std::to_string(boundMs) + " ms");
        const size_t at = got_.find(mark);
        std::string s = got_.substr(0, at);
        got_.erase(0, at == std::string::npos ? got_.size() : at + mark.size());
        return s;
    }

    // Stops reading and closes the master: the terminal went away.
    void hangUp() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        Pty::hangUp();
    }

private:
    void readLoop() {
        while (!stop_) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[8192];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) continue;
            std::lock_guard lock(m_);
            got_.append(buf, static_cast<size_t>(n));
            cv_.notify_all();
        }
    }

    int slave_ = -1;
    int marks_ = 0;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::condition_variable cv_;
    std::string got_;
};
