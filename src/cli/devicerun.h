// Running a device subcommand's work on its ports: a line for each (traced with --trace), the
// ports at the same time when there are several, and each port's outcome told on its own line
// and in its own event. The work itself is the core's protocol, as the editor runs it.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/inputs.h"
#include "core/auditlog.h"
#include "core/protocol.h"
#include "core/termiosline.h"
#include "core/traceline.h"

struct PortOutcome {
    int status = exitOk;
    std::string text;   // what happened, without the port: a result, or what went wrong
    JsonObject fields;  // more for the port's result or error event
    std::vector<int> differingSteps = {};  // a verify that found differences: the steps, 1-based
};

// What goes into the audit log of --log for each port: the record less what the port adds.
struct AuditPlan {
    std::string path;
    AuditRecord record;  // command, file, fingerprint, steps, options, operator, version
};

// The options every device subcommand takes (-q, --json, --trace, --force), and what they set up.
class DeviceSession {
public:
    // timeouts: how long its lines wait for the device.
    DeviceSession(const Invocation& inv, const LineTimeouts& timeouts);
    ~DeviceSession();

    const Invocation& inv;
    const LineTimeouts timeouts;
    Console console;

    // Opens the trace of --trace; false (exit status exitFile) with the reason. It never goes
    // over one of `others` (the files the command reads or writes), nor over kavlina.stp or
    // kavlina.cfg, and over another existing file only with --force.
    bool startTrace(std::string& why, const std::vector<std::string>& others = {});
    TraceFile* trace() { return tracePath_.empty() ? nullptr : &trace_; }

    // A port's outcome has been told; the summary lists them in this order.
    void portDone(const Port& port, int status);

    // --retries: how many times a failed exchange is begun again; --wait: how long a port that is
    // not there is waited for, before the start and before each new attempt (-1: not at all).
    int retries = 0;
    long long waitNs = -1;
    // With --wait: until the port is there (an adapter of its identity found again, its path
    // made), the wait's end or a stop; false with the reason when it did not come.
    bool waitForPort(Port& port, std::string& why);

    // With --log: the record of each port's attempt goes there (and to the system log).
    std::optional<AuditPlan> audit;
    // Appends the port's record; a log that cannot be written is said, and makes the exit status
    // a file error when the work itself went well.
    void recordAttempt(const Port& port, PortOutcome& outcome, double seconds);

    // The end of the subcommand: the summary event (the ports, each one's exit status, the
    // worst, the time taken), the trace written out, standard output checked, and, when a
    // signal stopped the work, the program ended by that signal. Returns the exit status.
    int finish(int status);

private:
    std::string tracePath_;
    bool force_ = false;
    TraceFile trace_;
    long long startNs_;
    std::vector<JsonObject> results_;
};

// The error line and event of a failure before any port is touched (with exitUsage, the usage
// too); returns the session's end.
int failBeforePorts(DeviceSession& session, int status, const std::string& why);

// One port's share of the work.
class PortWork {
public:
    PortWork(DeviceSession& session, const Port& port, int task);
    ~PortWork();

    const Port& port;
    DeviceSession& session;
    const int task;

    SerialLine& line() { return traced_ ? static_cast<SerialLine&>(*traced_) : termios_; }
    // The exchange's link; its progress tells part `part` of the task.
    DeviceLink link(int part);
    // The line hung up during the last exchange.
    bool lineGone() { return line().deviceGone(); }
    // The system's error number of the failed open, 0 when the port was refused for what it is.
    int openErrno() const { return termios_.openErrno(); }

private:
    class Progress;
    TermiosLine termios_;
    std::unique_ptr<TraceLine> traced_;
    SleepClock clock_;
    std::vector<std::unique_ptr<Progress>> progress_;
};


// "1 step", "3 steps": a count of steps as the outcome lines say it.
inline std::string stepsText(int n) { return std::to_string(n) + (n == 1 ? " step" : " steps"); }

// What a failed exchange says: exitPort when the line would not open, exitDevice otherwise,
// the stage, block and the device's byte in the fields. `sent` is the program of a download
// (the block checksum it should have had).
PortOutcome exchangeFailed(ExchangeKind exchange, const TransferOutcome& outcome, PortWork& work,
                           const ProgramStore* sent = nullptr);

// The audit plan of --log (none without it): the record's command, file, fingerprint of the
// program, steps, options, operator (--operator, else the login name) and version.
std::optional<AuditPlan> auditPlan(const Invocation& inv, const std::string& file, const ProgramStore& program,
                                   const SetupOptions& options);

// Runs work on each port, on threads of their own when there are several; each port's start,
// progress and outcome are told. A port whose work fails on the line (exitPort, exitDevice) is
// worked on again from the start, up to session.retries more times, each failed attempt told
// in an event of its own; with --wait, a port that went away is waited for first. A port's
// status is that of its last attempt. Returns the worst exit status.
int runOnPorts(DeviceSession& session, std::vector<Port>& ports, const std::vector<Console::Part>& parts,
               const JsonObject& startFields, const std::function<PortOutcome(PortWork&)>& work);

// What a device subcommand does on each port, or why it does nothing at all: made by the
// subcommand from its inputs, run on the ports by the dispatcher.
struct DevicePlan {
    // exitUsage: a usage error; another status: refused before any port is touched.
    int refused = exitOk;
    std::string why;

    std::vector<Console::Part> parts;  // the exchanges on a port, for the progress
    JsonObject start;                  // more for each port's start event
    bool resultsToError = false;       // standard output carries data: results go to standard error
    // The files it reads or writes: the trace goes over none of them.
    std::vector<std::string> files;
    // The program file the work writes: refused before any port is touched when the trace is to
    // go there, or when it exists and --force is not given.
    std::string writes;
    // With --log: one record for each port's attempt.
    std::optional<AuditPlan> audit;
    // Called on the port's own thread when there are several ports.
    std::function<PortOutcome(PortWork&)> onPort;

    static DevicePlan refuse(int status, std::string why) {
        DevicePlan p;
        p.refused = status;
        p.why = std::move(why);
        return p;
    }
};
