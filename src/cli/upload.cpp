/*
 * Plans the reading of a device into a program file. planUpload checks the arguments and settles
 * the destination and, when it is given, the length; the onPort function then reads the device,
 * works out a missing length and writes the program to the file or to standard output. The program
 * is written only after the exchange has succeeded, so a failed read leaves an existing file
 * alone.
 */
#include <cstdlib>

#include "cli/subcommands.h"
#include "cli/devicerun.h"
#include "core/programcompare.h"
#include "core/programfile.h"

namespace {

constexpr std::string_view helpText =
    "Reads the steps stored in the device (the editor's Read data from device) and\n"
    "writes them as a program file: into FILE with -o FILE (replaced whole, or left\n"
    "as it was when anything fails), or to standard output without -o or with -o -.\n"
    "\n"
    "  -p, --port P      the port: a device path, COM1..COM4 or an adapter as\n"
    "                    usb:VID:PID[:SERIAL]; without it the port of kavlina.cfg,\n"
    "                    or the only port\n"
    "  -o, --output FILE where the program file goes; - for standard output\n"
    "  --steps N         the program's length, 1 to 500\n"
    "  -q, --quiet       print only errors\n"
    "  --json            JSON Lines on standard output (then -o FILE is needed)\n"
    "  --trace FILE      write every byte on the line with its time and meaning\n"
    "  --wait[=SECONDS]  wait for the port (an adapter plugged in again)\n"
    "                    before the start and before each new attempt;\n"
    "                    alone: 60 s\n"
    "  --retries N       begin a failed exchange again, up to N times\n"
    "  --force           replace an existing FILE or trace file\n"
    "\n"
    "The device does not send the length of its program. Without --steps the file\n"
    "gets the length up to the last step that is not an empty one (no output on,\n"
    "1 s), and says so on standard error.\n"
    "\n"
    "Exit status: 0 done; 2 usage; 3 the file could not be written; 4 the port could\n"
    "not be opened; 5 the device failed.\n";

DevicePlan planUpload(const Invocation& inv) {
    const ParsedArgs& a = inv.args;
    // There is one destination, and it can hold the program of one device only.
    if (a.all("--port").size() > 1) return DevicePlan::refuse(exitUsage, "upload reads one port: one --port");
    const std::string output = a.value("--output", "-");
    const bool toStdout = output == "-";
    if (toStdout && a.has("--json"))
        return DevicePlan::refuse(exitUsage, "--json takes standard output: give -o FILE for the program");
    // 0 stands for "not given"; it is free for that because a valid length starts at 1.
    int steps = 0;
    if (a.has("--steps")) {
        const std::string v = a.value("--steps");
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 10);
        // *end refuses trailing characters, as in 12x, where strtol stops at the x. A number too
        // large for long comes back as the largest or smallest long, so the range test catches it
        // too.
        if (v.empty() || *end || n < 1 || n > programSteps)
            return DevicePlan::refuse(exitUsage, "--steps takes 1 to 500, not " + v);
        steps = static_cast<int>(n);
    }

    DevicePlan plan;
    // With the program on standard output the result lines have to go elsewhere, or they would end
    // up inside it.
    plan.resultsToError = toStdout;
    if (!toStdout) {
        plan.files = {output};
        plan.writes = output;
    }
    plan.parts = {{ExchangeKind::upload}};
    plan.start.add("output", output);
    // Without --steps the length is unknown until the device has been read, so the start event
    // leaves it out.
    if (steps) plan.start.add("steps", steps);
    // Captured by value, since the function runs after planUpload has returned.
    plan.onPort = [steps, output, toStdout](PortWork& w) {
        DeviceSteps device;
        const TransferOutcome o = uploadProgram(w.link(0), device);
        if (!o.ok()) return exchangeFailed(ExchangeKind::upload, o, w);
        PortOutcome out;
        int count = steps;
        // If step 12 is the last one that is not empty the count is 12, and empty steps before it
        // are kept. Empty steps that end the program cannot be told from unused ones, hence the
        // note to the user.
        if (!count) {
            count = lengthOfDeviceSteps(device);
            w.session.console.note("the device sends no step count: the program gets " + stepsText(count) +
                                   ", up to the last one that is not empty (--steps N sets it)");
            // Marks a length that was worked out, so that a reader of the results can tell it from
            // one given with --steps.
            out.fields.add("steps_from", "last-set-step");
        }
        out.fields.add("steps", count);
        ProgramStore program = programFromDevice(device, count);
        if (toStdout) {
            const std::string text = programFileText(program);
            std::fwrite(text.data(), 1, text.size(), w.session.inv.out);
            // The result of fwrite needs no test of its own: ferror still reports its failure, and
            // fflush brings out an error in the bytes that were only buffered until now.
            if (std::fflush(w.session.inv.out) != 0 || std::ferror(w.session.inv.out)) {
                out.status = exitFile;
                out.text = "the program could not be written to standard output";
                return out;
            }
            out.text = "read " + stepsText(count) + " to standard output";
            return out;
        }
        FileError error;
        const bool written = writeProgramFile(program, output, &error);
        if (!written) {
            out.status = exitFile;
            // The closing words tell the user that the exchange itself succeeded and only the file
            // failed.
            out.text = output + ": cannot be written: " + fileErrorText(error) + " (the device was read)";
            return out;
        }
        out.text = "read " + stepsText(count) + " into " + output;
        return out;
    };
    return plan;
}

}  // namespace

// There are no operands: the destination comes only through -o, and a bare file name is refused.
extern const Subcommand uploadSubcommand{
    .word = "upload",
    .usage = "[--port P] [-o FILE|-o -] [--steps N]",
    .summary = "read the device into a program file",
    .help = helpText,
    .options = {{"--output", "-o", true}, {"--steps", "", true}},
    .plan = &planUpload,
};
