// The one parser of a subcommand's words: the options its entry takes (cli/subcommand.h), and
// the rest positional.
#pragma once
#include <map>
#include <string>
#include <vector>

// One option a subcommand takes.
struct OptionSpec {
    const char* name;                   // "--port"
    const char* shortName = "";         // "-o", or ""
    bool value = false;                 // takes a value: "--port P", "--port=P", "-p P", "-pP"
    bool repeat = false;                // may be given more than once
    const char* valueWord = "a value";  // what the value is, in "-o needs a file name"
    const char* lone = nullptr;         // the value of the option given alone ("--color": always)
};

// What stopped the parse, with the word as it was typed.
struct ArgumentProblem {
    enum Kind { none, unknownOption, takesNoValue, needsValue, givenTwice };
    Kind kind = none;
    std::string word;                  // the whole word: "--zip", "--csv=1", "-x"
    std::string name;                  // the option as typed, without a value: "-o", "--output"
    const OptionSpec* spec = nullptr;  // the option it is about (not for unknownOption)
};

struct ParsedArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>> options;  // by long name
    ArgumentProblem problem;  // kind none when they parse

    bool parsed() const { return problem.kind == ArgumentProblem::none; }
    bool has(const std::string& name) const { return options.count(name) != 0; }
    const std::vector<std::string>& all(const std::string& name) const;
    // The value given, or def.
    std::string value(const std::string& name, const std::string& def = {}) const;
};

// Words that begin with '-' (but "-" alone) are options, up to "--"; an option that is not in
// specs, a value missing, empty or given to an option that takes none, or an option given twice
// that may not be, is the problem, and parsing stops there.
ParsedArgs parseArgs(const std::vector<std::string>& words, const std::vector<OptionSpec>& specs);

// Options several subcommands take.
inline constexpr OptionSpec helpOption{"--help", "-h"};
inline constexpr OptionSpec jsonOption{"--json"};
inline constexpr OptionSpec portOption{"--port", "-p", true, true};
inline constexpr OptionSpec quietOption{"--quiet", "-q"};
inline constexpr OptionSpec traceOption{"--trace", "", true};
inline constexpr OptionSpec forceOption{"--force"};
// --wait alone waits this long.
inline constexpr char defaultWaitSeconds[] = "60";
inline constexpr OptionSpec waitOption{.name = "--wait", .value = true, .valueWord = "a number of seconds",
                                       .lone = defaultWaitSeconds};
inline constexpr OptionSpec retriesOption{.name = "--retries", .value = true, .valueWord = "a number"};
