#include <cstdlib>

#include "cli/subcommands.h"
#include "cli/devicerun.h"
#include "core/filetarget.h"
#include "core/programcompare.h"
#include "core/programfile.h"

namespace {

constexpr std::string_view helpText =
    "Reads the steps stored in the device (the editor's Read data from device) and\n"
    "writes them as a program file: into FILE with -o FILE (replaced whole, or left\n"
    "as it was when anything fails), or to standard output without -o or with -o -.\n"
    "\n"
    "  -p, --port P      the port: a device path or COM1..COM4; without it the port\n"
    "                    of kavlina.cfg, or the only port\n"
    "  -o, --output FILE where the program file goes; - for standard output\n"
    "  --steps N         the program's length, 1 to 500\n"
    "  -q, --quiet       print only errors\n"
    "  --json            JSON Lines on standard output (then -o FILE is needed)\n"
    "  --trace FILE      write every byte on the line with its time and meaning\n"
    "  --force           replace an existing FILE or trace file\n"
    "\n"
    "The device does not send the length of its program. Without --steps the file\n"
    "gets the length up to the last step that is not an empty one (no output on,\n"
    "1 s), and says so on standard error.\n"
    "\n"
    "Exit status: 0 done; 2 usage; 3 the file could not be written; 4 the port could\n"
    "not be opened; 5 the device failed.\n";

}  // namespace

int uploadCommand(const Invocation& inv) {
    const std::vector<OptionSpec> specs = {portOption,  quietOption, jsonOption, traceOption, helpOption, forceOption,
                                           {"--output", "-o", true}, {"--steps", "", true}};
    const ParsedArgs a = parseArgs(inv.args, specs);
    if (a.has("--help")) return printHelp(inv, usageOf(inv) + std::string(helpText));
    if (!a.problem.empty()) return usageError(inv, usageOf(inv), a.problem);
    if (!a.positional.empty()) return usageError(inv, usageOf(inv), "unexpected argument: " + a.positional[0]);
    if (a.all("--port").size() > 1) return usageError(inv, usageOf(inv), "upload reads one port: one --port");
    const std::string output = a.value("--output", "-");
    const bool toStdout = output == "-";
    if (toStdout && a.has("--json"))
        return usageError(inv, usageOf(inv), "--json takes standard output: give -o FILE for the program");
    int steps = 0;
    if (a.has("--steps")) {
        const std::string v = a.value("--steps");
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end || n < 1 || n > programSteps)
            return usageError(inv, usageOf(inv), "--steps takes 1 to 500, not " + v);
        steps = static_cast<int>(n);
    }

    DeviceSession session(inv, a);
    if (toStdout) session.console.resultsToError();
    std::string why;
    std::vector<Port> ports;
    if (const int s = choosePorts(a.all("--port"), ports, why)) return failBeforePorts(session, s, why);
    if (!toStdout) {
        // Before the device is read: a name that cannot take the file is known now.
        if (const FileError e = checkTarget(output, {a.value("--trace")}, a.has("--force")))
            return failBeforePorts(session, exitFile, targetRefusal(output, "program file", e));
    }
    if (!session.startTrace(why, {toStdout ? std::string() : output})) return failBeforePorts(session, exitFile, why);

    JsonObject start;
    start.add("output", output);
    if (steps) start.add("steps", steps);
    const int worst = runOnPorts(session, ports, {{ExchangeKind::upload}}, start, [&](PortWork& w) {
        DeviceSteps device;
        const TransferOutcome o = uploadProgram(w.link(0), device);
        if (!o.ok()) return exchangeFailed(ExchangeKind::upload, o, w);
        PortOutcome out;
        int count = steps;
        if (!count) {
            count = lengthOfDeviceSteps(device);
            session.console.note("the device sends no step count: the program gets " + std::to_string(count) +
                                 " steps, up to the last one that is not empty (--steps N sets it)");
            out.fields.add("steps_from", "last-set-step");
        }
        out.fields.add("steps", count);
        ProgramStore program = programFromDevice(device, count);
        if (toStdout) {
            const std::string text = programFileText(program);
            std::fwrite(text.data(), 1, text.size(), inv.out);
            if (std::fflush(inv.out) != 0 || std::ferror(inv.out)) {
                out.status = exitFile;
                out.text = "the program could not be written to standard output";
                return out;
            }
            out.text = "read " + std::to_string(count) + " steps to standard output";
            return out;
        }
        FileError error;
        const bool written = writeProgramFile(program, output, &error);
        if (!written) {
            out.status = exitFile;
            out.text = output + ": cannot be written: " + fileErrorText(error) + " (the device was read)";
            return out;
        }
        out.text = "read " + std::to_string(count) + " steps into " + output;
        return out;
    });
    return session.finish(worst);
}
