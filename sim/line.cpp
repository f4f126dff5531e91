/*
 * Opens the simulator's end of the line, a pseudo-terminal or a serial device, in raw mode, and
 * looks after the symbolic link that gives the pty a fixed name. A pty comes up either in one go
 * through openPty or in two halves, reservePty and later plugIn; both routes end with master and
 * slave open in one Pty, which closePty empties again. A call that fails closes what it opened
 * itself and leaves the reason in why. LineCheck reads the terminal settings through the master
 * and remembers its last finding, so that a lasting mismatch is told once.
 */
#include "sim/line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

bool rawLine(int fd, speed_t speed) {
    termios t{};
    if (tcgetattr(fd, &t) < 0) return false;
    cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, so a missing carrier does not stop the line;
    // clearing HUPCL below keeps the last close from dropping them.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
    // With VMIN and VTIME both 0 a read returns at once with whatever is there, even nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool openPty(Pty& pty, std::string& why) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) < 0 || unlockpt(master) < 0 || !ptsname(master)) {
        why = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0) close(master);
        return false;
    }
    // Copied at once: ptsname returns a static buffer that the next call may overwrite.
    std::string path = ptsname(master);
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        close(master);
        return false;
    }
    // Raw, but not at 2400, so the check sees whether the editor set the speed itself.
    rawLine(slave, B9600);
    // The slave stays open with the master; without it, the editor closing its side would look
    // like a hang-up here.
    pty = {master, slave, path};
    return true;
}

bool reservePty(Pty& next, std::string& why) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // No unlockpt here: until plugIn calls it, opening the slave fails, yet its path can already
    // be read.
    if (master < 0 || grantpt(master) < 0 || !ptsname(master)) {
        why = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0) close(master);
        return false;
    }
    next = {master, -1, ptsname(master)};
    return true;
}

bool plugIn(Pty& next, std::string& why) {
    // Either step failing gives -1, with errno from the one that failed. The master stays open in
    // next, for the caller to close.
    int slave = unlockpt(next.master) == 0 ? open(next.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        why = "cannot open " + next.path + ": " + std::strerror(errno);
        return false;
    }
    rawLine(slave, B9600);
    next.slave = slave;
    return true;
}

void closePty(Pty& pty) {
    if (pty.master >= 0) close(pty.master);
    if (pty.slave >= 0) close(pty.slave);
    // Back to -1 and an empty path, so closing the same Pty twice does nothing the second time.
    pty = {};
}

int openDevice(const std::string& path, std::string& why) {
    // O_NONBLOCK also keeps open itself from waiting for a carrier on a modem-controlled port.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    if (!rawLine(fd, B2400)) {
        why = path + " is not a serial port";
        close(fd);
        return -1;
    }
    return fd;
}

void LineCheck::check() {
    termios t{};
    if (tcgetattr(fd_, &t) < 0) return;
    std::string bad;
    if (cfgetospeed(&t) != B2400 || cfgetispeed(&t) != B2400) bad += " speed not 2400;";
    if ((t.c_cflag & CSIZE) != CS8) bad += " not 8 data bits;";
    if (t.c_cflag & PARENB) bad += " parity on;";
    if (t.c_cflag & CSTOPB) bad += " 2 stop bits;";
    if (t.c_cflag & CRTSCTS) bad += " RTS/CTS flow control on;";
    if (t.c_iflag & (IXON | IXOFF)) bad += " XON/XOFF on;";
    if (t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | INPCK)) bad += " input not raw;";
    if (t.c_oflag & OPOST) bad += " output processing on;";
    if (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) bad += " line discipline not raw;";
    std::string note = bad.empty() ? "2400 8N1 raw: as expected" : "MISMATCH:" + bad;
    // Speaks up when the finding changes: the same mismatch on ten commands gives one message, but
    // one that was put right and comes back is told again.
    if (note != note_ && !bad.empty()) std::fprintf(stderr, "kavlina-sim: line settings%s\n", bad.c_str());
    note_ = note;
}

namespace {

bool linkTarget(const std::string& path, std::string& target) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    // readlink does not report truncation, so a completely filled buffer counts as a failure.
    if (n < 0 || n == static_cast<ssize_t>(sizeof buf)) return false;
    target.assign(buf, static_cast<size_t>(n));
    return true;
}

// What an earlier run left when it could not remove its link (killed, or the machine went
// down): a link into /dev/pts whose terminal is gone. A link to a terminal that is still there
// may be another simulator's, running now, and is left alone.
bool staleSimulatorLink(const std::string& path, std::string& why) {
    struct stat st {};
    // A name that vanished since symlink failed is free to use; for other errors why stays empty
    // and make words the message from errno.
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) {
        why = "cannot link " + path + ": it exists and is not a symbolic link; it is left as it is";
        return false;
    }
    std::string target;
    if (!linkTarget(path, target) || target.compare(0, 9, "/dev/pts/") != 0) {
        why = "cannot link " + path + ": it is a symbolic link to " +
              (target.empty() ? std::string("something unreadable") : target) +
              ", not to a pseudo-terminal; it is left as it is";
        return false;
    }
    // access follows the path to the terminal itself. Only ENOENT proves it gone; a refusal for
    // another reason counts as still there.
    if (access(target.c_str(), F_OK) == 0 || errno != ENOENT) {
        why = "cannot link " + path + ": it points to " + target +
              ", which is still there (perhaps another kavlina-sim); it is left as it is";
        return false;
    }
    return true;
}

}  // namespace

bool PtyLink::make(const std::string& path, const std::string& target, std::string& why) {
    if (symlink(target.c_str(), path.c_str()) != 0) {
        if (errno != EEXIST || !staleSimulatorLink(path, why)) {
            if (why.empty()) why = "cannot link " + path + ": " + std::strerror(errno);
            return false;
        }
        // Once only: if something else took the name meanwhile, it stays.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            why = "cannot replace the stale link " + path + ": " + std::strerror(errno);
            return false;
        }
        if (symlink(target.c_str(), path.c_str()) != 0) {
            why = "cannot link " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    path_ = path;
    target_ = target;
    return true;
}

void PtyLink::remove() {
    if (path_.empty()) return;
    std::string now;
    // Something else may have taken the name since, so the link's target is compared before it is
    // unlinked.
    if (linkTarget(path_, now) && now == target_) unlink(path_.c_str());
    path_.clear();
}

}  // namespace sim
