// The serial line as the device transfers see it: four operations and a millisecond delay.
#pragma once
#include <cstdint>
#include <string>

// What receiveByte returns when no byte came in time; never equal to a byte.
constexpr uint16_t rxTimeout = 0x101;

class SerialLine {
public:
    virtual ~SerialLine() = default;
    // Programs the line (2400 8N1, DTR on, RTS off) and discards what arrived before.
    // False when the port cannot be used; errorText() then says why.
    virtual bool openLine() = 0;
    // Sends the low 8 bits of value; a byte the line cannot take in time is dropped.
    virtual void sendByte(int16_t value) = 0;
    // The next byte in arrival order (0..255), or rxTimeout after about 4 s of silence.
    virtual uint16_t receiveByte() = 0;
    // Modem-control outputs off; settings and the receiver are left alone.
    virtual void releaseLine() = 0;
    // Why the last openLine failed: plain lines separated by '\n'.
    virtual std::string errorText() const = 0;
    // True when the device went away (a hang-up, an unplugged adapter) during the last use, as
    // opposed to staying silent; a line that cannot tell says false.
    virtual bool deviceGone() const { return false; }
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual void delayMs(int ms) = 0;
};

// Sleeps on the monotonic clock; a pending termination cuts the sleep short.
class SleepClock : public Clock {
public:
    void delayMs(int ms) override;
};
