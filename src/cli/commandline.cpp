#include "cli/commandline.h"
#include <string_view>
#include <vector>
#include "cli/listingcommands.h"
#include "core/version.h"

namespace {

constexpr std::string_view usageLine =
    "usage: kavlina [--help | --version]\n"
    "       kavlina export FILE.dat [--csv | --text] [-o OUT]\n"
    "       kavlina import FILE.csv -o FILE.dat\n";

constexpr std::string_view helpText =
    "Edits the step programs of an eight-output sequence controller, keeps them in\n"
    ".dat files and loads them into the device over a serial line. Without arguments\n"
    "it starts the full-screen editor in this terminal; the port choice and the\n"
    "device options are kept in kavlina.cfg and kavlina.stp in the current directory.\n"
    "\n"
    "  -h, --help        this text\n"
    "  -V, --version     the version\n"
    "  export FILE.dat   the program as a text listing, or as CSV with --csv, on\n"
    "                    standard output or into OUT with -o\n"
    "  import FILE.csv   a program file from CSV (step,out1,...,out8,delay); nothing\n"
    "                    is written when a line is refused\n"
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
    put(err, usageLine);
    std::fflush(err);
    return usageExitStatus;
}

}  // namespace

std::optional<int> runCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    if (argc <= 1) return std::nullopt;
    const std::string_view first = argv[1];
    if (first == "export" || first == "import") {
        const std::vector<std::string_view> rest(argv + 2, argv + argc);
        return first == "export" ? exportCommand(rest, out, err) : importCommand(rest, out, err);
    }
    if (first.empty() || first[0] != '-') return usageError(err, "unknown command", first);
    if (first != "-h" && first != "--help" && first != "-V" && first != "--version")
        return usageError(err, "unknown option", first);
    if (argc > 2) return usageError(err, "unexpected argument", argv[2]);
    if (first == "-h" || first == "--help") {
        put(out, usageLine);
        put(out, helpText);
    } else {
        put(out, "kavlina " KAVLINA_VERSION " (" KAVLINA_RELEASE_DATE ")\n");
    }
    if (std::fflush(out) != 0 || std::ferror(out)) {
        put(err, "kavlina: cannot write the answer to standard output\n");
        return 1;
    }
    return 0;
}
