// The serial line on a Linux tty device (a UART, a USB adapter or a pseudo-terminal).
#pragma once
#include <string>

#include "core/serialline.h"

// How long receiveByte waits for a byte, and how long sendByte waits for room in the line.
struct LineTimeouts {
    int replyMs = 4000;
    int sendMs = 100;
};

// The reason an open of path failed with err, in the words the user sees.
std::string openFailureText(const std::string& path, int err);

// Each openLine opens the path afresh (so a replugged adapter or a restarted simulator is
// picked up) and holds it exclusively until releaseLine. releaseLine keeps the descriptor,
// with its settings, but gives up the exclusive hold so other programs may use the port
// while the editor is idle.
class TermiosLine : public SerialLine {
public:
    explicit TermiosLine(std::string path = {}, LineTimeouts timeouts = {});
    ~TermiosLine() override;
    TermiosLine(const TermiosLine&) = delete;
    TermiosLine& operator=(const TermiosLine&) = delete;

    // Another device: a descriptor held for the old one is closed.
    void setPath(std::string path);
    const std::string& path() const { return path_; }
    // Takes effect from the next receiveByte or sendByte.
    void setTimeouts(LineTimeouts timeouts) { timeouts_ = timeouts; }
    LineTimeouts timeouts() const { return timeouts_; }
    // True while a descriptor is held (open or released).
    bool holdsPort() const { return fd_ >= 0; }
    // True when the device went away during the last use.
    bool gone() const { return gone_; }

    bool openLine() override;
    void sendByte(int16_t value) override;
    uint16_t receiveByte() override;
    void releaseLine() override;
    std::string errorText() const override { return error_; }

private:
    void closePort();
    void discardInput();
    void markGone();

    std::string path_;
    std::string error_;
    LineTimeouts timeouts_;
    int fd_ = -1;
    bool open_ = false;   // programmed by openLine and not released since
    bool gone_ = false;   // hang-up or I/O error: every call returns at once
};
