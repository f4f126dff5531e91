// The protocol against a scripted device: bytes, frames, pauses, what it reads and how every
// exchange ends.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "core/protocol.h"
#include "core/store.h"
#include "support/fake_device.h"

using R = TransferResult;
using S = TransferStage;

// gtest prints a failed comparison through this. The byte is cast to int because a uint8_t would
// be streamed as a character; a reply that did not come prints why, and any status not tested for
// ends up as "lost".
std::ostream& operator<<(std::ostream& o, const Received& r) {
    if (r.ok()) return o << int(r.byte);
    return o << (r.status == LineStatus::timedOut ? "timed out" : r.status == LineStatus::cancelled ? "cancelled" : "lost");
}

// The enums print as their numbers, to be looked up in the declaration; the reply goes through the
// operator above.
std::ostream& operator<<(std::ostream& o, const TransferOutcome& t) {
    return o << "{result " << int(t.result) << ", stage " << int(t.stage) << ", block " << t.block
             << ", reply " << t.reply << "}";
}

namespace {

// An outcome as the rows write it: the reply as the byte that came, or why none did.
struct Reply {
    // Both constructors are left implicit so that a row can write either a byte such as 0x6E or a
    // reason such as timedOut in the same column.
    Received got;
    Reply(int b) : got(Received::of(static_cast<uint8_t>(b))) {}
    Reply(Received r) : got(r) {}
};
// An aggregate, so the order of the fields is the order in which each row and EXPECT_OUTCOME list
// their values. A block of -1 stands for an exchange that ended outside the block stage.
struct Expected {
    R result;
    S stage;
    int block;
    Reply reply;
};

// All four parts must agree. An exchange that fails with the right result but at the wrong stage,
// or with another reply, does not pass.
bool same(const TransferOutcome& a, const Expected& b) {
    return a.result == b.result && a.stage == b.stage && a.block == b.block && a.reply == b.reply.got;
}
// Variadic because the preprocessor splits arguments at commas inside braces; the parts are put
// together again here, and the outer parentheses keep them one argument for EXPECT_PRED2. That
// macro evaluates the exchange once and prints both sides when they differ.
#define EXPECT_OUTCOME(got, ...) EXPECT_PRED2(same, got, (Expected{__VA_ARGS__}))

// Offsets in what a download sends.
constexpr size_t setupFrameAt = 1;
// Byte 0 is the 0xC9 command and bytes 1 to 16 are the setup frame, so the 0xCA command follows at
// 17.
constexpr size_t progCmdAt = 17;
constexpr size_t countFrameAt = 18;
// The count frame fills bytes 18 to 33. Block n then starts at 34 + 16 * n, so block 3 starts at
// 82.
constexpr size_t firstBlockAt = 34;

// Needs from + n to lie within what was sent, as the iterators are not checked.
std::vector<uint8_t> sentOf(const FakeLine& l, size_t from, size_t n) {
    return std::vector<uint8_t>(l.sent.begin() + from, l.sent.begin() + from + n);
}

// Builds all sixteen bytes, so that comparing with it also proves the rest of the frame is zero.
std::vector<uint8_t> frameWith(uint8_t b0, uint8_t b1 = 0) {
    std::vector<uint8_t> f(16, 0);
    f[0] = b0;
    f[1] = b1;
    return f;
}

const SetupOptions noOptions{};

// A program as the editor would hold it.
ProgramStore programOf(int16_t count) {
    ProgramStore p;
    // Only the count is set. The slots keep what ProgramStore starts with, which later tests
    // expect to be outputs 0 and delay 1.
    p.stepCount = count;
    return p;
}

// The four options land on bits 0 to 3 in the order of the fields: {1, 0, 1, 1} gives 1 + 4 + 8 =
// 0x0D. The row with 255 shows that the first option is not cut down to one bit.
TEST(Protocol, SetupFrameCarriesTheOptionsByteInBothTransfers) {
    struct Row { SetupOptions options; uint8_t expected; };
    const Row rows[] = {
        {{0, 0, 0, 0}, 0x00}, {{1, 0, 1, 1}, 0x0D}, {{1, 1, 1, 1}, 0x0F},
        {{0, 1, 0, 0}, 0x02}, {{0, 0, 1, 0}, 0x04}, {{0, 0, 0, 1}, 0x08},
        {{255, 0, 0, 0}, 0xFF},   // a damaged settings file: low 8 bits only
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.expected));
        FakeDevice setup;
        // One acknowledge answers the 0xC9 command, the other the setup frame.
        setup.line.replies = {devAck, devAck};
        EXPECT_OUTCOME(sendOptions(setup.link, r.options), R::ok, S::setupFrame, -1, devAck);
        // ASSERT rather than EXPECT, since the lines below index into the sent bytes and must not
        // run on a shorter vector.
        ASSERT_EQ(setup.line.sent.size(), 17u);
        EXPECT_EQ(setup.line.sent[0], 0xC9);
        EXPECT_EQ(sentOf(setup.line, 1, 16), frameWith(r.expected));
        // Each recorded pause pairs the number of bytes sent so far with its length in ms: here
        // 100 ms between the command and its frame.
        EXPECT_EQ(setup.clock.pauses, (std::vector<std::pair<size_t, int>>{{1, 100}}));
        EXPECT_EQ(setup.line.releases, 0) << "the setup transfer leaves the line open";

        FakeDevice download;
        download.line.replies = goodDownload(16);
        EXPECT_TRUE(downloadProgram(download.link, r.options, programOf(1)).ok());
        EXPECT_EQ(sentOf(download.line, setupFrameAt, 16), frameWith(r.expected));
    }
}

// The same byte means different things by stage: 0x6E in answer to the command is a refusal, but
// after the frame it is an EEPROM error. The sent column shows that the frame stays unsent (1
// byte, not 17) when the command is not acknowledged.
TEST(Protocol, SetupTransferOutcomes) {
    struct Row { std::deque<int> replies; size_t sent; Expected outcome; };
    const Row rows[] = {
        {{}, 1, {R::noAnswer, S::command, -1, timedOut}},
        {{0x6E}, 1, {R::refused, S::command, -1, 0x6E}},
        {{devAck, 0x6E}, 17, {R::eepromError, S::setupFrame, -1, 0x6E}},
        {{devAck, replyMissing}, 17, {R::noAnswer, S::setupFrame, -1, timedOut}},
        {{devAck, 0x00}, 17, {R::unknownReply, S::setupFrame, -1, 0x00}},
        {{devAck, 0x38}, 17, {R::unknownReply, S::setupFrame, -1, 0x38}},
        {{devAck, hangUp}, 17, {R::noAnswer, S::setupFrame, -1, lineLost}},
        // Only the sink cancels: a wait the line cut short by itself is a reply that did not come.
        {{devAck, waitCut}, 17, {R::noAnswer, S::setupFrame, -1, cancelledWait}},
    };
    for (const Row& r : rows) {
        FakeDevice d;
        d.line.replies = r.replies;
        // The parts are passed one by one because the macro builds its own Expected. The block is
        // a plain -1, as this transfer has no blocks.
        EXPECT_OUTCOME(sendOptions(d.link, noOptions), r.outcome.result, r.outcome.stage, -1, r.outcome.reply);
        EXPECT_EQ(d.line.sent.size(), r.sent);
        EXPECT_EQ(d.progress.blockReports, 0);
    }
}

// A block holds 8 steps of 2 bytes, and blocks go out in groups of 16, or 128 steps, rounded up
// and held between 16 and 64. So 128 steps take 16 blocks and 129 take 32. The count itself is not
// held to that range: 600 still goes out as 02 58, and -1 as 00 FF rather than FF FF.
TEST(Protocol, CountFrameAndBlockCountFollowTheStepCount) {
    struct Row { int16_t count; uint8_t hi, lo; int blocks; };
    const Row rows[] = {
        {1, 0x00, 0x01, 16},   {128, 0x00, 0x80, 16}, {129, 0x00, 0x81, 32}, {256, 0x01, 0x00, 32},
        {257, 0x01, 0x01, 48}, {384, 0x01, 0x80, 48}, {385, 0x01, 0x81, 64}, {500, 0x01, 0xF4, 64},
        {0, 0x00, 0x00, 16},   {-1, 0x00, 0xFF, 16},  {600, 0x02, 0x58, 64},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.count);
        FakeDevice d;
        d.line.replies = goodDownload(r.blocks);
        // Blocks count from 0, so a download that succeeds reports the last one, blocks - 1, with
        // the acknowledge that closed it.
        EXPECT_OUTCOME(downloadProgram(d.link, noOptions, programOf(r.count)), R::ok, S::blocks, r.blocks - 1, devAck);
        EXPECT_EQ(sentOf(d.line, countFrameAt, 16), frameWith(r.hi, r.lo));
        // Sixteen blocks make 34 + 256 = 290 bytes in all, sixty-four make 1058.
        EXPECT_EQ(d.line.sent.size(), firstBlockAt + 16u * r.blocks);
        EXPECT_EQ(d.line.sent[progCmdAt], 0xCA);
        EXPECT_EQ(d.progress.stages, (std::vector<TransferStage>{S::open, S::command, S::setupFrame,
                                                                 S::programsCommand, S::countFrame, S::blocks}));
        EXPECT_EQ(d.progress.blockReports, r.blocks + 1) << "0 of N, then after every block";
        EXPECT_EQ(d.progress.lastDone, r.blocks);
        EXPECT_EQ(d.progress.lastTotal, r.blocks);
        EXPECT_FALSE(d.progress.countedBackwards);
        EXPECT_TRUE(d.line.replies.empty()) << "every reply was awaited";
    }
}

TEST(Protocol, PausesComeBeforeSendingInTheirOrder) {
    FakeDevice d;
    d.line.replies = goodDownload(16);
    ASSERT_TRUE(downloadProgram(d.link, noOptions, programOf(10)).ok());
    // Read as bytes sent, then ms: after the 0xC9 command, after the setup frame, after the 0xCA
    // command and after the count frame. The long second at 17 comes before 0xCA goes out.
    std::vector<std::pair<size_t, int>> expected = {{1, 100}, {17, 1000}, {18, 100}, {34, 100}};
    // Every block is followed by a pause, the last one too, at byte 34 + 256 = 290. Ten steps
    // still take the minimum of 16 blocks.
    for (int n = 1; n <= 16; ++n) expected.emplace_back(firstBlockAt + 16 * n, 20);
    EXPECT_EQ(d.clock.pauses, expected);
    // The replies take no time on this clock, so the pauses alone add up: 1300 + 320 = 1620 ms.
    EXPECT_EQ(d.clock.elapsedMs, 1300 + 16 * 20);
}

TEST(Protocol, BlocksCarryLowBytesAndTheirChecksum) {
    // Each row fills block 0 and answers its checksum with a literal, so the sum itself is checked.
    struct Row { int16_t outputs, delay; uint8_t outByte, delayByte; int checksum; };
    // The checksum is the low byte of eight times the two bytes sent. For the first row 0xFF +
    // 0x63 = 0x162, times 8 is 0xB10, leaving 0x10. For 300 only 0x2C is sent, and 8 * 0x2C =
    // 0x160 leaves 0x60.
    const Row rows[] = {
        {0xFF, 99, 0xFF, 0x63, 0x10},
        {0, 1, 0x00, 0x01, 0x08},
        {300, 0, 0x2C, 0x00, 0x60},     // out-of-range values go out unchecked
        {0x1FF, 300, 0xFF, 0x2C, 0x58},
        {-1, -2, 0xFF, 0xFE, 0xE8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.checksum);
        ProgramStore program = programOf(1);
        // Eight slots are exactly block 0; the later blocks keep the starting values.
        for (int s = 0; s < 8; ++s) {
            program.slots[s].outputs = r.outputs;
            program.slots[s].delay = r.delay;
        }
        FakeDevice d;
        d.line.replies = goodDownload(16);
        // Replies 0 to 3 answer the two commands and the two frames, so 4 is the checksum of block
        // 0. A sum worked out differently by the download would end it with a checksum error,
        // which the ok() below would catch.
        d.line.replies[4] = r.checksum;
        EXPECT_TRUE(downloadProgram(d.link, noOptions, program).ok());
        for (int s = 0; s < 8; ++s) {
            EXPECT_EQ(d.line.sent[firstBlockAt + 2 * s], r.outByte);
            EXPECT_EQ(d.line.sent[firstBlockAt + 2 * s + 1], r.delayByte);
        }
    }
}

// 500 steps would fit in 63 blocks, but the grouping by 16 makes it 64. The last 12 of the 512
// slots sent are therefore beyond the program and carry the starting values, outputs 0 and delay
// 1.
TEST(Protocol, FullDownloadSendsSlotsUpTo511) {
    ProgramStore program = programOf(500);
    for (int s = 0; s < 500; ++s) {
        program.slots[s].outputs = static_cast<int16_t>(s & 0xFF);
        // Stays within 1 to 99 and repeats every 99 steps while the outputs repeat every 256, so a
        // shifted or swapped step shows up.
        program.slots[s].delay = static_cast<int16_t>(1 + s % 99);
    }
    program.slots[512].outputs = 0x55;  // never sent
    FakeDevice d;
    d.line.replies = goodDownload(64);
    EXPECT_TRUE(downloadProgram(d.link, {1, 0, 0, 0}, program).ok());
    ASSERT_EQ(d.line.sent.size(), firstBlockAt + 64 * 16u);
    EXPECT_EQ(d.line.sent[setupFrameAt], 0x01);
    for (int s = 0; s < 512; ++s) {
        uint8_t out = s < 500 ? static_cast<uint8_t>(s) : 0;
        uint8_t delay = s < 500 ? static_cast<uint8_t>(1 + s % 99) : 1;
        ASSERT_EQ(d.line.sent[firstBlockAt + 2 * s], out) << s;
        ASSERT_EQ(d.line.sent[firstBlockAt + 2 * s + 1], delay) << s;
    }
}

TEST(Protocol, DownloadFailuresStopAtTheirPlace) {
    struct Row {
        const char* what;
        // Replies 0 to 3 are for 0xC9, the setup frame, 0xCA and the count frame. Block n then
        // takes two: its checksum at 4 + 2n and its status at 5 + 2n.
        size_t at;        // index in the good script to replace
        int reply;        // the reply there (replyMissing: script cut off, silence from then on)
        Expected outcome;
        size_t sent;      // nothing goes out after the failure
        bool waited;      // the long part had begun
    };
    const size_t b = firstBlockAt;
    // What a bad reply means depends on where it comes. A command answered with a wrong byte is
    // refused, while a frame or block status tells 0x6E from an unknown byte. A block checksum
    // that is wrong, missing or cut off by a hang-up is a checksum error in each case, while a
    // missing status is no answer.
    const Row rows[] = {
        {"no ack to 0xC9", 0, replyMissing, {R::noAnswer, S::command, -1, timedOut}, 1, false},
        {"0xC9 answered 0x6E", 0, 0x6E, {R::refused, S::command, -1, 0x6E}, 1, false},
        {"EEPROM error on the setup frame", 1, 0x6E, {R::eepromError, S::setupFrame, -1, 0x6E}, 17, true},
        {"no reply to the setup frame", 1, replyMissing, {R::noAnswer, S::setupFrame, -1, timedOut}, 17, true},
        {"setup frame answered 0x00", 1, 0x00, {R::unknownReply, S::setupFrame, -1, 0x00}, 17, true},
        {"no ack to 0xCA", 2, replyMissing, {R::noAnswer, S::programsCommand, -1, timedOut}, 18, true},
        {"0xCA answered 0x00", 2, 0x00, {R::refused, S::programsCommand, -1, 0x00}, 18, true},
        {"EEPROM error on the count frame", 3, 0x6E, {R::eepromError, S::countFrame, -1, 0x6E}, 34, true},
        {"no reply to the count frame", 3, replyMissing, {R::noAnswer, S::countFrame, -1, timedOut}, 34, true},
        {"count frame answered 0x41", 3, 0x41, {R::unknownReply, S::countFrame, -1, 0x41}, 34, true},
        {"block 0 checksum missing", 4, replyMissing, {R::checksumError, S::blocks, 0, timedOut}, b + 16, true},
        // Eight steps of outputs 0 and delay 1 sum to 8; the device says 9.
        {"block 3 checksum wrong", 4 + 2 * 3, replyWrongSum, {R::checksumError, S::blocks, 3, 9}, b + 64, true},
        {"block 5 EEPROM error", 5 + 2 * 5, 0x6E, {R::eepromError, S::blocks, 5, 0x6E}, b + 96, true},
        {"block 5 status 0x41", 5 + 2 * 5, 0x41, {R::unknownReply, S::blocks, 5, 0x41}, b + 96, true},
        {"block 15 status missing", 5 + 2 * 15, replyMissing, {R::noAnswer, S::blocks, 15, timedOut}, b + 256, true},
        {"hang-up in block 7", 4 + 2 * 7, hangUp, {R::checksumError, S::blocks, 7, lineLost}, b + 128, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FakeDevice d;
        d.line.replies = goodDownload(16);
        // Cutting the script leaves silence from that place on. Otherwise one reply is replaced
        // and the good ones after it stay, so an exchange that wrongly went on would find answers
        // and send more than the row allows.
        if (r.reply == replyMissing) d.line.replies.resize(r.at);
        else d.line.replies[r.at] = r.reply;
        EXPECT_OUTCOME(downloadProgram(d.link, noOptions, programOf(1)), r.outcome.result, r.outcome.stage,
                       r.outcome.block, r.outcome.reply);
        EXPECT_EQ(d.line.sent.size(), r.sent);
        EXPECT_EQ(d.progress.waited(), r.waited);
        EXPECT_EQ(d.line.releases, 0) << "releasing is the caller's business";
    }
}

// ---- upload

struct UploadImage {
    // Raw bytes as the device sends them, before any delay is normalised: 512 steps in 64 blocks
    // of eight, with one status for each block.
    uint8_t outputs[512];
    uint8_t delay[512];
    uint8_t status[64];
};

// Lays out the replies in the order the upload reads them: the acknowledge, then 64 times a status
// and eight pairs of outputs and delay, then the checksum. That makes 1 + 64 * 17 + 1 = 1090
// replies, the checksum last, where the tests look for it.
std::deque<int> uploadScript(const UploadImage& im) {
    std::deque<int> r = {devAck};
    uint8_t sum = 0;
    for (int n = 0; n < 64; ++n) {
        r.push_back(im.status[n]);
        for (int j = 0; j < 8; ++j) {
            r.push_back(im.outputs[8 * n + j]);
            r.push_back(im.delay[8 * n + j]);
            // The sum wraps at 256 and leaves out the status pushed above.
            sum = static_cast<uint8_t>(sum + im.outputs[8 * n + j] + im.delay[8 * n + j]);
        }
    }
    r.push_back(sum);
    return r;
}

UploadImage patternImage() {
    UploadImage im{};
    for (int s = 0; s < 512; ++s) {
        // 7 is odd, so the low byte takes all 256 values before it repeats, and a step stored in
        // the wrong place is noticed. The delays below are within 1 to 99 and pass through an
        // upload unchanged.
        im.outputs[s] = static_cast<uint8_t>(s * 7);
        im.delay[s] = static_cast<uint8_t>(1 + s % 99);
    }
    for (auto& st : im.status) st = devAck;
    return im;
}

TEST(Protocol, UploadFillsTheStepsAndNormalisesDelays) {
    UploadImage im = patternImage();
    im.delay[0] = 0;
    im.delay[1] = 150;
    im.delay[2] = 7;
    im.delay[3] = 99;
    im.delay[4] = 100;
    im.status[1] = 0x00;   // any status but 0x6E passes unexamined
    im.status[2] = 0x41;
    FakeDevice d;
    // Built after the edits above, so that the checksum covers the changed delays.
    d.line.replies = uploadScript(im);
    // Taken before the exchange, because the fake line removes each reply as it is read.
    const uint16_t sum = static_cast<uint16_t>(d.line.replies.back());
    DeviceSteps steps;
    // A good upload reports the checksum byte as its reply, not an acknowledge.
    EXPECT_OUTCOME(uploadProgram(d.link, steps), R::ok, S::finalChecksum, -1, sum);
    EXPECT_EQ(d.line.sent, (std::vector<uint8_t>{0xCB}));
    EXPECT_TRUE(d.clock.pauses.empty()) << "the upload makes no pauses";
    struct Row { int slot; int16_t delay; const char* text; };
    // A delay of 0 becomes 1 and anything above 99 becomes 99, with 7, 99 and the untouched 6 left
    // alone. The text is padded to two characters.
    const Row rows[] = {{0, 1, " 1"}, {1, 99, "99"}, {2, 7, " 7"}, {3, 99, "99"}, {4, 99, "99"}, {5, 6, " 6"}};
    for (const Row& r : rows) {
        EXPECT_EQ(steps[r.slot].delay, r.delay) << r.slot;
        EXPECT_STREQ(steps[r.slot].delayText, r.text) << r.slot;
    }
    for (int s = 0; s < 512; ++s) ASSERT_EQ(steps[s].outputs, im.outputs[s]) << s;
    EXPECT_EQ(steps[511].delay, 1 + 511 % 99);
    EXPECT_EQ(d.progress.stages, (std::vector<TransferStage>{S::open, S::command, S::blocks, S::finalChecksum}));
    EXPECT_EQ(d.progress.lastDone, 64);
    EXPECT_EQ(d.progress.blockReports, 65);
    EXPECT_FALSE(d.progress.countedBackwards);
}

TEST(Protocol, UploadChecksumCoversRawBytesOnly) {
    // All outputs 0 and delays 1 sum to 512 = 0x00; status bytes stay out of the sum.
    UploadImage im{};
    for (auto& d : im.delay) d = 1;
    // Were the status bytes summed too, they would add 64 * 0x6F, whose low byte is 0xC0, and the
    // checksum of 0x00 would not match.
    for (auto& st : im.status) st = 0x6F;
    FakeDevice blank;
    blank.line.replies = uploadScript(im);
    ASSERT_EQ(blank.line.replies.back(), 0x00);
    DeviceSteps steps;
    EXPECT_TRUE(uploadProgram(blank.link, steps).ok());

    // Raw 0 and 150 enter the sum as received, not as stored.
    UploadImage im2 = patternImage();
    im2.delay[8] = 0;
    // Stored, the two delays become 1 and 99, which sum to 100 instead of 150. An upload that
    // summed its stored values would miss the checksum by 50.
    im2.delay[9] = 150;
    FakeDevice raw;
    raw.line.replies = uploadScript(im2);
    EXPECT_TRUE(uploadProgram(raw.link, steps).ok());
}

TEST(Protocol, UploadFailures) {
    struct Row { const char* what; int at; int reply; Expected outcome; bool waited; };
    // Positions in the upload script: 0 ack, block n status at 1 + 17n, its bytes follow.
    const Row rows[] = {
        {"no ack to 0xCB", 0, replyMissing, {R::noAnswer, S::command, -1, timedOut}, false},
        {"0xCB answered 0x6E", 0, 0x6E, {R::refused, S::command, -1, 0x6E}, false},
        {"EEPROM read error at block 21", 1 + 17 * 21, 0x6E, {R::eepromError, S::blocks, 21, 0x6E}, true},
        {"outputs byte missing", 1 + 17 * 4 + 1, replyMissing, {R::noAnswer, S::blocks, 4, timedOut}, true},
        {"delay byte missing", 1 + 17 * 4 + 2, replyMissing, {R::noAnswer, S::blocks, 4, timedOut}, true},
        {"hang-up in block 9", 1 + 17 * 9 + 5, hangUp, {R::noAnswer, S::blocks, 9, lineLost}, true},
        {"final checksum wrong", 1 + 17 * 64, 0x100, {R::checksumError, S::finalChecksum, -1, 0}, true},
        {"final checksum missing", 1 + 17 * 64, replyMissing, {R::checksumError, S::finalChecksum, -1, timedOut}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FakeDevice d;
        d.line.replies = uploadScript(patternImage());
        Expected expected = r.outcome;
        if (r.reply == replyMissing) {
            d.line.replies.resize(r.at);
        } else if (r.reply == 0x100) {
            // 0x100 cannot be a byte, so it marks the row that wants the right checksum plus one,
            // kept to 8 bits. The reply of 0 in that row is a placeholder, filled in on the next
            // line.
            d.line.replies[r.at] = (d.line.replies[r.at] + 1) & 0xFF;
            expected.reply = d.line.replies[r.at];
        } else {
            d.line.replies[r.at] = r.reply;
        }
        DeviceSteps steps;
        EXPECT_OUTCOME(uploadProgram(d.link, steps), expected.result, expected.stage, expected.block, expected.reply);
        EXPECT_EQ(d.progress.waited(), r.waited);
        EXPECT_EQ(d.line.sent, (std::vector<uint8_t>{0xCB}));
        // The read that fails counts as well, hence + 1. After a bad status the block's sixteen
        // bytes are left unread.
        EXPECT_EQ(d.line.receives, static_cast<size_t>(r.at) + 1) << "nothing is read after the failure";
    }
}

TEST(Protocol, APortThatWillNotOpenEndsBeforeAnythingIsSent) {
    FakeDevice d;
    d.line.failOpen = true;
    EXPECT_OUTCOME(sendOptions(d.link, noOptions), R::openFailed, S::open, -1, lineLost);
    EXPECT_OUTCOME(downloadProgram(d.link, noOptions, programOf(1)), R::openFailed, S::open, -1, lineLost);
    DeviceSteps steps;
    EXPECT_OUTCOME(uploadProgram(d.link, steps), R::openFailed, S::open, -1, lineLost);
    // One device serves all three exchanges, so the counts add up over them.
    EXPECT_EQ(d.line.opens, 3);
    EXPECT_TRUE(d.line.sent.empty());
    EXPECT_EQ(d.line.receives, 0u);
    EXPECT_TRUE(d.clock.pauses.empty());
    // The open stage is announced even though opening fails, once for each exchange, and no later
    // stage follows.
    EXPECT_EQ(d.progress.stages, (std::vector<TransferStage>(3, S::open)));
}

// ---- how the bytes reach the line, the deadline, cancelling

TEST(Protocol, FramesAndBlocksReachTheLineInOnePieceAndUploadBlocksAreAnnounced) {
    FakeDevice d;
    d.line.replies = goodDownload(16);
    ASSERT_TRUE(downloadProgram(d.link, noOptions, programOf(1)).ok());
    std::vector<size_t> writes = {1, 16, 1, 16};   // 0xC9, setup frame, 0xCA, count frame
    // Sixteen more writes of 16 bytes, one for each block.
    writes.insert(writes.end(), 16, 16);
    EXPECT_EQ(d.line.writes, writes);

    FakeDevice u;
    u.line.replies = uploadScript(patternImage());
    DeviceSteps steps;
    ASSERT_TRUE(uploadProgram(u.link, steps).ok());
    // The upload tells the line how many bytes to expect before each block and before the
    // checksum; the acknowledge of 0xCB is not announced.
    std::vector<int> expects(64, 17);   // a status and sixteen bytes, then the checksum
    expects.push_back(1);
    EXPECT_EQ(u.line.expects, expects);
}

TEST(Protocol, ADeviceThatAnswersTooSlowlyEndsAtTheDeadline) {
    struct Row { const char* what; int replyMs; R result; };
    // 3900 ms: every reply just inside the line's 4 s time-out, which would stretch a full
    // upload past an hour. 5 ms: about the wire's own pace.
    const Row rows[] = {
        {"at the wire's pace", 5, R::ok},
        {"a few times slower than the wire", 14, R::ok},
        {"each reply just inside the time-out", 3900, R::tooSlow},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FakeDevice u;
        u.line.replies = uploadScript(patternImage());
        u.line.replyDelayMs = r.replyMs;
        DeviceSteps steps;
        const TransferOutcome up = uploadProgram(u.link, steps);
        EXPECT_EQ(up.result, r.result) << up;
        // At 3900 ms the 1090 replies would take about 71 minutes, though none of them times out
        // by itself. The budget for the whole exchange is what ends it.
        EXPECT_LE(u.clock.nowMs(), uploadBudgetMs() + r.replyMs) << "never more than one reply past the budget";

        FakeDevice d;
        d.line.replies = goodDownload(64);
        d.line.replyDelayMs = r.replyMs;
        const TransferOutcome down = downloadProgram(d.link, noOptions, programOf(500));
        EXPECT_EQ(down.result, r.result) << down;
        // The download may run over by a whole block: two replies, checksum and status, and the
        // pause that follows.
        EXPECT_LE(d.clock.nowMs(), downloadBudgetMs(500) + 2 * r.replyMs + pauseAfterBlock);
        if (down.result == R::tooSlow) {
            EXPECT_EQ(down.stage, S::blocks);
            // The block reported is the one that was due next, so exactly that many blocks had
            // gone out before it.
            EXPECT_EQ(d.line.sent.size(), firstBlockAt + 16u * down.block) << "the late block is not sent";
        }
    }
    // The budgets: a few times the wire and the pauses, never an hour.
    EXPECT_GT(uploadBudgetMs(), 3 * wireMs(1091));
    EXPECT_LT(uploadBudgetMs(), 60000);
    // 1190 bytes is a full download both ways: 1058 sent, and 4 + 2 * 64 = 132 replies. The pauses
    // are 1300 ms before the blocks and 20 ms after each one.
    EXPECT_GT(downloadBudgetMs(500), 3 * (wireMs(1190) + 1300 + 64 * 20));
    EXPECT_LT(downloadBudgetMs(500), 60000);
    EXPECT_LT(downloadBudgetMs(1), downloadBudgetMs(500));
    EXPECT_GT(setupBudgetMs(), 4000) << "room for one slow first answer";
}

TEST(Protocol, ACancelStopsTheExchangeAndNothingMoreIsSentOrRead) {
    // Asked between blocks.
    FakeDevice d;
    d.line.replies = goodDownload(64);
    d.progress.cancelAfterBlocks = 5;
    // With five blocks done, 0 to 4, the cancel is reported at block 5, which is never sent: 34 +
    // 80 = 114 bytes.
    EXPECT_OUTCOME(downloadProgram(d.link, noOptions, programOf(500)), R::cancelled, S::blocks, 5, cancelledWait);
    EXPECT_EQ(d.line.sent.size(), firstBlockAt + 5 * 16u);
    EXPECT_EQ(d.progress.lastDone, 5);

    FakeDevice u;
    u.line.replies = uploadScript(patternImage());
    u.progress.cancelAfterBlocks = 10;
    DeviceSteps steps;
    EXPECT_OUTCOME(uploadProgram(u.link, steps), R::cancelled, S::blocks, 10, cancelledWait);
    // The acknowledge and ten blocks of 17 bytes, 171 reads; the status of block 10 is not asked
    // for.
    EXPECT_EQ(u.line.receives, 1 + 17 * 10u);

    // Asked by the line while it waits for a reply: the wait ends as cancelled, not as silence,
    // and the reply is never taken.
    FakeDevice w;
    w.line.replies = goodDownload(16);
    // The first two receives take the answers to 0xC9 and the setup frame. At the third, 0xCA is
    // already out, so 18 bytes are sent and two replies used.
    w.line.onReceive = [&](size_t k) { w.progress.stop = k == 3; };   // waiting for the 0xCA acknowledge
    EXPECT_OUTCOME(downloadProgram(w.link, noOptions, programOf(1)), R::cancelled, S::programsCommand, -1, cancelledWait);
    EXPECT_EQ(w.line.sent.size(), progCmdAt + 1u);
    EXPECT_EQ(w.line.replies.size(), goodDownload(16).size() - 2) << "the acknowledge stays unread";
    EXPECT_FALSE(w.line.cancelCheck) << "the line's check goes with the exchange";

    // No cancel: the sink is asked, the exchange runs to its end.
    FakeDevice ok;
    ok.line.replies = goodDownload(16);
    EXPECT_TRUE(downloadProgram(ok.link, noOptions, programOf(1)).ok());
    // More asks than the 16 blocks, so the sink is also asked elsewhere than once for each block.
    EXPECT_GT(ok.progress.cancelAsks, 16);
}

// A sink that takes ten minutes to decide to go on, as a user looking at the question would.
class SlowToAnswer : public RecordingProgress {
public:
    explicit SlowToAnswer(FakeClock& clock) : clock_(clock) {}
    bool cancelRequested() override {
        // Only the first ask after three blocks moves the clock; without asked_, each further ask
        // before the next block report would add another ten minutes.
        if (lastDone == 3 && !asked_) {
            asked_ = true;
            clock_.elapsedMs += 600000;
        }
        return false;
    }

private:
    FakeClock& clock_;
    bool asked_ = false;
};

TEST(Protocol, TimeSpentAskingTheUserDoesNotCountAgainstTheDeadline) {
    FakeLine line;
    FakeClock clock(&line);
    // Declared after the clock it refers to, so the clock outlives it.
    SlowToAnswer sink(clock);
    line.replies = goodDownload(64);
    EXPECT_TRUE(downloadProgram({line, clock, sink}, noOptions, programOf(500)).ok());
    // Shows that the ten minutes really were spent. Without this check the test would also pass if
    // the sink had never been asked at block 3.
    EXPECT_GT(clock.nowMs(), downloadBudgetMs(500));
}

}  // namespace
