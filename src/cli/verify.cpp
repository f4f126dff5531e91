#include "cli/verify.h"

#include "core/programcompare.h"
#include "core/programdiff.h"
#include "cli/subcommands.h"
#include "core/programfile.h"

namespace {

constexpr std::string_view helpText =
    "Reads the steps back from the device and compares them with the program file\n"
    "FILE over the steps it holds (its step count). The exchange is the editor's Read\n"
    "data from device; nothing is written, neither to the device nor to a file. With\n"
    "--port given more than once, every port is read at once.\n"
    "\n"
    "  -p, --port P      the port: a device path or COM1..COM4 (may be repeated);\n"
    "                    without it the port of kavlina.cfg, or the only port\n"
    "  -q, --quiet       print only errors (and differences)\n"
    "  --json            JSON Lines on standard output: start, progress, result,\n"
    "                    and last a summary\n"
    "  --trace FILE      write every byte on the line with its time and meaning\n"
    "  --force           replace an existing trace file\n"
    "\n"
    "A difference names the first differing step, with its outputs (1 to 8, '.' for\n"
    "off) and delay in the file and on the device, and how many steps differ; when\n"
    "steps inserted into or removed from the device's program explain them all, it\n"
    "says so (\"the device's program has step 12 inserted; the steps after it are the\n"
    "same, shifted\").\n"
    "\n"
    "Exit status: 0 done, the device holds the program; 1 it holds something else;\n"
    "2 usage; 3 the file cannot be read or holds what the device cannot take; 4 the\n"
    "port could not be opened; 5 the device failed.\n";

JsonObject valueJson(const StepValue& v) {
    JsonObject o;
    o.add("outputs", v.outputs).add("delay", v.delay);
    return o;
}

}  // namespace

PortOutcome verifyOnPort(PortWork& work, int part, const ProgramStore& program, const std::string& file) {
    DeviceSteps steps;
    const TransferOutcome o = uploadProgram(work.link(part), steps);
    if (!o.ok()) {
        return exchangeFailed(ExchangeKind::upload, o, work);
    }
    const ProgramComparison c = compareWithDevice(program, program.stepCount, steps);
    PortOutcome out;
    out.fields.add("steps", c.steps).add("differences", static_cast<int>(c.differences.size()));
    if (c.same()) {
        out.text = "the device holds " + file + " (" + std::to_string(c.steps) + " steps)";
        return out;
    }
    const StepDifference& d = c.differences.front();
    out.status = exitDifferent;
    out.text = "the device differs from " + file + " in " + std::to_string(c.differences.size()) + " of " +
               std::to_string(c.steps) + " steps; the first is step " + std::to_string(d.step + 1) +
               ": in the file " + stepValueText(d.expected) + ", on the device " + stepValueText(d.device);
    // Slot by slot is what the device holds; when steps inserted or removed explain it all, say so.
    const std::string shift = shiftExplanation(program, steps);
    if (!shift.empty()) {
        out.text += "; " + shift;
        out.fields.add("explanation", shift);
    }
    JsonObject first;
    first.add("step", d.step + 1).add("file", valueJson(d.expected)).add("device", valueJson(d.device));
    out.fields.add("first", first);
    std::string list = "[";
    for (size_t i = 0; i < c.differences.size(); ++i)
        list += (i ? "," : "") + std::to_string(c.differences[i].step + 1);
    out.fields.addRaw("differing_steps", list + "]");
    return out;
}

int verifyCommand(const Invocation& inv) {
    const std::vector<OptionSpec> specs = {portOption, quietOption, jsonOption, traceOption, helpOption, forceOption};
    const ParsedArgs a = parseArgs(inv.args, specs);
    if (a.has("--help")) return printHelp(inv, usageOf(inv) + std::string(helpText));
    if (!a.problem.empty()) return usageError(inv, usageOf(inv), a.problem);
    if (a.positional.empty()) return usageError(inv, usageOf(inv), "the program file to compare with is missing");
    if (a.positional.size() > 1) return usageError(inv, usageOf(inv), "unexpected argument: " + a.positional[1]);
    const std::string& file = a.positional[0];

    DeviceSession session(inv, a);
    ProgramStore program;
    std::string why;
    if (!readProgramForDevice(file, program, why)) return failBeforePorts(session, exitFile, why);
    std::vector<Port> ports;
    if (const int s = choosePorts(a.all("--port"), ports, why)) return failBeforePorts(session, s, why);
    if (!session.startTrace(why, {file})) return failBeforePorts(session, exitFile, why);

    JsonObject start;
    start.add("file", file).add("steps", static_cast<int>(program.stepCount));
    const int worst = runOnPorts(session, ports, {{ExchangeKind::upload}}, start,
                                 [&](PortWork& w) { return verifyOnPort(w, 0, program, file); });
    return session.finish(worst);
}
