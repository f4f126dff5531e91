// The exchanges with the device, described once: their kinds, their stages in order and the names
// each place shows a stage by, what each stage costs on the line, and the bytes and checksum of a
// step block. The protocol runs the exchanges (protocol.*), the trace reads them (traceline.*),
// the editor and the command line tell about them with these names.
#pragma once
#include <cstdint>
#include <string>

#include "core/store.h"
#include "core/wire.h"

enum class ExchangeKind { setup, download, upload };

// The parts of an exchange, in the order they come.
enum class TransferStage {
    open,             // opening the line
    command,          // the opening command byte and its acknowledge
    setupFrame,       // the options frame and its reply
    programsCommand,  // the download's second command byte (0xCA) and its acknowledge
    countFrame,       // the step count frame and its reply
    blocks,           // the step blocks: sent with their checksum and status, or received
    finalChecksum,    // the upload's closing checksum
};

// One stage's names: the one table every place takes them from.
struct StageNames {
    TransferStage stage;
    const char* key;         // in JSON events: "count-frame"
    const char* shortName;   // on the progress bar: "step count"
    const char* name;        // in a sentence: "the step count frame"; null: the kind's command
    const char* after;       // the editor's boxes, where it ended: " after the step count"
};
const StageNames& stageNames(TransferStage stage);

// The stage as the JSON events name it ("count-frame").
inline const char* stageKey(TransferStage stage) { return stageNames(stage).key; }
// The stage as the progress bar names it ("step count").
inline const char* stageShortName(TransferStage stage) { return stageNames(stage).shortName; }
// The stage in a sentence, with the block of the blocks stage counted from 1: "the read command
// (0xCB)", "block 8" for block 7.
std::string stageName(ExchangeKind kind, TransferStage stage, int block);
// Where an exchange ended, as the end of a sentence in the editor's boxes, with the block
// counted from 1: " after the options", " in block 8"; empty where the stage says nothing.
std::string stageAfter(TransferStage stage, int block);

// The byte that opens an exchange of this kind.
uint8_t commandOf(ExchangeKind kind);

// What part of an exchange costs on the line: bytes both ways and the pauses before sending.
struct WireTime {
    int bytes = 0;
    int pauseMs = 0;
    double seconds() const { return bytes * lineByteSeconds + pauseMs / 1000.0; }
};
// The blocks an exchange carries: a download's for its step count, an upload's 64, none for the
// options alone.
int exchangeBlocks(ExchangeKind kind, int16_t stepCount = 0);
// The cost of an exchange of `blocks` blocks before it enters stage, and with `done` blocks
// through when stage is blocks. A stage the kind does not have costs what the whole does.
WireTime wireBefore(ExchangeKind kind, int blocks, TransferStage stage, int done = 0);
// The cost of the whole exchange.
WireTime wireOf(ExchangeKind kind, int blocks);
// The cost of one block (none for the options alone).
WireTime wirePerBlock(ExchangeKind kind);

// The sixteen bytes of step block n (slots 8n to 8n+7): each step's outputs, then its delay,
// their low bytes.
Frame stepBlock(const ProgramStore& program, int n);
// The checksum the device answers a step block with.
inline uint8_t blockChecksum(const Frame& block) { return checksumOf(block.data(), block.size()); }
inline uint8_t blockChecksum(const ProgramStore& program, int n) { return blockChecksum(stepBlock(program, n)); }
