// Edits of the program in memory by whole steps, as the program table makes them: outputs and
// delays of a range, insert, delete, copy and paste, the end of the program, and search.
// Steps are 0-based slot indices 0..499; a range is first..last inclusive. None of these
// records history or touches the modified flag: the caller wraps them in a ProgramChange.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "core/store.h"

// The program's length as the table shows it: stepCount held to 1..500 (a damaged file can
// bring any number).
int programLength(const ProgramStore& program);

// Sets or clears output bit (0..7) in every step of the range.
void setOutput(ProgramStore& program, int first, int last, int bit, bool on);
// Stores delay (1..99) in every step of the range, text and number, as the step editor does.
void setDelay(ProgramStore& program, int first, int last, int16_t delay);

// Inserts the steps before slot at; the steps from there on move down and those pushed past
// step 500 are lost. Inside the program, or right after its last step, the program grows by
// the steps inserted. False, with nothing changed, when the steps would not fit: the program
// would pass 500 steps, or the steps themselves would reach past step 500.
bool insertSteps(ProgramStore& program, int at, const std::vector<StepSlot>& steps);
// Removes the range; the steps behind it move up and the freed slots at the end of the table
// take the default. The program shrinks by the steps removed from it, to 1 step at least.
void deleteSteps(ProgramStore& program, int first, int last);
std::vector<StepSlot> copySteps(const ProgramStore& program, int first, int last);
// The program ends with step at (0-based).
void setProgramEnd(ProgramStore& program, int at);

// An output pattern for search: bit k matters when care has it, and must then equal value.
struct OutputPattern {
    uint8_t care = 0;
    uint8_t value = 0;
    bool matches(int16_t outputs) const { return ((outputs ^ value) & care) == 0; }
};
// Parses out 1 first: '1' (or '#') on, '0' (or '.') off, '?' (or '-') either; blanks are
// ignored and outputs left out may be either. Nothing, when the text has other characters or
// more than eight outputs.
std::optional<OutputPattern> parseOutputPattern(std::string_view text);
std::string patternText(const OutputPattern& p);
// The next step of the program after from whose outputs match, wrapping around to step 1;
// from itself is found last. -1 when no step matches.
int findSteps(const ProgramStore& program, const OutputPattern& p, int from);
