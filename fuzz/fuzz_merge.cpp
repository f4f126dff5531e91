// libFuzzer entry: three programs made from the bytes (a base and two sides edited from it by
// the bytes' own script of inserts, removals and changes), merged by steps. A merge holds 1..500
// steps; a side that did not change the program gives the other side's steps; both sides the
// same give that; a side chosen settles every conflict and changes nothing a clean merge took.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/programdiff.h"
#include "core/store.h"

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    int next() { return at < size ? data[at++] : 0; }
};

// Few distinct steps, so the alignments find steps in common to work with.
StepValue stepFrom(int byte) { return {byte & 0x0F ? (byte & 0x0F) : 0, 1 + (byte >> 4) % 4}; }

ProgramStore program(const std::vector<StepValue>& v) {
    ProgramStore p;
    for (size_t i = 0; i < v.size() && i < size_t(programSteps); ++i) {
        p.slots[i].outputs = static_cast<int16_t>(v[i].outputs);
        p.slots[i].delay = static_cast<int16_t>(v[i].delay);
    }
    p.stepCount = static_cast<int16_t>(v.empty() ? 1 : std::min<size_t>(v.size(), programSteps));
    return p;
}

// A side: the base with a run of edits from the bytes, up to a 0xFF byte.
std::vector<StepValue> edited(std::vector<StepValue> v, Bytes& in) {
    while (in.more()) {
        const int op = in.next();
        if (op == 0xFF) break;
        const size_t at = v.empty() ? 0 : static_cast<size_t>(in.next()) % (v.size() + 1);
        switch (op % 3) {
        case 0: if (v.size() < 120) v.insert(v.begin() + static_cast<long>(at), stepFrom(in.next())); break;
        case 1: if (at < v.size() && v.size() > 1) v.erase(v.begin() + static_cast<long>(at)); break;
        default: if (at < v.size()) v[at] = stepFrom(in.next()); break;
        }
    }
    return v;
}

std::vector<StepValue> stepsOf(const ProgramStore& p) { return stepValues(p); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in{data, size};
    std::vector<StepValue> base;
    const int n = 1 + in.next() % 60;
    for (int k = 0; k < n; ++k) base.push_back(stepFrom(in.next()));
    const std::vector<StepValue> ours = edited(base, in), theirs = edited(base, in);
    const ProgramStore pb = program(base), po = program(ours), pt = program(theirs);

    const MergeResult r = mergePrograms(pb, po, pt);
    if (r.program.stepCount < 1 || r.program.stepCount > programSteps) __builtin_trap();
    if (!r.clean() && r.conflicts.empty() && !r.keptConflict && !r.tooLong) __builtin_trap();
    if (base == stepsOf(po) && (!r.clean() || stepsOf(r.program) != stepsOf(pt))) __builtin_trap();
    if (base == stepsOf(pt) && (!r.clean() || stepsOf(r.program) != stepsOf(po))) __builtin_trap();
    if (stepsOf(po) == stepsOf(pt) && (!r.clean() || stepsOf(r.program) != stepsOf(po))) __builtin_trap();
    for (const MergeConflict& c : r.conflicts)
        if (c.baseFirst < 0 || c.baseFirst > static_cast<int>(base.size()) || c.ours == c.theirs) __builtin_trap();

    for (MergeSide side : {MergeSide::ours, MergeSide::theirs}) {
        const MergeResult s = mergePrograms(pb, po, pt, side);
        if (!s.conflicts.empty() || s.keptConflict) __builtin_trap();
        if (r.clean() && stepsOf(s.program) != stepsOf(r.program)) __builtin_trap();
    }
    return 0;
}
