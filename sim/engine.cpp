/*
 * Plays the device's end of the serial line by timestamps alone: received() queues bytes with
 * arrival times, run() feeds the due ones through a state machine and writes replies whose time
 * has come, and nextDue() says when to call again. A command byte in Idle opens an exchange; the
 * two writes then collect fixed-size frames, while a read queues its whole answer and stays Idle.
 * Faults are looked up by stage name and may alter, replace or suppress a reply. Data is stored in
 * the shared Eeprom before its reply is queued. Once replugDue is set, no byte moves until
 * unplugged() clears it.
 */
#include "sim/engine.h"

#include <algorithm>
#include <cstdio>

namespace sim {
namespace {

// An exchange left half-way for this long is dropped: the editor gave up on it.
constexpr Nanos dropAfter = 2000 * msNs;

std::string hex(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
    return b;
}

}  // namespace

// The EEPROM and the fault list are held by reference, so both must outlive the engine. At 9600
// baud a character takes 1041666 ns, rounded down; baud 0 gives 0, which removes output spacing
// and input pacing alike.
Engine::Engine(Eeprom& ee, const Faults& faults, long baud, bool paceInput)
    : ee_(ee), faults_(faults), paceInput_(paceInput) {
    // Ten bits a character: start, eight data, stop.
    byteNs_ = baud > 0 ? 10LL * 1000000000LL / baud : 0;
}

void Engine::received(const uint8_t* b, size_t n, Nanos t) {
    for (size_t i = 0; i < n; ++i) {
        // Arrivals never run backwards, even across calls. Paced at 9600 baud, three bytes read at
        // time 0 on a new engine arrive at 1041666, 2083332 and 3124998 ns; unpaced, all arrive at
        // 0.
        Nanos arrival = std::max(t, lastArrival_) + (paceInput_ ? byteNs_ : 0);
        lastArrival_ = arrival;
        input_.push_back({b[i], arrival});
    }
}

void Engine::run(Nanos now, const Writer& write) {
    while (!hungUp && !replugDue && !input_.empty() && input_.front().at <= now) {
        Timed in = input_.front();
        input_.pop_front();
        countWire();
        // The byte that reaches a hang-up or replug count has already left the queue and is lost
        // unhandled.
        if (hungUp || replugDue) return;
        // Replies are timed from the byte's arrival, not from now, so a late call does not shift
        // the schedule.
        handle(in.b, in.at);
    }
    // Bytes queued but not yet due still belong to the exchange, hence the check for empty input.
    // A partly filled frame needs no cleanup here, because begin() resets have_.
    if (state_ != State::Idle && !hungUp && input_.empty() && now - lastArrival_ > dropAfter) {
        lastExchange = "exchange dropped: the editor stopped sending";
        state_ = State::Idle;
    }
    flushOutput(now, write);
}

Nanos Engine::nextDue() const {
    Nanos due = -1;
    auto take = [&](Nanos t) { if (due < 0 || t < due) due = t; };
    if (!input_.empty()) take(input_.front().at);
    if (!output_.empty()) take(output_.front().at);
    // run() drops an exchange only when strictly more than dropAfter has passed, so a wake-up at
    // exactly that moment would achieve nothing; the extra millisecond gets past it.
    if (state_ != State::Idle) take(lastArrival_ + dropAfter + msNs);
    return due;
}

// wireBytes_ and replugged_ are kept on purpose: byte counts cover the whole run, and a replug
// that has happened must not fire again.
void Engine::unplugged() {
    input_.clear();
    output_.clear();
    blocked_ = false;
    if (state_ != State::Idle) lastExchange = "exchange cut by the replug";
    state_ = State::Idle;
    replugDue = false;
}

// Both directions share one total. Input is counted before it is handled and output after it is
// written, so an outgoing byte that reaches the limit still gets out.
void Engine::countWire() {
    ++wireBytes_;
    if (!replugged_ && faults_.replugAfter(wireBytes_)) {
        replugged_ = true;
        replugDue = true;
    }
    if (faults_.hangUpAfter(wireBytes_)) {
        hungUp = true;
        lastExchange = "hung up after " + std::to_string(wireBytes_) + " bytes";
    }
}

void Engine::send(uint8_t b, Nanos after) {
    // One character time after the later of "now" and the previous byte: an exact schedule.
    Nanos at = std::max(after, lastSend_) + byteNs_;
    // Callers may queue many bytes with the same time, since each one pushes the next back: two
    // bytes sent at t on an idle line leave at t + byteNs_ and t + 2 * byteNs_.
    lastSend_ = at;
    output_.push_back({b, at});
}

void Engine::flushOutput(Nanos now, const Writer& write) {
    blocked_ = false;
    while (!hungUp && !replugDue && !output_.empty() && output_.front().at <= now) {
        // A refused byte stays at the front, uncounted, and the next run() tries it again.
        if (!write(output_.front().b)) {
            blocked_ = true;  // full buffer: wait for room
            break;
        }
        output_.pop_front();
        countWire();
    }
}

// An acknowledge-type reply; false when the exchange ends here.
bool Engine::ack(const std::string& stage, Nanos t) {
    // On false the text in lastExchange is already set, and leaving or not entering a state is up
    // to the caller.
    const Fault* f = fault(stage);
    if (!f) {
        send(devAck, t);
        return true;
    }
    switch (f->kind) {
    case FaultKind::Silent:
        lastExchange = "fault: silent at " + stage;
        return false;
    case FaultKind::Eeprom:
        send(devEepromError, t);
        lastExchange = "fault: EEPROM error at " + stage;
        return false;
    case FaultKind::Garbage:
        send(0xFF, t);
        lastExchange = "fault: garbage at " + stage;
        return false;
    default:
        send(devAck, t);
        return true;
    }
}

// A failed write is only reported: the values in memory stay changed and the exchange goes on as
// if stored.
void Engine::save() {
    std::string why;
    if (!ee_.save(why)) std::fprintf(stderr, "kavlina-sim: cannot write EEPROM: %s\n", why.c_str());
}

void Engine::command(uint8_t b, Nanos t) {
    if (b != devWriteSetup && b != devWritePrograms && b != devReadPrograms) {
        lastExchange = "ignored stray byte " + hex(b);
        return;
    }
    if (onCommand) onCommand();
    if (b == devWriteSetup) {
        lastExchange = "setup command";
        if (ack("setup-cmd", t)) begin(State::SetupFrame);
    } else if (b == devWritePrograms) {
        lastExchange = "program write command";
        if (ack("prog-cmd", t)) begin(State::CountFrame);
    } else {
        lastExchange = "program read command";
        // No begin() here: the editor sends nothing more in this exchange, so the state stays
        // Idle.
        if (ack("upload-cmd", t)) upload(t);
    }
}

void Engine::handle(uint8_t b, Nanos t) {
    if (state_ == State::Idle) {
        command(b, t);
        return;
    }
    frame_[have_++] = b;
    // Nothing is answered until the frame is full; clearing have_ right after keeps the index in
    // bounds and readies the buffer for the next block.
    if (have_ < frameSize) return;
    have_ = 0;
    if (state_ == State::SetupFrame) {
        state_ = State::Idle;
        const Fault* f = fault("setup-frame");
        const uint8_t options = optionsFromFrame(frame_);
        // Silent and garbage faults spoil only the reply, so the options are stored all the same;
        // an EEPROM fault leaves the old ones.
        if (!f || f->kind == FaultKind::Garbage || f->kind == FaultKind::Silent) {
            ee_.options = options;
            save();
            ++programVersion;
        }
        if (ack("setup-frame", t)) lastExchange = "options " + hex(options) + " stored";
    } else if (state_ == State::CountFrame) {
        const Fault* f = fault("count-frame");
        int16_t count = countFromFrame(frame_);
        // The count is stored before any block arrives, so a download broken off later leaves the
        // new count beside old steps.
        if (!f || f->kind != FaultKind::Eeprom) {
            ee_.stepCount = count;
            save();
        }
        if (!ack("count-frame", t)) {
            state_ = State::Idle;
            return;
        }
        blocks_ = downloadBlocks(count);
        block_ = 0;
        lastExchange = "step count " + std::to_string(count) + " stored";
        state_ = State::Block;
    } else if (state_ == State::Block) {
        blockReply(t);
    }
}

void Engine::begin(State s) {
    state_ = s;
    have_ = 0;
}

void Engine::blockReply(Nanos t) {
    std::string stage = "block:" + std::to_string(block_);
    const Fault* f = fault(stage);
    const uint8_t sum = checksumOf(frame_.data(), frame_.size());
    if (!f || f->kind != FaultKind::Eeprom) {
        for (int j = 0; j < stepsPerBlock; ++j) {
            // Outputs and delay alternate in the frame: for j = 2 they are bytes 4 and 5, stored
            // as step 2 of this block.
            ee_.outputs[block_ * stepsPerBlock + j] = frame_[2 * j];
            ee_.delay[block_ * stepsPerBlock + j] = frame_[2 * j + 1];
        }
        save();
    }
    if (f) {
        switch (f->kind) {
        case FaultKind::Silent:
            lastExchange = "fault: silent at " + stage;
            state_ = State::Idle;
            return;
        case FaultKind::Eeprom:
            send(sum, t);
            send(devEepromError, t);
            lastExchange = "fault: EEPROM error at " + stage;
            state_ = State::Idle;
            return;
        // The one fault here that keeps the exchange open: the wrong sum (0xFF wraps to 0x00) is
        // followed by a normal acknowledge, and the next frame is awaited.
        case FaultKind::Checksum:
            send(static_cast<uint8_t>(sum + 1), t);
            send(devAck, t);
            lastExchange = "fault: wrong checksum at " + stage;
            break;
        case FaultKind::Status:
            send(sum, t);
            send(static_cast<uint8_t>(f->value), t);
            lastExchange = "fault: status " + hex(static_cast<unsigned>(f->value)) + " at " + stage;
            state_ = State::Idle;
            return;
        case FaultKind::Garbage:
            send(static_cast<uint8_t>(sum ^ 0xFF), t);
            send(0xFF, t);
            lastExchange = "fault: garbage at " + stage;
            state_ = State::Idle;
            return;
        default:
            break;
        }
    } else {
        send(sum, t);
        send(devAck, t);
    }
    // Reached only when the exchange was not cut short. A fault on the last block keeps its own
    // text in lastExchange.
    if (++block_ >= blocks_) {
        state_ = State::Idle;
        ++programVersion;
        if (!f) lastExchange = "download: " + std::to_string(ee_.stepCount) + " steps, " +
                               std::to_string(blocks_) + " blocks stored";
    }
}

// The whole upload is queued at once: the device sends without waiting for the editor.
void Engine::upload(Nanos t) {
    uint8_t sum = 0;
    for (int n = 0; n < maxBlocks; ++n) {
        std::string st = "upload-status:" + std::to_string(n);
        const Fault* f = fault(st);
        uint8_t status = devAck;
        if (f) {
            if (f->kind == FaultKind::Silent) {
                lastExchange = "fault: silent at " + st;
                return;
            }
            if (f->kind == FaultKind::Eeprom) {
                send(devEepromError, t);
                lastExchange = "fault: EEPROM read error at " + st;
                return;
            }
            // A false status does not stop the upload: the block's data still follows, as the
            // device does not wait for a reaction.
            if (f->kind == FaultKind::Status) status = static_cast<uint8_t>(f->value);
            if (f->kind == FaultKind::Garbage) status = 0xFF;
        }
        send(status, t);
        std::string sd = "upload-data:" + std::to_string(n);
        const Fault* g = fault(sd);
        if (g && g->kind == FaultKind::Silent) {
            lastExchange = "fault: silent at " + sd;
            return;
        }
        for (int j = 0; j < stepsPerBlock; ++j) {
            int s = n * stepsPerBlock + j;
            uint8_t o = ee_.outputs[s], d = ee_.delay[s];
            // The sum covers outputs and delays of all blocks, but not the status bytes.
            sum = addToChecksum(addToChecksum(sum, o), d);
            // Garbled on the way: the device's sum still covers what it meant to send.
            if (g && g->kind == FaultKind::Garbage) {
                o ^= 0xFF;
                d ^= 0xFF;
            }
            send(o, t);
            send(d, t);
        }
    }
    const Fault* f = fault("upload-checksum");
    if (f && f->kind == FaultKind::Silent) {
        lastExchange = "fault: silent at upload-checksum";
        return;
    }
    // XOR with a nonzero mask changes any value, so the sum sent is sure to be wrong.
    if (f && (f->kind == FaultKind::Checksum || f->kind == FaultKind::Garbage)) sum ^= 0x5A;
    if (f && f->kind == FaultKind::Eeprom) sum = devEepromError;
    send(sum, t);
    lastExchange = f ? "fault at upload-checksum" : "upload: 64 blocks sent";
    bool anyFault = false;
    // Faults met in the loop that did not end the upload are looked up again here, and their text
    // replaces the one just set.
    for (int n = 0; n < maxBlocks && !anyFault; ++n)
        anyFault = fault("upload-status:" + std::to_string(n)) || fault("upload-data:" + std::to_string(n));
    if (anyFault) lastExchange = "upload with a fault on the way";
}

}  // namespace sim
