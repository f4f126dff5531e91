// TermiosLine's contracts over a pseudo-terminal that the test holds the other side of.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/monoclock.h"
#include "core/stopflag.h"
#include "core/termiosline.h"
#include "support/line_print.h"
#include "support/pty.h"

namespace {

constexpr Received timedOut = Received::none(LineStatus::timedOut);
constexpr Received cancelled = Received::none(LineStatus::cancelled);
constexpr Received lost = Received::none(LineStatus::lost);

double secondsSince(long long startMs) { return (nowMs() - startMs) / 1000.0; }

TEST(TermiosLine, OpenProgramsARaw2400Line) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    TermiosLine line(pty.path);
    ASSERT_TRUE(line.openLine()) << line.errorText();
    termios t{};
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B2400));
    EXPECT_EQ(cfgetispeed(&t), speed_t(B2400));
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_EQ(t.c_iflag, 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST(TermiosLine, BytesFlowBothWaysInOrderAndOpenDiscardsWhatCameBefore) {
    Pty pty;
    TermiosLine line(pty.path);
    ASSERT_TRUE(line.openLine());
    line.releaseLine();
    pty.put("stale bytes");               // arrived while released
    ASSERT_TRUE(line.openLine());
    std::string burst;
    for (int i = 0; i < 300; ++i) burst += static_cast<char>(i & 0xFF);
    pty.put(burst);
    auto t = nowMs();
    for (int i = 0; i < 300; ++i) ASSERT_EQ(line.receiveByte(), Received::of(i & 0xFF)) << i;
    EXPECT_LT(secondsSince(t), 1.0) << "waiting bytes come at once";

    EXPECT_EQ(line.sendByte(0x0123), (Sent{1, LineStatus::ok}));
    line.sendByte(0x37);
    line.sendByte(-1);
    EXPECT_EQ(pty.take(), 0x23);
    EXPECT_EQ(pty.take(), 0x37);
    EXPECT_EQ(pty.take(), 0xFF);
}

// The one test that sits out the real reply time-out; every other one injects a short one.
TEST(TermiosLine, SilenceEndsInATimeoutAfterAboutFourSeconds) {
    Pty pty;
    TermiosLine line(pty.path);
    EXPECT_EQ(line.timeouts().replyMs, 4000);
    EXPECT_EQ(line.timeouts().sendMs, 100);
    ASSERT_TRUE(line.openLine());
    auto t = nowMs();
    EXPECT_EQ(line.receiveByte(), timedOut);
    double s = secondsSince(t);
    EXPECT_GE(s, 3.9);
    EXPECT_LT(s, 6.0);
}

TEST(TermiosLine, WaitsAsLongAsItsCallerSays) {
    Pty pty;
    TermiosLine line(pty.path, LineTimeouts{150, 50});
    ASSERT_TRUE(line.openLine());
    auto t = nowMs();
    EXPECT_EQ(line.receiveByte(), timedOut);
    EXPECT_GE(secondsSince(t), 0.14);
    EXPECT_LT(secondsSince(t), 1.0);

    line.setTimeouts(LineTimeouts{60, 50});
    t = nowMs();
    EXPECT_EQ(line.receiveByte(), timedOut);
    EXPECT_GE(secondsSince(t), 0.05);
    EXPECT_LT(secondsSince(t), 1.0);
    pty.put("x");
    EXPECT_EQ(line.receiveByte(), Received::of('x')) << "a byte that is there comes at once";

    // Nobody reads the far side: the pty fills up, and then a send waits for room as long as told.
    bool full = false;
    for (int i = 0; i < (1 << 20) && !full; ++i) {
        const long long before = nowMs();
        line.sendByte(0x55);
        full = nowMs() - before >= 40;
    }
    ASSERT_TRUE(full);
    t = nowMs();
    EXPECT_EQ(line.sendByte(0x55), (Sent{0, LineStatus::timedOut})) << "the byte found no room and was dropped";
    const double s = secondsSince(t);
    EXPECT_GE(s, 0.04) << "a full line waits for room";
    EXPECT_LT(s, 1.0) << "but only as long as it was told";
}

TEST(SleepClock, SleepsItsPauseOnTheMonotonicClock) {
    SleepClock clock;
    const long long t = nowMs();
    clock.delayMs(50);
    EXPECT_GE(nowMs() - t, 50);
    EXPECT_LT(nowMs() - t, 1000);
}

TEST(TermiosLine, AHangUpEndsEveryWaitAtOnce) {
    Pty pty;
    TermiosLine line(pty.path);
    ASSERT_TRUE(line.openLine());
    // Hang up while a receive is waiting, then keep calling.
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pty.hangUp();
    });
    auto start = nowMs();
    EXPECT_EQ(line.receiveByte(), lost);
    t.join();
    EXPECT_LT(secondsSince(start), 2.0);
    start = nowMs();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(line.sendByte(0x55), (Sent{0, LineStatus::lost}));
        EXPECT_EQ(line.receiveByte(), lost);
    }
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_TRUE(line.gone());
    line.releaseLine();
    EXPECT_FALSE(line.openLine()) << "the pty is gone";
    EXPECT_FALSE(line.errorText().empty());
}

volatile sig_atomic_t sawSignal = 0;
volatile sig_atomic_t stopSignal = 0;
void onHup(int sig) {
    sawSignal = 1;
    stopSignal = sig;
}

TEST(TermiosLine, ATerminationSignalEndsTheWaitAsNoReply) {
    Pty pty;
    TermiosLine line(pty.path);
    ASSERT_TRUE(line.openLine());
    setStopFlag(&stopSignal);
    struct sigaction sa {}, old{};
    sa.sa_handler = onHup;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGHUP, &sa, &old);
    pthread_t self = pthread_self();
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pthread_kill(self, SIGHUP);
    });
    auto start = nowMs();
    EXPECT_EQ(line.receiveByte(), cancelled);
    t.join();
    EXPECT_LT(secondsSince(start), 2.0);
    EXPECT_EQ(sawSignal, 1);
    // Still set: later waits do not start at all.
    start = nowMs();
    EXPECT_EQ(line.receiveByte(), cancelled);
    EXPECT_LT(secondsSince(start), 0.5);
    SleepClock sleeper;
    sleeper.delayMs(1000);
    EXPECT_LT(secondsSince(start), 0.5);
    stopSignal = 0;
    setStopFlag(nullptr);
    sigaction(SIGHUP, &old, nullptr);
}

// The command line's way: threads that block every signal wait for replies, for room in the
// line and in pauses; a stop requested elsewhere (as a handler does) ends each wait at once.
TEST(TermiosLine, AStopRequestedElsewhereEndsTheWaitsOfThreadsThatTakeNoSignals) {
    ASSERT_TRUE(openStopFd());
    Pty ptys[2];
    TermiosLine lines[2] = {TermiosLine(ptys[0].path), TermiosLine(ptys[1].path)};
    for (TermiosLine& l : lines) ASSERT_TRUE(l.openLine());
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    double waited[3] = {};
    Received got[2] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            const long long start = nowMs();
            got[i] = lines[i].receiveByte();
            waited[i] = secondsSince(start);
        });
    threads.emplace_back([&] {
        const long long start = nowMs();
        SleepClock().delayMs(4000);
        waited[2] = secondsSince(start);
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    requestStop(SIGTERM);
    requestStop(SIGINT);  // the first request is the one kept
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(::stopSignal(), SIGTERM);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(got[i], cancelled);
    for (double w : waited) EXPECT_LT(w, 2.0) << "woken, not timed out";
    clearStopRequest();
    EXPECT_FALSE(stopRequested());
    EXPECT_EQ(::stopSignal(), 0);
    const long long start = nowMs();
    SleepClock().delayMs(50);
    EXPECT_GE(secondsSince(start), 0.045) << "a cleared request no longer cuts pauses short";
}

TEST(TermiosLine, AHeldPortIsBusyForASecondLineUntilReleased) {
    Pty pty;
    TermiosLine first(pty.path), second(pty.path);
    ASSERT_TRUE(first.openLine());
    EXPECT_FALSE(second.openLine());
    // The flock's holder is this process, and the message names it.
    EXPECT_EQ(second.errorText().rfind("Cannot open " + pty.path + "\nThe port is busy:\nused by ", 0), 0u)
        << second.errorText();
    EXPECT_NE(second.errorText().find(", PID " + std::to_string(getpid()) + ", user "), std::string::npos)
        << second.errorText();
    first.releaseLine();
    EXPECT_TRUE(second.openLine()) << second.errorText();
    EXPECT_FALSE(first.openLine());
}

TEST(TermiosLine, PortsThatCannotBeUsedSayWhy) {
    char file[] = "/tmp/kavlina-notatty-XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    TermiosLine plain(file);
    EXPECT_FALSE(plain.openLine());
    EXPECT_EQ(plain.errorText(), std::string("Cannot open ") + file + "\nIt is not a serial port.");
    unlink(file);

    TermiosLine none;
    EXPECT_FALSE(none.openLine());
    EXPECT_EQ(none.errorText(), "No serial port is selected.");
    EXPECT_EQ(none.receiveByte(), lost) << "a line that is not open never waits";
    EXPECT_EQ(none.sendByte(0x37), (Sent{0, LineStatus::lost}));

    struct Row { int err; const char* tail; };
    const Row rows[] = {
        {EACCES, "Permission denied:\nis the user in the dialout group?"},
        {EBUSY, "The port is busy:\nis another program using it?"},
        {ENOENT, "No such device:\nis the adapter plugged in?"},
        {ENOTTY, "It is not a serial port."},
        {EIO, "Input/output error."},
    };
    for (const Row& r : rows) EXPECT_EQ(openFailureText("/dev/ttyUSB0", r.err), std::string("Cannot open /dev/ttyUSB0\n") + r.tail);
}

// The settings a port had come back when it is closed, and when a fatal signal's last words ask.
TEST(TermiosLine, APortGetsItsOwnSettingsBackOnEveryWayOut) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    termios mine{};
    ASSERT_EQ(tcgetattr(pty.master, &mine), 0);
    cfsetispeed(&mine, B9600);
    cfsetospeed(&mine, B9600);
    mine.c_lflag |= ICANON | ECHO | ISIG;
    mine.c_cc[VINTR] = 3;
    ASSERT_EQ(tcsetattr(pty.master, TCSANOW, &mine), 0);
    auto same = [&](const char* when) {
        SCOPED_TRACE(when);
        termios now{};
        ASSERT_EQ(tcgetattr(pty.master, &now), 0);
        EXPECT_EQ(cfgetospeed(&now), speed_t(B9600));
        EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(ICANON | ECHO | ISIG));
        EXPECT_EQ(now.c_cc[VINTR], 3);
    };
    {
        TermiosLine line(pty.path);
        ASSERT_TRUE(line.openLine()) << line.errorText();
        line.releaseLine();
        ASSERT_TRUE(line.openLine()) << "a second open takes the settings the port had, not ours";
    }
    same("closed");
    TermiosLine line(pty.path);
    ASSERT_TRUE(line.openLine());
    restoreOpenPorts();
    same("a fatal signal");
    line.setPath({});
    same("another port chosen");
}

// A terminal someone types at is never programmed as a line: the one on our standard input here.
TEST(TermiosLine, TheTerminalWeRunInIsRefused) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const int savedIn = dup(0);
    const int slave = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ASSERT_EQ(dup2(slave, 0), 0);
    close(slave);
    TermiosLine line(pty.path);
    const bool opened = line.openLine();
    dup2(savedIn, 0);
    close(savedIn);
    EXPECT_FALSE(opened);
    EXPECT_EQ(line.errorText(), "Cannot open " + pty.path + "\nIt is the terminal this program runs in,\nnot a serial port.");
    Pty other;
    TermiosLine free(other.path);
    EXPECT_TRUE(free.openLine()) << "another pty is a line like any: " << free.errorText();
    // /dev/tty is our terminal whichever it is; without one it cannot be opened at all.
    TermiosLine tty("/dev/tty");
    EXPECT_FALSE(tty.openLine());
    if (const int fd = open("/dev/tty", O_RDWR | O_NOCTTY); fd >= 0) {
        close(fd);
        EXPECT_EQ(tty.errorText(), "Cannot open /dev/tty\nIt is /dev/tty, the terminal this program runs in,\nnot a serial port.");
    }
}

// Reading ahead: whatever has arrived is taken in one read and handed out byte by byte.
TEST(TermiosLine, ReadAheadHandsOutEveryByteInOrderHoweverTheReadsSplitThem) {
    Pty pty;
    TermiosLine line(pty.path, LineTimeouts{2000, 50});
    ASSERT_TRUE(line.openLine());
    // A run announced as 40 bytes comes in pieces of 1, 7, 13 and 19, while the line waits.
    std::string all;
    for (int i = 0; i < 40; ++i) all += static_cast<char>(0x80 + i);
    line.expect(40);
    std::thread device([&] {
        size_t at = 0;
        for (size_t piece : {1, 7, 13, 19}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            pty.put(all.substr(at, piece));
            at += piece;
        }
    });
    for (int i = 0; i < 40; ++i) ASSERT_EQ(line.receiveByte(), Received::of(0x80 + i)) << i;
    device.join();
    // More than the buffer holds, already there, unannounced.
    std::string burst;
    for (int i = 0; i < 1500; ++i) burst += static_cast<char>(i * 7);
    pty.put(burst);
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(line.receiveByte(), Received::of((i * 7) & 0xFF)) << i;
    EXPECT_TRUE(pty.faults().empty()) << pty.faults();
}

TEST(TermiosLine, BytesReadAheadOutliveAHangUpAndARunCutShortTimesOut) {
    Pty pty;
    TermiosLine line(pty.path, LineTimeouts{200, 50});
    ASSERT_TRUE(line.openLine());
    // 17 announced, 5 come: the 5, then silence is a time-out as always.
    line.expect(17);
    pty.put("ABCDE");
    for (char c : std::string("ABCDE")) EXPECT_EQ(line.receiveByte(), Received::of(c));
    EXPECT_EQ(line.receiveByte(), timedOut);
    EXPECT_FALSE(line.gone());

    // Read ahead, then the device goes: what was read still comes, then nothing.
    line.expect(17);
    pty.put("0123456789");
    EXPECT_EQ(line.receiveByte(), Received::of('0'));
    pty.hangUp();
    for (char c : std::string("123456789")) EXPECT_EQ(line.receiveByte(), Received::of(c));
    EXPECT_EQ(line.receiveByte(), lost);
    EXPECT_TRUE(line.gone());
    EXPECT_EQ(line.receiveByte(), lost);
}

TEST(TermiosLine, OpenDiscardsBytesReadAheadBeforeIt) {
    Pty pty;
    TermiosLine line(pty.path);
    ASSERT_TRUE(line.openLine());
    pty.put("old bytes");
    EXPECT_EQ(line.receiveByte(), Received::of('o'));   // the rest is now in the line's buffer
    line.releaseLine();
    EXPECT_EQ(line.receiveByte(), lost) << "a released line hands out nothing";
    ASSERT_TRUE(line.openLine());
    pty.put("N");
    EXPECT_EQ(line.receiveByte(), Received::of('N'));
}

TEST(TermiosLine, AFrameGoesOutWholeAndInOrder) {
    Pty pty;
    TermiosLine line(pty.path);
    ASSERT_TRUE(line.openLine());
    uint8_t frame[16];
    for (int i = 0; i < 16; ++i) frame[i] = static_cast<uint8_t>(0xF0 + i);
    EXPECT_EQ(line.sendBytes(frame, sizeof frame), (Sent{16, LineStatus::ok}));
    line.sendByte(0x37);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(pty.take(), 0xF0 + i) << i;
    EXPECT_EQ(pty.take(), 0x37);
}

// The cancel check is asked while the line waits; saying stop ends the wait. A reply time-out
// of a minute shows that nothing else ended it (the suite's own time-out would).
TEST(TermiosLine, ACancelCheckEndsAWaitForAReplyOrForRoom) {
    Pty pty;
    TermiosLine line(pty.path, LineTimeouts{60000, 60000});
    ASSERT_TRUE(line.openLine());
    int asks = 0;
    line.setCancelCheck([&] { return ++asks == 3; });
    EXPECT_EQ(line.receiveByte(), cancelled);
    EXPECT_EQ(asks, 3);
    EXPECT_FALSE(line.gone());

    // The same inside an announced run, and while the line is full and nobody reads it.
    asks = 0;
    line.expect(17);
    EXPECT_EQ(line.receiveByte(), cancelled);
    EXPECT_EQ(asks, 3);
    std::vector<uint8_t> lots(1 << 20, 0x55);
    asks = 0;
    const Sent sent = line.sendBytes(lots.data(), lots.size());
    EXPECT_EQ(asks, 3);
    EXPECT_EQ(sent.status, LineStatus::cancelled);
    EXPECT_GT(sent.count, 0u) << "what found room went";
    EXPECT_LT(sent.count, lots.size()) << "the rest was dropped";

    // Checks that say go on do not disturb what arrives.
    line.setCancelCheck([] { return false; });
    pty.put("x");
    EXPECT_EQ(line.receiveByte(), Received::of('x'));
    line.setCancelCheck({});
}

}  // namespace
