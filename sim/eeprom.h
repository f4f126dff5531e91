// The device's EEPROM: options, step count and 512 steps, in memory or kept in a file.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/wire.h"

namespace sim {

constexpr int eepromSteps = deviceStepSlots;
// The file: options, count high byte, count low byte, then outputs and delay of each step.
constexpr size_t eepromImageSize = 3 + eepromSteps * 2;

struct Eeprom {
    uint8_t options = 0;
    int16_t stepCount = 1;
    std::array<uint8_t, eepromSteps> outputs{};
    std::array<uint8_t, eepromSteps> delay{};
    std::string file;  // empty: memory only

    Eeprom() { delay.fill(1); }

    std::vector<uint8_t> image() const;
    // A missing file starts blank and is created; a file of the wrong size is refused.
    bool load(std::string& why);
    // Written whole to a temporary file and renamed, so a crash never leaves half an image.
    bool save(std::string& why) const;
};

}  // namespace sim
