// Turns the bytes a terminal sends (xterm, tmux, screen, the linux console, rxvt) into key and
// mouse events. Pure apart from the times it is handed, so it is tested and fuzzed alone.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include "kit/event.h"

class TInputDecoder {
public:
    // Hands over bytes the terminal sent, read at nowMs. Bytes that come once the wait for an
    // unfinished sequence has run out still belong to it: the wait starts again.
    void feed(std::string_view bytes, long long nowMs);

    // Takes the next event as of nowMs; false when there is none (yet). Bytes at the end that
    // only begin a sequence wait until deadline(): then a lone ESC is the Esc key and an
    // unfinished sequence is dropped. nowMs also orders mouse presses for double clicks.
    bool next(TEvent& ev, long long nowMs);

    // When the unfinished bytes at the end stop waiting for the rest; -1 while nothing waits.
    // Set by the next() that found them unfinished.
    long long deadline() const { return deadline_; }
    // Bytes fed and not yet used up.
    bool pending() const { return !buf_.empty(); }
    // Forgets the bytes not used up yet, an unfinished sequence too.
    void clear() {
        buf_.clear();
        deadline_ = -1;
    }
    // Mouse buttons held as far as the reports tell.
    uint8_t buttons() const { return held_; }

    // How long a lone ESC waits for more before it counts as the Esc key (the usual second
    // would make Esc feel broken).
    static constexpr int escapeDelayMs = 25;
    // How long a second press at the same cell still counts as a double click.
    static constexpr int doubleClickMs = 300;

private:
    enum Step { taken, skipped, incomplete };
    Step decodeOne(TEvent& ev, long long nowMs, bool timedOut);
    Step decodeEscape(TEvent& ev, long long nowMs, bool timedOut);
    Step decodeCsi(TEvent& ev, long long nowMs, bool timedOut);
    Step decodeSs3(TEvent& ev, bool timedOut);
    Step decodeHigh(TEvent& ev, bool timedOut);
    // code: the xterm button byte less 32; x, y from 1; release: SGR 'm'.
    bool mouseReport(TEvent& ev, int code, int x, int y, bool release, long long nowMs);

    std::string buf_;
    long long deadline_ = -1;
    uint8_t held_ = 0;
    TPoint lastPress_{-1, -1};
    uint8_t lastButton_ = 0;
    long long lastPressMs_ = 0;
    bool lastWasDouble_ = false;
};
