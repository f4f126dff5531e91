#include "cli/subcommands.h"
#include "core/portlist.h"

namespace {

constexpr std::string_view helpText = "Lists the serial ports.\n";

}  // namespace

int portsCommand(const Invocation& inv) {
    const ParsedArgs a = parseArgs(inv.args, {helpOption, jsonOption});
    if (a.has("--help")) return printHelp(inv, usageOf(inv) + std::string(helpText));
    if (!a.problem.empty()) return usageError(inv, usageOf(inv), a.problem);
    std::string out;
    int n = 0;
    for (const std::string& p : findSerialPorts()) out += "COM" + std::to_string(++n) + "  " + p + "\n";
    return printHelp(inv, out);
}
