/*
 * Decides from the first argument whether to run a subcommand, print help or the version, refuse
 * the line, or leave the start to the editor by returning nothing. runCommandLine first rebuilds
 * the shared list of subcommands, which both the lookup and the usage texts read, then hands a
 * matching entry to runSubcommand with an Invocation that carries the words and streams. There the
 * words are parsed and checked, and the entry either runs by itself or gives a plan that runDevice
 * carries out on the ports. runDevice makes its checks before runOnPorts, so that a refusal comes
 * before the work on the device begins.
 */
#include "cli/commandline.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/devicerun.h"
#include "cli/subcommands.h"
#include "core/filetarget.h"
#include "core/portlist.h"
#include "core/portwatch.h"
#include "core/journal.h"
#include "core/programfile.h"
#include "core/version.h"

namespace {

// Turns each word of the list into the address of its entry, as setup into &setupSubcommand, so
// the order of that list is the order in the usage text.
#define KAVLINA_SUBCOMMAND_ENTRY(word) &word##Subcommand,
const Subcommand* const cliSubcommands[] = {KAVLINA_SUBCOMMANDS(KAVLINA_SUBCOMMAND_ENTRY)};
#undef KAVLINA_SUBCOMMAND_ENTRY

// The command line's own subcommands with those the application adds, which come after the
// device subcommands that read (before setup).
std::vector<const Subcommand*> subcommands = {std::begin(cliSubcommands), std::end(cliSubcommands)};

void addSubcommands(const std::vector<const Subcommand*>& extra) {
    // Starting from the built-in entries again keeps a second call from adding the extra ones
    // twice.
    subcommands.assign(std::begin(cliSubcommands), std::end(cliSubcommands));
    auto at = subcommands.begin();
    while (at != subcommands.end() && std::string_view((*at)->word) != "setup") ++at;
    // When no entry is called setup, the position is the end of the list and the extra entries
    // come last.
    subcommands.insert(at, extra.begin(), extra.end());
}

constexpr size_t lineWidth = 80;

// "kavlina WORD ARGS" wrapped at the words to lines of at most 80 columns, each line after the
// first indented under the arguments.
std::string usageLines(std::string_view lead, const Subcommand& c) {
    // The line tracks only what stands on the current row, for measuring, while out collects the
    // whole text.
    const std::string head = std::string(lead) + "kavlina " + c.word;
    const std::string indent(head.size() + 1, ' ');
    std::string out = head, line = head;
    std::string_view rest = c.usage;
    while (!rest.empty()) {
        // Words, with a bracketed group kept whole ("[--start power|button]").
        size_t end = rest.find(' ');
        std::string_view word = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // The 1 is the space before the word. After "usage: kavlina setup", which is 20 columns, a
        // word of 59 still fits (20 + 1 + 59 = 80) and one of 60 starts a new row. The indent
        // already holds the column of that space, so the word follows it directly. A word too long
        // for any row is written whole and overruns.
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
    std::string u = "usage: kavlina [--help | --version | [--plain] [FILE.dat]]\n";
    // The seven spaces are as wide as "usage: ", so the commands line up under the first line.
    for (const Subcommand* c : subcommands) u += usageLines("       ", *c);
    return u;
}

constexpr std::string_view helpText =
    "Edits the step programs of an eight-output sequence controller, keeps them in\n"
    ".dat files and loads them into the device over a serial line. Without arguments\n"
    "it starts the full-screen editor in this terminal, with FILE.dat on the file\n"
    "(a new program when there is none yet); the port choice and the device options\n"
    "are kept in kavlina.cfg and kavlina.stp in the current directory.\n"
    "\n"
    "  -h, --help        this text\n"
    "  -V, --version     the version\n"
    "  --plain           the editor line by line, with numbered menus and no boxes:\n"
    "                    for a screen reader or a terminal that cannot move the\n"
    "                    cursor (as TERM=dumb, where it is chosen by itself; so is\n"
    "                    it when KAVLINA_PLAIN is set)\n"
    "\n";

constexpr std::string_view helpTail =
    "\n"
    "The device commands also take -q (only errors), --json (JSON Lines on standard\n"
    "output), --trace FILE (every byte on the line with its time and meaning),\n"
    "--wait[=SECONDS] (wait for the port or adapter to come, before the start and\n"
    "during the run for it to come back) and --retries N (begin a failed exchange\n"
    "again from its start, up to N times; each attempt is its own JSON event).\n"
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

// Writes by length, because a string_view need not end in a null character.
void put(std::FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

int topUsageError(std::FILE* err, std::string_view what, std::string_view arg) {
    put(err, "kavlina: ");
    put(err, what);
    put(err, ": ");
    put(err, arg);
    put(err, "\n");
    put(err, usageText());
    std::fflush(err);
    return usageExitStatus;
}

bool helpWord(const std::string& w) { return w == "-h" || w == "--help"; }

// A write in place that an earlier run did not finish is undone before anything else.
void reportRepairs(std::FILE* err) {
    for (const JournalRepair& r : repairJournals()) {
        if (r.restored)
            put(err, "kavlina: " + r.target + ": a write to it was cut short earlier; its old contents are back\n");
        else
            put(err, "kavlina: " + r.target + ": a write to it was cut short earlier; its old contents could not be "
                     "put back: " + fileErrorText(r.error) + "\n");
    }
}

// A lone argument for the editor to open: a name ending in .dat, or a file that exists.
bool namesProgramFile(std::string_view arg) {
    if (arg.empty() || arg[0] == '-') return false;
    // A name that is only ".dat" has nothing before the ending, so it counts only if such a file
    // exists. "NEW.DAT" counts without existing.
    if (arg.size() > 4) {
        std::string ext(arg.substr(arg.size() - 4));
        for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (ext == ".dat") return true;
    }
    struct stat st {};
    // Only a regular file passes here; a directory or a device node does not.
    return stat(std::string(arg).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A problem of the parse in the words of the entry's usage errors.
std::string problemText(const ArgumentProblem& p, UsageErrors style) {
    // The plain style reports a value given to an option that takes none as an unknown option,
    // with the word as typed, and the other style names the option by its long name. The cases
    // that read p.spec rely on parseArgs setting it for each kind but unknownOption.
    const bool plain = style == UsageErrors::plain;
    switch (p.kind) {
    case ArgumentProblem::none: break;
    case ArgumentProblem::unknownOption: return "unknown option: " + p.word;
    case ArgumentProblem::takesNoValue:
        return plain ? "unknown option: " + p.word : std::string(p.spec->name) + " takes no value";
    case ArgumentProblem::needsValue: return p.name + " needs " + p.spec->valueWord;
    case ArgumentProblem::givenTwice:
        return plain ? "more than one " + p.name : std::string(p.spec->name) + " is given more than once";
    }
    return {};
}

// The device subcommand's plan on its ports: the inputs it read, then the ports, the trace and
// the work on each port.
int runDevice(const Subcommand& c, const Invocation& inv, const LineTimeouts& timeouts) {
    // The session comes first because the refusals below are reported through it, except usage
    // errors, which need only the invocation. The plan is made before any port is chosen, so bad
    // input is refused without touching the line.
    DeviceSession session(inv, timeouts);
    DevicePlan plan = c.plan(inv);
    if (plan.refused == exitUsage) return usageError(inv, plan.why);
    if (plan.refused != exitOk) return failBeforePorts(session, plan.refused, plan.why);
    if (plan.resultsToError) session.console.resultsToError();
    std::string why;
    if (inv.args.has("--retries")) {
        const std::string v = inv.args.value("--retries");
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 10);
        // strtol stops at the first character it cannot use, so "5x" leaves end at the x and is
        // refused. A number too large for long comes back as the largest long and fails the upper
        // limit.
        if (v.empty() || *end || n < 0 || n > 100) return usageError(inv, "--retries takes a number from 0 to 100, not " + v);
        session.retries = static_cast<int>(n);
    }
    if (inv.args.has("--wait")) {
        const std::string v = inv.args.value("--wait");
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end || n < 0 || n > 86400)
            return usageError(inv, "--wait takes a number of seconds from 0 to 86400, not " + v);
        // The LL makes the product long long even where long has 32 bits; the largest wait, 86400
        // s, is 8.64e13 ns and fits easily.
        session.waitNs = n * 1000000000LL;
    }
    std::vector<Port> ports;
    int chosen = choosePorts(inv.args.all("--port"), ports, why);
    // Only exitPort is worth waiting for; another refusal would not change with time. A waitNs of
    // 0, from --wait=0, still enters and chooses the ports once more.
    if (chosen == exitPort && session.waitNs >= 0) {
        // Not there yet (an adapter not plugged in, a COM number the machine lacks for now): the
        // ports are chosen again at each change in /dev and the folders named, until the wait ends.
        const long long until = nowNs() + session.waitNs;
        PortWatch watch;
        session.console.note("kavlina: " + why + "; waiting up to " + std::to_string(session.waitNs / 1000000000LL) +
                             " s for it");
        while (chosen == exitPort) {
            // The names are given again in each round, because the ports that findSerialPorts
            // reports can change between rounds.
            watch.watch("/dev/ttyUSB0");
            for (const std::string& p : inv.args.all("--port")) watch.watch(p);
            for (const std::string& p : findSerialPorts()) watch.watch(p);
            // Without a working watch this falls back to looking again at least once a second, but
            // not past the end of the wait.
            const PortWatch::Woke woke = watch.wait(watch.available() ? until : std::min(until, nowNs() + 1000000000LL));
            if (woke == PortWatch::Woke::stopped) break;
            why.clear();
            chosen = choosePorts(inv.args.all("--port"), ports, why);
            // Tested after choosing, so a port that turns up just as the time ends is still taken.
            if (nowNs() >= until) break;
        }
    }
    if (chosen) return failBeforePorts(session, chosen, why);
    if (session.waitNs >= 0)
        for (Port& p : ports)
            if (!session.waitForPort(p, why)) return failBeforePorts(session, exitPort, why);
    if (!plan.writes.empty()) {
        // Before the device is read: a name that cannot take the file is known now.
        if (const FileError e = checkTarget(plan.writes, {inv.args.value("--trace")}, inv.args.has("--force")))
            return failBeforePorts(session, exitFile, targetRefusal(plan.writes, "program file", e));
    }
    if (plan.audit) {
        // The log is appended to, never replaced; it is none of the files the command works on.
        const std::string& log = plan.audit->path;
        for (const std::string& f : plan.files)
            if (sameFileName(log, f))
                return failBeforePorts(session, exitFile, log + ": the audit log cannot be the program file");
        if (inv.args.has("--trace") && sameFileName(log, inv.args.value("--trace")))
            return failBeforePorts(session, exitFile, log + ": the audit log cannot be the trace");
        // Set only after the name checks above, so a refused run has no audit log in its session.
        session.audit = plan.audit;
    }
    // The trace is opened last of the checks, and a failure to open it stops the run before
    // runOnPorts starts the exchange.
    if (!session.startTrace(why, plan.files)) return failBeforePorts(session, exitFile, why);
    return session.finish(runOnPorts(session, ports, plan.parts, plan.start, plan.onPort));
}

int runSubcommand(const Subcommand& c, Invocation& inv, const LineTimeouts& timeouts) {
    // For the plain style the raw words are searched before parsing, so -h is answered even after
    // "--" or where it would be another option's value.
    const bool plain = c.usageErrors == UsageErrors::plain;
    const std::string help = usageLines("usage: ", c) + std::string(c.help);
    // The listings answer -h wherever it stands; the others only where it parses as an option.
    if (plain)
        for (const std::string& w : inv.words)
            if (helpWord(w)) return printOut(inv, help);
    // The list must be complete before parseArgs runs: a problem keeps a pointer to an element of
    // it, and adding an option later could move the elements. For the same reason the list has to
    // outlive the call to problemText.
    std::vector<OptionSpec> specs = c.options;
    specs.push_back(helpOption);
    if (c.plan)
        specs.insert(specs.end(), {portOption, quietOption, jsonOption, traceOption, forceOption, waitOption, retriesOption});
    inv.args = parseArgs(inv.words, specs);
    const ParsedArgs& a = inv.args;
    // Asked before the parse problem is reported, so "--help --zip" still prints the help. In
    // "--zip --help" parsing stops at the unknown --zip, and the usage error wins unless the plain
    // style has answered already.
    if (a.has("--help")) return printOut(inv, help);
    if (!a.parsed()) return usageError(inv, problemText(a.problem, c.usageErrors));
    if (c.operands != anyOperands) {
        const size_t n = static_cast<size_t>(c.operands);
        if (a.positional.size() < n) return usageError(inv, c.missingOperand);
        // The index n is the first operand too many: with one operand allowed, "a.dat b.dat" names
        // b.dat.
        if (a.positional.size() > n) return usageError(inv, "unexpected argument: " + a.positional[n]);
    }
    // An entry with a plan works on the device through runDevice; one without has its run function
    // do everything.
    return c.plan ? runDevice(c, inv, timeouts) : c.run(inv);
}

}  // namespace

// Needs inv.command and inv.name to be set, which runCommandLine does before it runs an entry.
int usageError(const Invocation& inv, const std::string& problem) {
    const Subcommand& c = *inv.command;
    if (c.usageErrors == UsageErrors::plain) {
        put(inv.err, "kavlina: " + problem + "\n" + usageLines("usage: ", c));
        std::fflush(inv.err);
        return exitUsage;
    }
    // A script that asked for JSON gets the refusal as an event too.
    for (const std::string& w : inv.words) {
        // The words are searched directly because the parse may have stopped before it reached
        // --json. After "--" the same word is an operand and asks for nothing.
        if (w == "--") break;
        if (w != "--json") continue;
        JsonObject o;
        o.add("event", "error").add("command", inv.name).add("ok", false).add("exit", static_cast<int>(exitUsage));
        o.add("message", problem);
        put(inv.out, o.text() + "\n");
        std::fflush(inv.out);
        break;
    }
    put(inv.err, "kavlina " + inv.name + ": " + problem + "\n" + usageLines("usage: ", c) + "(kavlina " + inv.name +
                     " --help tells more)\n");
    std::fflush(inv.err);
    return exitUsage;
}

int printOut(const Invocation& inv, std::string_view text) {
    put(inv.out, text);
    // Output is buffered, so a full disk may show only at the flush; ferror also catches a failure
    // in an earlier write.
    if (std::fflush(inv.out) != 0 || std::ferror(inv.out)) {
        put(inv.err, "kavlina: cannot write the answer to standard output\n");
        return 1;
    }
    return exitOk;
}

std::optional<int> runCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                                  const LineTimeouts& timeouts, std::string* fileToEdit, bool* plain,
                                  const std::vector<const Subcommand*>& extra) {
    // Must come before anything that looks up a subcommand or prints the usage, as both read the
    // shared list.
    addSubcommands(extra);
    if (argc > 1 && std::string_view(argv[1]) == "--plain") {
        // Both output pointers may be null when the caller does not want the answer. The flag is
        // set even if the rest of the line is then refused.
        if (plain) *plain = true;
        if (argc == 2) return std::nullopt;
        if (argc > 3) return topUsageError(err, "unexpected argument", argv[3]);
        if (!namesProgramFile(argv[2])) return topUsageError(err, "not a program file", argv[2]);
        if (fileToEdit) *fileToEdit = argv[2];
        return std::nullopt;
    }
    if (argc <= 1) return std::nullopt;
    const std::string_view first = argv[1];
    for (const Subcommand* c : subcommands) {
        // Subcommands are matched before file names, so a file called setup is not opened by
        // "kavlina setup", but "kavlina ./setup" or "kavlina --plain setup" opens it.
        if (first != c->word) continue;
        Invocation inv;
        inv.command = c;
        inv.name = c->word;
        inv.words.assign(argv + 2, argv + argc);
        inv.out = out;
        inv.err = err;
        // Done before the words are parsed, so an unfinished write is put right even when the
        // subcommand then refuses its arguments or only prints help. Starting the editor or asking
        // for the version does not come through here.
        reportRepairs(err);
        return runSubcommand(*c, inv, timeouts);
    }
    if (namesProgramFile(first)) {
        if (argc > 2) return topUsageError(err, "unexpected argument", argv[2]);
        if (fileToEdit) *fileToEdit = first;
        return std::nullopt;
    }
    // An empty first argument has no first character to look at and is refused as an unknown
    // command.
    if (first.empty() || first[0] != '-') return topUsageError(err, "unknown command", first);
    if (first != "-h" && first != "--help" && first != "-V" && first != "--version")
        return topUsageError(err, "unknown option", first);
    if (argc > 2) return topUsageError(err, "unexpected argument", argv[2]);
    if (first == "-h" || first == "--help") {
        put(out, usageText());
        put(out, helpText);
        put(out, "Commands (kavlina COMMAND --help tells more of each):\n");
        for (const Subcommand* c : subcommands) {
            std::string line = "  " + std::string(c->word);
            // Pads the name so that the summaries start in one column: "  setup" is 7 characters
            // and gets 6 spaces. Since resize also cuts, a command word must stay within 10
            // letters to keep a space after it.
            line.resize(13, ' ');
            put(out, line + c->summary + "\n");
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
