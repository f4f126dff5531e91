// The real terminal: ncursesw for output, our own decoder for the bytes the terminal sends.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include "kit/driver.h"

// Turns the bytes a terminal sends (xterm, tmux, screen, the linux console, rxvt) into key and
// mouse events. Pure apart from the time it is handed, so it can be tested and fuzzed alone.
class TInputDecoder {
public:
    enum Result {
        none,       // nothing (more) to take: every byte fed so far is used up
        event,      // ev holds the next event
        needMore,   // the bytes so far begin a sequence; wait up to the escape delay for the rest
    };

    void feed(std::string_view bytes) { buf_.append(bytes); }
    // Takes the next event. nowMs orders mouse presses for double clicks. timedOut says that no
    // byte followed within the escape delay: a lone ESC is then the Esc key, and an unfinished
    // sequence is dropped.
    Result next(TEvent& ev, long long nowMs, bool timedOut);
    bool pending() const { return !buf_.empty(); }
    // Mouse buttons held as far as the reports tell.
    uint8_t buttons() const { return held_; }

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
    uint8_t held_ = 0;
    TPoint lastPress_{-1, -1};
    uint8_t lastButton_ = 0;
    long long lastPressMs_ = 0;
    bool lastWasDouble_ = false;
};

// Attribute byte -> ncurses rendition, for the modes colorMode() reports.
struct TRendition {
    bool bold = false, reverse = false, underline = false;
    int fg = 7, bg = 0;  // terminal colour numbers (ANSI order), used in colour mode only
};
// colors: how many colours the terminal has (8, 16, 256...); mode: 0 colour, 1 black and
// white, 2 monochrome.
TRendition renditionFor(uint8_t attr, int mode, int colors);

class TTerminalDriver : public TDriver {
public:
    // Runs on the given streams (the controlling terminal by default). term overrides $TERM.
    // A benchmark passes the slave of a pseudo-terminal here and counts what the master reads.
    explicit TTerminalDriver(FILE* out = stdout, FILE* in = stdin, const char* term = nullptr);
    ~TTerminalDriver() override;
    TTerminalDriver(const TTerminalDriver&) = delete;
    TTerminalDriver& operator=(const TTerminalDriver&) = delete;

    // False when the terminal could not be set up; error() says why in plain words.
    bool ok() const;
    const std::string& error() const;

    TPoint size() const override;
    bool getEvent(TEvent& ev, int timeoutMs) override;
    void flush(const TScreenBuffer& screen) override;
    int colorMode() const override;
    void shutdown() override;

    // Whether glyphs go out as UTF-8 (else the ASCII stand-ins).
    bool utf8() const;

    // Delay after a lone ESC before it counts as the Esc key.
    static constexpr int escapeDelayMs = 25;

    struct Impl;

private:
    std::unique_ptr<Impl> d_;
};

// Draws "Terminal too small" and the size needed, centred, into a screen of any size; for
// the kit to show instead of its views while the terminal is smaller than they need.
void drawTooSmall(TScreenBuffer& screen, int needW, int needH);
