/*
 * Turns a subcommand's words into positional arguments and option values in one pass, looking up
 * each option in the table the caller gives. Values are filed under the option's long name
 * whichever spelling was typed, and the accessors look them up by that name. The first problem
 * ends the pass, but what was read before it stays in the result; runSubcommand relies on that to
 * answer --help.
 */
#include "cli/arguments.h"

const std::vector<std::string>& ParsedArgs::all(const std::string& name) const {
    static const std::vector<std::string> none;
    auto it = options.find(name);
    return it == options.end() ? none : it->second;
}

std::string ParsedArgs::value(const std::string& name, const std::string& def) const {
    auto it = options.find(name);
    // The list can be there and yet be empty, as parseArgs makes it before it refuses an empty
    // value. Of several values the last one counts.
    return it == options.end() || it->second.empty() ? def : it->second.back();
}

namespace {

ParsedArgs& stop(ParsedArgs& p, ArgumentProblem::Kind kind, const std::string& word, const std::string& name,
                 const OptionSpec* spec) {
    p.problem = {kind, word, name, spec};
    return p;
}

}  // namespace

ParsedArgs parseArgs(const std::vector<std::string>& words, const std::vector<OptionSpec>& specs) {
    ParsedArgs p;
    bool optionsEnd = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& a = words[i];
        if (optionsEnd || a.size() < 2 || a[0] != '-') {
            p.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        // "--name=value", "-xvalue" (x taking a value), or the option alone.
        std::string name = a, value;
        bool inlineValue = false;
        const OptionSpec* spec = nullptr;
        if (a.rfind("--", 0) == 0) {
            if (size_t eq = a.find('='); eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                inlineValue = true;
            }
            for (const OptionSpec& s : specs)
                if (name == s.name) spec = &s;
        } else {
            for (const OptionSpec& s : specs) {
                // Each word begins with the empty string, so an option that takes a value but has
                // no short name would otherwise match any word here.
                if (!*s.shortName) continue;
                if (a == s.shortName) {
                    spec = &s;
                } else if (s.value && a.rfind(s.shortName, 0) == 0) {
                    spec = &s;
                    name = s.shortName;
                    value = a.substr(name.size());
                    inlineValue = true;
                }
                if (spec) break;
            }
        }
        if (!spec) return stop(p, ArgumentProblem::unknownOption, a, name, nullptr);
        if (!spec->value && inlineValue) return stop(p, ArgumentProblem::takesNoValue, a, name, spec);
        // Such an option never takes the next word: in "--wait 5" the value is the lone one and 5
        // is positional.
        if (spec->value && !inlineValue && spec->lone) {
            value = spec->lone;
        } else if (spec->value && !inlineValue) {
            if (i + 1 >= words.size()) return stop(p, ArgumentProblem::needsValue, a, name, spec);
            // The next word is the value whatever it looks like: "--port --json" makes "--json"
            // the port.
            value = words[++i];
        }
        std::vector<std::string>& slot = p.options[spec->name];
        if (!slot.empty() && !spec->repeat) return stop(p, ArgumentProblem::givenTwice, a, name, spec);
        if (spec->value && value.empty()) return stop(p, ArgumentProblem::needsValue, a, name, spec);
        // An option without a value stores an empty string, so that a second one finds the slot
        // filled.
        slot.push_back(value);
    }
    return p;
}
