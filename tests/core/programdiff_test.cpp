#include "core/programdiff.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// A step of its own for each number: outputs from the low byte, a delay from the rest.
StepValue step(int n) { return {n % 256, 1 + (n / 256) % 99}; }

std::vector<StepValue> steps(std::initializer_list<int> ns) {
    std::vector<StepValue> v;
    for (int n : ns) v.push_back(step(n));
    return v;
}

ProgramStore program(const std::vector<StepValue>& v) {
    ProgramStore p;
    for (size_t i = 0; i < v.size(); ++i) {
        p.slots[i].outputs = static_cast<int16_t>(v[i].outputs);
        p.slots[i].delay = static_cast<int16_t>(v[i].delay);
        std::snprintf(p.slots[i].delayText, sizeof p.slots[i].delayText, "%2d", v[i].delay);
    }
    p.stepCount = static_cast<int16_t>(v.size());
    return p;
}

// The script as letters: '=' kept, '+' inserted, '-' removed, '!' changed.
std::string shape(const std::vector<StepEdit>& script) {
    std::string s;
    for (const StepEdit& e : script) s += "=+-!"[e.kind];
    return s;
}

// b rebuilt from a and the script: the script must name every step of both, in order.
std::vector<StepValue> apply(const std::vector<StepValue>& a, const std::vector<StepValue>& b,
                             const std::vector<StepEdit>& script) {
    std::vector<StepValue> out;
    int ia = 0, ib = 0;
    for (const StepEdit& e : script) {
        if (e.kind != StepEdit::insert) { EXPECT_EQ(e.a, ia++); }
        if (e.kind != StepEdit::remove) { EXPECT_EQ(e.b, ib++); }
        if (e.kind == StepEdit::same) { EXPECT_EQ(a[size_t(e.a)], b[size_t(e.b)]); }
        if (e.kind != StepEdit::remove) out.push_back(e.kind == StepEdit::same ? a[size_t(e.a)] : b[size_t(e.b)]);
    }
    EXPECT_EQ(ia, static_cast<int>(a.size()));
    return out;
}

TEST(AlignSteps, NamesTheEditsAPersonWould) {
    const struct {
        const char* what;
        std::vector<StepValue> a, b;
        const char* shape;
    } cases[] = {
        {"the same", steps({1, 2, 3}), steps({1, 2, 3}), "==="},
        {"one inserted near the top", steps({1, 2, 3, 4, 5}), steps({1, 9, 2, 3, 4, 5}), "=+===="},
        {"one removed", steps({1, 2, 3, 4, 5}), steps({1, 2, 4, 5}), "==-=="},
        {"one changed", steps({1, 2, 3}), steps({1, 7, 3}), "=!="},
        {"appended", steps({1, 2}), steps({1, 2, 3, 4}), "==++"},
        {"all different", steps({1, 2, 3}), steps({4, 5}), "!!-"},
        // Keeping the 2 costs as much as changing both steps; the step is kept.
        {"kept where it can be", steps({1, 2}), steps({2, 3}), "-=+"},
        {"changed rather than kept far off", steps({1, 2, 3, 4}), steps({4, 5, 6, 7}), "!!!!"},
        {"a moved step", steps({1, 2, 3, 4}), steps({2, 3, 4, 1}), "-===+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<StepEdit> script = alignSteps(c.a, c.b);
        EXPECT_EQ(shape(script), c.shape);
        EXPECT_EQ(apply(c.a, c.b, script), c.b);
    }
}

TEST(AlignSteps, DelayTextsOfTheSameValueAreTheSameStep) {
    ProgramStore a = program(steps({1, 2})), b = a;
    std::snprintf(b.slots[1].delayText, sizeof b.slots[1].delayText, "%d", b.slots[1].delay);
    EXPECT_TRUE(diffPrograms(a, {}, b, {}).same());
}

// Random programs with random insertions, removals and changes: the script found is never
// longer than the edits made, and rebuilds the second program from the first.
TEST(AlignSteps, RandomEditsComeBackAsAScriptNoLonger) {
    std::mt19937 rng(20261225);
    for (int round = 0; round < 300; ++round) {
        const int n = 1 + static_cast<int>(rng() % 120);
        std::vector<StepValue> a;
        // A small alphabet gives repeats, so the alignment has choices to get wrong.
        const int alphabet = round % 2 ? 4 : 1000;
        for (int i = 0; i < n; ++i) a.push_back(step(static_cast<int>(rng() % alphabet)));
        std::vector<StepValue> b = a;
        const int edits = static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            const int kind = static_cast<int>(rng() % 3);
            const size_t at = rng() % (b.size() + 1);
            const StepValue fresh = step(static_cast<int>(1000 + rng() % 1000));
            if (kind == 0) b.insert(b.begin() + static_cast<long>(at), fresh);
            else if (at < b.size() && kind == 1 && b.size() > 1) b.erase(b.begin() + static_cast<long>(at));
            else if (at < b.size()) b[at] = fresh;
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<StepEdit> script = alignSteps(a, b);
        EXPECT_LE(editCost(script), edits);
        EXPECT_EQ(apply(a, b, script), b);
    }
}

TEST(AlignSteps, WholeProgramsOfDifferentSteps) {
    std::vector<StepValue> a, b;
    for (int i = 0; i < programSteps; ++i) a.push_back(step(i)), b.push_back(step(i + 7));
    const std::vector<StepEdit> script = alignSteps(a, b);
    EXPECT_EQ(editCost(script), 14);  // the 7 at the front go, 7 new come at the end
    EXPECT_EQ(apply(a, b, script), b);
}

TEST(DiffPrograms, HunksCarryContextAndBothStepNumbers) {
    std::vector<StepValue> a;
    for (int i = 0; i < 40; ++i) a.push_back(step(i));
    std::vector<StepValue> b = a;
    b.insert(b.begin() + 5, step(900));   // before a's step 6
    b[12] = step(901);                    // a's step 12, b's 13: 6 steps after, same hunk
    b.erase(b.begin() + 35);              // a's step 35, far away: a hunk of its own
    const ProgramDiff d = diffPrograms(program(a), {}, program(b), {});
    ASSERT_EQ(d.hunks.size(), 2u);
    EXPECT_EQ(d.hunks[0].aFirst, 2);
    EXPECT_EQ(d.hunks[0].bFirst, 2);
    EXPECT_EQ(d.hunks[0].aCount, 13);     // a's steps 3..15
    EXPECT_EQ(d.hunks[0].bCount, 14);
    EXPECT_EQ(shape(d.hunks[0].lines), "===+======!===");
    EXPECT_EQ(d.hunks[1].aFirst, 31);
    EXPECT_EQ(shape(d.hunks[1].lines), "===-===");
    EXPECT_EQ(d.inserted, 1);
    EXPECT_EQ(d.removed, 1);
    EXPECT_EQ(d.changed, 1);
    EXPECT_FALSE(d.same());
}

TEST(DiffPrograms, OptionsAndTheStepsKeptPastTheEndCount) {
    ProgramStore a = program(steps({1, 2, 3}));
    ProgramStore b = a;
    SetupOptions fast;
    fast.speed = 1;
    const ProgramDiff options = diffPrograms(a, {}, b, fast);
    ASSERT_EQ(options.options.size(), 1u);
    EXPECT_STREQ(options.options[0].name, "speed");
    EXPECT_EQ(options.options[0].a, "normal");
    EXPECT_EQ(options.options[0].b, "fast");
    EXPECT_TRUE(options.stepsSame());
    EXPECT_FALSE(options.same());

    b.slots[10].outputs = 5;  // kept past the end, not run
    const ProgramDiff kept = diffPrograms(a, {}, b, {});
    EXPECT_TRUE(kept.stepsSame());
    EXPECT_FALSE(kept.keptSame);
    EXPECT_EQ(kept.aKept, 0);
    EXPECT_EQ(kept.bKept, 1);

    // A shorter program leaves its old last step past the end: the two lists differ.
    ProgramStore shorter = a;
    shorter.stepCount = 2;
    const ProgramDiff cut = diffPrograms(a, {}, shorter, {});
    EXPECT_EQ(cut.removed, 1);
    EXPECT_EQ(cut.bKept, 1);
}

TEST(ShiftExplanation, SaysSoOnlyForInsertionsAndRemovals) {
    const struct {
        const char* what;
        std::vector<StepValue> program, device;
        const char* line;
    } cases[] = {
        {"the same", steps({1, 2, 3}), steps({1, 2, 3}), ""},
        {"one inserted", steps({1, 2, 3, 4}), steps({1, 9, 2, 3, 4}),
         "the device's program has step 2 inserted; the steps after it are the same, shifted"},
        {"one removed", steps({1, 2, 3, 4}), steps({1, 3, 4}),
         "the device's program has step 2 removed; the steps after it are the same, shifted"},
        {"two runs", steps({1, 2, 3, 4, 5, 6}), steps({1, 8, 9, 2, 3, 5, 6}),
         "the device's program has steps 2-3 inserted and step 4 removed; the steps after them are the same, shifted"},
        {"a change as well", steps({1, 2, 3, 4}), steps({1, 9, 2, 7, 4}), ""},
        {"only at the end", steps({1, 2, 3}), steps({1, 2, 3, 4}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shiftExplanation(program(c.program), program(c.device)), c.line);
    }
}

// What verify and Compare with device see: the device's slots over the program's length, so an
// inserted step pushes the program's last one out of view and a removed one pulls in a slot
// from beyond.
TEST(ShiftExplanation, OverTheDevicesSlotsAsFarAsTheProgramGoes) {
    const ProgramStore mine = program(steps({1, 2, 3, 4, 5, 6}));
    const struct {
        const char* what;
        std::vector<StepValue> device;
        const char* line;
    } cases[] = {
        {"one inserted", steps({1, 2, 9, 3, 4, 5, 6}),
         "the device's program has step 3 inserted; the steps after it are the same, shifted"},
        {"one removed, a kept slot after", steps({1, 3, 4, 5, 6, 77}),
         "the device's program has step 2 removed; the steps after it are the same, shifted"},
        {"one removed, nothing after", steps({1, 2, 3, 5, 6}),
         "the device's program has step 4 removed; the steps after it are the same, shifted"},
        {"the last changed", steps({1, 2, 3, 4, 5, 9}), ""},
        {"changed and shifted", steps({1, 9, 2, 3, 8, 5}), ""},
        {"the same, more beyond", steps({1, 2, 3, 4, 5, 6, 7, 8}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceSteps device{};
        const ProgramStore held = program(c.device);
        std::copy(held.slots, held.slots + programSteps, device.begin());
        EXPECT_EQ(shiftExplanation(mine, device), c.line);
    }
}

std::vector<StepValue> merged(const MergeResult& r) { return stepValues(r.program); }

TEST(MergePrograms, TakesEachSidesChangesAndFindsConflicts) {
    const std::vector<StepValue> base = steps({1, 2, 3, 4, 5, 6});
    const struct {
        const char* what;
        std::vector<StepValue> ours, theirs, result;
        size_t conflicts;
    } cases[] = {
        {"only ours changed", steps({1, 9, 3, 4, 5, 6}), base, steps({1, 9, 3, 4, 5, 6}), 0},
        {"only theirs changed", base, steps({1, 2, 3, 4, 5}), steps({1, 2, 3, 4, 5}), 0},
        {"apart", steps({7, 2, 3, 4, 5, 6}), steps({1, 2, 3, 4, 5, 8, 6}), steps({7, 2, 3, 4, 5, 8, 6}), 0},
        {"the same change on both", steps({1, 9, 3, 4, 5, 6}), steps({1, 9, 3, 4, 5, 6}), steps({1, 9, 3, 4, 5, 6}), 0},
        {"an insertion and a removal a step apart", steps({1, 2, 3, 4, 10, 5, 6}), steps({1, 2, 4, 5, 6}),
         steps({1, 2, 4, 10, 5, 6}), 0},
        // Nothing unchanged between them says where the inserted step goes.
        {"an insertion right after a removed step", steps({1, 2, 3, 10, 4, 5, 6}), steps({1, 2, 4, 5, 6}),
         steps({1, 2, 3, 10, 4, 5, 6}), 1},
        {"one step changed two ways", steps({1, 9, 3, 4, 5, 6}), steps({1, 8, 3, 4, 5, 6}), steps({1, 9, 3, 4, 5, 6}), 1},
        {"both inserted at one place", steps({1, 2, 10, 3, 4, 5, 6}), steps({1, 2, 11, 3, 4, 5, 6}),
         steps({1, 2, 10, 3, 4, 5, 6}), 1},
        {"changed against removed", steps({1, 2, 3, 9, 5, 6}), steps({1, 2, 3, 5, 6}), steps({1, 2, 3, 9, 5, 6}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MergeResult r = mergePrograms(program(base), program(c.ours), program(c.theirs));
        EXPECT_EQ(merged(r), c.result);
        EXPECT_EQ(r.conflicts.size(), c.conflicts);
        EXPECT_EQ(r.clean(), c.conflicts == 0);
    }
}

TEST(MergePrograms, AConflictHoldsTheThreeVersionsAndASideSettlesIt) {
    const ProgramStore base = program(steps({1, 2, 3, 4}));
    const ProgramStore ours = program(steps({1, 9, 3, 4}));
    const ProgramStore theirs = program(steps({1, 8, 7, 3, 4}));
    const MergeResult r = mergePrograms(base, ours, theirs);
    ASSERT_EQ(r.conflicts.size(), 1u);
    const MergeConflict& c = r.conflicts[0];
    EXPECT_EQ(c.baseFirst, 1);
    EXPECT_EQ(c.base, steps({2}));
    EXPECT_EQ(c.ours, steps({9}));
    EXPECT_EQ(c.theirs, steps({8, 7}));

    const MergeResult o = mergePrograms(base, ours, theirs, MergeSide::ours);
    EXPECT_TRUE(o.clean());
    EXPECT_EQ(merged(o), steps({1, 9, 3, 4}));
    const MergeResult t = mergePrograms(base, ours, theirs, MergeSide::theirs);
    EXPECT_TRUE(t.clean());
    EXPECT_EQ(merged(t), steps({1, 8, 7, 3, 4}));
}

TEST(MergePrograms, KeptStepsAndLengthAreMergedToo) {
    ProgramStore base = program(steps({1, 2, 3}));
    ProgramStore ours = base, theirs = base;
    theirs.slots[20].outputs = 4;  // kept past the end on one side: taken
    MergeResult r = mergePrograms(base, ours, theirs);
    EXPECT_TRUE(r.clean());
    EXPECT_EQ(r.program.slots[20].outputs, 4);
    ours.slots[20].outputs = 6;    // and on both, differently
    r = mergePrograms(base, ours, theirs);
    EXPECT_TRUE(r.keptConflict);
    EXPECT_FALSE(r.clean());

    // Two sides that each grow the program to 400 steps, at different places, pass 500.
    std::vector<StepValue> b, o, t;
    for (int i = 0; i < 100; ++i) b.push_back(step(i));
    o = b, t = b;
    for (int i = 0; i < 300; ++i) o.insert(o.begin() + 10, step(1000 + i)), t.insert(t.begin() + 90, step(2000 + i));
    r = mergePrograms(program(b), program(o), program(t));
    EXPECT_TRUE(r.tooLong);
    EXPECT_EQ(r.length, 700);
    EXPECT_EQ(r.program.stepCount, programSteps);
}

// Edits on the two sides with unchanged steps between them: the merge applies both.
TEST(MergePrograms, RandomEditsApartAreBothApplied) {
    std::mt19937 rng(1225);
    int fresh = 10000;
    // Up to edits at distinct positions of [lo, hi), applied from the top so positions hold.
    auto edit = [&](std::vector<StepValue>& v, int lo, int hi) {
        std::vector<int> at;
        for (int p = lo; p < hi; ++p)
            if (rng() % 4 == 0) at.push_back(p);
        for (size_t k = at.size(); k-- > 0;) {
            const size_t p = static_cast<size_t>(at[k]);
            switch (rng() % 3) {
            case 0: v.insert(v.begin() + static_cast<long>(p), step(fresh++)); break;
            case 1: v.erase(v.begin() + static_cast<long>(p)); break;
            default: v[p] = step(fresh++); break;
            }
        }
    };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int n = 6 + static_cast<int>(rng() % 150);
        std::vector<StepValue> base;
        for (int i = 0; i < n; ++i) base.push_back(step(i));
        const int split = 1 + static_cast<int>(rng() % static_cast<unsigned>(n - 4));
        // Ours edits below split, theirs from split+2: steps split and split+1 stay between them.
        std::vector<StepValue> ours = base, theirs = base;
        edit(theirs, split + 2, n);
        edit(ours, 0, split);
        // Both applied: ours' part below split, then the rest of theirs from split on.
        std::vector<StepValue> expected(ours.begin(), ours.end() - (n - split));
        expected.insert(expected.end(), theirs.begin() + split, theirs.end());
        const MergeResult r = mergePrograms(program(base), program(ours), program(theirs));
        EXPECT_TRUE(r.clean());
        EXPECT_EQ(merged(r), expected);
    }
}

}  // namespace
