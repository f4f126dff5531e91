// The frame every subcommand runs on. A subcommand is one entry, a Subcommand defined in a file of
// its own (cli/<word>.cpp), and its word in the list of cli/subcommands.h. The dispatcher
// (cli/commandline.cpp) parses the words after the subcommand's against the entry's options,
// answers --help from the entry, refuses what does not parse or lacks its operands (exit status
// 2, and an event as well under --json), and then calls the entry:
// - run, for a subcommand that does its work itself (ports, show, export, import);
// - plan, for a device subcommand: it reads its inputs and says what to do on one port; the
//   dispatcher chooses the ports, opens the trace, does the work on every port and ends.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "cli/console.h"

struct DevicePlan;  // cli/devicerun.h

// How a usage error reads: "kavlina WORD: problem", the usage and a pointer to --help (and the
// event under --json); or, for the listings, "kavlina: problem" and the usage.
enum class UsageErrors { named, plain };

// operands: the subcommand counts its positional arguments itself.
inline constexpr int anyOperands = -1;

struct Subcommand {
    const char* word;
    const char* usage;         // its arguments in the usage lines: "FILE [--port P]..."
    const char* summary;       // its line in kavlina --help
    std::string_view help;     // what kavlina WORD --help says under the usage line
    // What it takes besides -h/--help (and, for a device subcommand, --port, -q, --json and
    // --trace, which the frame adds).
    std::vector<OptionSpec> options;
    int operands = 0;                 // positional arguments: exactly this many, or anyOperands
    const char* missingOperand = "";  // the problem when there are fewer
    UsageErrors usageErrors = UsageErrors::named;
    int (*run)(const Invocation&) = nullptr;
    DevicePlan (*plan)(const Invocation&) = nullptr;
};

// The usage error of a subcommand that found the problem itself, in the way of its entry;
// returns exitUsage.
int usageError(const Invocation& inv, const std::string& problem);
// Writes text on standard output: 0, or 1 when it could not be written (said on standard error).
int printOut(const Invocation& inv, std::string_view text);
