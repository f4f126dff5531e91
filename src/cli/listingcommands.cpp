// `kavlina export` and `kavlina import`: the listings of a program file, without the screen.
#include "base/paths.h"
#include "cli/subcommands.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>
#include "cli/inputs.h"
#include "core/filetarget.h"
#include "core/printdocument.h"
#include "core/version.h"
#include "core/listing.h"
#include "core/programfile.h"
#include "core/store.h"

namespace {

// A failed write is not reported from here. It stays in the stream's error flag, which
// exportListing asks for once the listing is out.
void put(std::FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

// "kavlina: " and the parts, one line.
void say(std::FILE* err, std::initializer_list<std::string_view> parts) {
    put(err, "kavlina: ");
    for (std::string_view p : parts) put(err, p);
    put(err, "\n");
}

// Ends a failure path in one statement: the message is flushed before the status goes back to the
// caller.
int failed(std::FILE* err) {
    std::fflush(err);
    return exitFile;
}

// The exit statuses are written out as plain numbers here and in importHelp, so a change to the
// exit constants has to be carried into both texts.
constexpr std::string_view exportHelp =
    "Writes the program of a program file as a text listing (the default: its length,\n"
    "run time and one line per step) or as CSV with --csv, on standard output or into\n"
    "OUT with -o (- for standard output). An existing OUT is replaced only with\n"
    "--force, and never when it is FILE.\n"
    "\n"
    "  --html            a document to print or keep: one HTML file with the file's\n"
    "                    name, date, fingerprint, options (kavlina.stp beside it),\n"
    "                    length and run time, the timeline of the eight outputs and\n"
    "                    the step table in pages for A4 and Letter\n"
    "  --svg             the timeline alone, as SVG\n"
    "\n"
    "Exit status: 0 done; 2 usage; 3 a file could not be read or written.\n";

constexpr std::string_view importHelp =
    "Makes the program file FILE.dat from CSV (step,out1,...,out8,delay). A file with\n"
    "a line that is refused writes nothing; each refused line is named. An existing\n"
    "FILE.dat is replaced only with --force.\n"
    "\n"
    "Exit status: 0 done; 2 usage; 3 a file could not be read or written, or a line\n"
    "was refused.\n";

// Prints the reason itself, where readProgram hands it back in why. Only a file that fails to load
// is refused: doubtful values recorded in details do not stop a listing, so a program the device
// would not take can still be exported and looked at.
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

// The order is usage, target, program, listing, output. The target is checked before the program
// is read, and the whole listing is built in memory before a byte goes out, so a program that
// cannot be read leaves no partial output.
int exportListing(const Invocation& inv) {
    std::FILE* out = inv.out;
    std::FILE* err = inv.err;
    const ParsedArgs& a = inv.args;
    const bool csv = a.has("--csv");
    const bool html = a.has("--html"), svg = a.has("--svg");
    std::vector<std::string> formats;
    // The default format counts too when it is asked for by name, so --text with --csv is refused
    // like any other pair.
    for (const char* f : {"--csv", "--text", "--html", "--svg"})
        if (a.has(f)) formats.push_back(f);
    // The names come in the order of the list above, not of the command line: --svg --csv is
    // reported as "--csv and --svg together". A third format is not mentioned.
    if (formats.size() > 1) return usageError(inv, formats[0] + " and " + formats[1] + " together");
    const std::string& file = a.positional[0];
    const std::string output = a.value("--output");
    // No -o and -o - both mean standard output, where there is no file to protect.
    if (output != "-" && !output.empty()) {
        // Never over the program it lists, nor over a file nobody agreed to replace.
        if (const FileError e = checkTarget(output, {file}, a.has("--force"))) {
            say(err, {targetRefusal(output, "listing", e)});
            return failed(err);
        }
    }
    ProgramStore program;
    if (!loadProgram(program, file, err)) return failed(err);
    // The listing carries the bare file name, so it does not change with the folder the command is
    // run from.
    const std::string name = fileNameOf(file);
    std::string listing;
    // Text is what remains when no other format is asked for. Only the HTML document looks for the
    // setup file beside the program; the other formats show the program alone.
    if (csv) listing = csvListing(program);
    else if (svg) listing = timelineSvg(program, true);
    else if (html) listing = programHtml(program, optionsBesideFile(file), {name, fileDateText(file), KAVLINA_VERSION});
    else listing = textListing(program, name, false);
    if (output.empty() || output == "-") {
        put(out, listing);
        // The stream is buffered, so a full disk or a closed pipe may show only at the flush.
        // ferror also catches a write that failed earlier, while the buffer was being emptied.
        if (std::fflush(out) != 0 || std::ferror(out)) {
            say(err, {"cannot write the listing to standard output"});
            return failed(err);
        }
        return 0;
    }
    FileError error;
    // The earlier target check does not promise that the write succeeds, so its failure is
    // reported separately.
    if (!writeListingFile(output, listing, &error)) {
        say(err, {targetRefusal(output, "listing", error)});
        return failed(err);
    }
    return 0;
}

// The CSV is read and judged whole before the target is looked at, and the target is written last,
// so a refused line leaves an existing program file as it was.
int importCsv(const Invocation& inv) {
    std::FILE* err = inv.err;
    const ParsedArgs& a = inv.args;
    // Export can fall back to standard output; a program file has no such default, so the name is
    // required.
    if (!a.has("--output")) return usageError(inv, "-o FILE.dat is needed: where the program goes");
    const std::string& file = a.positional[0];
    const std::string output = a.value("--output");
    ImportedProgram imported;
    FileError readError;
    if (!readCsvFile(file, imported, &readError)) {
        say(err, {file, ": cannot be read: ", fileErrorText(readError)});
        return failed(err);
    }
    if (!imported.ok()) {
        for (const auto& p : imported.problems)
            say(err, {file, ": line ", std::to_string(p.line), ": ", p.text});
        // The list of problems can be shorter than their count: with 25 refused lines and 20 kept,
        // the last message says 5 more.
        const int more = imported.problemCount - static_cast<int>(imported.problems.size());
        if (more > 0) say(err, {file, ": ", std::to_string(more), " more lines refused"});
        say(err, {output, " not written"});
        return failed(err);
    }
    if (const FileError e = checkTarget(output, {file}, a.has("--force"))) {
        say(err, {targetRefusal(output, "program file", e)});
        return failed(err);
    }
    // The import is applied to a fresh store, so nothing from an existing target file is carried
    // over.
    ProgramStore program;
    applyImport(program, imported);
    FileError error;
    if (!writeProgramFile(program, output, &error)) {
        say(err, {targetRefusal(output, "program file", error)});
        return failed(err);
    }
    return 0;
}

// -o OUT, also --output OUT, -oOUT, --output=OUT.
constexpr OptionSpec outputOption{"--output", "-o", true, false, "a file name"};
constexpr OptionSpec replaceOption{"--force", "", false, true};

}  // namespace

// A const object at namespace scope is private to its file unless it is declared extern, and this
// entry has to be reachable from elsewhere. exportListing reads positional[0] without a test and
// relies on the operand count of 1 given here.
extern const Subcommand exportSubcommand{
    .word = "export",
    .usage = "FILE.dat [--csv | --text | --html | --svg] [-o OUT]",
    .summary = "a program file as a text listing, CSV or a document to print",
    .help = exportHelp,
    .options = {{"--csv", "", false, true}, {"--text", "", false, true}, {"--html", "", false, true},
                {"--svg", "", false, true}, outputOption, replaceOption},
    .operands = 1,
    .missingOperand = "no file named",
    .usageErrors = UsageErrors::plain,
    .run = &exportListing,
};

// importCsv leans on the operand count in the same way, but looks for --output itself.
extern const Subcommand importSubcommand{
    .word = "import",
    .usage = "FILE.csv -o FILE.dat",
    .summary = "a program file made from CSV",
    .help = importHelp,
    .options = {outputOption, replaceOption},
    .operands = 1,
    .missingOperand = "no file named",
    .usageErrors = UsageErrors::plain,
    .run = &importCsv,
};
