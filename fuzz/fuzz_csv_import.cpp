// libFuzzer entry: any bytes as a CSV file, through the layer that reads a file's bytes (mark,
// line ends, Ctrl-Z, lone carriage returns) and the parser. A refusal names lines that exist, in order; what is
// accepted is a sound program (outputs 0..255, delays 1..99 as the files write them, 1 to 500
// steps) that exports to CSV and reads back the same.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#include "core/listing.h"
#include "core/store.h"

namespace {

bool same(const ImportedProgram& a, const ImportedProgram& b) {
    if (a.stepCount != b.stepCount) return false;
    for (int i = 0; i < programSteps; ++i) {
        const StepSlot &x = a.slots[i], &y = b.slots[i];
        if (x.outputs != y.outputs || x.delay != y.delay || std::memcmp(x.delayText, y.delayText, sizeof x.delayText))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ImportedProgram p = parseCsvFile(text);
    if (!p.ok()) {
        if (p.problems.empty()) __builtin_trap();
        // A carriage return may end a line too (in a file without line feeds).
        const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n') +
                                               std::count(text.begin(), text.end(), '\r'));
        int last = 0;
        for (const auto& pr : p.problems) {
            if (pr.line < 1 || pr.line > lines || pr.line < last || pr.text.empty()) __builtin_trap();
            last = pr.line;
        }
        return 0;
    }
    if (p.stepCount < 1 || p.stepCount > programSteps) __builtin_trap();
    for (const StepSlot& s : p.slots) {
        if (s.outputs < 0 || s.outputs > 255 || s.delay < 1 || s.delay > 99) __builtin_trap();
        if (s.delayText[sizeof s.delayText - 1] != 0 || std::strlen(s.delayText) > 2) __builtin_trap();
    }
    ProgramStore program;
    applyImport(program, p);
    const ImportedProgram again = parseCsvFile(csvListing(program));
    if (!again.ok() || !same(p, again)) __builtin_trap();
    return 0;
}
