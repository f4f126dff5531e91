// `kavlina export` and `kavlina import`: the listings of a program file, without the screen.
#include "cli/subcommands.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include "core/filetarget.h"
#include "core/listing.h"
#include "core/programfile.h"
#include "core/store.h"

namespace {

void put(std::FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

// "kavlina: " and the parts, one line.
void say(std::FILE* err, std::initializer_list<std::string_view> parts) {
    put(err, "kavlina: ");
    for (std::string_view p : parts) put(err, p);
    put(err, "\n");
}

int usage(std::FILE* err, std::string_view usageLine, const std::string& what) {
    say(err, {what});
    put(err, usageLine);
    std::fflush(err);
    return 2;
}

int failed(std::FILE* err) {
    std::fflush(err);
    return exitFile;
}

// -h or --help among the arguments: the usage and what the command does.
bool helpAsked(const Invocation& inv, std::string_view text, int& status) {
    for (const std::string& a : inv.args)
        if (a == "-h" || a == "--help") {
            status = printHelp(inv, usageOf(inv) + std::string(text));
            return true;
        }
    return false;
}

constexpr std::string_view exportHelp =
    "Writes the program of a program file as a text listing (the default: its length,\n"
    "run time and one line per step) or as CSV with --csv, on standard output or into\n"
    "OUT with -o (- for standard output). An existing OUT is replaced only with\n"
    "--force, and never when it is FILE.\n"
    "\n"
    "Exit status: 0 done; 2 usage; 3 a file could not be read or written.\n";

constexpr std::string_view importHelp =
    "Makes the program file FILE.dat from CSV (step,out1,...,out8,delay). A file with\n"
    "a line that is refused writes nothing; each refused line is named. An existing\n"
    "FILE.dat is replaced only with --force.\n"
    "\n"
    "Exit status: 0 done; 2 usage; 3 a file could not be read or written, or a line\n"
    "was refused.\n";

struct Arguments {
    std::string file, output;
    bool csv = false, text = false, force = false;
    std::string problem;  // empty when the arguments are sound
};

// One file name, the format flags export takes, and -o OUT (also --output OUT, -oOUT,
// --output=OUT).
Arguments parse(const std::vector<std::string_view>& args, bool formats) {
    Arguments a;
    bool haveOutput = false;
    for (size_t i = 0; i < args.size() && a.problem.empty(); ++i) {
        const std::string arg(args[i]);
        if (formats && arg == "--csv") {
            a.csv = true;
        } else if (formats && arg == "--text") {
            a.text = true;
        } else if (arg == "--force") {
            a.force = true;
        } else if (arg == "-o" || arg == "--output") {
            if (i + 1 == args.size()) a.problem = arg + " needs a file name";
            else if (haveOutput) a.problem = "more than one " + arg;
            else a.output = std::string(args[++i]);
            haveOutput = true;
        } else if (arg.rfind("--output=", 0) == 0 || (arg.rfind("-o", 0) == 0 && arg.size() > 2)) {
            if (haveOutput) a.problem = "more than one -o";
            a.output = arg.substr(arg[1] == 'o' ? 2 : 9);
            haveOutput = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            a.problem = "unknown option: " + arg;
        } else if (!a.file.empty()) {
            a.problem = "unexpected argument: " + arg;
        } else {
            a.file = arg;
        }
    }
    if (a.problem.empty() && a.csv && a.text) a.problem = "--csv and --text together";
    if (a.problem.empty() && a.file.empty()) a.problem = "no file named";
    if (a.problem.empty() && haveOutput && a.output.empty()) a.problem = "-o needs a file name";
    return a;
}

bool loadProgram(ProgramStore& program, const std::string& path, std::FILE* err) {
    LoadDetails details;
    switch (readProgramFile(program, path, &details)) {
    case LoadResult::ok: return true;
    case LoadResult::badSignature:
        say(err, {path, ": not a kavlina program file"});
        return false;
    case LoadResult::tooLarge:
        say(err, {path, ": too large for a program file"});
        return false;
    case LoadResult::openError:
    case LoadResult::readError: break;
    }
    say(err, {path, ": cannot be read: ", fileErrorText(details.error)});
    return false;
}

}  // namespace

int exportCommand(const Invocation& inv) {
    int status = 0;
    if (helpAsked(inv, exportHelp, status)) return status;
    const std::vector<std::string_view> args(inv.args.begin(), inv.args.end());
    std::FILE* out = inv.out;
    std::FILE* err = inv.err;
    const Arguments a = parse(args, true);
    if (!a.problem.empty()) return usage(err, usageOf(inv), a.problem);
    if (a.output != "-" && !a.output.empty()) {
        // Never over the program it lists, nor over a file nobody agreed to replace.
        if (const FileError e = checkTarget(a.output, {a.file}, a.force)) {
            say(err, {targetRefusal(a.output, "listing", e)});
            return failed(err);
        }
    }
    ProgramStore program;
    if (!loadProgram(program, a.file, err)) return failed(err);
    const std::string listing =
        a.csv ? csvListing(program)
              : textListing(program, std::filesystem::path(a.file).filename().string(), false);
    if (a.output.empty() || a.output == "-") {
        put(out, listing);
        if (std::fflush(out) != 0 || std::ferror(out)) {
            say(err, {"cannot write the listing to standard output"});
            return failed(err);
        }
        return 0;
    }
    FileError error;
    if (!writeListingFile(a.output, listing, &error)) {
        say(err, {targetRefusal(a.output, "listing", error)});
        return failed(err);
    }
    return 0;
}

int importCommand(const Invocation& inv) {
    int status = 0;
    if (helpAsked(inv, importHelp, status)) return status;
    const std::vector<std::string_view> args(inv.args.begin(), inv.args.end());
    std::FILE* err = inv.err;
    const Arguments a = parse(args, false);
    if (!a.problem.empty()) return usage(err, usageOf(inv), a.problem);
    if (a.output.empty()) return usage(err, usageOf(inv), "-o FILE.dat is needed: where the program goes");
    ImportedProgram imported;
    FileError readError;
    if (!readCsvFile(a.file, imported, &readError)) {
        say(err, {a.file, ": cannot be read: ", fileErrorText(readError)});
        return failed(err);
    }
    if (!imported.ok()) {
        for (const auto& p : imported.problems)
            say(err, {a.file, ": line ", std::to_string(p.line), ": ", p.text});
        const int more = imported.problemCount - static_cast<int>(imported.problems.size());
        if (more > 0) say(err, {a.file, ": ", std::to_string(more), " more lines refused"});
        say(err, {a.output, " not written"});
        return failed(err);
    }
    if (const FileError e = checkTarget(a.output, {a.file}, a.force)) {
        say(err, {targetRefusal(a.output, "program file", e)});
        return failed(err);
    }
    ProgramStore program;
    applyImport(program, imported);
    FileError error;
    if (!writeProgramFile(program, a.output, &error)) {
        say(err, {targetRefusal(a.output, "program file", error)});
        return failed(err);
    }
    return 0;
}
