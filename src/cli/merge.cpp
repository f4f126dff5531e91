// `kavlina merge BASE OURS THEIRS -o OUT`: a three-way merge of program files by steps.
#include <cstdio>

#include "cli/inputs.h"
#include "cli/subcommands.h"
#include "core/programdiff.h"
#include "core/filetarget.h"
#include "core/programfile.h"

namespace {

constexpr std::string_view helpText =
    "Merges two versions of a program file, OURS and THEIRS, made from BASE: a step\n"
    "changed, inserted or deleted on one side is taken; the same change on both sides\n"
    "is taken once. Different changes to the same steps are a conflict: each is listed\n"
    "with the steps of the three versions, and OUT is not written, unless --ours or\n"
    "--theirs says whose version to take. OUT is replaced only when it is written\n"
    "whole. OUT may be OURS (as git's merge driver has it); another file that exists\n"
    "is replaced only with --force, and BASE and THEIRS never. The steps kept past\n"
    "the end of the program are merged as one piece.\n"
    "\n"
    "  -o, --output OUT  the merged program file\n"
    "  --force           replace OUT when it exists\n"
    "  --ours            settle every conflict with OURS\n"
    "  --theirs          settle every conflict with THEIRS\n"
    "\n"
    "Exit status: 0 merged; 1 conflicts, OUT not written; 2 usage; 3 a file cannot be\n"
    "read or written.\n";

// Prints one side's run of steps, a row each, with the side's name on the first row only. first
// counts from 0 and the printed number from 1: first 4 with two steps gives rows 5 and 6.
std::string rowText(const char* side, int first, const std::vector<StepValue>& steps) {
    std::string out;
    char line[96];
    // A side that deleted the steps still gets a row, so that a conflict shows all three versions.
    if (steps.empty()) {
        std::snprintf(line, sizeof line, "  %-7s    no steps\n", side);
        return line;
    }
    for (size_t k = 0; k < steps.size(); ++k) {
        std::string lamps;
        const int o = steps[k].outputs;
        // Bit 0 is the leftmost lamp: outputs 5 gives "# . # . . . . .", the 15 characters the
        // %-15s column holds.
        for (int b = 0; b < 8; ++b) lamps += std::string(b ? " " : "") + ((o >> b) & 1 ? "#" : ".");
        // Eight lamps cannot show a value outside one byte, so the bare number takes their place.
        if (o < 0 || o > 255) lamps = std::to_string(o);
        std::snprintf(line, sizeof line, "  %-7s %4d  %-15s  %3d s\n", k ? "" : side, first + static_cast<int>(k) + 1,
                      lamps.c_str(), steps[k].delay);
        out += line;
    }
    return out;
}

std::string conflictText(const MergeConflict& c) {
    std::string out = "conflict at step " + std::to_string(c.baseFirst + 1) + " of the base";
    // An empty base run means that neither side changed a step of the base here: both put steps in
    // at the same place.
    out += c.base.empty() ? " (steps inserted on both sides before it):\n" : ":\n";
    out += rowText("base", c.baseFirst, c.base);
    out += rowText("ours", c.oursFirst, c.ours);
    out += rowText("theirs", c.theirsFirst, c.theirs);
    return out;
}

// Options and target are checked before any file is read, and the one write comes last, so each
// earlier return leaves OUT as it was.
int mergeFiles(const Invocation& inv) {
    const ParsedArgs& a = inv.args;
    if (!a.has("--output")) return usageError(inv, "-o OUT is needed: where the merged program goes");
    // Without this refusal the choice of prefer below would silently let --ours win.
    if (a.has("--ours") && a.has("--theirs")) return usageError(inv, "--ours and --theirs together");
    const std::string out = a.value("--output");
    // OURS is what git's driver replaces; BASE and THEIRS are inputs to keep.
    const bool outIsOurs = sameFileName(out, a.positional[1]);
    // Only BASE and THEIRS are handed over as inputs to protect. OURS is left out of that list,
    // and naming it as OUT counts as leave to replace it, without --force.
    if (const FileError e = checkTarget(out, {a.positional[0], a.positional[2]}, outIsOurs || a.has("--force"))) {
        std::fprintf(inv.err, "kavlina: %s\n", targetRefusal(out, "merged program", e).c_str());
        return exitFile;
    }

    ProgramStore programs[3];
    LoadDetails details;
    std::string why;
    // The index order BASE, OURS, THEIRS is the argument order of mergePrograms below. The first
    // file that fails ends the command.
    for (int k = 0; k < 3; ++k)
        if (!readProgram(a.positional[size_t(k)], programs[k], details, why)) {
            std::fprintf(inv.err, "kavlina: %s\n", why.c_str());
            return exitFile;
        }
    const MergeSide prefer = a.has("--ours") ? MergeSide::ours : a.has("--theirs") ? MergeSide::theirs : MergeSide::none;
    const MergeResult r = mergePrograms(programs[0], programs[1], programs[2], prefer);
    if (!r.clean()) {
        std::string text;
        for (const MergeConflict& c : r.conflicts) text += conflictText(c);
        if (r.keptConflict) text += "conflict past the end: the steps kept after the program differ on both sides\n";
        // The report goes to standard output and the messages after it to standard error. The
        // flush keeps the report from sitting in the buffer while those messages overtake it.
        std::fwrite(text.data(), 1, text.size(), inv.out);
        std::fflush(inv.out);
        // The steps kept past the end count as one conflict: two listed conflicts and that one
        // give n = 3. With a merge that is only too long n is 0, and the hint is left out because
        // choosing a side is no answer to it.
        const size_t n = r.conflicts.size() + (r.keptConflict ? 1 : 0);
        if (r.tooLong)
            std::fprintf(inv.err, "kavlina: the merged program would have %d steps, more than %d\n", r.length, programSteps);
        if (n)
            std::fprintf(inv.err, "kavlina: %zu %s; --ours or --theirs settles them\n", n, n == 1 ? "conflict" : "conflicts");
        std::fprintf(inv.err, "kavlina: %s not written\n", out.c_str());
        return exitDifferent;
    }
    // Written through a temporary file beside OUT and renamed over it: OUT is never half a program.
    ProgramStore merged = r.program;
    FileError error;
    const bool written = writeProgramFile(merged, out, &error);
    if (!written) {
        std::fprintf(inv.err, "kavlina: %s\n", targetRefusal(out, "merged program", error).c_str());
        return exitFile;
    }
    return exitOk;
}

}  // namespace

// mergeFiles reads positional[0] to positional[2] without a test of its own; operands = 3 is what
// makes the frame refuse a shorter list first.
extern const Subcommand mergeSubcommand{
    .word = "merge",
    .usage = "BASE OURS THEIRS -o OUT [--ours | --theirs] [--force]",
    .summary = "merge two versions of a program file",
    .help = helpText,
    .options = {forceOption, {"--output", "-o", true}, {"--ours"}, {"--theirs"}},
    .operands = 3,
    .missingOperand = "BASE, OURS and THEIRS are needed",
    .run = &mergeFiles,
};
