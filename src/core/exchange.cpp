/*
 * Keeps the device exchanges as constant tables, one of stage names and one of costs per kind, and
 * answers questions about them by walking those tables. planOf picks a kind's cost table and
 * costBefore adds it up to a given point; wireBefore and wireOf both use that one sum, so a
 * partial cost and the total follow the same rules. Names come through stageNames, which takes the
 * enum value as the row number.
 */
#include "core/exchange.h"

namespace {

using S = TransferStage;

// In the order of the enum.
constexpr StageNames stageTable[] = {
    {S::open, "open", "opening the line", "opening the line", ""},
    {S::command, "command", "command", nullptr, ""},
    {S::setupFrame, "setup-frame", "options", "the options frame", " after the options"},
    {S::programsCommand, "program-command", "program command", "the write-program command (0xCA)",
     " after the options"},
    {S::countFrame, "count-frame", "step count", "the step count frame", " after the step count"},
    {S::blocks, "blocks", "blocks", "block", " in block"},
    {S::finalChecksum, "final-checksum", "checksum", "the final checksum", " before the closing checksum"},
};
constexpr int stageCount = sizeof stageTable / sizeof stageTable[0];

// A row out of place would hand out another stage's names; checked at compile time, it stops the
// build instead.
constexpr bool tableInOrder() {
    for (int i = 0; i < stageCount; ++i)
        if (static_cast<int>(stageTable[i].stage) != i) return false;
    return true;
}
static_assert(tableInOrder(), "one row per stage, in the order of TransferStage");

// What each stage of an exchange costs, in the order they come; the blocks stage per block.
struct StageCost {
    TransferStage stage;
    int bytes;
    int pauseMs;
};
constexpr StageCost setupCosts[] = {
    {S::open, 0, 0},
    {S::command, 2, pauseAfterCommand},   // the command and its acknowledge
    {S::setupFrame, frameSize + 1, 0},    // the frame and its reply
};
constexpr StageCost downloadCosts[] = {
    {S::open, 0, 0},
    {S::command, 2, pauseAfterCommand},
    {S::setupFrame, frameSize + 1, pauseAfterSetup},
    {S::programsCommand, 2, pauseAfterCommand},
    {S::countFrame, frameSize + 1, pauseAfterCount},
    {S::blocks, frameSize + 2, pauseAfterBlock},   // the block, its checksum and its status
};
constexpr StageCost uploadCosts[] = {
    {S::open, 0, 0},
    {S::command, 2, 0},   // the device sends at once and without pauses
    {S::blocks, 1 + frameSize, 0},   // the status and the block
    {S::finalChecksum, 1, 0},
};

struct Plan {
    const StageCost* stages;
    int count;
};
// The counts are written by hand and have to follow the tables: too small leaves the last stages
// out of the sums, too large reads past the array. A value outside the enum gets no stages and
// costs nothing.
constexpr Plan planOf(ExchangeKind kind) {
    switch (kind) {
    case ExchangeKind::setup: return {setupCosts, 3};
    case ExchangeKind::download: return {downloadCosts, 6};
    case ExchangeKind::upload: return {uploadCosts, 4};
    }
    return {setupCosts, 0};
}

// The cost before stage (and of done blocks of the blocks stage); with no stage, of the whole.
constexpr WireTime costBefore(ExchangeKind kind, int blocks, const TransferStage* stage, int done) {
    const Plan plan = planOf(kind);
    WireTime t;
    for (int i = 0; i < plan.count; ++i) {
        const StageCost& c = plan.stages[i];
        const bool here = stage && c.stage == *stage;
        // Other stages stop before their own cost is added; the blocks stage goes on, so that its
        // finished blocks are counted, and stops below.
        if (here && c.stage != S::blocks) break;
        // With 16-byte frames, a download with 3 blocks done costs 2 + 17 + 2 + 17 = 38 bytes up
        // to the blocks, then 3 * 18 = 54, together 92.
        const int times = c.stage != S::blocks ? 1 : here ? done : blocks;
        t.bytes += times * c.bytes;
        t.pauseMs += times * c.pauseMs;
        if (here) break;
    }
    return t;
}

}  // namespace

const StageNames& stageNames(TransferStage stage) {
    const int i = static_cast<int>(stage);
    return stageTable[i >= 0 && i < stageCount ? i : 0];
}

uint8_t commandOf(ExchangeKind kind) { return kind == ExchangeKind::upload ? devReadPrograms : devWriteSetup; }

std::string stageName(ExchangeKind kind, TransferStage stage, int block) {
    // The command row has a null name, and a std::string must not be built from null, so this
    // stage is answered before the table is read.
    if (stage == S::command)
        return kind == ExchangeKind::upload ? "the read command (0xCB)" : "the write-options command (0xC9)";
    const std::string name = stageNames(stage).name;
    // Counted from 1, as the WAIT window and the editor's boxes count them.
    return stage == S::blocks ? name + " " + std::to_string(block + 1) : name;
}

std::string stageAfter(TransferStage stage, int block) {
    const std::string after = stageNames(stage).after;
    if (stage != S::blocks) return after;
    // Block -1 would otherwise read " in block 0".
    return block >= 0 ? after + " " + std::to_string(block + 1) : std::string();
}

int exchangeBlocks(ExchangeKind kind, int16_t stepCount) {
    switch (kind) {
    case ExchangeKind::setup: return 0;
    case ExchangeKind::download: return downloadBlocks(stepCount);
    case ExchangeKind::upload: return maxBlocks;
    }
    return 0;
}

WireTime wireBefore(ExchangeKind kind, int blocks, TransferStage stage, int done) {
    return costBefore(kind, blocks, &stage, done);
}

WireTime wireOf(ExchangeKind kind, int blocks) { return costBefore(kind, blocks, nullptr, 0); }

WireTime wirePerBlock(ExchangeKind kind) {
    const Plan plan = planOf(kind);
    for (int i = 0; i < plan.count; ++i)
        if (plan.stages[i].stage == S::blocks) return {plan.stages[i].bytes, plan.stages[i].pauseMs};
    return {};
}

Frame stepBlock(const ProgramStore& program, int n) {
    Frame block{};
    for (int j = 0; j < stepsPerBlock; ++j) {
        // The caller keeps n in range, so that all eight slots exist. For n = 2, j = 3 takes slot
        // 19 into bytes 6 and 7. A delay of 300 would leave as 44, so ranges have to be checked
        // beforehand.
        const StepSlot& slot = program.slots[n * stepsPerBlock + j];
        block[2 * j] = static_cast<uint8_t>(slot.outputs & 0xFF);
        block[2 * j + 1] = static_cast<uint8_t>(slot.delay & 0xFF);
    }
    return block;
}
