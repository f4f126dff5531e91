#include "cli/listingcommands.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include "core/listing.h"
#include "core/programfile.h"
#include "core/store.h"

namespace {

int usage(std::ostream& err, std::string_view usageLine, const std::string& what) {
    err << "kavlina: " << what << "\n" << usageLine;
    return 2;
}

struct Arguments {
    std::string file, output;
    bool csv = false, text = false;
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

bool loadProgram(const std::string& path, std::ostream& err) {
    resetStore();
    switch (readProgramFile(path)) {
    case LoadResult::ok: return true;
    case LoadResult::badSignature:
        err << "kavlina: " << path << ": not a program file (it does not begin with "
            << programSignature << ")\n";
        return false;
    case LoadResult::openError:
    case LoadResult::readError: break;
    }
    err << "kavlina: " << path << ": cannot be read: " << std::strerror(errno) << "\n";
    return false;
}

}  // namespace

int exportCommand(const std::vector<std::string_view>& args, std::ostream& out, std::ostream& err) {
    const Arguments a = parse(args, true);
    if (!a.problem.empty()) return usage(err, exportUsage, a.problem);
    if (!loadProgram(a.file, err)) return 1;
    const std::string listing =
        a.csv ? csvListing() : textListing(std::filesystem::path(a.file).filename().string(), false);
    if (a.output.empty() || a.output == "-") {
        out << listing;
        if (!out.flush()) {
            err << "kavlina: cannot write the listing to standard output\n";
            return 1;
        }
        return 0;
    }
    if (!writeListingFile(a.output, listing)) {
        err << "kavlina: " << a.output << ": cannot be written: " << std::strerror(errno) << "\n";
        return 1;
    }
    return 0;
}

int importCommand(const std::vector<std::string_view>& args, std::ostream&, std::ostream& err) {
    const Arguments a = parse(args, false);
    if (!a.problem.empty()) return usage(err, importUsage, a.problem);
    if (a.output.empty()) return usage(err, importUsage, "-o FILE.dat is needed: where the program goes");
    ImportedProgram imported;
    if (!readCsvFile(a.file, imported)) {
        err << "kavlina: " << a.file << ": cannot be read: " << std::strerror(errno) << "\n";
        return 1;
    }
    if (!imported.ok()) {
        for (const auto& p : imported.problems)
            err << "kavlina: " << a.file << ": line " << p.line << ": " << p.text << "\n";
        if (imported.problemCount > static_cast<int>(imported.problems.size()))
            err << "kavlina: " << a.file << ": "
                << imported.problemCount - static_cast<int>(imported.problems.size()) << " more lines refused\n";
        err << "kavlina: " << a.output << " not written\n";
        return 1;
    }
    resetStore();
    applyImport(imported);
    if (!writeProgramFile(a.output)) {
        err << "kavlina: " << a.output << ": cannot be written: " << std::strerror(errno) << "\n";
        return 1;
    }
    return 0;
}
