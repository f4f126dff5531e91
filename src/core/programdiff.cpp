/*
 * Aligns two programs step by step and builds on that a diff, an explanation of shifted steps and
 * a three-way merge. stepValues() cuts a program to its length and alignSteps() turns two such
 * lists into the cheapest edit script, whose indexes the other functions follow. diffPrograms()
 * groups the script into hunks, shiftExplanation() puts it into words, and mergePrograms() aligns
 * the base with each side and uses the steps both kept as fixed points. Slots past a program's end
 * stay out of the alignment; keptSlots() collects them for the diff and the merge.
 */
#include "core/programdiff.h"

#include <algorithm>
#include <cstdint>

#include "core/stepedits.h"
#include "core/steptimes.h"

namespace {

StepValue valueOf(const StepSlot& s) { return {s.outputs, s.delay}; }

// Slots are compared as steps are: a delay of 5 written " 5" or "5" is the same delay.
bool sameSlot(const StepSlot& a, const StepSlot& b) { return a.outputs == b.outputs && a.delay == b.delay; }

// The slots after the program's end up to programSteps, without the default slots that end it.
std::vector<StepSlot> keptSlots(const ProgramStore& p) {
    // Default slots are dropped from the back alone; those in between stay, as they hold the
    // others in place. With length 10 and slot 12 the last that is not default, the result is
    // slots 10 to 12.
    int last = programSteps;
    const int n = programLength(p);
    while (last > n && sameSlot(p.slots[last - 1], StepSlot{})) --last;
    return std::vector<StepSlot>(p.slots + n, p.slots + last);
}

bool sameSlots(const std::vector<StepSlot>& a, const std::vector<StepSlot>& b) {
    // The sizes come first: std::equal takes its length from a and would read past a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameSlot);
}

// These three tables go by one index, which the loops over four options use as well: field, name
// and words at k belong together. Change the order in one and the diff puts the wrong words to a
// value.
int16_t SetupOptions::* const optionFields[] = {&SetupOptions::start, &SetupOptions::periodicity,
                                                 &SetupOptions::speed, &SetupOptions::endState};
const char* const optionNames[] = {"start", "periodicity", "speed", "end state"};
const char* const optionValueWords[][2] = {
    {"power on", "button"}, {"repeat", "one time"}, {"normal", "fast"}, {"last state", "clear"}};

// "step 12" or "steps 12-14", 1-based.
std::string stepsText(int first, int count) {
    if (count == 1) return "step " + std::to_string(first + 1);
    return "steps " + std::to_string(first + 1) + "-" + std::to_string(first + count);
}

}  // namespace

std::vector<StepValue> stepValues(const ProgramStore& program) {
    std::vector<StepValue> v;
    const int n = programLength(program);
    v.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v.push_back(valueOf(program.slots[i]));
    return v;
}

// Fills a table of (n+1) by (m+1) costs from the back, so that each cell finds the ones it builds
// on ready, then walks it from the front and writes the script in step order. For A B against B,
// removing A and keeping B costs 1024 - 1 = 1023, while changing A and removing B costs 2048.
std::vector<StepEdit> alignSteps(const std::vector<StepValue>& a, const std::vector<StepValue>& b) {
    const size_t n = a.size(), m = b.size();
    const size_t w = m + 1;
    // cost[i*w+j]: the best script from a[i..] to b[j..], walked forward from (0, 0) below. An
    // edit weighs more than all the steps a script can keep, so the fewest edits come first and
    // among them the most steps kept.
    constexpr int32_t edit = 1024;
    // A script keeps at most programSteps steps, at -1 each, so together they cannot make up for
    // one more edit. This holds for lists no longer than that.
    static_assert(edit > programSteps);
    std::vector<int32_t> cost((n + 1) * w);
    // With a used up, what is left of b can only be inserted; the last column, set per row below,
    // is the same for removals.
    for (size_t j = 0; j <= m; ++j) cost[n * w + j] = static_cast<int32_t>(m - j) * edit;
    for (size_t i = n; i-- > 0;) {
        int32_t* row = &cost[i * w];
        const int32_t* next = &cost[(i + 1) * w];
        row[m] = static_cast<int32_t>(n - i) * edit;
        for (size_t j = m; j-- > 0;) {
            const int32_t diag = next[j + 1] + (a[i] == b[j] ? -1 : edit);
            row[j] = std::min({diag, next[j] + edit, row[j + 1] + edit});
        }
    }
    std::vector<StepEdit> script;
    script.reserve(std::max(n, m));
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        const int32_t here = cost[i * w + j];
        // The order of these tests settles ties: keep, then change, then remove, then insert. A A
        // against A keeps the first A and removes the second, though the other way costs the same.
        // The bounds come before the table is read, and the last branch needs no test, because no
        // other move is left.
        if (i < n && j < m && a[i] == b[j] && here == cost[(i + 1) * w + j + 1] - 1) {
            script.push_back({StepEdit::same, int(i++), int(j++)});
        } else if (i < n && j < m && here == cost[(i + 1) * w + j + 1] + edit) {
            script.push_back({StepEdit::change, int(i++), int(j++)});
        } else if (i < n && here == cost[(i + 1) * w + j] + edit) {
            script.push_back({StepEdit::remove, int(i++), -1});
        } else {
            script.push_back({StepEdit::insert, -1, int(j++)});
        }
    }
    return script;
}

int editCost(const std::vector<StepEdit>& script) {
    return static_cast<int>(std::count_if(script.begin(), script.end(),
                                          [](const StepEdit& e) { return e.kind != StepEdit::same; }));
}

StepChange changeWithin(const StepValue& a, const StepValue& b) {
    // A set bit marks an output that differs: masks 5 and 6 give 3, so outputs 1 and 2. The mask
    // to 16 bits cuts off the sign bits a negative value would bring.
    return {static_cast<unsigned>((a.outputs ^ b.outputs) & 0xFFFF), a.delay != b.delay};
}

std::string optionWord(int option, int value) {
    // The table has words for 0 and 1; another value is shown as its number, so that a diff can
    // still tell two such values apart. The option must be 0 to 3, which is not checked.
    if (value == 0 || value == 1) return optionValueWords[option][value];
    return std::to_string(value);
}

std::string optionsInWords(const SetupOptions& options) {
    std::string t;
    for (int k = 0; k < 4; ++k)
        t += std::string(k ? ", " : "") + optionNames[k] + " " + optionWord(k, options.*optionFields[k]);
    return t;
}

ProgramDiff diffPrograms(const ProgramStore& a, const SetupOptions& aOptions, const ProgramStore& b,
                         const SetupOptions& bOptions, int context) {
    ProgramDiff d;
    d.a = stepValues(a);
    d.b = stepValues(b);
    d.script = alignSteps(d.a, d.b);
    d.aSeconds = StepTimes(a).runTime();
    d.bSeconds = StepTimes(b).runTime();
    for (const StepEdit& e : d.script) {
        d.inserted += e.kind == StepEdit::insert;
        d.removed += e.kind == StepEdit::remove;
        d.changed += e.kind == StepEdit::change;
    }
    for (int k = 0; k < 4; ++k) {
        const int va = aOptions.*optionFields[k], vb = bOptions.*optionFields[k];
        if (va != vb) d.options.push_back({optionNames[k], optionWord(k, va), optionWord(k, vb)});
    }
    const std::vector<StepSlot> ka = keptSlots(a), kb = keptSlots(b);
    // Counts the slots that differ from the default, while keptSame below compares whole
    // stretches, so the same slots at other places count as a difference.
    for (const StepSlot& s : ka) d.aKept += !sameSlot(s, StepSlot{});
    for (const StepSlot& s : kb) d.bKept += !sameSlot(s, StepSlot{});
    d.keptSame = sameSlots(ka, kb);

    // Hunks: every edit with up to context unchanged steps on each side; edits closer than
    // twice that share one hunk.
    const int total = static_cast<int>(d.script.size());
    // How many steps of a and of b lie before each script line. For same, insert, same, aAt is 0 1
    // 1 2 and bAt is 0 1 2 3. The extra last entry lets a hunk that ends with the script take its
    // counts as differences like the others.
    std::vector<int> aAt(static_cast<size_t>(total) + 1), bAt(static_cast<size_t>(total) + 1);
    for (int k = 0; k < total; ++k) {
        const StepEdit& e = d.script[static_cast<size_t>(k)];
        aAt[k + 1] = aAt[k] + (e.kind != StepEdit::insert);
        bAt[k + 1] = bAt[k] + (e.kind != StepEdit::remove);
    }
    context = std::max(0, context);
    for (int k = 0; k < total;) {
        if (d.script[static_cast<size_t>(k)].kind == StepEdit::same) {
            ++k;
            continue;
        }
        const int first = std::max(0, k - context);
        int lastEdit = k;
        int scan = k + 1;
        while (scan < total) {
            if (d.script[static_cast<size_t>(scan)].kind != StepEdit::same) {
                lastEdit = scan;
            } else if (scan - lastEdit > 2 * context) {
                break;
            }
            ++scan;
        }
        const int end = std::min(total, lastEdit + 1 + context);
        DiffHunk h;
        h.aFirst = aAt[first];
        h.bFirst = bAt[first];
        h.aCount = aAt[end] - aAt[first];
        h.bCount = bAt[end] - bAt[first];
        h.lines.assign(d.script.begin() + first, d.script.begin() + end);
        d.hunks.push_back(std::move(h));
        k = end;
    }
    return d;
}

// Inserted steps are numbered as the device has them, removed ones as the program has them. For A
// B C against A X B C it says that step 2 is inserted. An empty result means that a shift alone
// does not explain the difference, or that there is none.
std::string shiftExplanation(const ProgramStore& program, const ProgramStore& device) {
    const std::vector<StepValue> p = stepValues(program);
    const std::vector<StepValue> dv = stepValues(device);
    const std::vector<StepEdit> script = alignSteps(p, dv);
    // Only insertions and removals, each followed by steps that are the same: a shift. An edit
    // at the very end is a different length, which the slot-by-slot list shows as it is.
    int lastSame = -1;
    for (size_t k = 0; k < script.size(); ++k) {
        if (script[k].kind == StepEdit::change) return {};
        if (script[k].kind == StepEdit::same) lastSame = static_cast<int>(k);
    }
    std::vector<std::string> runs;
    bool plural = false;
    // Stops at the last unchanged step, which leaves out edits behind it. With no unchanged step
    // lastSame is -1, the loop does not run and the result is empty.
    for (size_t k = 0; k < static_cast<size_t>(std::max(lastSame, 0));) {
        const StepEdit::Kind kind = script[k].kind;
        if (kind == StepEdit::same) {
            ++k;
            continue;
        }
        size_t e = k;
        while (e < script.size() && script[e].kind == kind) ++e;
        const int count = static_cast<int>(e - k);
        plural = plural || count > 1 || !runs.empty();
        runs.push_back(kind == StepEdit::insert ? stepsText(script[k].b, count) + " inserted"
                                                : stepsText(script[k].a, count) + " removed");
        k = e;
    }
    if (runs.empty()) return {};
    std::string t = "the device's program has ";
    for (size_t r = 0; r < runs.size(); ++r)
        t += (r == 0 ? "" : r + 1 == runs.size() ? " and " : ", ") + runs[r];
    return t + (plural ? "; the steps after them are the same, shifted" : "; the steps after it are the same, shifted");
}

std::string shiftExplanation(const ProgramStore& program, const DeviceSteps& device) {
    // Both cut to the steps compared: a step inserted pushes the program's last one out of that
    // window, an edit at its very end that the explanation leaves out.
    const int n = programLength(program);
    ProgramStore mine = program;
    mine.stepCount = static_cast<int16_t>(n);
    return shiftExplanation(mine, programFromDevice(device, n));
}

namespace {

// Where each base step stands, unchanged, on the other side; -1 when it does not.
std::vector<int> keptAt(const std::vector<StepEdit>& script, size_t baseSize) {
    // The places rise along the base, leaving out the -1 entries, since a script moves forward on
    // both sides. mergePrograms() relies on this when it looks ahead for the next common step.
    std::vector<int> at(baseSize, -1);
    for (const StepEdit& e : script)
        if (e.kind == StepEdit::same) at[static_cast<size_t>(e.a)] = e.b;
    return at;
}

std::vector<StepValue> valuesOf(const StepSlot* slots, int first, int end) {
    std::vector<StepValue> v;
    for (int i = first; i < end; ++i) v.push_back(valueOf(slots[i]));
    return v;
}

// The ends are exclusive, and two empty ranges are the same. The merge needs that: where one side
// inserts steps, the base and the other side both have an empty range, which reads as "not
// changed".
bool sameRange(const StepSlot* x, int xFirst, int xEnd, const StepSlot* y, int yFirst, int yEnd) {
    if (xEnd - xFirst != yEnd - yFirst) return false;
    for (int k = 0; k < xEnd - xFirst; ++k)
        if (!(valueOf(x[xFirst + k]) == valueOf(y[yFirst + k]))) return false;
    return true;
}

}  // namespace

// Walks the base and both sides with a cursor each. From base A B C, ours A X B C and theirs A B
// D: A is common; X comes in, as theirs has nothing there; B is common; C is unchanged in ours, so
// theirs' D is taken. The result is A X B D.
MergeResult mergePrograms(const ProgramStore& base, const ProgramStore& ours, const ProgramStore& theirs,
                          MergeSide prefer) {
    MergeResult r;
    const int nb = programLength(base), no = programLength(ours), nt = programLength(theirs);
    const std::vector<StepValue> vb = stepValues(base);
    const std::vector<int> inOurs = keptAt(alignSteps(vb, stepValues(ours)), vb.size());
    const std::vector<int> inTheirs = keptAt(alignSteps(vb, stepValues(theirs)), vb.size());

    std::vector<StepSlot> merged;
    auto take = [&](const StepSlot* slots, int first, int end) { merged.insert(merged.end(), slots + first, slots + end); };
    int i = 0, jo = 0, jt = 0;
    while (i < nb || jo < no || jt < nt) {
        // A base step both sides kept, right where each side stands: taken as ours has it.
        if (i < nb && inOurs[i] == jo && inTheirs[i] == jt) {
            take(ours.slots, jo, jo + 1);
            ++i, ++jo, ++jt;
            continue;
        }
        // Otherwise a chunk up to the next base step both sides kept (or the ends).
        int ni = i;
        while (ni < nb && (inOurs[ni] < jo || inTheirs[ni] < jt)) ++ni;
        // ni is now the next base step that both sides still have ahead of them; a step one side
        // dropped is -1 there and was passed over. Without such a step the chunk runs to the end
        // of all three.
        const int eo = ni < nb ? inOurs[ni] : no;
        const int et = ni < nb ? inTheirs[ni] : nt;
        const bool oursSame = sameRange(ours.slots, jo, eo, base.slots, i, ni);
        const bool theirsSame = sameRange(theirs.slots, jt, et, base.slots, i, ni);
        // A side equal to the base has no say, so the other's steps are taken, also when they are
        // none, which is a removal. Where both made the same change, ours stands for both.
        if (oursSame) {
            take(theirs.slots, jt, et);
        } else if (theirsSame || sameRange(ours.slots, jo, eo, theirs.slots, jt, et)) {
            take(ours.slots, jo, eo);
        } else {
            // Without a preferred side the conflict is recorded and ours still goes into the
            // result, so a caller has to look at conflicts before using the program. With a
            // preferred side nothing is recorded.
            if (prefer == MergeSide::none)
                r.conflicts.push_back({i, jo, jt, valuesOf(base.slots, i, ni), valuesOf(ours.slots, jo, eo),
                                       valuesOf(theirs.slots, jt, et)});
            if (prefer == MergeSide::theirs) take(theirs.slots, jt, et);
            else take(ours.slots, jo, eo);
        }
        // A chunk moves at least one cursor or reaches all the ends, so the loop comes to an end.
        i = ni, jo = eo, jt = et;
    }

    // The slots kept past the end, as one more piece merged three ways.
    const std::vector<StepSlot> kb = keptSlots(base), ko = keptSlots(ours), kt = keptSlots(theirs);
    const std::vector<StepSlot>* kept = &ko;
    // The same rule as for the steps: theirs when ours left the slots alone, ours when theirs did
    // or both agree. When both changed them differently, the preferred side wins; with none, ours
    // is kept and the conflict flagged.
    if (sameSlots(ko, kb)) kept = &kt;
    else if (!sameSlots(kt, kb) && !sameSlots(ko, kt)) {
        if (prefer == MergeSide::theirs) kept = &kt;
        r.keptConflict = prefer == MergeSide::none;
    }

    // Taken before the cut, so that with tooLong set a caller can still tell how many steps there
    // would have been.
    r.length = static_cast<int>(merged.size());
    if (r.length > programSteps) {
        r.tooLong = true;
        merged.resize(programSteps);
    }
    // When every step was removed, one default step stands in, so stepCount is at least 1;
    // r.length stays 0.
    if (merged.empty()) merged.push_back(StepSlot{});
    std::copy(merged.begin(), merged.end(), r.program.slots);
    // The kept slots follow the new end, wherever the merge put it, and those that would pass
    // programSteps are dropped. The cut above keeps this subtraction from going below zero.
    const size_t room = programSteps - merged.size();
    std::copy_n(kept->begin(), std::min(room, kept->size()), r.program.slots + merged.size());
    r.program.stepCount = static_cast<int16_t>(merged.size());
    return r;
}
