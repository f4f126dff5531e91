// The device's front panel on the simulator's own terminal: eight lamps playing the stored
// program, the start button, and what happened on the line last.
#pragma once
#include <termios.h>

#include <cstdint>
#include <string>

#include "sim/clock.h"
#include "sim/eeprom.h"
#include "sim/engine.h"
#include "sim/line.h"

namespace sim {

class View {
public:
    // check: null on a real device, whose settings are not read.
    View(const Eeprom& ee, const Engine& dev, const LineCheck* check, std::string where, long baud)
        : ee_(ee), dev_(dev), check_(check), where_(std::move(where)), baud_(baud) {}

    // False when there is no terminal to show it on.
    bool start(Nanos now);
    void stop();
    int fd() const { return fd_; }
    // Keys on the simulator's terminal: the start button, or q. True when q asks to quit.
    bool key(Nanos now);
    void tick(Nanos now);

private:
    enum class Phase { Waiting, Playing, Ended };

    int steps() const;
    bool button() const { return ee_.options & 1; }
    bool oneTime() const { return ee_.options & 2; }
    bool fast() const { return ee_.options & 4; }
    bool clearAtEnd() const { return ee_.options & 8; }
    Nanos stepLength(int s) const;
    void restart(Nanos now);
    void begin(Nanos now);
    void advance(Nanos now);
    void out(const std::string& s);
    void draw(Nanos now);

    const Eeprom& ee_;
    const Engine& dev_;
    const LineCheck* check_;
    std::string where_;
    long baud_;
    int fd_ = -1;
    termios saved_{};
    bool restore_ = false;
    Phase phase_ = Phase::Waiting;
    int step_ = 0;
    Nanos stepEnd_ = 0;
    uint8_t lamps_ = 0;
    int version_ = -1;
};

}  // namespace sim
