/*
 * Turns fault descriptions of the form KIND@STAGE into Fault records and answers the engine's
 * questions about them. There are two families: faults tied to a named stage of an exchange, found
 * by at(), and hang-up or replug, tied to a count of bytes on the line. parseFault() rejects kinds
 * and stages that do not fit together, so the lookups do no checking of their own.
 */
#include "sim/faults.h"

#include <cstdlib>
#include <cstring>

#include "core/wire.h"

namespace sim {
namespace {

bool validStage(const std::string& stage) {
    static const char* plain[] = {"setup-cmd", "setup-frame", "prog-cmd", "count-frame",
                                  "upload-cmd", "upload-checksum"};
    for (const char* p : plain)
        if (stage == p) return true;
    static const char* numbered[] = {"block:", "upload-status:", "upload-data:"};
    for (const char* p : numbered) {
        size_t len = std::strlen(p);
        if (stage.compare(0, len, p) != 0 || stage.size() == len) continue;
        std::string digits = stage.substr(len);
        // Checking for digits and length first means std::stoi can neither throw nor overflow:
        // "block:7" goes on to the range check, "block:100" and "block:x" fail here.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 2) return false;
        return std::stoi(digits) < maxBlocks;
    }
    return false;
}

}  // namespace

// On failure why is set and f is left untouched. The text is split at the first '@'.
bool parseFault(const std::string& text, Fault& f, std::string& why) {
    size_t at = text.find('@');
    if (at == std::string::npos) {
        why = "fault needs KIND@STAGE: " + text;
        return false;
    }
    std::string kind = text.substr(0, at);
    std::string stage = text.substr(at + 1);
    if (kind == "hangup" || kind == "replug") {
        // At most 15 characters leaves nine digits after "bytes:", so the value fits even a 32-bit
        // long and std::atol cannot overflow.
        if (stage.compare(0, 6, "bytes:") != 0 || stage.size() == 6 || stage.size() > 15 ||
            stage.find_first_not_of("0123456789", 6) != std::string::npos) {
            why = kind + " needs bytes:N: " + text;
            return false;
        }
        f = {kind == "hangup" ? FaultKind::Hangup : FaultKind::Replug, stage, std::atol(stage.c_str() + 6)};
        return true;
    }
    if (kind == "status") {
        size_t eq = stage.find('=');
        if (eq == std::string::npos) {
            why = "status needs STAGE=VALUE: " + text;
            return false;
        }
        char* end = nullptr;
        // Base 0 also takes hex and octal: "status@block:3=0x15" gives stage "block:3" and value
        // 21. The test below catches an empty value, trailing characters and numbers out of range.
        long v = std::strtol(stage.c_str() + eq + 1, &end, 0);
        if (*end != 0 || end == stage.c_str() + eq + 1 || v < 0 || v > 255) {
            why = "status value must be 0..255: " + text;
            return false;
        }
        stage = stage.substr(0, eq);
        if (stage.compare(0, 6, "block:") != 0 && stage.compare(0, 14, "upload-status:") != 0) {
            why = "status applies to block:N or upload-status:N: " + text;
            return false;
        }
        if (!validStage(stage)) {
            why = "unknown stage: " + stage;
            return false;
        }
        f = {FaultKind::Status, stage, v};
        return true;
    }
    FaultKind k;
    if (kind == "silent") k = FaultKind::Silent;
    else if (kind == "eeprom") k = FaultKind::Eeprom;
    else if (kind == "checksum") k = FaultKind::Checksum;
    else if (kind == "garbage") k = FaultKind::Garbage;
    else {
        why = "unknown fault kind: " + kind;
        return false;
    }
    if (!validStage(stage)) {
        why = "unknown stage: " + stage;
        return false;
    }
    // Only these stages send a checksum that could be falsified.
    if (k == FaultKind::Checksum && stage.compare(0, 6, "block:") != 0 && stage != "upload-checksum") {
        why = "checksum applies to block:N or upload-checksum: " + text;
        return false;
    }
    f = {k, stage, 0};
    return true;
}

// The first match in the list wins, and the whole text must be equal. The pointer leads into
// list_, so it holds only while the list is unchanged.
const Fault* Faults::at(const std::string& stage) const {
    for (const Fault& f : list_)
        if (f.kind != FaultKind::Hangup && f.kind != FaultKind::Replug && f.stage == stage) return &f;
    return nullptr;
}

// True from the given count onward, not just at it; with several hang-ups the smallest count
// decides.
bool Faults::hangUpAfter(long wireBytes) const {
    for (const Fault& f : list_)
        if (f.kind == FaultKind::Hangup && wireBytes >= f.value) return true;
    return false;
}

// This too stays true once reached, so the engine's replugged_ flag is what limits it to one
// replug.
bool Faults::replugAfter(long wireBytes) const {
    for (const Fault& f : list_)
        if (f.kind == FaultKind::Replug && wireBytes >= f.value) return true;
    return false;
}

}  // namespace sim
