// The ways the simulated device can be told to misbehave, and where in an exchange.
#pragma once
#include <string>
#include <vector>

namespace sim {

enum class FaultKind { Silent, Eeprom, Checksum, Status, Garbage, Hangup, Replug };

struct Fault {
    FaultKind kind;
    std::string stage;  // "block:3", "setup-cmd", ...; for hangup and replug the byte count
    long value = 0;     // status byte, or bytes before the hang-up or the replug
};

// KIND@STAGE as given to --fault; false with the reason in why.
bool parseFault(const std::string& text, Fault& f, std::string& why);

class Faults {
public:
    void add(const Fault& f) { list_.push_back(f); }
    // The first fault at a stage, hang-ups and replugs aside; null when that stage runs as it should.
    const Fault* at(const std::string& stage) const;
    // Whether a hang-up is due once this many bytes have been on the wire.
    bool hangUpAfter(long wireBytes) const;
    // Whether a replug is due once this many bytes have been on the wire.
    bool replugAfter(long wireBytes) const;

private:
    std::vector<Fault> list_;
};

}  // namespace sim
