// `kavlina identify`: what program the device holds, by the program files it matches and the
// audit records of what was written into it.
#include <cstdlib>
#include <memory>

#include "cli/devicerun.h"
#include "cli/inputs.h"
#include "cli/subcommands.h"
#include "core/auditlog.h"
#include "core/fingerprint.h"
#include "core/identify.h"
#include "core/programcompare.h"
#include "core/programdiff.h"

namespace {

constexpr std::string_view helpText =
    "Reads the device (the editor's Read data from device), takes the fingerprint of\n"
    "the program it holds and names the program files in the folders of --in that\n"
    "hold the same steps, and the records of the audit logs of --log that wrote or\n"
    "verified them. When no file matches, it names the nearest one and the steps\n"
    "that differ. Nothing is written, neither to the device nor to a file.\n"
    "\n"
    "  -p, --port P      the port: a device path, COM1..COM4 or an adapter as\n"
    "                    usb:VID:PID[:SERIAL]; without it the port of kavlina.cfg,\n"
    "                    or the only port\n"
    "  --in DIR          a folder whose .dat files to compare with (may be repeated);\n"
    "                    without it the current folder\n"
    "  --log FILE        an audit log to look the fingerprint up in (may be repeated)\n"
    "  -q, --quiet       print only errors (and what matches)\n"
    "  --json            JSON Lines on standard output: start, progress, result,\n"
    "                    and last a summary\n"
    "  --trace FILE      write every byte on the line with its time and meaning\n"
    "  --wait[=SECONDS]  wait for the port (an adapter plugged in again)\n"
    "                    before the start and before each new attempt;\n"
    "                    alone: 60 s\n"
    "  --retries N       begin a failed exchange again, up to N times\n"
    "  --force           replace an existing trace file\n"
    "\n"
    "The device sends no step count: a file matches when the device's first steps, as\n"
    "many as the file has, are the file's, and the longest files that match are\n"
    "named. The fingerprint is the SHA-256 of the steps (as download --log records\n"
    "it), the same for the same steps whatever the file's blanks.\n"
    "\n"
    "Exit status: 0 a file or a record matches; 1 none matches; 2 usage; 3 a folder\n"
    "or log cannot be read; 4 the port could not be opened; 5 the device failed.\n";

// Keeps the name of the log beside the entry, since records of several logs end up in one list and
// the report names the log and line of each match.
struct LoggedRecord {
    std::string log;
    AuditEntry entry;
};

// "crossing.dat, written and verified on /dev/ttyUSB0 at 2027-03-02T10:20:30Z by anna"
std::string recordText(const AuditEntry& e) {
    // Fields that a record lacks are left out of the sentence, except the time; a missing file
    // name becomes "a program". A result other than "ok" is added at the end, so a record of a
    // failed attempt is not mistaken for a finished one.
    const std::string command = e.get("command");
    const std::string result = e.get("result");
    std::string t = e.get("file");
    if (t.empty()) t = "a program";
    t += command == "verify" ? ", verified" : command == "station" ? ", written and verified" : ", written";
    if (!e.get("port").empty()) t += " on " + e.get("port");
    if (!e.get("adapter").empty()) t += " (" + e.get("adapter") + ")";
    t += " at " + e.get("time");
    if (!e.get("operator").empty()) t += " by " + e.get("operator");
    if (result != "ok") t += ": " + result;
    return t;
}

// which holds indexes into files, in the order in which the names are to appear.
std::string fileNames(const std::vector<ProgramCandidate>& files, const std::vector<size_t>& which) {
    std::string t;
    for (size_t k = 0; k < which.size(); ++k) t += (k ? ", " : "") + files[which[k]].name;
    return t;
}

// Reads the device once and then works on the steps in memory: the files are compared first, then
// the records. A matching file decides the message, a matching record comes next, and only when
// both are lacking is the nearest file described and the status set to different.
PortOutcome identifyOnPort(PortWork& work, const std::vector<ProgramCandidate>& files,
                           const std::vector<LoggedRecord>& records) {
    DeviceSteps steps;
    const TransferOutcome o = uploadProgram(work.link(0), steps);
    if (!o.ok()) return exchangeFailed(ExchangeKind::upload, o, work);
    const Identification id = identifyDevice(steps, files);

    // A record matches when the device's steps over the record's length give its fingerprint.
    DeviceFingerprints prints(steps);
    // These pointers lead into records, which must not change while they are in use. It is a const
    // reference here and nothing adds to it.
    std::vector<const LoggedRecord*> logged;
    for (const LoggedRecord& r : records) {
        const std::string fp = r.entry.get("fingerprint");
        const int n = std::atoi(r.entry.get("steps").c_str());
        // The device tells no length, so each record supplies its own: one with 12 steps is
        // compared with the fingerprint of the device's first 12. A missing or unreadable count
        // becomes 0 through atoi and is rejected, and the range is checked before the fingerprint
        // is taken.
        if (n >= 1 && n <= programSteps && !fp.empty() && prints.over(n) == fp) logged.push_back(&r);
    }

    PortOutcome out;
    std::string fingerprint = id.fingerprint;
    int length = id.steps;
    // When only records match, the length and fingerprint reported are those of the last matching
    // record, in the order in which the logs were given and read. Otherwise the message would name
    // a length that the log does not confirm.
    if (id.matches.empty() && !logged.empty()) {
        length = std::atoi(logged.back()->entry.get("steps").c_str());
        fingerprint = prints.over(length);
    }
    out.fields.add("fingerprint", fingerprint).add("steps", length);
    std::string list = "[";
    for (size_t k = 0; k < id.matches.size(); ++k) list += (k ? "," : "") + jsonString(files[id.matches[k]].name);
    out.fields.addRaw("matches", list + "]");
    const std::string held = std::to_string(length) + (length == 1 ? " step" : " steps") + ", fingerprint " +
                             shortFingerprint(fingerprint);
    if (!id.matches.empty()) {
        out.text = "the device holds " + fileNames(files, id.matches) + " (" + held + ")";
    } else if (!logged.empty()) {
        out.text = "the device holds what the log records (" + held + "); no file of " +
                   std::to_string(files.size()) + " matches";
    } else {
        out.status = exitDifferent;
        out.text = "the device's program (" + held + ") matches none of " + std::to_string(files.size()) +
                   (files.size() == 1 ? " file" : " files");
        // A negative index means that there is no nearest file. The message then ends after the
        // count of files, and the fields about the nearest one are left out.
        if (id.nearest >= 0) {
            const ProgramCandidate& near = files[static_cast<size_t>(id.nearest)];
            const ProgramComparison& c = id.nearestDifferences;
            out.text += "; the nearest is " + near.name + ", " + std::to_string(c.differences.size()) + " of " +
                        std::to_string(c.steps) + (c.steps == 1 ? " step" : " steps") + " differ";
            std::string steps = "[";
            // The JSON list takes every differing step, while the text describes the first eight.
            // With 11 differences there are eight lines and then "and 3 more".
            for (size_t k = 0; k < c.differences.size(); ++k) {
                const StepDifference& d = c.differences[k];
                steps += (k ? "," : "") + std::to_string(d.step + 1);
                if (k < 8)
                    out.text += "\n  step " + std::to_string(d.step + 1) + ": in the file " + stepValueText(d.expected) +
                                ", on the device " + stepValueText(d.device);
            }
            if (c.differences.size() > 8)
                out.text += "\n  and " + std::to_string(c.differences.size() - 8) + " more";
            if (!id.nearestShift.empty()) {
                out.text += "\n  " + id.nearestShift;
                out.fields.add("explanation", id.nearestShift);
            }
            out.fields.add("nearest", near.name).add("edits", id.nearestEdits).addRaw("differing_steps", steps + "]");
        }
    }
    // The matching records are listed after a matching file as well, so the reader sees who wrote
    // it and when. In the branch with no match, logged is empty and this adds nothing.
    for (const LoggedRecord* r : logged) out.text += "\n  " + recordText(r->entry) + " (" + r->log + " line " +
                                                     std::to_string(r->entry.line) + ")";
    out.fields.add("records", static_cast<int>(logged.size()));
    return out;
}

// The folders and logs are read here, before there is a plan to run. A folder or log that cannot
// be read therefore refuses the command without the device being read.
DevicePlan planIdentify(const Invocation& inv) {
    if (inv.args.all("--port").size() > 1) return DevicePlan::refuse(exitUsage, "identify reads one port: one --port");
    std::vector<std::string> dirs = inv.args.all("--in");
    if (dirs.empty()) dirs.push_back(".");
    // The lists are shared because onPort runs after this function has returned. Copying the
    // function then copies only the pointers and not every program and record.
    auto files = std::make_shared<std::vector<ProgramCandidate>>();
    std::vector<std::string> skipped;
    std::string why;
    for (const std::string& d : dirs)
        if (!readProgramFolder(d, *files, skipped, why)) return DevicePlan::refuse(exitFile, why);
    auto records = std::make_shared<std::vector<LoggedRecord>>();
    for (const std::string& log : inv.args.all("--log")) {
        std::vector<AuditEntry> entries;
        FileError error;
        if (!readAuditLog(log, entries, &error)) return DevicePlan::refuse(exitFile, log + ": cannot be read: " + fileErrorText(error));
        // The entries can be moved out because the vector is dropped at the end of this turn of
        // the loop. The log's name is copied into each record.
        for (AuditEntry& e : entries) records->push_back({log, std::move(e)});
    }
    DevicePlan plan;
    plan.files = inv.args.all("--log");
    plan.parts = {{ExchangeKind::upload}};
    plan.start.add("files", static_cast<int>(files->size())).add("records", static_cast<int>(records->size()));
    if (!skipped.empty()) plan.start.add("skipped", static_cast<int>(skipped.size()));
    // The notes about files left out wait until here because the console is reached through the
    // port's session, which planIdentify does not have. The plan's start record gives only their
    // number.
    plan.onPort = [files, records, skipped](PortWork& w) {
        for (const std::string& s : skipped) w.session.console.note(s + " (left out)");
        return identifyOnPort(w, *files, *records);
    };
    return plan;
}

}  // namespace

extern const Subcommand identifySubcommand{
    .word = "identify",
    .usage = "[--port P] [--in DIR]... [--log FILE]...",
    .summary = "name the program file the device holds",
    .help = helpText,
    .options = {{"--in", "", true, true, "a folder"}, {"--log", "", true, true, "a file name"}},
    .plan = &planIdentify,
};
