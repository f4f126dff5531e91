// The one description of the exchanges: the names of each stage, what each part costs on the
// line, and the bytes and checksum of a step block.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/exchange.h"

namespace {

using K = ExchangeKind;
using S = TransferStage;

// One table gives the expected wording and the loop compares the lookup functions with it. Setup
// is checked against the download column on every row, even for blocks, of which a setup has none,
// so new wording for only one of the two kinds fails here.
TEST(Exchange, EveryStageHasItsNamesForEachPlace) {
    struct Row {
        S stage;
        const char* key;
        const char* shortName;
        const char* download;   // in a sentence, for a download at block 7 (counted from 1: 8)
        const char* upload;     // the same for an upload
        // A phrase that is not empty brings its own leading blank, so it can be joined straight
        // onto the words before it.
        const char* after;      // the editor's words, block 7 counted from 1
    };
    const Row rows[] = {
        {S::open, "open", "opening the line", "opening the line", "opening the line", ""},
        {S::command, "command", "command", "the write-options command (0xC9)", "the read command (0xCB)", ""},
        {S::setupFrame, "setup-frame", "options", "the options frame", "the options frame", " after the options"},
        {S::programsCommand, "program-command", "program command", "the write-program command (0xCA)",
         "the write-program command (0xCA)", " after the options"},
        {S::countFrame, "count-frame", "step count", "the step count frame", "the step count frame",
         " after the step count"},
        {S::blocks, "blocks", "blocks", "block 8", "block 8", " in block 8"},
        {S::finalChecksum, "final-checksum", "checksum", "the final checksum", "the final checksum",
         " before the closing checksum"},
    };
    // The set drops duplicates, so two stages sharing a key would leave it smaller than the table.
    std::set<std::string> keys;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_STREQ(stageKey(r.stage), r.key);
        EXPECT_STREQ(stageShortName(r.stage), r.shortName);
        EXPECT_EQ(stageName(K::download, r.stage, 7), r.download);
        EXPECT_EQ(stageName(K::setup, r.stage, 7), r.download);
        EXPECT_EQ(stageName(K::upload, r.stage, 7), r.upload);
        EXPECT_EQ(stageAfter(r.stage, 7), r.after);
        keys.insert(r.key);
    }
    EXPECT_EQ(keys.size(), std::size(rows)) << "a key names one stage";
    EXPECT_EQ(stageAfter(S::blocks, -1), "") << "no block yet: nothing to say";
    // Setup and download begin with the same command byte, so that byte alone does not tell the
    // two apart.
    EXPECT_EQ(commandOf(K::setup), 0xC9);
    EXPECT_EQ(commandOf(K::download), 0xC9);
    EXPECT_EQ(commandOf(K::upload), 0xCB);
}

// The cost before a stage is the sum of all that goes ahead of it, not the cost of the stage
// itself, so the first command stands at zero.
TEST(Exchange, CostsBeforeEachStageAndOfTheWhole) {
    struct Row {
        const char* what;
        WireTime got;
        int bytes, pauseMs;
    };
    // A download of 16 blocks adds up as 2 + 17 + 2 + 17 = 38 bytes before the first block, then
    // 16 * 18 = 288, giving 326. Its pauses are 100 + 1000 + 100 + 100 = 1300 ms, then 16 * 20 =
    // 320, giving 1620. An upload of 64 blocks takes 2 + 64 * 17 = 1090 bytes and one more for the
    // final checksum. Asking for a stage that the kind lacks gives the cost of the whole exchange.
    const Row rows[] = {
        {"setup, open", wireBefore(K::setup, 0, S::open), 0, 0},
        {"setup, command", wireBefore(K::setup, 0, S::command), 0, 0},
        {"setup, frame", wireBefore(K::setup, 0, S::setupFrame), 2, 100},
        {"setup, whole", wireOf(K::setup, 0), 19, 100},
        {"download, command", wireBefore(K::download, 16, S::command), 0, 0},
        {"download, setup frame", wireBefore(K::download, 16, S::setupFrame), 2, 100},
        {"download, 0xCA", wireBefore(K::download, 16, S::programsCommand), 19, 1100},
        {"download, count frame", wireBefore(K::download, 16, S::countFrame), 21, 1200},
        {"download, first block", wireBefore(K::download, 16, S::blocks, 0), 38, 1300},
        {"download, 5 blocks through", wireBefore(K::download, 16, S::blocks, 5), 38 + 5 * 18, 1300 + 5 * 20},
        {"download of 16 blocks", wireOf(K::download, 16), 326, 1620},
        {"download of 64 blocks", wireOf(K::download, 64), 1190, 2580},
        {"upload, command", wireBefore(K::upload, 64, S::command), 0, 0},
        {"upload, 3 blocks through", wireBefore(K::upload, 64, S::blocks, 3), 2 + 3 * 17, 0},
        {"upload, final checksum", wireBefore(K::upload, 64, S::finalChecksum), 1090, 0},
        {"upload, whole", wireOf(K::upload, 64), 1091, 0},
        {"a stage the kind has not", wireBefore(K::upload, 64, S::countFrame), 1091, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.got.bytes, r.bytes) << r.what;
        EXPECT_EQ(r.got.pauseMs, r.pauseMs) << r.what;
    }
    EXPECT_EQ(wirePerBlock(K::download).bytes, 18);
    EXPECT_EQ(wirePerBlock(K::download).pauseMs, 20);
    EXPECT_EQ(wirePerBlock(K::upload).bytes, 17);
    EXPECT_EQ(wirePerBlock(K::setup).bytes, 0);
    EXPECT_DOUBLE_EQ((WireTime{240, 500}).seconds(), 1.5) << "240 bytes at 2400 baud, ten bits each";
    // 129 steps would fit in 17 blocks of eight, yet 32 are expected: the count is not simply the
    // steps divided by eight and rounded up.
    EXPECT_EQ(exchangeBlocks(K::download, 129), 32);
    EXPECT_EQ(exchangeBlocks(K::upload), 64);
    EXPECT_EQ(exchangeBlocks(K::setup), 0);
}

TEST(Exchange, StepBlockTakesTheLowBytesOfItsEightSteps) {
    ProgramStore program;
    for (int s = 0; s < 16; ++s) {
        program.slots[s].outputs = static_cast<int16_t>(0x100 + s);   // only the low byte goes
        // Slot 9 would get 19 by the formula. It gets 300 (0x12C) instead, which does not fit in a
        // byte, to show that the high part is dropped.
        program.slots[s].delay = static_cast<int16_t>(s == 9 ? 300 : 2 * s + 1);
    }
    const Frame block = stepBlock(program, 1);
    // Outputs and delay alternate, one byte of each per step: slot 8 gives 8 and 17, slot 9 gives
    // 9 and 0x2C.
    const Frame expected = {8, 17, 9, 0x2C, 10, 21, 11, 23, 12, 25, 13, 27, 14, 29, 15, 31};
    EXPECT_EQ(block, expected) << "slots 8 to 15, delay 300 as 0x2C";
    // The outputs add up to 92 and the delay bytes to 217. Together that is 309, or 0x135, of
    // which the low byte 0x35 stays.
    EXPECT_EQ(blockChecksum(block), 0x35);
    EXPECT_EQ(blockChecksum(program, 1), 0x35);
    EXPECT_EQ(blockChecksum(Frame{}), 0);
    Frame full;
    full.fill(0xFF);
    EXPECT_EQ(blockChecksum(full), 0xF0) << "the sum wraps at 8 bits";
}

}  // namespace
