// The terminal driver on a pseudo-terminal: what it writes and what it reads.
#include <gtest/gtest.h>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include "kit/terminal.h"

namespace {

class Pty {
public:
    explicit Pty(int w = 80, int h = 25) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        setSize(w, h);
        in = fdopen(dup(slave_), "r");
        out = fdopen(dup(slave_), "w");
        reader_ = std::thread([this] { readLoop(); });
    }
    ~Pty() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (in) fclose(in);
        if (out) fclose(out);
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    bool ok() const { return in && out; }
    void setSize(int w, int h) {
        struct winsize ws {};
        ws.ws_col = static_cast<unsigned short>(w);
        ws.ws_row = static_cast<unsigned short>(h);
        ioctl(master_, TIOCSWINSZ, &ws);
    }
    // Types bytes at the terminal.
    void type(std::string_view s) { ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // Everything the program wrote since the last call. A marker written after it shows that
    // all of it has come through.
    std::string output() {
        const std::string mark = "@@mark" + std::to_string(++marks_) + "@@";
        EXPECT_EQ(write(slave_, mark.data(), mark.size()), static_cast<ssize_t>(mark.size()));
        std::unique_lock lock(m_);
        EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(5), [&] { return got_.find(mark) != std::string::npos; }));
        size_t at = got_.find(mark);
        std::string s = got_.substr(0, at == std::string::npos ? got_.size() : at);
        got_.erase(0, at == std::string::npos ? got_.size() : at + mark.size());
        return s;
    }
    void closeMaster() {
        stop_ = true;
        reader_.join();
        close(master_);
        master_ = -1;
    }
    int slave() const { return slave_; }

    FILE* in = nullptr;
    FILE* out = nullptr;

private:
    void readLoop() {
        while (!stop_) {
            struct pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            std::lock_guard lock(m_);
            got_.append(buf, static_cast<size_t>(n));
            cv_.notify_all();
        }
    }
    int master_ = -1, slave_ = -1;
    int marks_ = 0;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::condition_variable cv_;
    std::string got_;
};

class TerminalDriver : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LC_ALL", "C.UTF-8", 1);
        unsetenv("NO_COLOR");
        terminationSignal = 0;
        ASSERT_TRUE(pty.ok());
    }
    void TearDown() override { terminationSignal = 0; }
    Pty pty;
};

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
        const bool control = b < 0x20 && b != 0x1B && b != '\r' && b != '\n' && b != '\b' && b != '\t';
        EXPECT_FALSE(control) << "raw control byte " << int(b);
    }
    for (const char* glyph : {"\u2190", "\u2022", "\u263A", "\u2302", "\u2593", "\u2588", "\u2554"})
        EXPECT_NE(out.find(glyph), std::string::npos) << glyph;
    d.shutdown();
}

TEST_F(TerminalDriver, OnlyChangedCellsAreWritten) {
    TTerminalDriver d(pty.out, pty.in, "xterm-256color");
    ASSERT_TRUE(d.ok()) << d.error();
    TScreenBuffer s = everyByte();
    d.flush(s);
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
    pty.type("\x1bOP\x1b[21~a\x1b[<0;3;4M");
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
    pty.type("\x1b");
    ASSERT_TRUE(d.getEvent(ev, 5000));
    EXPECT_EQ(ev.keyDown.keyCode, kbEsc);
    d.shutdown();
}

TEST_F(TerminalDriver, ResizeEndsTheWaitAndRepaints) {
    TTerminalDriver d(pty.out, pty.in, "xterm-256color");
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d.size(), (TPoint{80, 25}));
    d.flush(everyByte());
    pty.output();
    pty.setSize(60, 20);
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
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(getpid(), SIGTERM);
    });
    TEvent ev;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(d.getEvent(ev, 10000));
    later.join();
    EXPECT_EQ(terminationSignal, SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    // The program may still ask for input while it saves; it never waits long.
    pty.type("z");
    ASSERT_TRUE(d.getEvent(ev, -1));
    EXPECT_EQ(ev.keyDown.keyCode, 'z');
    EXPECT_FALSE(d.getEvent(ev, -1));
    d.shutdown();
}

TEST_F(TerminalDriver, VanishedTerminalCountsAsHangUp) {
    TTerminalDriver d(pty.out, pty.in, "xterm-256color");
    ASSERT_TRUE(d.ok()) << d.error();
    pty.closeMaster();
    TEvent ev;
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
    FILE* notATerminal = tmpfile();
    TTerminalDriver d(notATerminal, notATerminal, "xterm-256color");
    EXPECT_FALSE(d.ok());
    EXPECT_NE(d.error().find("terminal"), std::string::npos);
    fclose(notATerminal);
}

}  // namespace
