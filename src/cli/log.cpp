// kavlina log: the audit log that download and verify write with --log, listed, filtered, or
// checked link by link.
#include <cstdio>
#include <iterator>
#include <string>

#include "cli/subcommands.h"
#include "core/auditlog.h"
#include "core/fingerprint.h"
#include "core/programfile.h"

namespace {

constexpr std::string_view helpText =
    "Lists the audit log FILE that download and verify append to when given a log\n"
    "file: one line for each attempt, oldest first. With verify, checks the log.\n"
    "\n"
    "  --csv             comma-separated values with a header line, every field\n"
    "  --since T         only records from T on (2027-03-02, or 2027-03-02T14:00)\n"
    "  --device ID       only records whose port or adapter holds ID\n"
    "  --failed          only attempts that did not end well\n"
    "\n"
    "  kavlina log verify FILE\n"
    "                    says whether every record follows the one before it (each\n"
    "                    carries the SHA-256 of the line before), and where the chain\n"
    "                    breaks: a record changed, removed or put in afterwards\n"
    "\n"
    "A record: time (UTC), host, operator, command, port, adapter (USB vendor:product\n"
    "and serial), file, fingerprint (SHA-256 of the steps, the same for the same\n"
    "steps whatever the file's blanks), steps, options, version, result, exit status,\n"
    "the differing steps of a failed verify, attempts, duration and the hash of the\n"
    "record before. Each is also sent to the system log (journald or syslog) unless\n"
    "KAVLINA_SYSLOG is off.\n"
    "\n"
    "Exit status: 0 listed, or the chain is whole; 1 the chain is broken; 2 usage;\n"
    "3 the log cannot be read.\n";

// These are both the column titles and the keys the records are asked for, so renaming one changes
// what is looked up as well as the header. Their order is the order of the columns.
const char* const csvFields[] = {"time", "host", "operator", "command", "port", "adapter", "file", "fingerprint",
                                 "steps", "result", "exit", "differing_steps", "attempts", "duration_ms"};

// An empty part is found in any text, so callers test for an empty filter first.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Quoted when it holds a comma, a quote or a line end, quotes doubled.
std::string csvField(const std::string& v) {
    // A plain value goes out unchanged. One such as a,"b" becomes "a,""b""" with the outer quotes
    // added.
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string out = "\"";
    for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A time as the records hold it, or its start: 2027, 2027-03-02, 2027-03-02T14:00 and so on.
// Anything else would compare as text against every record and quietly list none.
bool isTimePrefix(const std::string& t) {
    // Here d stands for a digit and any other character for itself. The text is held against the
    // start of this shape, so 2027-03 fits, 2027/03 does not, and 2027-03- is turned down by the
    // last test for ending on a separator.
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    // The upper bound also keeps the index into shape within range in the loop below.
    if (t.size() < 4 || t.size() > shape.size()) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        const bool digit = t[i] >= '0' && t[i] <= '9';
        if (shape[i] == 'd' ? !digit : t[i] != shape[i]) return false;
    }
    // Reads two digits as a number, so it may be called only when both are there; the size tests
    // below see to that. The month starts at 5 and the day at 8: 2027-13 is refused, while 2027-1
    // has only half a month and is not judged.
    auto field = [&t](size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); };
    if (t.size() >= 7 && (field(5) < 1 || field(5) > 12)) return false;
    if (t.size() >= 10 && (field(8) < 1 || field(8) > 31)) return false;
    // A separator alone at the end says nothing more than the text before it.
    return shape[t.size() - 1] == 'd' || t.size() == shape.size();
}

// Has three outcomes: a log that cannot be read, a whole chain and a broken one, each with its own
// exit status, so a script can tell a damaged log from an absent one.
int verifyLog(const Invocation& inv, const std::string& file) {
    FileError error;
    const AuditCheck c = verifyAuditLog(file, &error);
    // Tested before the result, because a log that could not be read has no verdict to report.
    if (error) {
        std::fprintf(inv.err, "kavlina: %s: %s\n", file.c_str(), fileErrorText(error).c_str());
        return exitFile;
    }
    if (c.whole) {
        return printOut(inv, file + ": the chain of " + std::to_string(c.records) +
                                 (c.records == 1 ? " record" : " records") + " is whole\n");
    }
    std::fprintf(inv.err, "kavlina: %s: line %d of %d: %s\n", file.c_str(), c.brokenAt, c.records, c.why.c_str());
    return exitDifferent;
}

// Checks the operands and the time before opening the log, then builds all the output in one
// string and prints it at the end.
int listLog(const Invocation& inv) {
    const ParsedArgs& a = inv.args;
    // The word counts as a command only with a second operand, so a log file that is itself called
    // verify can still be listed. The filters play no part in a check.
    if (a.positional.size() == 2 && a.positional[0] == "verify") return verifyLog(inv, a.positional[1]);
    if (a.positional.size() != 1) return usageError(inv, "one log file, or verify and one log file");
    const std::string& file = a.positional[0];
    const std::string since = a.value("--since"), device = a.value("--device");
    // Asks whether the option was given, not whether it has text, so an empty time is refused
    // instead of passing for no filter.
    if (a.has("--since") && !isTimePrefix(since))
        return usageError(inv, "--since takes a UTC time such as 2027-03-02 or 2027-03-02T14:00, not " + since);
    std::vector<AuditEntry> entries;
    FileError error;
    if (!readAuditLog(file, entries, &error)) {
        std::fprintf(inv.err, "kavlina: %s: %s\n", file.c_str(), fileErrorText(error).c_str());
        return exitFile;
    }
    const bool csv = a.has("--csv"), failed = a.has("--failed");
    std::string out;
    if (csv) {
        // The header goes out even when no record passes the filters, so a reader of the CSV finds
        // its columns.
        for (size_t i = 0; i < std::size(csvFields); ++i) out += (i ? "," : "") + std::string(csvFields[i]);
        out += "\n";
    }
    // The filters add up: a record has to pass each one given. For --since 2027-03-02 only the
    // first ten characters of the record's time are compared, so 2027-03-02T09:15:00Z is equal and
    // kept, and 2027-03-01T23:59:00Z is skipped.
    for (const AuditEntry& e : entries) {
        // ISO times compare as text; a date alone takes in the whole day.
        if (!since.empty() && e.get("time").compare(0, since.size(), since) < 0) continue;
        // A part of the name is enough, in either field, and upper and lower case differ.
        if (!device.empty() && !contains(e.get("port"), device) && !contains(e.get("adapter"), device)) continue;
        // The status is compared as text, so anything other than a plain 0 counts as failed.
        if (failed && e.get("exit") == "0") continue;
        if (csv) {
            for (size_t i = 0; i < std::size(csvFields); ++i) out += (i ? "," : "") + csvField(e.get(csvFields[i]));
            out += "\n";
            continue;
        }
        std::string port = e.get("port");
        if (!e.get("adapter").empty()) port += " (" + e.get("adapter") + ")";
        char line[512];
        std::snprintf(line, sizeof line, "%-20s %-8s %-4s %s  %s %s  %s  %s\n", e.get("time").c_str(),
                      e.get("command").c_str(), e.get("exit") == "0" ? "ok" : "FAIL", e.get("file").c_str(),
                      shortFingerprint(e.get("fingerprint")).c_str(), port.c_str(), e.get("operator").c_str(),
                      e.get("exit") == "0" ? "" : e.get("result").c_str());
        // A successful record has no result text, which leaves blanks before the line end. They
        // are taken out from just in front of the last character, so the line end itself stays.
        std::string l = line;
        while (l.size() > 1 && l[l.size() - 2] == ' ') l.erase(l.size() - 2, 1);
        out += l;
    }
    return printOut(inv, out);
}

}  // namespace

// The operand count is left open because listing takes one and verify takes two; listLog sorts
// that out.
extern const Subcommand logSubcommand{
    .word = "log",
    .usage = "[verify] FILE [--csv] [--since T] [--device ID] [--failed]",
    .summary = "list or check the audit log of --log",
    .help = helpText,
    .options = {{"--csv"}, {"--since", "", true, false, "a time"}, {"--device", "", true, false, "a port or adapter"},
                {"--failed"}},
    .operands = anyOperands,
    .missingOperand = "the log file is missing",
    .run = &listLog,
};
