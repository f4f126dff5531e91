// The serial line as the device transfers see it: open, send, receive, release and why an open
// failed, and a millisecond delay; three optional operations let a line do its work in fewer
// wake-ups. A receive and a send say how they ended as a value (a byte, a time-out, a cancel, a
// lost line); the words for it are the commands'. A line that wraps another (a trace, the
// selected port) forwards all eight.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/monoclock.h"

// How an operation of the line ended.
enum class LineStatus : uint8_t {
    ok,         // the byte came; every byte went
    timedOut,   // no byte within the reply time; no room to send within the send time
    cancelled,  // the cancel check said stop, or a termination cut the wait short
    lost,       // the line is not open, or the device went away (a hang-up, an unplugged adapter)
};

// What a receive brought: a byte, or why none came.
struct Received {
    LineStatus status = LineStatus::timedOut;
    uint8_t byte = 0;   // when status is ok; 0 otherwise

    static constexpr Received of(uint8_t b) { return {LineStatus::ok, b}; }
    static constexpr Received none(LineStatus why) { return {why, 0}; }
    constexpr bool ok() const { return status == LineStatus::ok; }
    // The byte b came.
    constexpr bool is(uint8_t b) const { return ok() && byte == b; }
    // The byte, or nothing.
    constexpr std::optional<uint8_t> value() const { return ok() ? std::optional<uint8_t>(byte) : std::nullopt; }
    friend constexpr bool operator==(const Received&, const Received&) = default;
};

// What a send did: how many of the bytes went, from the first, and why the rest did not.
struct Sent {
    size_t count = 0;
    LineStatus status = LineStatus::ok;

    constexpr bool ok() const { return status == LineStatus::ok; }
    friend constexpr bool operator==(const Sent&, const Sent&) = default;
};

// How often, at the least, a line that waits asks its cancel check.
constexpr int cancelPollMs = 100;

class SerialLine {
public:
    virtual ~SerialLine() = default;
    // Programs the line (2400 8N1, DTR on, RTS off) and discards what arrived before.
    // False when the port cannot be used; errorText() then says why.
    virtual bool openLine() = 0;
    // n bytes back to back; a line may hand them over in one piece. What the line cannot take
    // in time is dropped, and the result says how many went.
    virtual Sent sendBytes(const uint8_t* bytes, size_t n) = 0;
    // The low 8 bits of value, as sendBytes of one byte.
    Sent sendByte(int16_t value) {
        const uint8_t b = static_cast<uint8_t>(value & 0xFF);
        return sendBytes(&b, 1);
    }
    // The next byte in arrival order, or why none came: timedOut after about 4 s of silence.
    virtual Received receiveByte() = 0;
    // Modem-control outputs off; settings and the receiver are left alone.
    virtual void releaseLine() = 0;
    // Why the last openLine failed: plain lines separated by '\n'.
    virtual std::string errorText() const = 0;

    // A hint: the device now sends the next n bytes back to back. A line may sleep for the wire
    // time of the ones still missing and take them together, instead of waking for each byte.
    // receiveByte keeps its contract byte by byte.
    virtual void expect(int /*n*/) {}
    // Asked while the line waits, at least every cancelPollMs, until it is set again (an empty
    // function: never). True ends the wait at once: the receive brings cancelled, the send
    // drops what it still holds. The check may take its time (it may ask the user); that time
    // does not count against the wait.
    virtual void setCancelCheck(std::function<bool()> /*check*/) {}
    // True when the device went away (a hang-up, an unplugged adapter) during the last use, as
    // opposed to staying silent; a line that cannot tell says false.
    virtual bool deviceGone() const { return false; }
    // The exchange just ended part-way, after the device had taken its command: the device is
    // still inside it until its own time-out, and a line that can tell the next use (in this
    // program or another) lets that pass first.
    virtual void exchangeCut() {}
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
