#include "cli/commandline.h"

#include <string>
#include <string_view>
#include <vector>

#include "cli/console.h"
#include "cli/subcommands.h"
#include "core/version.h"

namespace {

struct Subcommand {
    const char* word;
    const char* args;
    const char* summary;
    int (*run)(const Invocation&);
};

#define KAVLINA_SUBCOMMAND_ENTRY(word, args, summary) {#word, args, summary, &word##Command},
constexpr Subcommand subcommands[] = {KAVLINA_SUBCOMMANDS(KAVLINA_SUBCOMMAND_ENTRY) KAVLINA_GIT_SETUP_ENTRY};
#undef KAVLINA_SUBCOMMAND_ENTRY

constexpr size_t lineWidth = 80;

// "kavlina WORD ARGS" wrapped at the words to lines of at most 80 columns, each line after the
// first indented under the arguments.
std::string usageLines(std::string_view lead, const Subcommand& c) {
    const std::string head = std::string(lead) + "kavlina " + c.word;
    const std::string indent(head.size() + 1, ' ');
    std::string out = head, line = head;
    std::string_view rest = c.args;
    while (!rest.empty()) {
        // Words, with a bracketed group kept whole ("[--start power|button]").
        size_t end = rest.find(' ');
        std::string_view word = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.size() + 1 + word.size() > lineWidth) {
            out += "\n" + indent;
            line = indent;
            out += word;
            line += word;
        } else {
            out += " ";
            out += word;
            line += " ";
            line += word;
        }
    }
    return out + "\n";
}

std::string usageText() {
    std::string u = "usage: kavlina [--help | --version]\n";
    for (const Subcommand& c : subcommands) u += usageLines("       ", c);
    return u;
}

constexpr std::string_view helpText =
    "Edits the step programs of an eight-output sequence controller, keeps them in\n"
    ".dat files and loads them into the device over a serial line. Without arguments\n"
    "it starts the full-screen editor in this terminal; the port choice and the\n"
    "device options are kept in kavlina.cfg and kavlina.stp in the current directory.\n"
    "\n"
    "  -h, --help        this text\n"
    "  -V, --version     the version\n"
    "\n";

constexpr std::string_view helpTail =
    "\n"
    "The device commands also take -q (only errors), --json (JSON Lines on standard\n"
    "output) and --trace FILE (every byte on the line with its time and meaning).\n"
    "KAVLINA_TRACE=FILE traces the editor's line in the same way.\n"
    "\n"
    "Exit status: 0 done; 1 verify or diff found a difference, merge a conflict;\n"
    "2 the command line is wrong; 3 a file could not be read or written, or holds\n"
    "what the device cannot take; 4 the port could not be opened (missing, busy,\n"
    "permission); 5 the device failed (no answer, EEPROM error, checksum error,\n"
    "connection lost).\n"
    "\n"
    "COM1 to COM4 are the serial ports found on this machine, or the device paths in\n"
    "KAVLINA_PORTS, separated by colons (KAVLINA_PORTS=/dev/ttyUSB0). See kavlina(1).\n";

void put(std::FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

int usageError(std::FILE* err, std::string_view what, std::string_view arg) {
    put(err, "kavlina: ");
    put(err, what);
    put(err, ": ");
    put(err, arg);
    put(err, "\n");
    put(err, usageText());
    std::fflush(err);
    return usageExitStatus;
}

}  // namespace

std::string usageOf(const Invocation& inv) {
    for (const Subcommand& c : subcommands)
        if (inv.name == c.word) return usageLines("usage: ", c);
    return {};
}

std::optional<int> runCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    if (argc <= 1) return std::nullopt;
    const std::string_view first = argv[1];
    for (const Subcommand& c : subcommands) {
        if (first != c.word) continue;
        Invocation inv{c.word, std::vector<std::string>(argv + 2, argv + argc), out, err};
        return c.run(inv);
    }
    if (first.empty() || first[0] != '-') return usageError(err, "unknown command", first);
    if (first != "-h" && first != "--help" && first != "-V" && first != "--version")
        return usageError(err, "unknown option", first);
    if (argc > 2) return usageError(err, "unexpected argument", argv[2]);
    if (first == "-h" || first == "--help") {
        put(out, usageText());
        put(out, helpText);
        put(out, "Commands (kavlina COMMAND --help tells more of each):\n");
        for (const Subcommand& c : subcommands) {
            std::string line = "  " + std::string(c.word);
            line.resize(13, ' ');
            put(out, line + c.summary + "\n");
        }
        put(out, helpTail);
    } else {
        put(out, "kavlina " KAVLINA_VERSION " (" KAVLINA_RELEASE_DATE ")\n");
    }
    if (std::fflush(out) != 0 || std::ferror(out)) {
        put(err, "kavlina: cannot write the answer to standard output\n");
        return 1;
    }
    return 0;
}
