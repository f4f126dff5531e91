// Two or three versions of a program compared by whole steps, as a person reads them: one step
// inserted near the top is one insertion, and the steps after it are the same steps, shifted.
//
// The alignment is the shortest edit script between the two step lists (each insertion,
// deletion or change of one step costs one; a step kept unchanged costs nothing), found by
// the usual table over both lengths, so its cost is the product of the two lengths. Steps are
// compared by their outputs and delay; two delay texts of the same value (" 5" and "5") are the
// same step.
#pragma once
#include <string>
#include <vector>

#include "core/programcompare.h"
#include "core/store.h"

// The program's steps 0..length-1 (stepCount held to 1..programSteps) as values.
std::vector<StepValue> stepValues(const ProgramStore& program);

struct StepEdit {
    enum Kind { same, insert, remove, change } kind = same;
    int a = -1;  // 0-based step in the first program (-1 for an insertion)
    int b = -1;  // 0-based step in the second (-1 for a removal)
};

// The shortest edit script from a to b, every step of both named once, in order. Among the
// scripts of that cost it keeps the most steps, and changes a step before it removes one and
// removes before it inserts.
std::vector<StepEdit> alignSteps(const std::vector<StepValue>& a, const std::vector<StepValue>& b);
// The cost of a script: its insertions, removals and changes.
int editCost(const std::vector<StepEdit>& script);

// What changed within a changed step: bit k for output k+1, and the delay.
struct StepChange {
    unsigned outputs = 0;
    bool delay = false;
};
StepChange changeWithin(const StepValue& a, const StepValue& b);

// A run of edits with a few unchanged steps around it.
struct DiffHunk {
    int aFirst = 0, aCount = 0;  // 0-based first step and how many, on each side
    int bFirst = 0, bCount = 0;
    std::vector<StepEdit> lines;
};

struct OptionDifference {
    const char* name;      // "start"
    std::string a, b;      // "power", "button" (or the number for a value the device cannot take)
};

struct ProgramDiff {
    std::vector<StepValue> a, b;         // the steps of both programs
    std::vector<StepEdit> script;        // from alignSteps
    std::vector<DiffHunk> hunks;
    int inserted = 0, removed = 0, changed = 0;
    long aSeconds = 0, bSeconds = 0;
    std::vector<OptionDifference> options;
    // The slots past each program's end up to programSteps, kept but not run: how many of them
    // hold anything but the default step, and whether the two lists are the same.
    int aKept = 0, bKept = 0;
    bool keptSame = true;
    bool stepsSame() const { return inserted + removed + changed == 0; }
    bool same() const { return stepsSame() && options.empty() && keptSame; }
};

// The whole comparison; hunks carry up to context unchanged steps on each side.
ProgramDiff diffPrograms(const ProgramStore& a, const SetupOptions& aOptions, const ProgramStore& b,
                         const SetupOptions& bOptions, int context = 3);

// The word of one option's value ("button"), or its number when it is neither 0 nor 1.
std::string optionWord(int option, int value);
// The four options in words: "power on, repeat, normal speed, last state".
std::string optionsInWords(const SetupOptions& options);

// When the slot-by-slot differences between a program and what the device holds are explained
// by steps inserted into or removed from the program, one line that says so ("the device's
// program has step 12 inserted; the steps after it are the same, shifted"); empty otherwise
// (nothing differs, or steps were changed as well).
std::string shiftExplanation(const ProgramStore& program, const ProgramStore& device);
// The same for the steps an upload brought, over the program's length: what verify and Compare
// with device compare slot by slot.
std::string shiftExplanation(const ProgramStore& program, const DeviceSteps& device);

// A three-way merge by steps.
struct MergeConflict {
    int baseFirst = 0;                  // 0-based first step of the base the conflict covers
    int oursFirst = 0, theirsFirst = 0; // where the two sides' versions of it begin
    std::vector<StepValue> base, ours, theirs;
};

struct MergeResult {
    ProgramStore program;               // the merged program (conflicts as settled, or ours)
    std::vector<MergeConflict> conflicts;
    bool keptConflict = false;          // the slots past the end differ on both sides
    bool tooLong = false;               // the merged steps would pass programSteps
    int length = 0;                     // the merged steps before any cut
    bool clean() const { return conflicts.empty() && !keptConflict && !tooLong; }
};

enum class MergeSide { none, ours, theirs };

// Changes made on one side are taken; the same change made on both is taken once; different
// changes to the same steps are conflicts, settled by prefer when it names a side (the result
// then takes that side's version), else listed and the result left with ours.
MergeResult mergePrograms(const ProgramStore& base, const ProgramStore& ours, const ProgramStore& theirs,
                          MergeSide prefer = MergeSide::none);
