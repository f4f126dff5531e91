/*
 * Plans the sending of the four device options. planSetup settles them once, from the arguments
 * and kavlina.stp, before the work on any port begins; the onPort function it puts in the plan
 * then sends that same set on each port. When the options cannot be settled, the plan is a refusal
 * and holds no port work.
 */
#include "cli/subcommands.h"
#include "cli/devicerun.h"

namespace {

constexpr std::string_view helpText =
    "Sends the four device options (the setup transfer, as the editor's Setup sends\n"
    "them on OK): those of kavlina.stp in the current directory, each changed by the\n"
    "option given for it. When kavlina.stp is not here, all four must be given.\n"
    "kavlina.stp itself is not changed. With --port given more than once, the\n"
    "options go to every port at the same time.\n"
    "\n"
    "  -p, --port P            the port: a device path, COM1..COM4 or an adapter as\n"
    "                          usb:VID:PID[:SERIAL] (may be repeated); without it\n"
    "                          the port of kavlina.cfg, or the only port\n"
    "  --start power|button    how the device starts: at power on, or on its button\n"
    "  --cycle repeat|once     whether the program repeats\n"
    "  --speed normal|fast     its speed\n"
    "  --end last|clear        the outputs at the end: the last state, or all off\n"
    "  -q, --quiet             print only errors\n"
    "  --json                  JSON Lines on standard output\n"
    "  --trace FILE            write every byte on the line with its time and meaning\n"
    "  --wait[=SECONDS]        wait for the port (an adapter plugged in again)\n"
    "                          before the start and before each new attempt;\n"
    "                          alone: 60 s\n"
    "  --retries N             begin a failed exchange again, up to N times\n"
    "  --force                 replace an existing trace file\n"
    "\n"
    "Exit status: 0 done; 2 usage; 3 kavlina.stp cannot be read or holds an option\n"
    "other than 0 or 1; 4 a port could not be opened; 5 the device failed (also when\n"
    "it answers the options with a byte that means nothing).\n";

DevicePlan planSetup(const Invocation& inv) {
    SetupOptions options;
    std::string why;
    const int chosen = chooseOptions(inv.args, true, options, why);
    // chooseOptions picks the status as well as the text, because a usage error and an unreadable
    // file end with different exit statuses.
    if (chosen != exitOk) return DevicePlan::refuse(chosen, why);
    DevicePlan plan;
    // The single part is the one that link(0) below refers to; the two have to stay in step.
    plan.parts = {{ExchangeKind::setup}};
    plan.start.add("options", optionsText(options));
    // The options are captured by value because onPort runs after planSetup has returned and its
    // locals are gone.
    plan.onPort = [options](PortWork& w) {
        const TransferOutcome o = sendOptions(w.link(0), options);
        if (!o.ok()) return exchangeFailed(ExchangeKind::setup, o, w);
        return PortOutcome{exitOk, "options sent: " + optionsText(options), {}};
    };
    return plan;
}

}  // namespace

// plan is set instead of run, so the frame does the port work and adds --port, -q, --json and
// --trace itself.
extern const Subcommand setupSubcommand{
    .word = "setup",
    .usage = "[--port P]... [--start power|button] [--cycle repeat|once] [--speed normal|fast] [--end last|clear]",
    .summary = "send the four device options",
    .help = helpText,
    .options = {optionFlags[0], optionFlags[1], optionFlags[2], optionFlags[3]},
    .plan = &planSetup,
};
