/*
 * Range edits, pattern search and length changes on the first 500 slots of a program. Ranges are
 * clipped to the table instead of being refused, while insertSteps checks everything before it
 * moves a slot. The edits that change the length read it through programLength, so a damaged
 * stepCount is brought into 1..500 before it is used.
 */
#include "core/stepedits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

int programLength(const ProgramStore& program) { return std::clamp<int>(program.stepCount, 1, programSteps); }

void setOutput(ProgramStore& program, int first, int last, int bit, bool on) {
    const auto mask = static_cast<int16_t>(1 << bit);
    for (int i = std::max(first, 0); i <= last && i < programSteps; ++i) {
        int16_t& o = program.slots[i].outputs;
        o = static_cast<int16_t>(on ? (o | mask) : (o & ~mask));
    }
}

void setDelay(ProgramStore& program, int first, int last, int16_t delay) {
    for (int i = std::max(first, 0); i <= last && i < programSteps; ++i) {
        StepSlot& s = program.slots[i];
        // snprintf writes only up to its terminator; clearing first removes what a longer text
        // left behind it. A delay of 5 is stored as " 5".
        std::memset(s.delayText, 0, sizeof s.delayText);
        std::snprintf(s.delayText, sizeof s.delayText, "%2d", delay);
        s.delay = delay;
    }
}

bool insertSteps(ProgramStore& program, int at, const std::vector<StepSlot>& steps) {
    const int k = static_cast<int>(steps.size());
    const int length = programLength(program);
    if (at < 0 || k == 0 || at + k > programSteps) return false;
    // With 10 steps, inserting 3 at slot 10 gives 13; at slot 11 they land beyond the end and the
    // length stays 10.
    const bool grows = at <= length;
    if (grows && length + k > programSteps) return false;
    StepSlot* slots = program.slots;
    // Moved from the back because source and target overlap.
    std::move_backward(slots + at, slots + programSteps - k, slots + programSteps);
    std::copy(steps.begin(), steps.end(), slots + at);
    if (grows) program.stepCount = static_cast<int16_t>(length + k);
    return true;
}

void deleteSteps(ProgramStore& program, int first, int last) {
    first = std::max(first, 0);
    last = std::min(last, programSteps - 1);
    if (first > last) return;
    const int k = last - first + 1;
    const int length = programLength(program);
    StepSlot* slots = program.slots;
    std::move(slots + last + 1, slots + programSteps, slots + first);
    std::fill(slots + programSteps - k, slots + programSteps, StepSlot{});
    // Counts only removed slots inside the program: with 10 steps, deleting slots 8..12 takes away
    // 2 and leaves 8.
    const int inProgram = std::max(0, std::min(last, length - 1) - first + 1);
    if (inProgram > 0) program.stepCount = static_cast<int16_t>(std::max(1, length - inProgram));
}

std::vector<StepSlot> copySteps(const ProgramStore& program, int first, int last) {
    first = std::max(first, 0);
    last = std::min(last, programSteps - 1);
    if (first > last) return {};
    return std::vector<StepSlot>(program.slots + first, program.slots + last + 1);
}

void setProgramEnd(ProgramStore& program, int at) {
    program.stepCount = static_cast<int16_t>(std::clamp(at, 0, programSteps - 1) + 1);
}

std::optional<OutputPattern> parseOutputPattern(std::string_view text) {
    OutputPattern p;
    int k = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        // A ninth character that is not a blank is refused whatever it is. "1?0" gives care 5 and
        // value 1; an empty text gives care 0, which matches every step.
        if (k == 8) return std::nullopt;
        const auto bit = static_cast<uint8_t>(1u << k);
        switch (c) {
        case '1': case '#': p.care |= bit; p.value |= bit; break;
        case '0': case '.': p.care |= bit; break;
        case '?': case '-': break;
        default: return std::nullopt;
        }
        ++k;
    }
    return p;
}

std::string patternText(const OutputPattern& p) {
    std::string s;
    for (int k = 0; k < 8; ++k) {
        const auto bit = static_cast<uint8_t>(1u << k);
        s += !(p.care & bit) ? '?' : (p.value & bit) ? '1' : '0';
    }
    return s;
}

int findSteps(const ProgramStore& program, const OutputPattern& p, int from) {
    const int length = programLength(program);
    // A from outside the program acts as the last step, so the search begins at slot 0. With 5
    // steps and from 3 the order is 4, 0, 1, 2, 3.
    const int start = from >= 0 && from < length ? from : length - 1;
    for (int n = 1; n <= length; ++n) {
        const int i = (start + n) % length;
        if (p.matches(program.slots[i].outputs)) return i;
    }
    return -1;
}
