/*
 * Writes the steps in use as one plain text and hashes that, so delayText and the slots past the
 * count leave the fingerprint unchanged.
 */
#include "core/fingerprint.h"

#include <algorithm>

#include "core/sha256.h"

std::string normalisedProgram(const ProgramStore& program) {
    const int count = std::clamp<int>(program.stepCount, 1, programSteps);
    std::string text = "steps " + std::to_string(count) + "\n";
    for (int s = 0; s < count; ++s)
        text += std::to_string(program.slots[s].outputs) + " " + std::to_string(program.slots[s].delay) + "\n";
    return text;
}

std::string programFingerprint(const ProgramStore& program) { return sha256Hex(normalisedProgram(program)); }
