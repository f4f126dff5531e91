// The serial line as the device transfers see it: four operations and a millisecond delay, and
// three optional ones that let a line do its work in fewer wake-ups. A line that wraps another
// (a trace, the selected port) forwards all seven.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/monoclock.h"

// What receiveByte returns when no byte came in time; never equal to a byte.
constexpr uint16_t rxTimeout = 0x101;

// How often, at the least, a line that waits asks its cancel check.
constexpr int cancelPollMs = 100;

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

    // n bytes back to back, exactly as n calls of sendByte would put them on the line; a line
    // may hand them over in one piece.
    virtual void sendBytes(const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) sendByte(bytes[i]);
    }
    // A hint: the device now sends the next n bytes back to back. A line may sleep for the wire
    // time of the ones still missing and take them together, instead of waking for each byte.
    // receiveByte keeps its contract byte by byte.
    virtual void expect(int /*n*/) {}
    // Asked while the line waits, at least every cancelPollMs, until it is set again (an empty
    // function: never). True ends the wait at once: the receive returns rxTimeout, the send
    // drops what it still holds. The check may take its time (it may ask the user); that time
    // does not count against the wait.
    virtual void setCancelCheck(std::function<bool()> /*check*/) {}
    // True when the device went away (a hang-up, an unplugged adapter) during the last use, as
    // opposed to staying silent; a line that cannot tell says false.
    virtual bool deviceGone() const { return false; }
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual void delayMs(int ms) = 0;
    // Milliseconds on the clock the pauses are taken on; only differences mean anything.
    virtual long long nowMs() const { return ::nowMs(); }
};

// Sleeps on the monotonic clock; a pending termination cuts the sleep short.
class SleepClock : public Clock {
public:
    void delayMs(int ms) override;
};
