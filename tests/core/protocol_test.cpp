// The protocol against a scripted line: bytes, frames, pauses, store effects and every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/fake_link.h"
#include "core/protocol.h"
#include "core/store.h"

namespace {

class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override { resetStore(); }

    FakeLine line;
    FakeClock clock{line};
    FakeUi ui;
    DeviceLink link{line, clock, ui};

    // Offsets in what a download sends.
    static constexpr size_t setupFrameAt = 1;
    static constexpr size_t progCmdAt = 17;
    static constexpr size_t countFrameAt = 18;
    static constexpr size_t firstBlockAt = 34;

    static std::vector<uint8_t> sentOf(const FakeLine& l, size_t from, size_t n) {
        return std::vector<uint8_t>(l.sent.begin() + from, l.sent.begin() + from + n);
    }
};

std::vector<uint8_t> frameWith(uint8_t b0, uint8_t b1 = 0) {
    std::vector<uint8_t> f(16, 0);
    f[0] = b0;
    f[1] = b1;
    return f;
}

TEST_F(ProtocolTest, SetupFrameCarriesTheOptionsByteInBothTransfers) {
    struct Row { int16_t start, periodicity, speed, endState; uint8_t expected; };
    const Row rows[] = {
        {0, 0, 0, 0, 0x00}, {1, 0, 1, 1, 0x0D}, {1, 1, 1, 1, 0x0F},
        {0, 1, 0, 0, 0x02}, {0, 0, 1, 0, 0x04}, {0, 0, 0, 1, 0x08},
        {255, 0, 0, 0, 0xFF},   // a damaged settings file: low 8 bits only
    };
    for (const Row& r : rows) {
        setupOptions = {r.start, r.periodicity, r.speed, r.endState};
        SCOPED_TRACE(int(r.expected));

        FakeLine setupLine;
        FakeClock setupClock{setupLine};
        FakeUi setupUi;
        DeviceLink sl{setupLine, setupClock, setupUi};
        setupLine.replies = {devAck, devAck};
        sendSetup(sl);
        ASSERT_EQ(setupLine.sent.size(), 17u);
        EXPECT_EQ(setupLine.sent[0], 0xC9);
        EXPECT_EQ(std::vector<uint8_t>(setupLine.sent.begin() + 1, setupLine.sent.end()), frameWith(r.expected));
        EXPECT_EQ(setupClock.pauses, (std::vector<std::pair<size_t, int>>{{1, 100}}));
        EXPECT_EQ(setupUi.messages, (std::vector<std::pair<uint16_t, std::string>>{{0x0403, "\x03" "Download OK."}}));
        EXPECT_EQ(setupLine.releases, 0) << "the setup transfer leaves the line open";

        FakeLine dlLine;
        FakeClock dlClock{dlLine};
        FakeUi dlUi;
        DeviceLink dl{dlLine, dlClock, dlUi};
        dlLine.replies = goodDownload(16);
        downloadPrograms(dl);
        ASSERT_GE(dlLine.sent.size(), 17u);
        EXPECT_EQ(sentOf(dlLine, setupFrameAt, 16), frameWith(r.expected));
    }
}

TEST_F(ProtocolTest, SetupTransferOutcomes) {
    struct Row { std::deque<int> replies; size_t sent; std::vector<std::pair<uint16_t, std::string>> messages; };
    const std::string comm = "\x03" "Communication error !\n\x03" "Check the connect !";
    const Row rows[] = {
        {{}, 1, {{0x0401, comm}}},                                          // no reply to 0xC9
        {{0x6E}, 1, {{0x0401, comm}}},                                      // 0xC9 refused
        {{devAck, 0x6E}, 17, {{0x0401, "\x03" "EEPROM write error !\n"}}},
        {{devAck, rxTimeout}, 17, {{0x0401, comm}}},
        {{devAck, 0x00}, 17, {}},                                           // unknown answer: silence
        {{devAck, 0x38}, 17, {}},
    };
    for (const Row& r : rows) {
        FakeLine l;
        FakeClock c{l};
        FakeUi u;
        DeviceLink dl{l, c, u};
        l.replies = r.replies;
        sendSetup(dl);
        EXPECT_EQ(l.sent.size(), r.sent);
        EXPECT_EQ(u.messages, r.messages);
        EXPECT_TRUE(std::find(u.trace.begin(), u.trace.end(), "show") == u.trace.end()) << "no WAIT window";
    }
}

TEST_F(ProtocolTest, CountFrameAndBlockCountFollowTheStepCount) {
    struct Row { int16_t count; uint8_t hi, lo; int blocks; };
    const Row rows[] = {
        {1, 0x00, 0x01, 16},   {128, 0x00, 0x80, 16}, {129, 0x00, 0x81, 32}, {256, 0x01, 0x00, 32},
        {257, 0x01, 0x01, 48}, {384, 0x01, 0x80, 48}, {385, 0x01, 0x81, 64}, {500, 0x01, 0xF4, 64},
        {0, 0x00, 0x00, 16},   {-1, 0x00, 0xFF, 16},  {600, 0x02, 0x58, 64},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.count);
        FakeLine l;
        FakeClock c{l};
        FakeUi u;
        DeviceLink dl{l, c, u};
        programStore.stepCount = r.count;
        l.replies = goodDownload(r.blocks);
        downloadPrograms(dl);
        EXPECT_EQ(sentOf(l, countFrameAt, 16), frameWith(r.hi, r.lo));
        EXPECT_EQ(l.sent.size(), firstBlockAt + 16u * r.blocks);
        EXPECT_EQ(l.sent[progCmdAt], 0xCA);
        EXPECT_EQ(u.messages, (std::vector<std::pair<uint16_t, std::string>>{{0x0403, "\x03" "Download OK."}}));
        EXPECT_EQ(u.lastDone, r.blocks);
        EXPECT_EQ(u.lastTotal, r.blocks);
        EXPECT_EQ(u.trace, (std::vector<std::string>{"show", "hide", "msg"}));
        EXPECT_TRUE(l.replies.empty()) << "every reply was awaited";
    }
}

TEST_F(ProtocolTest, PausesComeBeforeSendingInTheirOrder) {
    programStore.stepCount = 10;
    line.replies = goodDownload(16);
    downloadPrograms(link);
    std::vector<std::pair<size_t, int>> expected = {{1, 100}, {17, 1000}, {18, 100}, {34, 100}};
    for (int n = 1; n <= 16; ++n) expected.emplace_back(firstBlockAt + 16 * n, 20);
    EXPECT_EQ(clock.pauses, expected);
}

TEST_F(ProtocolTest, BlocksCarryLowBytesAndTheirChecksum) {
    // Each row fills block 0 and answers its checksum with a literal, so the sum itself is checked.
    struct Row { int16_t outputs, delay; uint8_t outByte, delayByte; int checksum; };
    const Row rows[] = {
        {0xFF, 99, 0xFF, 0x63, 0x10},
        {0, 1, 0x00, 0x01, 0x08},
        {300, 0, 0x2C, 0x00, 0x60},     // out-of-range values go out unchecked
        {0x1FF, 300, 0xFF, 0x2C, 0x58},
        {-1, -2, 0xFF, 0xFE, 0xE8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.checksum);
        resetStore();
        for (int s = 0; s < 8; ++s) {
            programStore.slots[s].outputs = r.outputs;
            programStore.slots[s].delay = r.delay;
        }
        FakeLine l;
        FakeClock c{l};
        FakeUi u;
        DeviceLink dl{l, c, u};
        l.replies = goodDownload(16);
        l.replies[4] = r.checksum;
        downloadPrograms(dl);
        for (int s = 0; s < 8; ++s) {
            EXPECT_EQ(l.sent[firstBlockAt + 2 * s], r.outByte);
            EXPECT_EQ(l.sent[firstBlockAt + 2 * s + 1], r.delayByte);
        }
        EXPECT_EQ(u.messages.back().second, "\x03" "Download OK.");
    }
}

TEST_F(ProtocolTest, FullDownloadSendsSlotsUpTo511AndChangesNothing) {
    programStore.stepCount = 500;
    for (int s = 0; s < 500; ++s) {
        programStore.slots[s].outputs = static_cast<int16_t>(s & 0xFF);
        programStore.slots[s].delay = static_cast<int16_t>(1 + s % 99);
    }
    programStore.modified = 1;
    programStore.slots[512].outputs = 0x55;  // never sent
    ProgramStore before = programStore;
    line.replies = goodDownload(64);
    downloadPrograms(link);
    ASSERT_EQ(line.sent.size(), firstBlockAt + 64 * 16u);
    for (int s = 0; s < 512; ++s) {
        uint8_t out = s < 500 ? static_cast<uint8_t>(s) : 0;
        uint8_t delay = s < 500 ? static_cast<uint8_t>(1 + s % 99) : 1;
        ASSERT_EQ(line.sent[firstBlockAt + 2 * s], out) << s;
        ASSERT_EQ(line.sent[firstBlockAt + 2 * s + 1], delay) << s;
    }
    EXPECT_EQ(std::memcmp(&before, &programStore, sizeof before), 0);
}

TEST_F(ProtocolTest, DownloadFailuresStopAtTheirPlaceWithTheirMessage) {
    const std::string comm = "\x03" "Communication error !\n\x03" "Check the connect !";
    const std::string eeprom = "\x03" "EEPROM write error !\n";
    const std::string sum = "\x03" "Checksum error !\n";
    struct Row {
        const char* what;
        size_t at;        // index in the good script to replace
        int reply;        // the reply there (rxTimeout: script cut off, silence from then on)
        std::string text;
        size_t sent;      // nothing goes out after the failure
        bool waitShown;
    };
    const size_t b = firstBlockAt;
    const Row rows[] = {
        {"no ack to 0xC9", 0, rxTimeout, comm, 1, false},
        {"0xC9 answered 0x6E", 0, 0x6E, comm, 1, false},
        {"EEPROM error on the setup frame", 1, 0x6E, eeprom, 17, true},
        {"no reply to the setup frame", 1, rxTimeout, comm, 17, true},
        {"no ack to 0xCA", 2, rxTimeout, comm, 18, true},
        {"0xCA answered 0x00", 2, 0x00, comm, 18, true},
        {"EEPROM error on the count frame", 3, 0x6E, eeprom, 34, true},
        {"no reply to the count frame", 3, rxTimeout, comm, 34, true},
        {"block 0 checksum missing", 4, rxTimeout, sum, b + 16, true},
        {"block 3 checksum wrong", 4 + 2 * 3, replyWrongSum, sum, b + 64, true},
        {"block 5 EEPROM error", 5 + 2 * 5, 0x6E, eeprom, b + 96, true},
        {"block 5 status 0x41", 5 + 2 * 5, 0x41, comm, b + 96, true},
        {"block 15 status missing", 5 + 2 * 15, rxTimeout, comm, b + 256, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FakeLine l;
        FakeClock c{l};
        FakeUi u;
        DeviceLink dl{l, c, u};
        l.replies = goodDownload(16);
        if (r.reply == rxTimeout) l.replies.resize(r.at);
        else l.replies[r.at] = r.reply;
        downloadPrograms(dl);
        EXPECT_EQ(l.sent.size(), r.sent);
        EXPECT_EQ(u.messages, (std::vector<std::pair<uint16_t, std::string>>{{0x0401, r.text}}));
        EXPECT_FALSE(u.messageWhileWaiting);
        EXPECT_FALSE(u.waitShown) << "the WAIT window never stays";
        EXPECT_EQ(u.trace.front() == "show", r.waitShown);
        EXPECT_EQ(l.releases, 0) << "releasing is the command's business";
    }
}

TEST_F(ProtocolTest, DownloadTakesAnyOtherReplyToAFrameAsAcceptance) {
    line.replies = goodDownload(16);
    line.replies[1] = 0x00;   // setup frame
    line.replies[3] = 0x41;   // count frame
    downloadPrograms(link);
    EXPECT_EQ(line.sent[progCmdAt], 0xCA);
    EXPECT_EQ(clock.pauses[1], (std::pair<size_t, int>{17, 1000}));
    EXPECT_EQ(ui.messages.back().second, "\x03" "Download OK.");
}

// ---- upload

struct UploadImage {
    uint8_t outputs[512];
    uint8_t delay[512];
    uint8_t status[64];
};

std::deque<int> uploadScript(const UploadImage& im, int checksum = replySum) {
    std::deque<int> r = {devAck};
    uint8_t sum = 0;
    for (int n = 0; n < 64; ++n) {
        r.push_back(im.status[n]);
        for (int j = 0; j < 8; ++j) {
            r.push_back(im.outputs[8 * n + j]);
            r.push_back(im.delay[8 * n + j]);
            sum = static_cast<uint8_t>(sum + im.outputs[8 * n + j] + im.delay[8 * n + j]);
        }
    }
    r.push_back(checksum == replySum ? sum : checksum);
    return r;
}

UploadImage patternImage() {
    UploadImage im{};
    for (int s = 0; s < 512; ++s) {
        im.outputs[s] = static_cast<uint8_t>(s * 7);
        im.delay[s] = static_cast<uint8_t>(1 + s % 99);
    }
    for (auto& st : im.status) st = devAck;
    return im;
}

TEST_F(ProtocolTest, UploadFillsSlotsNormalisesDelaysAndKeepsTheRest) {
    UploadImage im = patternImage();
    im.delay[0] = 0;
    im.delay[1] = 150;
    im.delay[2] = 7;
    im.delay[3] = 99;
    im.delay[4] = 100;
    im.status[1] = 0x00;   // any status but 0x6E passes unexamined
    im.status[2] = 0x41;
    programStore.stepCount = 10;
    programStore.modified = 0;
    programStore.fileLoaded = 1;
    programStore.slots[515].outputs = 0x77;
    line.replies = uploadScript(im);
    EXPECT_EQ(uploadPrograms(link), 12);
    EXPECT_EQ(line.sent, (std::vector<uint8_t>{0xCB}));
    EXPECT_TRUE(clock.pauses.empty()) << "the upload makes no pauses";
    struct Row { int slot; int16_t delay; const char* text; };
    const Row rows[] = {{0, 1, " 1"}, {1, 99, "99"}, {2, 7, " 7"}, {3, 99, "99"}, {4, 99, "99"}, {5, 6, " 6"}};
    for (const Row& r : rows) {
        EXPECT_EQ(programStore.slots[r.slot].delay, r.delay) << r.slot;
        EXPECT_STREQ(programStore.slots[r.slot].delayText, r.text) << r.slot;
    }
    for (int s = 0; s < 512; ++s) ASSERT_EQ(programStore.slots[s].outputs, im.outputs[s]) << s;
    EXPECT_EQ(programStore.slots[511].delay, 1 + 511 % 99);
    EXPECT_EQ(programStore.slots[515].outputs, 0x77);
    EXPECT_EQ(programStore.stepCount, 10);
    EXPECT_EQ(programStore.modified, 0);
    EXPECT_EQ(programStore.fileLoaded, 1);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ui.trace, (std::vector<std::string>{"show", "hide"}));
    EXPECT_EQ(ui.lastDone, 64);
}

TEST_F(ProtocolTest, UploadChecksumCoversRawBytesOnly) {
    // All outputs 0 and delays 1 sum to 512 = 0x00; status bytes stay out of the sum.
    UploadImage im{};
    for (auto& d : im.delay) d = 1;
    for (auto& st : im.status) st = 0x6F;
    line.replies = uploadScript(im, 0x00);
    EXPECT_EQ(uploadPrograms(link), 12);

    // Raw 0 and 150 enter the sum as received, not as stored.
    UploadImage im2 = patternImage();
    im2.delay[8] = 0;
    im2.delay[9] = 150;
    line.replies = uploadScript(im2);
    EXPECT_EQ(uploadPrograms(link), 12);
}

TEST_F(ProtocolTest, UploadFailures) {
    const std::string comm = "\x03" "Communication error !\n\x03" "Check the connect !";
    struct Row { const char* what; int at; int reply; std::string text; bool waitShown; };
    // Positions in the upload script: 0 ack, block n status at 1 + 17n, its bytes follow.
    const Row rows[] = {
        {"no ack to 0xCB", 0, rxTimeout, comm, false},
        {"0xCB answered 0x6E", 0, 0x6E, comm, false},
        {"EEPROM read error at block 21", 1 + 17 * 21, 0x6E, "\x03" "EEPROM read error !", true},
        {"outputs byte missing", 1 + 17 * 4 + 1, rxTimeout, comm, true},
        {"delay byte missing", 1 + 17 * 4 + 2, rxTimeout, comm, true},
        {"final checksum wrong", 1 + 17 * 64, -3, "\x03" "Checksum error !", true},
        {"final checksum missing", 1 + 17 * 64, rxTimeout, "\x03" "Checksum error !", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        resetStore();
        for (int s = 0; s < 520; ++s) {
            programStore.slots[s].outputs = 0x100 + s;   // marks "as it was"
            programStore.slots[s].delay = 42;
            std::strcpy(programStore.slots[s].delayText, "42");
        }
        FakeLine l;
        FakeClock c{l};
        FakeUi u;
        DeviceLink dl{l, c, u};
        UploadImage im = patternImage();
        l.replies = uploadScript(im);
        if (r.reply == rxTimeout) l.replies.resize(r.at);
        else if (r.reply == -3) l.replies[r.at] = (l.replies[r.at] + 1) & 0xFF;
        else l.replies[r.at] = r.reply;
        EXPECT_EQ(uploadPrograms(dl), 11);
        EXPECT_EQ(u.messages, (std::vector<std::pair<uint16_t, std::string>>{{0x0401, r.text}}));
        EXPECT_FALSE(u.messageWhileWaiting);
        EXPECT_EQ(u.trace.front() == "show", r.waitShown);
        EXPECT_EQ(l.sent, (std::vector<uint8_t>{0xCB}));
        for (int s = 0; s < 520; ++s) {
            ASSERT_EQ(programStore.slots[s].outputs, 0x100 + s) << "a failed upload gives the program back, slot " << s;
            ASSERT_STREQ(programStore.slots[s].delayText, "42") << s;
        }
    }
}

TEST_F(ProtocolTest, EepromReadErrorAtBlock21LeavesTheProgramAsItWas) {
    for (int s = 0; s < 520; ++s) {
        programStore.slots[s].outputs = 0x100;
        programStore.slots[s].delay = 42;
        std::strcpy(programStore.slots[s].delayText, "42");
    }
    UploadImage im = patternImage();
    line.replies = uploadScript(im);
    line.replies[1 + 17 * 21] = 0x6E;
    EXPECT_EQ(uploadPrograms(link), 11);
    // Blocks 0..20 had arrived; they are not kept, so memory never holds a mix of two programs.
    for (int s = 0; s < 520; ++s) {
        ASSERT_EQ(programStore.slots[s].outputs, 0x100) << s;
        ASSERT_STREQ(programStore.slots[s].delayText, "42") << s;
    }
}

TEST_F(ProtocolTest, MissingDelayByteLeavesNoSlotHalfWritten) {
    std::strcpy(programStore.slots[3].delayText, "42");
    programStore.slots[3].delay = 42;
    UploadImage im = patternImage();
    line.replies = uploadScript(im);
    line.replies.resize(1 + 1 + 2 * 3 + 1);   // ack, status, three steps, outputs of the fourth
    EXPECT_EQ(uploadPrograms(link), 11);
    EXPECT_EQ(programStore.slots[3].outputs, 0);
    EXPECT_EQ(programStore.slots[0].outputs, 0) << "the steps before it are given back too";
    EXPECT_EQ(programStore.slots[3].delay, 42);
    EXPECT_STREQ(programStore.slots[3].delayText, "42");
}

TEST_F(ProtocolTest, FinalChecksumMismatchKeepsNothingThatArrived) {
    UploadImage im = patternImage();
    line.replies = uploadScript(im);
    line.replies.back() = (line.replies.back() + 1) & 0xFF;
    EXPECT_EQ(uploadPrograms(link), 11);
    for (int s = 0; s < 512; ++s) {
        ASSERT_EQ(programStore.slots[s].outputs, 0) << s;
        ASSERT_STREQ(programStore.slots[s].delayText, " 1") << s;
    }
}

TEST_F(ProtocolTest, APortThatWillNotOpenIsReportedAndNothingIsSent) {
    line.failOpen = true;
    line.failText = "Cannot open /dev/ttyUSB0\nPermission denied:\nis the user in the dialout group?";
    const std::string box = "\x03" "Cannot open /dev/ttyUSB0\n\x03" "Permission denied:\n\x03"
                            "is the user in the dialout group?";
    sendSetup(link);
    downloadPrograms(link);
    EXPECT_EQ(uploadPrograms(link), 11);
    EXPECT_TRUE(line.sent.empty());
    EXPECT_EQ(line.receives, 0);
    EXPECT_TRUE(clock.pauses.empty());
    ASSERT_EQ(ui.messages.size(), 3u);
    for (auto& m : ui.messages) EXPECT_EQ(m, (std::pair<uint16_t, std::string>{0x0401, box}));
    EXPECT_EQ(std::count(ui.trace.begin(), ui.trace.end(), "show"), 0);
}

}  // namespace
