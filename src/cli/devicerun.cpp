/*
 * Carries a device subcommand's work from the checked command line to its ports and on to the exit
 * status. runOnPorts makes a PortRun for each port and hands it to runOne, which builds a new
 * PortWork for each attempt, runs the work, logs the attempt and decides whether to try again.
 * Final outcomes pass through OrderedReports, which prints them and stores the summary entries
 * that DeviceSession::finish writes out. The ports' threads share the session, its console and one
 * process-wide stop flag. startTrace comes before the ports are run, since a PortWork takes the
 * trace as soon as a path was given, and finish comes last because it may end the process.
 */
#include "cli/devicerun.h"
#include "core/portidentity.h"
#include "core/portwatch.h"

#include <sys/stat.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/monoclock.h"
#include "cli/subcommands.h"
#include "core/filetarget.h"
#include "core/fingerprint.h"
#include "core/portinfo.h"
#include "core/portlock.h"
#include "core/programfile.h"
#include "core/stopflag.h"
#include "core/version.h"
#include "core/wire.h"

namespace {

// A termination signal ends the work on every port at once: the handler requests the stop,
// which every wait of the lines polls. The ports' threads take no signals themselves.
void onStopSignal(int sig) { requestStop(sig); }

// Runs from runOnPorts before any port thread exists, so the plain static flag needs no lock; a
// second call changes nothing.
void catchStopSignals() {
    static bool done = false;
    if (done) return;
    done = true;
    // Opened ahead of sigaction, so that no signal can reach the handler before the stop
    // descriptor has been set up.
    openStopFd();
    // The braces zero sa_flags, so SA_RESTART is not set: a system call that a signal interrupts
    // may return EINTR instead of carrying on.
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// At least two digits, upper case: 7 gives 0x07 and 110 gives 0x6E. snprintf cuts what does not
// fit in the eight characters.
std::string hex(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}

// The first line of the line's reason, then the rest after a colon: one line of text.
std::string oneLine(const std::string& text) {
    // Only the first newline becomes a colon: "a\nb\nc" comes out as "a: b c". Text without a
    // newline is unchanged.
    std::string out;
    bool first = true;
    for (char c : text) {
        if (c == '\n') {
            out += first ? ": " : " ";
            first = false;
        } else {
            out += c;
        }
    }
    return out;
}

// Why the port would not open, on one line that does not name the port again: the line it goes
// on begins with it.
std::string openFailedText(PortWork& work) {
    // The switch picks a cause from the system's error number, and the end trims it to fit the
    // middle of a sentence. The line must have failed to open first, since both the error number
    // and the line's text describe that failure.
    std::string cause;
    switch (const int err = work.openErrno()) {
    case ENOENT: cause = "no such file: is the adapter plugged in? (kavlina ports lists the ports)"; break;
    case ENODEV:
    case ENXIO: cause = "no device behind it: is the adapter plugged in?"; break;
    case EACCES:
    case EPERM: cause = "permission denied: is the user in the dialout group?"; break;
    case EBUSY: cause = "the port is busy: is another program using it?"; break;
    case ENOTTY: cause = "it is not a serial port"; break;
    case 0: {
        // Refused for what it is (the terminal we run in, a console): the line's own words.
        cause = work.line().errorText();
        const std::string head = "Cannot open " + work.port.path + "\n";
        // The port's name is dropped only when the text begins with exactly this head; any other
        // wording is kept whole.
        if (cause.rfind(head, 0) == 0) cause.erase(0, head.size());
        std::replace(cause.begin(), cause.end(), '\n', ' ');
        break;
    }
    default: cause = std::strerror(err); break;
    }
    // The cause follows a colon, so "Input/output error" becomes "input/output error". The cast to
    // unsigned char is needed because tolower is undefined for negative char values.
    if (!cause.empty()) cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
    // More text may be joined on with "; ", by recordAttempt or by the retry note, so a closing
    // full stop would end up in mid-sentence.
    if (!cause.empty() && cause.back() == '.') cause.pop_back();
    return "cannot be opened: " + cause;
}

}  // namespace

// The console is built from the parameter's streams and options. The clock for the summary's
// seconds starts here, so time spent before the ports start, such as waiting for them, counts too.
DeviceSession::DeviceSession(const Invocation& inv_, const LineTimeouts& timeouts_)
    : inv(inv_),
      timeouts(timeouts_),
      console(inv_.out, inv_.err, inv_.args.has("--quiet"), inv_.args.has("--json"), isatty(fileno(inv_.err)) == 1),
      tracePath_(inv_.args.value("--trace")),
      force_(inv_.args.has("--force")),
      startNs_(nowNs()) {}

// results_ has no lock of its own. The calls from the port threads come through OrderedReports,
// which holds its mutex and so also settles the order. A com of zero is left out of the object.
void DeviceSession::portDone(const Port& port, int status) {
    JsonObject o;
    o.add("port", port.path);
    if (port.com) o.add("com", port.com);
    o.add("ok", status == exitOk).add("exit", status);
    results_.push_back(o);
}

// Covers a session that ends without finish. finish closes the trace itself, because only there
// can a failed close still be reported.
DeviceSession::~DeviceSession() { trace_.close(); }

// Fills in what is the same for all ports, once. recordAttempt later adds the port, adapter,
// result and duration to a copy.
std::optional<AuditPlan> auditPlan(const Invocation& inv, const std::string& file, const ProgramStore& program,
                                   const SetupOptions& options) {
    if (!inv.args.has("--log")) return std::nullopt;
    AuditPlan plan;
    plan.path = inv.args.value("--log");
    AuditRecord& r = plan.record;
    r.command = inv.name;
    r.file = file;
    r.fingerprint = programFingerprint(program);
    r.steps = program.stepCount;
    r.options = options;
    r.version = KAVLINA_VERSION;
    r.operatorName = inv.args.value("--operator");
    // The name falls back from --operator to USER, then to LOGNAME when USER is unset or empty.
    // With neither set it stays empty rather than building a string from a null pointer.
    if (r.operatorName.empty()) {
        const char* user = std::getenv("USER");
        if (!user || !*user) user = std::getenv("LOGNAME");
        r.operatorName = user ? user : "";
    }
    return plan;
}

// Called once per attempt, so a port that succeeds on its third try leaves three records. It may
// change the outcome, so it has to run before the outcome is judged for a retry or reported.
void DeviceSession::recordAttempt(const Port& port, PortOutcome& outcome, double seconds) {
    if (!audit) return;
    // A copy, because several port threads may fill in their own details from the one shared plan
    // at the same time.
    AuditRecord r = audit->record;
    r.port = port.path;
    if (const PortInfo info = describePort(port.path); info.usb)
        r.adapter = info.usb->ids() + (info.usb->serial.empty() ? "" : ":" + info.usb->serial);
    r.exitStatus = outcome.status;
    r.result = outcome.status == exitOk ? "ok" : outcome.status == exitDifferent ? "different" : "failed: " + outcome.text;
    r.differingSteps = outcome.differingSteps;
    // Adding 0.5 before the cast rounds to the nearest millisecond: 2.3456 s is 2345.6 ms, which
    // becomes 2346.
    r.durationMs = static_cast<long long>(seconds * 1000 + 0.5);
    FileError error;
    std::string line;
    if (!appendAuditRecord(audit->path, r, &error, &line)) {
        // The device was programmed, but nobody can tell later: that is worth a failed run.
        const std::string why = audit->path + ": the audit record cannot be written: " + fileErrorText(error);
        outcome.text += "; " + why;
        outcome.fields.add("log_error", why);
        // Only a success is turned into exitFile; a device failure or a difference keeps its own
        // status. Since exitFile is not retried, a log problem does not make the device be
        // programmed again.
        if (outcome.status == exitOk) outcome.status = exitFile;
        return;
    }
    sendToSystemLog(r, line);
}

// Without --trace this succeeds and opens nothing. On failure `why` holds one complete line for
// the caller to print.
bool DeviceSession::startTrace(std::string& why, const std::vector<std::string>& others) {
    if (tracePath_.empty()) return true;
    std::vector<std::string> taken = others;
    taken.insert(taken.end(), {"kavlina.stp", "kavlina.cfg"});
    // The target is checked before it is opened, so a refused file is left as it was.
    if (const FileError e = checkTarget(tracePath_, taken, force_)) {
        why = targetRefusal(tracePath_, "trace", e);
        return false;
    }
    FileError error;
    if (trace_.open(tracePath_, &error, force_)) return true;
    why = tracePath_ + ": the trace cannot be written: " + fileErrorText(error);
    return false;
}

// The order matters: the bar goes first so that it does not mix with the last lines, the summary
// is written before standard output is checked, and everything is closed or flushed before a
// signal may end the process.
int DeviceSession::finish(int status) {
    console.endBar();
    if (const std::string lockNote = takeLockDirectoryNote(); !lockNote.empty()) console.note(oneLine(lockNote));
    if (console.json()) {
        std::string list;
        // Joins the finished objects with commas, so two ports give "[{...},{...}]" and no ports
        // give "[]".
        for (const JsonObject& r : results_) list += (list.empty() ? "" : ",") + r.text();
        JsonObject o;
        o.add("event", "summary").add("command", inv.name).add("ports", static_cast<int>(results_.size()));
        o.addRaw("results", "[" + list + "]");
        o.add("ok", status == exitOk).add("exit", status).add("seconds", (nowNs() - startNs_) / 1e9);
        if (stopSignal()) o.add("stopped", true);
        console.event(o);
    }
    FileError error;
    if (!trace_.close(&error)) console.error(tracePath_ + ": the trace is incomplete: " + std::strerror(error.code));
    // Told directly on the error stream, as the failure concerns the console's own output. A worse
    // status already found is kept; only a success becomes exitFile.
    if (console.outputFailed()) {
        std::fputs("kavlina: cannot write to standard output\n", inv.err);
        if (status == exitOk) status = exitFile;
    }
    std::fflush(inv.err);
    // Ending by the default action runs no destructors and flushes no stdio buffers, which is why
    // the trace and the error stream are dealt with above. The shell then sees a death by signal
    // instead of an exit status.
    if (const int sig = stopSignal()) {
        // Stopped by a signal: end the way it would have ended us.
        signal(sig, SIG_DFL);
        raise(sig);
    }
    return status;
}

// With exitUsage the function returns early, so no error event is sent from here. Either way the
// session ends through finish, and the summary lists whatever ports were already done, normally
// none.
int failBeforePorts(DeviceSession& session, int status, const std::string& why) {
    // A question the command line leaves open gets the usage with it.
    if (status == exitUsage) return session.finish(usageError(session.inv, why));
    session.console.error(why);
    JsonObject o;
    o.add("event", "error").add("command", session.inv.name).add("ok", false).add("exit", status).add("message", why);
    session.console.event(o);
    return session.finish(status);
}

class PortWork::Progress : public TransferProgress {
public:
    Progress(PortWork& work, int part) : work_(work), part_(part) {}
    // The stage is remembered because blocks() is told only the counts and needs it for its own
    // event. Passing 0 and 0 clears the block counts of the stage before.
    void stage(TransferStage s) override {
        stage_ = s;
        work_.session.console.progress(work_.task, part_, s, 0, 0);
        JsonObject o = head();
        o.add("stage", stageKey(s));
        work_.session.console.event(o);
    }
    void blocks(int done, int total) override {
        work_.session.console.progress(work_.task, part_, stage_, done, total);
        JsonObject o = head();
        o.add("stage", stageKey(stage_)).add("block", done).add("blocks", total);
        work_.session.console.event(o);
    }
    // A termination signal ends the exchange where it is.
    bool cancelRequested() override { return stopRequested(); }

private:
    JsonObject head() const {
        JsonObject o;
        o.add("event", "progress").add("command", work_.session.inv.name).add("port", work_.port.path);
        // The second part of a download --verify is the read back.
        o.add("part", part_ == 0 ? work_.session.inv.name : std::string("verify"));
        return o;
    }

    PortWork& work_;
    int part_;
    TransferStage stage_ = TransferStage::open;
};

namespace {

// Whether the port is there now; a port named by its adapter moves to the adapter's tty.
bool portPresent(Port& port) {
    // An adapter may come back under another name, say ttyUSB1 after ttyUSB0. port.path is then
    // rewritten in the caller's Port, so the next PortWork opens the new path. With no match the
    // old path stays.
    if (!port.adapter.empty()) {
        for (const AdapterPort& a : adapterPorts())
            if (sameAdapter(port.adapter, a.identity)) {
                port.path = a.path;
                return true;
            }
        return false;
    }
    struct stat st {};
    return stat(port.path.c_str(), &st) == 0;
}

}  // namespace

// Returns at once when the port is already there. waitNs of 0 gives no deadline, as until is then
// -1; a positive value sets a fixed end that repeated wake-ups do not push back.
bool DeviceSession::waitForPort(Port& port, std::string& why) {
    const long long until = waitNs > 0 ? nowNs() + waitNs : -1;
    PortWatch watch;
    bool told = false;
    for (;;) {
        // The watch is set before the port is looked for. The other way round, a port that appears
        // between the look and the watch would go unnoticed until something else woke the wait.
        watch.watch(port.path);
        if (!port.adapter.empty()) watch.watch("/dev/ttyUSB0");  // adapters appear in /dev
        if (portPresent(port)) return true;
        if (!told) {
            console.note(port.label() + ": not there; waiting" +
                         (waitNs > 0 ? " up to " + std::to_string(waitNs / 1000000000LL) + " s" : std::string()) +
                         " for it to come");
            told = true;
        }
        // Without inotify the folders are looked at again once a second.
        const long long step = watch.available() ? until : std::min(until < 0 ? nowNs() + 1000000000LL : until,
                                                                     nowNs() + 1000000000LL);
        // With inotify the step is the deadline itself; without it, at most one second ahead. A
        // time-out may therefore be just a polling step, which is why the deadline is compared
        // again below.
        const PortWatch::Woke woke = watch.wait(step);
        if (woke == PortWatch::Woke::stopped) {
            why = "stopped by a signal while waiting for the port";
            return false;
        }
        if (woke == PortWatch::Woke::timedOut && until >= 0 && nowNs() >= until) {
            // One last look, for a port that came just as the time ran out.
            if (portPresent(port)) return true;
            why = (port.adapter.empty() ? port.path + " did not come" : "the adapter " + port.adapter.text() + " did not come back") +
                  " within " + std::to_string(waitNs / 1000000000LL) + " s of --wait";
            return false;
        }
    }
}

// Keeps a reference to the port but gives the line its path now, so a path changed later needs a
// new PortWork. runOne makes one for each attempt.
PortWork::PortWork(DeviceSession& s, const Port& p, int t)
    : port(p), session(s), task(t), termios_(p.path, s.timeouts) {
    // The traced line wraps termios_, which is declared before it and so is destroyed after it.
    if (TraceFile* trace = session.trace()) traced_ = std::make_unique<TraceLine>(termios_, *trace, p.path);
}

// Defined here, after Progress could be declared in the header only by name: destroying the
// unique_ptrs needs the complete type.
PortWork::~PortWork() = default;

// Makes the progress objects up to the one asked for, so link(1) on a new PortWork creates parts 0
// and 1. Each lives on the heap and keeps its address when the vector grows.
DeviceLink PortWork::link(int part) {
    while (static_cast<int>(progress_.size()) <= part)
        progress_.push_back(std::make_unique<Progress>(*this, static_cast<int>(progress_.size())));
    return DeviceLink{line(), clock_, *progress_[part]};
}

// Builds the outcome in order of certainty: a line that never opened, then a line that hung up,
// then the exchange's own result. The first two return early, so a missing reply on a lost line is
// not blamed on the device.
PortOutcome exchangeFailed(ExchangeKind exchange, const TransferOutcome& o, PortWork& work, const ProgramStore* sent) {
    PortOutcome out;
    out.status = o.result == TransferResult::openFailed ? exitPort : exitDevice;
    out.fields.add("stage", stageKey(o.stage));
    if (o.stage == TransferStage::blocks) out.fields.add("block", o.block + 1);  // from 1, as the text says
    if (o.reply.ok()) out.fields.add("reply", hex(o.reply.byte));
    else out.fields.addNull("reply");
    const std::string what = stageName(exchange, o.stage, o.block);
    std::string reply = o.reply.ok() ? hex(o.reply.byte) : std::string();
    // A download cut short once the count may be stored leaves the device with a new count and
    // only some of the new steps.
    const bool partial = exchange == ExchangeKind::download &&
                         (o.stage == TransferStage::blocks || (o.stage == TransferStage::countFrame && !o.reply.ok()));
    // A text that ends in a question mark, as the no-answer one does, gets a new sentence; the
    // others go on after a semicolon. The text must be set before this is called, since back() on
    // an empty string is undefined.
    auto sayPartial = [&](PortOutcome& r) {
        if (!partial) return;
        r.text += r.text.back() == '?' ? " The device may now hold part of a program: write it again"
                                       : "; the device may now hold part of a program: write it again";
        r.fields.add("partial", true);
    };
    if (o.result == TransferResult::openFailed) {
        out.text = openFailedText(work);
        out.fields.add("cause", "open");
        return out;
    }
    if (!o.reply.ok() && work.lineGone()) {
        // Whatever did not come, it could not: the port is gone.
        out.text = "the line went away during " + what + " (the port hung up: unplugged, or closed at the other end)";
        out.fields.add("cause", "line-gone").add("line_gone", true);
        sayPartial(out);
        return out;
    }
    switch (o.result) {
    case TransferResult::openFailed:
        break;
    case TransferResult::noAnswer:
        out.fields.add("cause", "no-answer");
        out.text = (o.stage == TransferStage::blocks && exchange == ExchangeKind::upload
                        ? "the device stopped sending in " + what
                        : "no answer from the device to " + what) +
                   ": is it switched on and connected?";
        break;
    case TransferResult::refused:
        out.fields.add("cause", "refused");
        out.text = "the device answered " + what + " with " + reply + ", not the acknowledge";
        break;
    case TransferResult::unknownReply:
        out.fields.add("cause", "unknown-reply");
        out.text = "the device answered " + what + " with " + reply + ", which means nothing there";
        break;
    case TransferResult::eepromError:
        out.fields.add("cause", "eeprom");
        out.text = exchange == ExchangeKind::upload ? "the device reported an EEPROM read error (0x6E) at " + what
                                                : "the device reported an EEPROM write error (0x6E) at " + what;
        break;
    case TransferResult::checksumError:
        out.fields.add("cause", "checksum");
        // `sent` is null unless the caller passes the program, and only a block has a checksum of
        // its own to compare. Otherwise the wording is that of the final checksum.
        if (o.stage == TransferStage::blocks && sent) {
            const uint8_t sum = blockChecksum(*sent, o.block);
            out.fields.add("expected", hex(sum));
            out.text = o.reply.ok()
                           ? "checksum error in " + what + ": the device counted " + reply + ", we sent " + hex(sum)
                           : "no checksum came for " + what;
        } else {
            out.text = o.reply.ok() ? "checksum error: the final checksum " + reply + " does not match the data"
                                    : "no final checksum came";
        }
        break;
    case TransferResult::tooSlow:
        out.fields.add("cause", "too-slow");
        out.text = "the device answered too slowly: " + what + " ran past the time the exchange may take";
        break;
    case TransferResult::cancelled:
        out.fields.add("cause", "cancelled");
        out.text = "stopped during " + what;
        break;
    case TransferResult::ok:
        out.status = exitOk;
        break;
    }
    // A stop replaces the text whatever the result was, while the status and the cause field stay
    // as set above. The warning about a partial program is added after this, or it would be
    // overwritten.
    if (stopRequested()) {
        out.text = "stopped by a signal during " + what;
        out.fields.add("stopped", true);
    }
    if (out.status != exitOk) sayPartial(out);
    return out;
}

namespace {

struct PortRun {
    Port* port;
    int task;
    PortOutcome outcome;
    double seconds = 0;
    bool finished = false;
};

// Each port's outcome is told in the order the ports were given: a port that finishes early
// waits for the ones before it, and the last of those to finish tells them all.
class OrderedReports {
public:
    OrderedReports(DeviceSession& session, std::vector<PortRun>& runs) : session_(session), runs_(runs) {}
    // If the ports A, B and C finish in the order C, A, B, then C tells nothing, A tells A, and B
    // tells both B and C. The lock is held while telling, so two ports' reports cannot interleave.
    void finished(PortRun& r) {
        std::lock_guard lock(m_);
        r.finished = true;
        while (next_ < runs_.size() && runs_[next_].finished) tell(runs_[next_++]);
    }

private:
    void tell(const PortRun& r) {
        const Port& p = *r.port;
        JsonObject o;
        // A difference counts as an answer: its event is a "result" with ok false and a message,
        // though its line still goes out as an error.
        const bool answered = r.outcome.status == exitOk || r.outcome.status == exitDifferent;
        o.add("event", answered ? "result" : "error").add("command", session_.inv.name).add("port", p.path);
        if (p.com) o.add("com", p.com);
        o.add("ok", r.outcome.status == exitOk).add("exit", r.outcome.status).add("seconds", r.seconds);
        if (!answered || r.outcome.status == exitDifferent) o.add("message", r.outcome.text);
        o.merge(r.outcome.fields);
        session_.console.event(o);
        session_.portDone(p, r.outcome.status);
        if (r.outcome.status == exitOk) session_.console.result(p.label() + ": " + r.outcome.text);
        else session_.console.error(p.label() + ": " + r.outcome.text);
    }

    DeviceSession& session_;
    std::vector<PortRun>& runs_;
    std::mutex m_;
    size_t next_ = 0;
};

// A failure the line may not cause again: the port would not open, or went away, or the device
// failed part-way. A file or a difference found stays what it is.
bool worthAnotherAttempt(const PortOutcome& o) { return o.status == exitPort || o.status == exitDevice; }

// Works through one port to its final outcome and reports it exactly once, also when the wait
// between attempts fails. OrderedReports depends on that: a port left unreported would hold back
// all the ports after it.
void runOne(DeviceSession& session, PortRun& r, OrderedReports& reports,
            const std::function<PortOutcome(PortWork&)>& work) {
    // retries counts the extra tries, so 2 retries make 3 attempts and 0 makes one.
    const int attempts = session.retries + 1;
    for (int attempt = 1;; ++attempt) {
        const long long t0 = nowNs();
        {
            // The block ends the PortWork before anything else happens, so this attempt's line is
            // gone before the port is waited for or opened again.
            PortWork w(session, *r.port, r.task);
            r.outcome = work(w);
            w.line().releaseLine();
        }
        r.seconds = (nowNs() - t0) / 1e9;
        session.recordAttempt(*r.port, r.outcome, r.seconds);
        if (attempts > 1) r.outcome.fields.add("attempt", attempt).add("attempts", attempts);
        // A stop also ends the retries; the outcome at hand then becomes the port's final one.
        if (attempt == attempts || !worthAnotherAttempt(r.outcome) || stopRequested()) break;
        // This attempt's own event; the last one's is the port's outcome.
        const Port& p = *r.port;
        JsonObject o;
        o.add("event", "attempt").add("command", session.inv.name).add("port", p.path);
        if (p.com) o.add("com", p.com);
        o.add("ok", false).add("exit", r.outcome.status).add("seconds", r.seconds).add("message", r.outcome.text);
        o.merge(r.outcome.fields);
        session.console.event(o);
        session.console.note(p.label() + ": attempt " + std::to_string(attempt) + " of " + std::to_string(attempts) +
                             " failed: " + r.outcome.text + "; trying again");
        std::string why;
        // The answer is ignored on purpose: the call is made for the path it may update, and a
        // port still missing shows up as a failed open in the next attempt.
        if (session.waitNs < 0) portPresent(*r.port);  // an adapter may be under another tty by now
        else if (!session.waitForPort(*r.port, why)) {
            r.outcome = PortOutcome{exitPort, why, {}};
            // Names the attempt that could not begin: when the wait after attempt 1 of 3 fails,
            // the fields say attempt 2 of 3.
            r.outcome.fields.add("cause", "not-back").add("attempt", attempt + 1).add("attempts", attempts);
            break;
        }
    }
    session.console.taskDone(r.task);
    reports.finished(r);
}

}  // namespace

// Returns after every port has been reported. `work` is shared by all the threads, so whatever it
// captures must stand being used from several ports at once.
int runOnPorts(DeviceSession& session, std::vector<Port>& ports, const std::vector<Console::Part>& parts,
               const JsonObject& startFields, const std::function<PortOutcome(PortWork&)>& work) {
    catchStopSignals();
    // Filled completely before any thread starts: the threads and OrderedReports refer to its
    // elements, and growing the vector would move them.
    std::vector<PortRun> runs;
    for (Port& p : ports) {
        PortRun r;
        // Points into the caller's vector, which must not be resized during the run. Waiting for a
        // port may change the path stored there.
        r.port = &p;
        r.task = session.console.addTask(session.inv.name, parts);
        runs.push_back(std::move(r));
        JsonObject o;
        o.add("event", "start").add("command", session.inv.name).add("port", p.path);
        if (p.com) o.add("com", p.com);
        o.merge(startFields);
        session.console.event(o);
    }
    OrderedReports reports(session, runs);
    if (runs.size() == 1) {
        runOne(session, runs[0], reports, work);
    } else {
        // Started with every signal blocked, so the signals go to this thread and its handler.
        sigset_t all, old;
        // New threads inherit the mask of the one that creates them, so the mask must be set
        // before the first is started. The old one is put back once all are running.
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        std::vector<std::thread> threads;
        for (PortRun& r : runs) {
            // A port that is not started must still be marked done and reported, or the ports
            // after it would wait for its turn and the summary would lack it.
            if (stopRequested()) {
                r.outcome.status = exitDevice;
                r.outcome.text = "stopped by a signal before it began";
                r.outcome.fields.add("stopped", true);
                session.console.taskDone(r.task);
                reports.finished(r);
                continue;
            }
            // Here r refers to the element of runs, not to a loop copy, so it stays valid for the
            // thread after the loop has moved on.
            threads.emplace_back([&session, &r, &reports, &work] { runOne(session, r, reports, work); });
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        // All threads must be done before the statuses are read and before the locals they refer
        // to go out of scope.
        for (std::thread& t : threads) t.join();
    }
    int worst = exitOk;
    // Worst means the highest number: ports ending with 0, 4 and 1 give 4.
    for (const PortRun& r : runs) worst = std::max(worst, r.outcome.status);
    return worst;
}
