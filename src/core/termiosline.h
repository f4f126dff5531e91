// The serial line on a Linux tty device (a UART, a USB adapter or a pseudo-terminal).
#pragma once
#include <termios.h>

#include <functional>
#include <string>
#include <utility>

#include "core/portlock.h"
#include "core/serialline.h"

// How long receiveByte waits for a byte, and how long a send waits for room in the line.
struct LineTimeouts {
    int replyMs = 4000;
    int sendMs = 100;
};

// The reason an open of path failed with err, in the words the user sees.
std::string openFailureText(const std::string& path, int err);

// Why the terminal device open on fd must not be taken for a serial port (this program's own
// terminal, /dev/tty, the system console, a virtual console), in the user's words; empty when
// it may be.
std::string terminalRefusal(int fd);

// Puts every port line now open back to the settings it had before we programmed it.
// Async-signal-safe: for a fatal signal's last words.
void restoreOpenPorts();

// Each openLine opens the path afresh (so a replugged adapter or a restarted simulator is
// picked up) and holds it exclusively until releaseLine. releaseLine keeps the descriptor,
// with its settings, but gives up the exclusive hold so other programs may use the port
// while the editor is idle.
//
// Receiving reads ahead: one read takes whatever has arrived, and the bytes are handed out one
// by one from the buffer. After expect(n) an empty buffer means the device is still sending, so
// the line sleeps for the wire time of the bytes still missing and reads them in one go; the
// wall time is the wire's, the wake-ups are a few per run instead of one per byte.
class TermiosLine : public SerialLine {
public:
    explicit TermiosLine(std::string path = {}, LineTimeouts timeouts = {});
    ~TermiosLine() override;
    TermiosLine(const TermiosLine&) = delete;
    TermiosLine& operator=(const TermiosLine&) = delete;

    // Another device: a descriptor held for the old one is closed.
    void setPath(std::string path);
    const std::string& path() const { return path_; }
    // Takes effect from the next receive or send.
    void setTimeouts(LineTimeouts timeouts) { timeouts_ = timeouts; }
    LineTimeouts timeouts() const { return timeouts_; }
    // True while a descriptor is held (open or released).
    bool holdsPort() const { return fd_ >= 0; }
    // True when the device went away during the last use.
    bool gone() const { return gone_; }
    bool deviceGone() const override { return gone_; }
    void exchangeCut() override;

    bool openLine() override;
    Sent sendBytes(const uint8_t* bytes, size_t n) override;
    Received receiveByte() override;
    void releaseLine() override;
    std::string errorText() const override { return error_; }
    // The error number of the last openLine that failed on a system call, 0 otherwise.
    int openErrno() const { return openErrno_; }
    void expect(int n) override { expected_ = n > 0 ? n : 0; }
    void setCancelCheck(std::function<bool()> check) override { cancel_ = std::move(check); }

    // One byte on the wire at 2400 baud 8N1: ten bits.
    static constexpr long long byteNs = 10LL * 1000000000LL / 2400;

private:
    // restore: the settings the port had before us go back (not between two transfers).
    void closePort(bool restore = true);
    void discardInput();
    void waitOutCutExchange();
    void markGone();
    // Reads what has arrived into the empty buffer: bytes read, 0 for none yet, -1 when the
    // device is gone (afterPoll: poll said readable, so finding nothing means a hang-up).
    int fill(bool afterPoll);
    Received take();
    // Asks the cancel check; the time it took is added to deadline (monotonic ns).
    bool cancelled(long long& deadline);

    std::string path_;
    std::string error_;
    int openErrno_ = 0;
    LineTimeouts timeouts_;
    int fd_ = -1;
    termios original_{};     // the settings the port had before us, while haveOriginal_
    bool haveOriginal_ = false;
    int restoreSlot_ = -1;   // where a signal handler finds them, or -1
    UucpLock lock_;          // from openLine to releaseLine
    bool open_ = false;   // programmed by openLine and not released since
    bool gone_ = false;   // hang-up or I/O error: every call returns at once
    std::function<bool()> cancel_;
    int expected_ = 0;    // bytes of the announced run not yet handed out
    unsigned char rx_[512];
    size_t rxHead_ = 0, rxTail_ = 0;   // bytes read ahead and not yet handed out
};
