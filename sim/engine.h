// The device's side of the three exchanges: bytes in with their arrival times, bytes out on
// an exact schedule. No file descriptors: the caller reads and writes the line.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "core/wire.h"
#include "sim/clock.h"
#include "sim/eeprom.h"
#include "sim/faults.h"

namespace sim {

class Engine {
public:
    // Puts one byte on the line; false when the line takes no more for now.
    using Writer = std::function<bool(uint8_t)>;

    // baud 0 sends at once. paceInput: bytes the caller reads in one go are taken one character
    // time apart, as a real line would have delivered them (a pty delivers them all at once).
    Engine(Eeprom& ee, const Faults& faults, long baud, bool paceInput);

    std::function<void()> onCommand;  // a command byte arrived, before it is answered
    std::string lastExchange = "none yet";
    bool hungUp = false;
    bool replugDue = false;  // the replug fault's byte count was reached; once a run
    int programVersion = 0;  // bumped when a download or setup changes what plays

    // Bytes just read from the line at time t.
    void received(const uint8_t* b, size_t n, Nanos t);
    // Handles input that has arrived by now and writes output that is due.
    void run(Nanos now, const Writer& write);
    // When the next thing is due, or -1.
    Nanos nextDue() const;
    // The last run left output waiting for room on the line.
    bool outputBlocked() const { return blocked_; }
    // The line went away: what was arriving or going out is lost and a half-done exchange is
    // dropped; the EEPROM keeps what was stored before.
    void unplugged();

private:
    enum class State { Idle, SetupFrame, CountFrame, Block };
    struct Timed { uint8_t b; Nanos at; };

    const Fault* fault(const std::string& stage) const { return faults_.at(stage); }
    void countWire();
    void send(uint8_t b, Nanos after);
    void flushOutput(Nanos now, const Writer& write);
    bool ack(const std::string& stage, Nanos t);
    void save();
    void command(uint8_t b, Nanos t);
    void handle(uint8_t b, Nanos t);
    void begin(State s);
    void blockReply(Nanos t);
    void upload(Nanos t);

    Eeprom& ee_;
    const Faults& faults_;
    bool paceInput_;
    Nanos byteNs_ = 0;
    Nanos lastArrival_ = 0;
    Nanos lastSend_ = 0;
    std::deque<Timed> input_;
    std::deque<Timed> output_;
    bool blocked_ = false;
    long wireBytes_ = 0;
    bool replugged_ = false;
    State state_ = State::Idle;
    Frame frame_{};
    int have_ = 0;
    int blocks_ = 0;
    int block_ = 0;
};

}  // namespace sim
