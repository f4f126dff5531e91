// The terminal driver on a pseudo-terminal: what it writes and what it reads.
#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include "kit/terminal.h"
#include "support/pty.h"

namespace {

// Each test gets a fresh pty, a UTF-8 locale and no NO_COLOR, so that glyphs and colour mode do
// not depend on the caller's environment. terminationSignal is shared with the driver and outlives
// it; it is cleared on both sides because a value left by one test would cut short the waits of
// the next.
class TerminalDriver : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LC_ALL", "C.UTF-8", 1);
        unsetenv("NO_COLOR");
        terminationSignal = 0;
        ASSERT_TRUE(pty.ok());
    }
    void TearDown() override {
        terminationSignal = 0;
        EXPECT_EQ(pty.faults(), "");
    }
    PtyTerminal pty;
};

// Lays codes 0 to 255 out 64 to a row, starting at row 2: 0xDB is 219, so it lands at column 27 of
// row 5.
TScreenBuffer everyByte() {
    TScreenBuffer s(80, 25);
    for (int c = 0; c < 256; ++c) s.at(c % 64, 2 + c / 64) = TCell{static_cast<uint8_t>(c), 0x1E};
    return s;
}

TEST_F(TerminalDriver, ControlBytesOnScreenGoOutAsGlyphs) {
    TTerminalDriver d(pty.out, pty.in, "xterm-256color");
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_TRUE(d.utf8());
    EXPECT_NE(pty.output().find("\x1b[?1006h"), std::string::npos);  // mouse reports asked for
    d.flush(everyByte());
    const std::string out = pty.output();
    for (unsigned char b : out) {
        // These five are let through because the driver's own terminal sequences and cursor
        // movement may use them; another byte below 0x20 would mean that a cell went out
        // untranslated.
        const bool control = b < 0x20 && b != 0x1B && b != '\r' && b != '\n' && b != '\b' && b != '\t';
        EXPECT_FALSE(control) << "raw control byte " << int(b);
    }
    // The code page 437 shapes of codes such as 0x1B (left arrow), 0x01 (smiling face) and 0xDB
    // (full block).
    for (const char* glyph : {"\u2190", "\u2022", "\u263A", "\u2302", "\u2593", "\u2588", "\u2554"})
        EXPECT_NE(out.find(glyph), std::string::npos) << glyph;
    d.shutdown();
}

TEST_F(TerminalDriver, OnlyChangedCellsAreWritten) {
    TTerminalDriver d(pty.out, pty.in, "xterm-256color");
    ASSERT_TRUE(d.ok()) << d.error();
    TScreenBuffer s = everyByte();
    d.flush(s);
    // output() hands over what has come since the last call, so the three results measure the
    // three flushes separately. The first also holds the start-up sequences.
    const size_t full = pty.output().size();
    d.flush(s);
    const size_t same = pty.output().size();
    s.at(40, 10) = TCell{'X', 0x70};
    d.flush(s);
    const std::string one = pty.output();
    EXPECT_GT(full, 500u);
    EXPECT_LT(same, 8u);
    EXPECT_LT(one.size(), 64u);
    EXPECT_NE(one.find('X'), std::string::npos);
    d.shutdown();
}

TEST_F(TerminalDriver, ReadsKeysAndMouse) {
    TTerminalDriver d(pty.out, pty.in, "screen-256color");
    ASSERT_TRUE(d.ok()) << d.error();
    TEvent ev;
    EXPECT_FALSE(d.getEvent(ev, 0));
    // F1, F10, a letter and a mouse press in the SGR form, which counts cells from 1: column 3,
    // row 4 becomes {2, 3}.
    ASSERT_TRUE(pty.type("\x1bOP\x1b[21~a\x1b[<0;3;4M"));
    const uint16_t keys[] = {kbF1, kbF10, 'a'};
    for (uint16_t k : keys) {
        ASSERT_TRUE(d.getEvent(ev, 5000));
        EXPECT_EQ(ev.what, evKeyDown);
        EXPECT_EQ(ev.keyDown.keyCode, k);
    }
    ASSERT_TRUE(d.getEvent(ev, 5000));
    EXPECT_EQ(ev.what, evMouseDown);
    EXPECT_EQ(ev.mouse.where, (TPoint{2, 3}));
    // Esc alone comes once the escape delay has passed.
    ASSERT_TRUE(pty.type("\x1b"));
    ASSERT_TRUE(d.getEvent(ev, 5000));
    EXPECT_EQ(ev.keyDown.keyCode, kbEsc);
    d.shutdown();
}

TEST_F(TerminalDriver, ResizeEndsTheWaitAndRepaints) {
    TTerminalDriver d(pty.out, pty.in, "xterm-256color");
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d.size(), (TPoint{80, 25}));
    d.flush(everyByte());
    // Takes the first paint out of the way, so that the size checked below is that of the repaint
    // alone.
    pty.output();
    pty.setSize(60, 20);
    // raise returns only after the signal has been handled, so the wait below starts with the
    // resize already pending and must still end for it.
    raise(SIGWINCH);
    TEvent ev;
    EXPECT_FALSE(d.getEvent(ev, 5000));
    EXPECT_EQ(d.size(), (TPoint{60, 20}));
    // A screen larger than the terminal is cut to fit; everything is drawn again.
    d.flush(everyByte());
    EXPECT_GT(pty.output().size(), 200u);
    d.shutdown();
}

TEST_F(TerminalDriver, TerminationSignalEndsTheWait) {
    TTerminalDriver d(pty.out, pty.in, "xterm-256color");
    ASSERT_TRUE(d.ok()) << d.error();
    // The signal goes to the whole process, so either thread may receive it while the main one
    // waits. The wait alone would last 10 s; finishing in under 9 shows that the signal ended it.
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(getpid(), SIGTERM);
    });
    TEvent ev;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(d.getEvent(ev, 10000));
    // Joined before the checks, since destroying a thread that is still joinable terminates the
    // program.
    later.join();
    EXPECT_EQ(terminationSignal, SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    // The program may still ask for input while it saves; it never waits long.
    ASSERT_TRUE(pty.type("z"));
    ASSERT_TRUE(d.getEvent(ev, -1));
    EXPECT_EQ(ev.keyDown.keyCode, 'z');
    EXPECT_FALSE(d.getEvent(ev, -1));
    d.shutdown();
}

TEST_F(TerminalDriver, VanishedTerminalCountsAsHangUp) {
    TTerminalDriver d(pty.out, pty.in, "xterm-256color");
    ASSERT_TRUE(d.ok()) << d.error();
    pty.hangUp();
    TEvent ev;
    // A lost terminal ends the wait and shows up in terminationSignal as SIGHUP, so a caller can
    // use the same test for it as for a signal.
    EXPECT_FALSE(d.getEvent(ev, -1));
    EXPECT_EQ(terminationSignal, SIGHUP);
    EXPECT_FALSE(d.getEvent(ev, -1));  // bounded, no spinning either
    d.shutdown();
}

TEST_F(TerminalDriver, ShutdownRestoresTheTerminal) {
    struct termios before {}, after {};
    ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
    {
        TTerminalDriver d(pty.out, pty.in, "xterm-256color");
        ASSERT_TRUE(d.ok()) << d.error();
        struct termios during {};
        tcgetattr(pty.slave(), &during);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
        TScreenBuffer s;
        s.cursor = {3, 3};
        s.cursorVisible = true;
        d.flush(s);
        pty.output();
        d.shutdown();
        const std::string out = pty.output();
        EXPECT_NE(out.find("\x1b[?1000l"), std::string::npos);
        EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);  // off the alternate screen
        d.shutdown();                                           // twice is harmless
        EXPECT_EQ(pty.output(), "");
        TEvent ev;
        // After shutdown the object can still be called: it delivers no event and writes nothing.
        EXPECT_FALSE(d.getEvent(ev, 0));
        d.flush(s);
        EXPECT_EQ(pty.output(), "");
    }
    ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
}

TEST_F(TerminalDriver, ColourModes) {
    struct Case {
        const char* term;
        const char* noColor;
        int mode;
    };
    // An empty NO_COLOR counts as unset, so only "1" moves xterm-256color from mode 0 to mode 1.
    // vt100 gives mode 2 without the variable.
    const Case cases[] = {
        {"xterm-256color", nullptr, 0}, {"xterm-256color", "", 0}, {"xterm-256color", "1", 1},
        {"vt100", nullptr, 2},          {"linux", nullptr, 0},
    };
    for (const Case& c : cases) {
        if (c.noColor)
            setenv("NO_COLOR", c.noColor, 1);
        else
            unsetenv("NO_COLOR");
        TTerminalDriver d(pty.out, pty.in, c.term);
        ASSERT_TRUE(d.ok()) << c.term << ": " << d.error();
        EXPECT_EQ(d.colorMode(), c.mode) << c.term << " NO_COLOR=" << (c.noColor ? c.noColor : "(unset)");
        d.flush(everyByte());
        // A second driver is refused while one is active, as the next test shows, so each case
        // gives the terminal back before another driver is built.
        d.shutdown();
        pty.output();
    }
}

TEST_F(TerminalDriver, RefusesWhatItCannotUse) {
    {
        TTerminalDriver d(pty.out, pty.in, "no-such-terminal-type");
        EXPECT_FALSE(d.ok());
        EXPECT_NE(d.error().find("no-such-terminal-type"), std::string::npos) << d.error();
        TEvent ev;
        EXPECT_FALSE(d.getEvent(ev, 0));
    }
    {
        TTerminalDriver first(pty.out, pty.in, "xterm-256color");
        ASSERT_TRUE(first.ok());
        TTerminalDriver second(pty.out, pty.in, "xterm-256color");
        EXPECT_FALSE(second.ok());
        EXPECT_FALSE(second.error().empty());
    }
    // The drivers above are out of scope by now, so this refusal is about the temporary file and
    // not about a driver still active.
    FILE* notATerminal = tmpfile();
    TTerminalDriver d(notATerminal, notATerminal, "xterm-256color");
    EXPECT_FALSE(d.ok());
    EXPECT_NE(d.error().find("terminal"), std::string::npos);
    fclose(notATerminal);
}

// Bytes typed on the pty reach the driver's side a moment later; waits here are bounds.
bool typedArrived(const PtyTerminal& pty, int bytes) {
    // 500 rounds of 10 ms give up to 5 s. FIONREAD counts only unread bytes, so the caller must
    // leave out what the driver has already taken.
    for (int i = 0; i < 500; ++i) {
        int queued = 0;
        if (ioctl(pty.slave(), FIONREAD, &queued) == 0 && queued >= bytes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(TerminalDriver, ALookWithoutWaitingSeesTypedKeysAndFlushInputDropsThem) {
    TTerminalDriver d(pty.out, pty.in, "xterm-256color");
    ASSERT_TRUE(d.ok()) << d.error();
    TEvent ev;
    ASSERT_TRUE(pty.type("a"));
    ASSERT_TRUE(typedArrived(pty, 1));
    ASSERT_TRUE(d.getEvent(ev, 0)) << "a wait of 0 still reads what is there";
    EXPECT_EQ(ev.keyDown.keyCode, 'a');

    // Typed ahead, and the start of a sequence already read: both go.
    ASSERT_TRUE(pty.type("\x1b["));
    ASSERT_TRUE(typedArrived(pty, 2));
    // The driver takes both bytes, finds the sequence unfinished and keeps them, which is why the
    // next count is 4 and not 6.
    EXPECT_FALSE(d.getEvent(ev, 0));
    ASSERT_TRUE(pty.type("xyz\r"));
    ASSERT_TRUE(typedArrived(pty, 4));
    // The kept start has to go along with the four waiting bytes; otherwise the 'b' typed next
    // would be read as part of that sequence.
    d.flushInput();
    ASSERT_TRUE(pty.type("b"));
    ASSERT_TRUE(d.getEvent(ev, 5000));
    EXPECT_EQ(ev.what, evKeyDown);
    EXPECT_EQ(ev.keyDown.keyCode, 'b');
    d.shutdown();
}

}  // namespace
