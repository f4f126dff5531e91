/*
 * Reads one program file and prints it as a text listing or as JSON Lines. showProgram loads it
 * through readProgram, names doubtful values on standard error and builds the whole output before
 * printOut writes it. Doubtful values do not change the exit status.
 */
#include <algorithm>

#include "base/paths.h"
#include "cli/inputs.h"
#include "cli/subcommands.h"
#include "core/listing.h"
#include "core/steptimes.h"

namespace {

constexpr std::string_view helpText =
    "Prints the program file FILE as a listing: its length and total run time, then\n"
    "one line per step with its number, the eight outputs (# when on), its delay and\n"
    "the time it starts, counted from the start of the program (the text listing of\n"
    "export). Doubtful values are named on standard error. Nothing is sent.\n"
    "\n"
    "  --json            JSON Lines on standard output: the program, then each step\n"
    "\n"
    "Exit status: 0 done; 2 usage; 3 the file cannot be read or is no program file.\n";

int showProgram(const Invocation& inv) {
    const ParsedArgs& a = inv.args;
    const std::string& file = a.positional[0];
    const bool json = a.has("--json");

    ProgramStore program;
    LoadDetails d;
    std::string why;
    if (!readProgram(file, program, d, why)) {
        std::fprintf(inv.err, "kavlina: %s\n", why.c_str());
        // Under --json the failure is also an event on standard output, so that a program reading
        // only that stream learns of it.
        if (json) {
            JsonObject o;
            o.add("event", "error").add("command", "show").add("exit", static_cast<int>(exitFile)).add("message", why);
            std::fprintf(inv.out, "%s\n", o.text().c_str());
        }
        return exitFile;
    }
    // Only the first doubtful value is described and the rest are counted: three of them print the
    // first and "(and 2 more doubtful values)".
    if (d.warning != LoadWarning::none) {
        std::fprintf(inv.err, "kavlina: %s: %s", file.c_str(), loadWarningText(d).c_str());
        if (d.warnings > 1) std::fprintf(inv.err, " (and %d more doubtful values)", d.warnings - 1);
        std::fprintf(inv.err, "\n");
    }

    std::string out;
    if (json) {
        const StepTimes times(program);
        // The count comes from the file and can lie outside the table, so the loop is held to 0 to
        // programSteps. The head still reports it unchanged: a count of -3 shows as -3 and no step
        // follows.
        const int steps = program.stepCount < 0 ? 0 : std::min<int>(program.stepCount, programSteps);
        JsonObject head;
        head.add("event", "program").add("file", file).add("steps", static_cast<int>(program.stepCount));
        head.add("run_seconds", static_cast<long long>(times.runTime()));
        out += head.text() + "\n";
        for (int s = 0; s < steps; ++s) {
            const StepSlot& slot = program.slots[s];
            std::string on = "[";
            // Bit 0 is output 1: mask 5 gives [1,3]. A mask outside 0 to 255 gives an empty list,
            // and the mask field still shows the raw value.
            for (int bit = 0; bit < 8; ++bit)
                if (slot.outputs >= 0 && slot.outputs <= 255 && (slot.outputs & (1 << bit)))
                    on += (on.size() > 1 ? "," : "") + std::to_string(bit + 1);
            JsonObject o;
            o.add("event", "step").add("step", s + 1).add("mask", static_cast<int>(slot.outputs));
            o.addRaw("outputs", on + "]");
            o.add("delay", static_cast<int>(slot.delay)).add("start_seconds", static_cast<long long>(times.start(s)));
            out += o.text() + "\n";
        }
    } else {
        out = textListing(program, fileNameOf(file), false);
    }
    // printOut reports a failed write as 1, which is not among the exit statuses of show; it
    // becomes exitFile.
    return printOut(inv, out) == exitOk ? exitOk : exitFile;
}

}  // namespace

extern const Subcommand showSubcommand{
    .word = "show",
    .usage = "FILE",
    .summary = "print a program file as a listing",
    .help = helpText,
    .options = {jsonOption},
    .operands = 1,
    .missingOperand = "the program file to show is missing",
    .run = &showProgram,
};
