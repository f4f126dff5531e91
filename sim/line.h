// The simulator's end of the line: a new pseudo-terminal or a real serial device, the check of
// the settings the editor made, and the optional fixed name (a symbolic link) for the pty.
#pragma once
#include <termios.h>

#include <string>

namespace sim {

// Raw 8N1 at the given speed, no flow control, reads that never block.
bool rawLine(int fd, speed_t speed);

struct Pty {
    int master = -1;    // the device's side
    int slave = -1;     // held open too, so the editor may close and reopen its side at will
    std::string path;   // the editor's side
};
bool openPty(Pty& pty, std::string& why);

// A replug in two halves. The next pty is made, still locked (nobody can open it), while the
// old one is still there, so that it gets another /dev/pts number, as a replugged adapter gets
// another ttyUSB number; then the old one is closed. plugIn unlocks the next one later.
bool reservePty(Pty& next, std::string& why);
bool plugIn(Pty& next, std::string& why);
void closePty(Pty& pty);

// Opens a real serial device raw at 2400 baud; -1 with the reason in why.
int openDevice(const std::string& path, std::string& why);

// Reads the editor's settings from the pty master; a new mismatch is told on stderr.
class LineCheck {
public:
    explicit LineCheck(int fd) : fd_(fd) {}
    void check();
    // "not seen yet" until the first command, then what the last check found.
    const std::string& note() const { return note_; }

private:
    int fd_;
    std::string note_;
};

// A symbolic link to the pty. It never replaces a file of the user's: only a link that an
// earlier simulator left behind, pointing into /dev/pts at a terminal that is gone.
class PtyLink {
public:
    PtyLink() = default;
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;
    ~PtyLink() { remove(); }

    bool make(const std::string& path, const std::string& target, std::string& why);
    // Removes the link, and only while it is still the one made here.
    void remove();

private:
    std::string path_;
    std::string target_;
};

}  // namespace sim
