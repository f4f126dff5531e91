// The simulated device's replies, byte by byte and on the clock, without a line or a pty.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/engine.h"
#include "sim/faults.h"

namespace {

using namespace sim;
using Bytes = std::vector<uint8_t>;

constexpr Nanos byteNs2400 = 10LL * 1000000000LL / 2400;   // ten bits a character

// The editor's end of the line, in test time: what it sends, when, and what comes back.
class Editor {
public:
    explicit Editor(const std::vector<std::string>& faults = {}, long baud = 0, bool paceInput = false) {
        for (const std::string& text : faults) {
            Fault f{};
            std::string why;
            EXPECT_TRUE(parseFault(text, f, why)) << why;
            faults_.add(f);
        }
        engine = std::make_unique<Engine>(ee, faults_, baud, paceInput);
    }

    Eeprom ee;
    std::unique_ptr<Engine> engine;
    Nanos now = 0;
    std::vector<Nanos> sentAt;   // when each byte the device sent went out

    // Sends bytes at once and returns what the device answered before it fell quiet.
    Bytes send(const Bytes& bytes) {
        engine->received(bytes.data(), bytes.size(), now);
        lastRun_ = -1;   // new input may be due at the very moment of the last run
        Bytes reply;
        Nanos last = now;
        for (Nanos due; (due = nextDue()) >= 0 && due <= last + quiet;) {
            runAt(due, reply);
            last = due;
        }
        now = last;
        return reply;
    }
    // Time passes with nothing sent; the device still sees it pass.
    void pause(int ms) {
        Bytes ignored;
        for (Nanos due; (due = nextDue()) >= 0 && due <= now + ms * msNs;) runAt(due, ignored);
        now += ms * msNs;
    }

private:
    static constexpr Nanos quiet = 1500 * msNs;   // under the 2 s after which a half exchange is dropped

    // -1 once nothing is left to do; a device that names the same moment again has stalled.
    Nanos nextDue() {
        if (engine->hungUp) return -1;
        const Nanos due = engine->nextDue();
        if (due >= 0 && due == lastRun_) {
            ADD_FAILURE() << "the device does nothing at the time it asked for: " << due;
            return -1;
        }
        return due;
    }
    void runAt(Nanos t, Bytes& into) {
        lastRun_ = t;
        engine->run(t, [&](uint8_t b) {
            into.push_back(b);
            sentAt.push_back(t);
            return true;
        });
    }
    Faults faults_;
    Nanos lastRun_ = -1;
};

uint8_t sumOf(const Bytes& b) {
    unsigned s = 0;
    for (uint8_t x : b) s += x;
    return static_cast<uint8_t>(s & 0xFF);
}

// Steps 0..7 at outputs 0xFF and delay 99 (a block whose checksum is 0x10), then a pattern.
uint8_t outputsOf(int s) { return s < 8 ? 0xFF : static_cast<uint8_t>((s * 37) & 0xFF); }
uint8_t delayOf(int s) { return s < 8 ? 99 : static_cast<uint8_t>(1 + (s * 13) % 99); }

Bytes block(int n) {
    Bytes b;
    for (int s = 8 * n; s < 8 * n + 8; ++s) {
        b.push_back(outputsOf(s));
        b.push_back(delayOf(s));
    }
    return b;
}

// A download as the editor makes it, with its pauses; it stops at the first reply a working
// device would not give. Returns every reply it got.
std::vector<Bytes> download(Editor& ed, uint8_t options, int16_t count, int blocks) {
    std::vector<Bytes> replies;
    auto step = [&](const Bytes& out, const Bytes& want, int pauseMs) {
        replies.push_back(ed.send(out));
        ed.pause(pauseMs);
        return replies.back() == want;
    };
    Bytes setup(16, 0), countFrame(16, 0);
    setup[0] = options;
    countFrame[0] = static_cast<uint8_t>(count >> 8);
    countFrame[1] = static_cast<uint8_t>(count & 0xFF);
    if (!step({0xC9}, {0x37}, 100) || !step(setup, {0x37}, 1000) || !step({0xCA}, {0x37}, 100) ||
        !step(countFrame, {0x37}, 100))
        return replies;
    for (int n = 0; n < blocks; ++n)
        if (!step(block(n), {sumOf(block(n)), 0x37}, 20)) break;
    return replies;
}

TEST(SimEngine, StoresADownloadAndAnswersEachFrameAndBlock) {
    Editor ed;
    std::vector<Bytes> replies = download(ed, 0x0D, 129, 32);   // 129 steps take 32 blocks
    ASSERT_EQ(replies.size(), 4u + 32u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(replies[i], Bytes{0x37}) << i;
    EXPECT_EQ(replies[4], (Bytes{0x10, 0x37})) << "eight steps of 0xFF and 99";
    for (int n = 0; n < 32; ++n) EXPECT_EQ(replies[4 + n], (Bytes{sumOf(block(n)), 0x37})) << "block " << n;

    EXPECT_EQ(ed.ee.options, 0x0D);
    EXPECT_EQ(ed.ee.stepCount, 129);
    for (int s = 0; s < 256; ++s) {
        ASSERT_EQ(ed.ee.outputs[s], outputsOf(s)) << s;
        ASSERT_EQ(ed.ee.delay[s], delayOf(s)) << s;
    }
    EXPECT_EQ(ed.ee.outputs[256], 0);
    EXPECT_EQ(ed.ee.delay[256], 1) << "slots past the last block keep what they held";
    EXPECT_EQ(ed.engine->programVersion, 2) << "the options and the program each restart the view";
}

// The stream the device sends for an upload of what its EEPROM holds.
Bytes uploadStream(const Eeprom& ee) {
    Bytes s{0x37};
    unsigned sum = 0;
    for (int n = 0; n < 64; ++n) {
        s.push_back(0x37);
        for (int j = 0; j < 8; ++j) {
            s.push_back(ee.outputs[8 * n + j]);
            s.push_back(ee.delay[8 * n + j]);
            sum += ee.outputs[8 * n + j] + ee.delay[8 * n + j];
        }
    }
    s.push_back(static_cast<uint8_t>(sum & 0xFF));
    return s;
}

void fillPattern(Eeprom& ee) {
    for (int s = 0; s < 512; ++s) {
        ee.outputs[s] = outputsOf(s);
        ee.delay[s] = delayOf(s);
    }
}

TEST(SimEngine, UploadsTheWholeEepromOneCharacterTimeApart) {
    {
        Editor blank;
        Bytes got = blank.send({0xCB});
        ASSERT_EQ(got.size(), 1u + 64 * 17 + 1);
        EXPECT_EQ(got.back(), 0x00) << "512 steps of outputs 0 and delay 1 sum to 0";
    }
    Editor ed({}, 2400, true);
    fillPattern(ed.ee);
    Bytes got = ed.send({0xCB});
    EXPECT_EQ(got, uploadStream(ed.ee));
    // The command arrives one character time after it was sent; each byte follows one later.
    ASSERT_EQ(ed.sentAt.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(ed.sentAt[i], static_cast<Nanos>(i + 2) * byteNs2400) << i;
}

TEST(SimEngine, PacesItsRepliesAfterTheLastByteArrived) {
    struct Case { bool paceInput; Nanos replyAfterFrame; };
    // A pty hands over a whole frame at once, so the device takes it a character at a time;
    // a real line has paced it already.
    for (Case c : {Case{true, 17 * byteNs2400}, Case{false, byteNs2400}}) {
        Editor ed({}, 2400, c.paceInput);
        EXPECT_EQ(ed.send({0xC9}), Bytes{0x37});
        ed.pause(100);
        const Nanos sent = ed.now;
        EXPECT_EQ(ed.send(Bytes(16, 0)), Bytes{0x37});
        ASSERT_EQ(ed.sentAt.size(), 2u);
        EXPECT_EQ(ed.sentAt[1] - sent, c.replyAfterFrame) << c.paceInput;
    }
}

TEST(SimEngine, DownloadFaultsAnswerWhereTheyAreSetAndStoreWhatCameBefore) {
    struct Case {
        std::string fault;
        size_t replies;      // how far the editor gets
        Bytes last;          // the reply it stops at
        bool optionsStored;
        int blocksStored;
    };
    auto s = [](int n) { return sumOf(block(n)); };
    const Case cases[] = {
        {"", 20, {s(15), 0x37}, true, 16},
        {"silent@setup-cmd", 1, {}, false, 0},
        {"eeprom@setup-frame", 2, {0x6E}, false, 0},
        {"garbage@setup-frame", 2, {0xFF}, true, 0},
        {"garbage@prog-cmd", 3, {0xFF}, true, 0},
        {"eeprom@count-frame", 4, {0x6E}, true, 0},
        {"checksum@block:0", 5, {static_cast<uint8_t>(s(0) + 1), 0x37}, true, 1},
        {"status@block:1=0x41", 6, {s(1), 0x41}, true, 2},
        {"eeprom@block:2", 7, {s(2), 0x6E}, true, 2},
        {"garbage@block:3", 8, {static_cast<uint8_t>(s(3) ^ 0xFF), 0xFF}, true, 4},
        {"silent@block:15", 20, {}, true, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Editor ed(c.fault.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.fault});
        std::vector<Bytes> replies = download(ed, 0x0D, 100, 16);
        ASSERT_EQ(replies.size(), c.replies);
        EXPECT_EQ(replies.back(), c.last);
        EXPECT_EQ(ed.ee.options, c.optionsStored ? 0x0D : 0x00);
        for (int n = 0; n < 16; ++n) {
            const bool stored = ed.ee.outputs[8 * n] == outputsOf(8 * n) && ed.ee.delay[8 * n] == delayOf(8 * n);
            EXPECT_EQ(stored, n < c.blocksStored) << "block " << n;
        }
    }
}

TEST(SimEngine, UploadFaultsChangeTheStreamWhereTheyAreSet) {
    struct Case {
        std::string fault;
        std::function<void(Bytes&)> edit;   // applied to the stream of a working device
    };
    const size_t blockAt = 1;   // after the acknowledge
    const Case cases[] = {
        {"silent@upload-cmd", [](Bytes& b) { b.clear(); }},
        {"eeprom@upload-cmd", [](Bytes& b) { b = {0x6E}; }},
        {"eeprom@upload-status:21", [&](Bytes& b) { b.resize(blockAt + 21 * 17); b.push_back(0x6E); }},
        {"status@upload-status:5=0", [&](Bytes& b) { b[blockAt + 5 * 17] = 0x00; }},
        {"garbage@upload-status:0", [&](Bytes& b) { b[blockAt] = 0xFF; }},
        {"silent@upload-data:0", [&](Bytes& b) { b.resize(blockAt + 1); }},
        {"garbage@upload-data:3",
         [&](Bytes& b) { for (size_t i = 1; i <= 16; ++i) b[blockAt + 3 * 17 + i] ^= 0xFF; }},
        {"checksum@upload-checksum", [](Bytes& b) { b.back() ^= 0x5A; }},
        {"eeprom@upload-checksum", [](Bytes& b) { b.back() = 0x6E; }},
        {"silent@upload-checksum", [](Bytes& b) { b.pop_back(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Editor ed({c.fault});
        fillPattern(ed.ee);
        Bytes want = uploadStream(ed.ee);
        c.edit(want);
        EXPECT_EQ(ed.send({0xCB}), want);
    }
}

TEST(SimEngine, HangsUpAfterTheBytesOnTheWireBothWays) {
    Editor ed({"hangup@bytes:3"});
    EXPECT_EQ(ed.send({0xC9}), Bytes{0x37});   // one in, one out
    EXPECT_FALSE(ed.engine->hungUp);
    EXPECT_EQ(ed.send(Bytes(16, 0)), Bytes{}) << "the third byte, the frame's first, ends it";
    EXPECT_TRUE(ed.engine->hungUp);
    EXPECT_EQ(ed.engine->lastExchange, "hung up after 3 bytes");

    Editor up({"hangup@bytes:2"});
    EXPECT_EQ(up.send({0xCB}), Bytes{0x37}) << "the acknowledge is the second byte";
    EXPECT_TRUE(up.engine->hungUp);
}

TEST(SimEngine, IgnoresStrayBytesAndDropsAFrameLeftHalfSentForTwoSeconds) {
    Editor ed;
    EXPECT_EQ(ed.send({0x00, 0x37, 0x41}), Bytes{});
    EXPECT_EQ(ed.engine->lastExchange, "ignored stray byte 0x41");

    // A pause under two seconds inside a frame is waited out.
    EXPECT_EQ(ed.send({0xC9}), Bytes{0x37});
    EXPECT_EQ(ed.send(Bytes(5, 0)), Bytes{});
    ed.pause(1900);
    EXPECT_EQ(ed.send(Bytes(11, 0)), Bytes{0x37});

    // A longer one drops the exchange: the next byte is a command again.
    EXPECT_EQ(ed.send({0xC9}), Bytes{0x37});
    EXPECT_EQ(ed.send(Bytes(5, 0)), Bytes{});
    ed.pause(2100);
    EXPECT_EQ(ed.engine->lastExchange, "exchange dropped: the editor stopped sending");
    EXPECT_EQ(ed.send({0xCB}).size(), 1u + 64 * 17 + 1);
}

}  // namespace
