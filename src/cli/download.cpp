/*
 * Turns the command line of a download into a DevicePlan: everything that can be refused is
 * checked first, and only then is the work for a port described. planDownload settles the options,
 * reads the program and fills in the plan's parts, its start record and its audit data. The plan's
 * onPort function later does the exchange on a port and, with --verify, reads the device back. It
 * works from its own copies of the program, options and texts, so nothing is read from disk again
 * between ports.
 */
#include "cli/subcommands.h"
#include "cli/verify.h"
#include "core/wire.h"

namespace {

constexpr std::string_view helpText =
    "Sends the program file FILE to the device: the options, the step count and the\n"
    "steps, block by block with checksums; the same bytes and pauses as the editor's\n"
    "Write data to device. With --port given more than once, the file goes to every\n"
    "port at the same time, and each port's outcome is told on a line of its own, in\n"
    "the order of the ports.\n"
    "\n"
    "  -p, --port P      the port: a device path, COM1..COM4 or an adapter as\n"
    "                    usb:VID:PID[:SERIAL] (may be repeated); without it the port\n"
    "                    of kavlina.cfg, or the only port\n"
    "  --verify          read the device back afterwards and compare\n"
    "  --setup           the options are meant to be set: kavlina.stp must be here,\n"
    "                    unless all four options are given\n"
    "  --start power|button   --cycle repeat|once   --speed normal|fast\n"
    "  --end last|clear  each in place of its option in kavlina.stp; implies --setup\n"
    "  -q, --quiet       print only errors\n"
    "  --json            JSON Lines on standard output: start, progress, result or\n"
    "                    error, and last a summary of every port\n"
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
    "The download always sends the options. Without --setup they are those of\n"
    "kavlina.stp in the current directory, or Power on, Repeat, Normal and Last state\n"
    "when there is none, as the editor would send them from here. A file that cannot\n"
    "be read, or holds a step or option the device cannot hold, is refused and\n"
    "nothing is sent.\n"
    "\n"
    "Exit status: 0 done; 1 --verify found a difference; 2 usage; 3 a file could not\n"
    "be read or holds what the device cannot take; 4 a port could not be opened;\n"
    "5 the device failed. With several ports, the worst of them.\n";

// Each option is a number where zero stands for the first word and anything else for the second.
// The words are the ones the command line flags take.
JsonObject optionsJson(const SetupOptions& o) {
    JsonObject j;
    j.add("start", o.start ? "button" : "power").add("cycle", o.periodicity ? "once" : "repeat");
    j.add("speed", o.speed ? "fast" : "normal").add("end", o.endState ? "clear" : "last");
    return j;
}

// A refusal returned from here comes before there is an onPort to run, so no step has been sent by
// then. The file name is taken from the first operand without a check, which relies on the single
// operand that the table below asks for.
DevicePlan planDownload(const Invocation& inv) {
    const ParsedArgs& a = inv.args;
    const std::string& file = a.positional[0];
    bool strict = a.has("--setup");
    // Any one of the option flags makes the choice strict, just as --setup does. With --speed fast
    // alone, chooseOptions is therefore called as if --setup had been given.
    for (const OptionSpec& f : optionFlags) strict = strict || a.has(f.name);
    const bool verify = a.has("--verify");

    SetupOptions options;
    std::string why;
    const int chosen = chooseOptions(a, strict, options, why);
    // The order of the refusals decides which error is told when several apply: wrong usage first,
    // then the program file, then any other trouble with the options. The last one still uses the
    // text that chooseOptions put in why, so a successful read of the program must leave why
    // alone.
    if (chosen == exitUsage) return DevicePlan::refuse(exitUsage, why);
    ProgramStore program;
    if (!readProgramForDevice(file, program, why)) return DevicePlan::refuse(exitFile, why);
    if (chosen != exitOk) return DevicePlan::refuse(chosen, why);

    DevicePlan plan;
    plan.files = {file};
    const int blocks = downloadBlocks(program.stepCount);
    // The order of the parts matters: the download is part 0 and the read-back part 1, the same
    // numbers that onPort passes to link and verifyOnPort. The second part is added only with
    // --verify.
    plan.parts = {{ExchangeKind::download, blocks}};
    if (verify) plan.parts.push_back({ExchangeKind::upload});
    plan.start.add("file", file).add("steps", static_cast<int>(program.stepCount)).add("blocks", blocks);
    plan.start.add("options", optionsJson(options)).add("verify", verify);
    // The success text is the same for every port, so it is made once here. It serves alone
    // without --verify and as the first half of the message with it.
    const std::string done = "downloaded " + file + ": " + stepsText(program.stepCount) + ", " +
                             std::to_string(blocks) + " blocks, options " + optionsText(options);
    plan.audit = auditPlan(inv, file, program, options);
    // The captures are copies because the locals of planDownload are gone when this runs. The
    // lambda is not mutable, so one port's work cannot change the program or options that another
    // one sends.
    plan.onPort = [program, options, file, verify, done](PortWork& w) {
        const TransferOutcome o = downloadProgram(w.link(0), options, program);
        // A failed download ends the port's work here, and no read-back is tried after it.
        if (!o.ok()) return exchangeFailed(ExchangeKind::download, o, w, &program);
        if (!verify) return PortOutcome{exitOk, done, {}};
        w.line().releaseLine();
        PortOutcome v = verifyOnPort(w, 1, program, file);
        // Only the text is rewritten; the status stays the one verifyOnPort gave. The three
        // openings keep a finished download apart from its check: verified, found different, or
        // sent but not read back. In the last two the message still says that the file was
        // downloaded.
        v.text = (v.status == exitOk        ? done + "; verified: "
                  : v.status == exitDifferent ? "downloaded " + file + ", but "
                                              : "downloaded " + file + ", but reading back: ") +
                 v.text;
        return v;
    };
    return plan;
}

}  // namespace

// The option flags are listed one by one here, while planDownload loops over the whole of
// optionFlags. A flag added to that array has to be added to this list too, or the command will
// not offer it.
extern const Subcommand downloadSubcommand{
    .word = "download",
    .usage = "FILE [--port P]... [--verify] [--setup] [--start S] [--cycle C] [--speed V] [--end E] "
             "[--log FILE] [--operator NAME]",
    .summary = "send a program file to the device, to several ports at once",
    .help = helpText,
    .options = {{"--verify"}, {"--setup"}, optionFlags[0], optionFlags[1], optionFlags[2], optionFlags[3],
                auditFlags[0], auditFlags[1]},
    .operands = 1,
    .missingOperand = "the program file to send is missing",
    .plan = &planDownload,
};
