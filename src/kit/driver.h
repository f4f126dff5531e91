// The driver sits between the kit and the real or simulated terminal.
#pragma once
#include "kit/event.h"
#include "kit/screen.h"

class TDriver {
public:
    virtual ~TDriver() = default;
    // Current terminal size in cells.
    virtual TPoint size() const = 0;
    // Waits at most timeoutMs (-1: until something happens) for the next input event.
    // Returns false when nothing came; a resize or a signal may also end the wait early.
    // With 0 it only looks at what has been typed already.
    virtual bool getEvent(TEvent& ev, int timeoutMs) = 0;
    // Brings the terminal up to date with the buffer; only changed cells are written.
    virtual void flush(const TScreenBuffer& screen) = 0;
    // As flush, where only the cells inside area (and the cursor) may have changed since the
    // last flush; a driver may look at those alone.
    virtual void flushArea(const TScreenBuffer& screen, const TRect& /*area*/) { flush(screen); }
    // Drops the input typed ahead and not read yet: keys and clicks made while the program was
    // busy must not answer what it shows next.
    virtual void flushInput() {}
    // Palette mode the terminal can show: 0 colour, 1 black and white, 2 monochrome.
    virtual int colorMode() const = 0;
    // A descriptor of the program's own (a watch on the file system, say) whose readiness ends a
    // wait with no event, so the program can look at it between events; -1 for none. The driver
    // neither reads nor closes it.
    void setWakeFd(int fd) { wakeFd_ = fd; }
    int wakeFd() const { return wakeFd_; }
    // Test drivers run out of input; the program then ends every modal loop.
    virtual bool exhausted() const { return false; }
    // Restores the terminal for good (idempotent).
    virtual void shutdown() {}

private:
    int wakeFd_ = -1;
};

#include <csignal>
// Set (to the signal number) by the terminal driver's handler of SIGTERM, SIGHUP, SIGINT and the other
// signals whose default ends a program (kit/terminalsignals.h). The handler only
// records it; the program saves what must survive and ends at the next safe point, and a wait on
// the serial line counts as one.
extern volatile std::sig_atomic_t terminationSignal;
