// The byte protocol with the sequence controller: setup transfer, download and upload.
//
// No screen and no global state: each exchange gets its line, its clock, what it sends or where
// it puts what it reads, and a progress sink, and says how it ended. Whoever runs it (the
// editor's commands, the command line) turns the outcome into words.
#pragma once
#include <array>
#include <cstdint>

#include "core/exchange.h"
#include "core/serialline.h"
#include "core/store.h"
#include "core/wire.h"

// How an exchange ended.
enum class TransferResult {
    ok,             // everything answered as it should
    openFailed,     // the line would not open; the line's errorText() says why
    noAnswer,       // a reply did not come in time
    refused,        // a command byte was answered with something other than the acknowledge
    unknownReply,   // a frame or a block was answered with a byte that means nothing there
    eepromError,    // the device could not write its EEPROM (read it, in an upload)
    checksumError,  // a checksum from the device differs from ours, or none came
    tooSlow,        // the device answered, but the exchange ran past its time (exchangeBudgetMs)
    cancelled,      // the progress sink asked to stop; nothing was sent after that
};

struct TransferOutcome {
    TransferResult result = TransferResult::ok;
    TransferStage stage = TransferStage::open;  // where it ended
    int block = -1;   // the block it ended in (stage blocks), 0-based
    // The byte that ended it, or why none came (timedOut before any wait, at open or a halt).
    Received reply;

    bool ok() const { return result == TransferResult::ok; }
};

// What an exchange tells while it runs; the default does nothing. The editor shows its WAIT
// window from the first stage after the device has accepted the command; the command line can
// draw a bar.
class TransferProgress {
public:
    virtual ~TransferProgress() = default;
    // Entering a stage; open and command come first, the others only once the device accepted.
    virtual void stage(TransferStage) {}
    // done of total blocks are through: (0, total) before the first, then after each block.
    virtual void blocks(int /*done*/, int /*total*/) {}
    // Asked between bytes and, through the line, while it waits (at least every cancelPollMs):
    // true stops the exchange as cancelled, and nothing more is sent. It may take its time (ask
    // the user first); that time counts neither against the line's waits nor the deadline.
    virtual bool cancelRequested() { return false; }
};

struct DeviceLink {
    SerialLine& line;
    Clock& clock;
    TransferProgress& progress;
};

// How long an exchange may take in all: a few times its wire time and pauses, and room for a
// device that is slow to start. A device that answers every byte just inside the reply
// time-out ends as tooSlow here instead of stretching an upload to an hour.
constexpr int budgetFactor = 4;
constexpr long long budgetAllowanceMs = 5000;
constexpr long long exchangeBudgetMs(long long wireBytes, long long pausesMs) {
    return budgetFactor * (wireMs(wireBytes) + pausesMs) + budgetAllowanceMs;
}
long long setupBudgetMs();
long long downloadBudgetMs(int16_t stepCount);
long long uploadBudgetMs();

// The steps an upload brings: slots 0 to 511, delays already normalised to 1..99 with their
// "%2d" text.
using DeviceSteps = std::array<StepSlot, deviceStepSlots>;

// Sends the four options (0xC9, the setup frame). The line stays open afterwards. A reply to the
// frame other than the acknowledge, the EEPROM error or none is unknownReply.
TransferOutcome sendOptions(const DeviceLink& link, const SetupOptions& options);

// Sends the options, the step count and the step blocks the count needs (16, 32, 48 or 64, from
// slot 0 of program.slots). A reply to a frame other than the acknowledge ends it, as in
// sendOptions. Nothing of the program changes; the line is left open for the caller to release.
TransferOutcome downloadProgram(const DeviceLink& link, const SetupOptions& options,
                                const ProgramStore& program);

// Reads the 64 blocks the device sends into steps. Only an ok outcome means steps holds the
// device's program; after a failure it holds what arrived before it, and the caller's program
// is untouched because it was never handed over. The line is left open for the caller.
TransferOutcome uploadProgram(const DeviceLink& link, DeviceSteps& steps);
