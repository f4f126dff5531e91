/*
 * Plays the stored step program on eight drawn lamps and repaints the whole panel on the terminal.
 * Once start has opened the terminal, tick does the regular work: it starts over when the engine's
 * program version has changed, moves playback on to the given time, then draws. Key presses act on
 * the same playback state of phase, step, step end and lamp byte, which draw only reads. A final
 * stop puts the saved terminal mode back.
 */
#include "sim/view.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace sim {

bool View::start(Nanos now) {
    fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return false;
    if (tcgetattr(fd_, &saved_) == 0) {
        termios t = saved_;
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // With VMIN and VTIME both 0, read returns at once when no key waits; that ends the loop
        // in key instead of blocking the simulator.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        tcsetattr(fd_, TCSANOW, &t);
        restore_ = true;
    }
    out("\x1b[?25l\x1b[2J");
    restart(now);
    return true;
}

void View::stop() {
    if (fd_ < 0) return;
    out("\x1b[?25h\n");
    // Without a successful tcgetattr, saved_ is still all zeros and must not be applied.
    if (restore_) tcsetattr(fd_, TCSANOW, &saved_);
    close(fd_);
    fd_ = -1;
}

bool View::key(Nanos now) {
    bool quit = false;
    char c = 0;
    // Takes every waiting key. The first one other than q starts playback; further ones in the
    // same burst find the phase Playing and are dropped.
    while (read(fd_, &c, 1) == 1) {
        if (c == 'q' || c == 'Q') quit = true;
        else if (phase_ == Phase::Waiting || phase_ == Phase::Ended) begin(now);
    }
    return quit;
}

void View::tick(Nanos now) {
    if (dev_.programVersion != version_) restart(now);
    advance(now);
    draw(now);
}

int View::steps() const { return std::clamp<int>(ee_.stepCount, 0, eepromSteps); }

Nanos View::stepLength(int s) const {
    // A delay of 0 counts as 1, so every step has a length and the loop in advance comes to an
    // end. A delay of 5 gives 5000 ms, or 500 ms when fast.
    Nanos ms = std::max<int>(1, ee_.delay[s]) * 1000LL;
    return (fast() ? ms / 10 : ms) * msNs;
}

// Powered up (or just programmed): plays at once, or waits for the button.
void View::restart(Nanos now) {
    version_ = dev_.programVersion;
    lamps_ = 0;
    if (button()) phase_ = Phase::Waiting;
    else begin(now);
}

void View::begin(Nanos now) {
    if (steps() == 0) {
        phase_ = Phase::Ended;
        return;
    }
    phase_ = Phase::Playing;
    step_ = 0;
    stepEnd_ = now + stepLength(0);
    lamps_ = ee_.outputs[0];
}

void View::advance(Nanos now) {
    // Loops because a late tick may have passed several steps: with delays 2, 1 and 3, a tick 3.5
    // s after the start lands in the third step.
    while (phase_ == Phase::Playing && now >= stepEnd_) {
        if (step_ + 1 < steps()) {
            ++step_;
        } else if (!oneTime()) {
            step_ = 0;
        } else {
            phase_ = Phase::Ended;
            if (clearAtEnd()) lamps_ = 0;
            return;
        }
        // Counted from the old end, not from now, so late ticks add no drift.
        stepEnd_ += stepLength(step_);
        lamps_ = ee_.outputs[step_];
    }
}

void View::out(const std::string& s) {
    if (fd_ >= 0 && write(fd_, s.data(), s.size()) < 0) {
        // The terminal went away; the device itself plays on.
    }
}

void View::draw(Nanos now) {
    std::string s = "\x1b[H";
    auto line = [&](const std::string& l) { s += l + "\x1b[K\r\n"; };
    line("kavlina-sim on " + where_ + (baud_ ? "  (" + std::to_string(baud_) + " baud)" : "  (unpaced)"));
    line("");
    line(std::string("Start: ") + (button() ? "Button  " : "Power on") + "  Periodicity: " +
         (oneTime() ? "One time" : "Repeat  ") + "  Speed: " + (fast() ? "Fast  " : "Normal") +
         "  End: " + (clearAtEnd() ? "Clear" : "Last state"));
    line("Program: " + std::to_string(ee_.stepCount) + " steps");
    line("");
    char buf[96];
    if (phase_ == Phase::Playing) {
        double left = std::max<Nanos>(0, stepEnd_ - now) / 1e9;
        std::snprintf(buf, sizeof buf, "Step %3d of %3d   %4.1f s left%s", step_ + 1, steps(), left,
                      fast() ? " (fast, 10x)" : "");
    } else if (phase_ == Phase::Waiting) {
        std::snprintf(buf, sizeof buf, "Waiting for the start button (press space)");
    } else {
        std::snprintf(buf, sizeof buf, "Ended (%s); press space to play again",
                      clearAtEnd() ? "outputs cleared" : "last state kept");
    }
    line(buf);
    line("");
    std::string labels = "  ", lamps = "  ";
    for (int i = 0; i < 8; ++i) {
        labels += " out" + std::to_string(i + 1) + " ";
        // Bit 0 is out1: a lamp byte of 5 lights out1 and out3.
        lamps += (lamps_ >> i) & 1 ? "  \x1b[1;32m(#)\x1b[0m " : "  ( ) ";
    }
    line(labels);
    line(lamps);
    line("");
    line("Last exchange: " + dev_.lastExchange);
    const std::string settings = check_ ? check_->note() : std::string();
    line("Line settings: " + (settings.empty() ? std::string("not seen yet") : settings));
    line("");
    line("Keys: space = start button, q = quit");
    out(s);
}

}  // namespace sim
