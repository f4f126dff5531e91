// The real terminal: its terminfo description for output (kit/screenwriter.h), our own decoder
// (kit/inputdecoder.h) for the bytes the terminal sends, and the signal handling of
// kit/terminalsignals.h.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include "kit/driver.h"
#include "kit/inputdecoder.h"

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
    // Not ok because the terminal cannot move the cursor (TERM=dumb, a printing terminal).
    bool cannotAddressCursor() const;

    TPoint size() const override;
    bool getEvent(TEvent& ev, int timeoutMs) override;
    void flush(const TScreenBuffer& screen) override;
    void flushInput() override;
    int colorMode() const override;
    void shutdown() override;

    // Whether glyphs go out as UTF-8 (else the ASCII stand-ins).
    bool utf8() const;

    // Delay after a lone ESC before it counts as the Esc key.
    static constexpr int escapeDelayMs = TInputDecoder::escapeDelayMs;

    struct Impl;

private:
    std::unique_ptr<Impl> d_;
};
