/*
 * Reads the steps back from a device and compares them with a program file. planVerify loads the
 * file once and prepares the plan; on each port verifyOnPort uploads the steps, compares them and
 * turns the differences into a text, JSON fields and a list of step numbers. verifyOnPort stands
 * outside the unnamed namespace because other commands can run it as one part of a longer task.
 */
#include "cli/verify.h"

#include "cli/devicerun.h"

#include "core/programcompare.h"
#include "core/programdiff.h"
#include "cli/subcommands.h"
#include "core/programfile.h"
#include "core/settingsfiles.h"

namespace {

constexpr std::string_view helpText =
    "Reads the steps back from the device and compares them with the program file\n"
    "FILE over the steps it holds (its step count). The exchange is the editor's Read\n"
    "data from device; nothing is written, neither to the device nor to a file. With\n"
    "--port given more than once, every port is read at once.\n"
    "\n"
    "  -p, --port P      the port: a device path, COM1..COM4 or an adapter as\n"
    "                    usb:VID:PID[:SERIAL] (may be repeated); without it the port\n"
    "                    of kavlina.cfg, or the only port\n"
    "  -q, --quiet       print only errors (and differences)\n"
    "  --json            JSON Lines on standard output: start, progress, result,\n"
    "                    and last a summary\n"
    "  --trace FILE      write every byte on the line with its time and meaning\n"
    "  --wait[=SECONDS]  wait for the port (an adapter plugged in again)\n"
    "                    before the start and before each new attempt;\n"
    "                    alone: 60 s\n"
    "  --retries N       begin a failed exchange again, up to N times\n"
    "  --force           replace an existing trace file\n"
    "  --log FILE        append a record of each port's attempt to the audit log\n"
    "                    FILE (JSON Lines; see kavlina log --help)\n"
    "  --operator NAME   who did it, for the record (default: the login name)\n"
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

// Both sides of a difference go through here, so "file" and "device" have the same keys and can be
// compared key by key.
JsonObject valueJson(const StepValue& v) {
    JsonObject o;
    o.add("outputs", v.outputs).add("delay", v.delay);
    return o;
}

}  // namespace

// part is the index of the upload among the parts of the caller's plan: planVerify has only that
// one and passes 0. Differences are reported through the outcome's status and are not treated as a
// failed exchange.
PortOutcome verifyOnPort(PortWork& work, int part, const ProgramStore& program, const std::string& file) {
    DeviceSteps steps;
    const TransferOutcome o = uploadProgram(work.link(part), steps);
    // Returning here keeps the steps of a broken exchange from being compared and reported as
    // differences.
    if (!o.ok()) {
        return exchangeFailed(ExchangeKind::upload, o, work);
    }
    // The comparison covers stepCount steps, so what the device holds after the program's end does
    // not count as a difference.
    const ProgramComparison c = compareWithDevice(program, program.stepCount, steps);
    PortOutcome out;
    // Added before the result is known, so that a match carries these two fields as well, with
    // differences at 0.
    out.fields.add("steps", c.steps).add("differences", static_cast<int>(c.differences.size()));
    if (c.same()) {
        out.text = "the device holds " + file + " (" + stepsText(c.steps) + ")";
        return out;
    }
    // front() needs at least one difference; this relies on same() being true whenever the list is
    // empty.
    const StepDifference& d = c.differences.front();
    out.status = exitDifferent;
    // Steps count from 0 inside and from 1 in texts and fields: d.step 11 is reported as step 12.
    out.text = "the device differs from " + file + " in " + std::to_string(c.differences.size()) + " of " +
               stepsText(c.steps) + "; the first is step " + std::to_string(d.step + 1) +
               ": in the file " + stepValueText(d.expected) + ", on the device " + stepValueText(d.device);
    // Slot by slot is what the device holds; when steps inserted or removed explain it all, say so.
    const std::string shift = shiftExplanation(program, steps);
    // One step inserted at step 12 can make nearly every later slot differ. The count above is
    // then large though the change is small, and this sentence puts it right.
    if (!shift.empty()) {
        out.text += "; " + shift;
        out.fields.add("explanation", shift);
    }
    JsonObject first;
    first.add("step", d.step + 1).add("file", valueJson(d.expected)).add("device", valueJson(d.device));
    out.fields.add("first", first);
    // The same numbers go out in two forms, as JSON text for the fields and as integers in
    // differingSteps: differences at indexes 1 and 4 give [2,5] and the values 2 and 5.
    std::string list = "[";
    for (size_t i = 0; i < c.differences.size(); ++i) {
        list += (i ? "," : "") + std::to_string(c.differences[i].step + 1);
        out.differingSteps.push_back(c.differences[i].step + 1);
    }
    out.fields.addRaw("differing_steps", list + "]");
    return out;
}

namespace {

DevicePlan planVerify(const Invocation& inv) {
    const std::string& file = inv.args.positional[0];
    ProgramStore program;
    std::string why;
    // The file is checked before any port work, so a program that the device cannot take is
    // refused without an exchange.
    if (!readProgramForDevice(file, program, why)) return DevicePlan::refuse(exitFile, why);
    DevicePlan plan;
    plan.files = {file};
    plan.parts = {{ExchangeKind::upload}};
    plan.start.add("file", file).add("steps", static_cast<int>(program.stepCount));
    // The device's options are not read back; the record keeps those of kavlina.stp.
    SetupOptions options;
    loadSetupFile(options);
    plan.audit = auditPlan(inv, file, program, options);
    // file is a reference into the arguments, but the capture copies the string, and the program
    // with it. Each port is therefore compared with the same contents, even if the file changes
    // meanwhile.
    plan.onPort = [program, file](PortWork& w) { return verifyOnPort(w, 0, program, file); };
    return plan;
}

}  // namespace

// planVerify takes positional[0] unchecked; operands = 1 is what guarantees it.
extern const Subcommand verifySubcommand{
    .word = "verify",
    .usage = "FILE [--port P]... [--log FILE] [--operator NAME]",
    .summary = "compare the device with a program file",
    .help = helpText,
    .options = {auditFlags[0], auditFlags[1]},
    .operands = 1,
    .missingOperand = "the program file to compare with is missing",
    .plan = &planVerify,
};
