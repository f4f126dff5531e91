// The step program in memory and the device options, as values (a Document holds the editor's).
#pragma once
#include <cstdint>

constexpr int slotCount = 520;      // 500 program steps, 12 more reached by the device, 8 spare
constexpr int programSteps = 500;   // what the editor and the program files use
constexpr int deviceSlots = 512;    // what the device transfers use (64 blocks of 8)

// Room for the text of any 16-bit value ("-32768"): the editor and the device write at most two
// characters, but a program file may bring a longer delay token, which is kept in full so that a
// load followed by a save writes it back unchanged.
constexpr int delayTextSize = 7;

struct StepSlot {
    int16_t outputs = 0;            // bit 0 = out 1 ... bit 7 = out 8
    int16_t delay = 1;              // seconds; always the number written in delayText
    char delayText[delayTextSize] = {' ', '1', 0};
};

struct ProgramStore {
    StepSlot slots[slotCount];
    int16_t stepCount = 1;
    int16_t currentStep = 0;        // 0-based slot the editor opens on
    int16_t modified = 0;
    int16_t fileLoaded = 0;
};

struct SetupOptions {
    int16_t start = 0;              // 0 power on, 1 button
    int16_t periodicity = 0;        // 0 repeat, 1 one time
    int16_t speed = 0;              // 0 normal, 1 fast
    int16_t endState = 0;           // 0 last state, 1 clear
};

// endState*8 + speed*4 + periodicity*2 + start, computed when sent.
int16_t setupByte(const SetupOptions& options);

// Decimal reading shared by every number read from text: leading white space skipped, an
// optional sign, then digits up to the first other character; no digits reads as 0; the
// result wraps to a 16-bit signed integer.
int16_t readDecimal(const char* text);
