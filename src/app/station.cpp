/*
 * Runs the `station` subcommand, from its arguments to its exit status. runStation checks the
 * count, the options, the program file, the ports and the log name in turn, and only then builds
 * the one Station that both front ends share. runJson reads commands from standard input and
 * prints events, while runScreen puts TStationApp on the terminal. Both call watchPorts regularly,
 * pass the operator's wishes to the Station and turn its failure counts into status 0 or 1. A
 * signal cancels the work first and is raised again at the very end, once the output is finished.
 */
#include "app/station.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "cli/inputs.h"
#include "core/auditlog.h"
#include "core/filetarget.h"
#include "core/fingerprint.h"
#include "core/json.h"
#include "core/station.h"
#include "core/stopflag.h"
#include "core/version.h"
#include "kit/app.h"
#include "kit/terminal.h"
#include "ui/stationview.h"

namespace {

constexpr std::string_view helpText =
    "Programs one device after another at one or more bays: a full-screen view with\n"
    "a tile for each port (the bay), showing its port and USB adapter, what it does\n"
    "(waiting, writing block n, verifying), a large PASS or FAIL with the reason,\n"
    "and its counts; the program's name and fingerprint at the top. Every device is\n"
    "written (the options of kavlina.stp with it) and read back and compared.\n"
    "\n"
    "  -p, --port P      a bay's port (may be repeated, one bay each); without it the\n"
    "                    port of kavlina.cfg, or the only port\n"
    "  --operator NAME   who works the station, for the audit log (default: $USER)\n"
    "  --log FILE        append a record of every attempt to the audit log FILE\n"
    "  --stop-after K    a bay stops after K failures in a row, and says why\n"
    "  --start S, --cycle C, --speed V, --end E\n"
    "                    change the options of kavlina.stp, as download does\n"
    "  --json            no screen: JSON Lines on standard output, commands on\n"
    "                    standard input, one a line: start (every bay), start N,\n"
    "                    N alone, resume N (a stopped bay), quit\n"
    "\n"
    "Keys: a bay's number (1 to 9) starts it, Space starts every bay that is not\n"
    "busy; a stopped bay's number lets it take devices again. A bay whose port goes\n"
    "away (a USB adapter unplugged with its device) starts by itself when it is back. Q, Esc or F10 quits,\n"
    "asking first while a bay writes. The program file is read once, before any bay\n"
    "starts; one the device cannot hold is refused and nothing is sent. Under --json\n"
    "the end of standard input ends the station once no bay is busy.\n"
    "\n"
    "Exit status: 0 every attempt passed; 1 an attempt failed; 2 usage; 3 the file\n"
    "cannot be read or holds what the device cannot take; 4 a port is not there.\n";

// Set by the handler and read by runStation after runJson has returned. Its type is one that a
// signal handler may write.
volatile std::sig_atomic_t stationSignal = 0;
void onStationSignal(int sig) {
    stationSignal = sig;
    requestStop(sig);
}

// Bays count from 0 in the code and from 1 in the output, the same number the commands take. Keys
// without a meaning at the moment are left out, so a reader takes a missing "present" as true.
JsonObject bayEvent(int bay, const BayStatus& s) {
    JsonObject o;
    o.add("event", "bay").add("bay", bay + 1).add("port", s.port);
    if (!s.adapter.empty()) o.add("adapter", s.adapter);
    o.add("state", bayStateKey(s.state));
    if (!s.present) o.add("present", false);
    if (s.busy() && s.blocks) o.add("block", s.block).add("blocks", s.blocks);
    if (!s.reason.empty()) o.add("reason", s.reason);
    if (!s.differingSteps.empty()) {
        std::string list;
        // Steps 3 and 7 become [3,7]; the list is built as text and added raw so that it stays an
        // array.
        for (int d : s.differingSteps) list += (list.empty() ? "" : ",") + std::to_string(d);
        o.addRaw("differing_steps", "[" + list + "]");
    }
    o.add("passes", s.passes).add("failures", s.failures);
    if (s.state == BayState::passed || s.state == BayState::failed || s.state == BayState::stopped)
        o.add("ms", s.lastMs);
    return o;
}

// The lines of a rig: commands in, events out.
int runJson(Station& station, const Invocation& inv) {
    // Lines come from the bays' reports as well as from the command loop. The lock keeps each line
    // whole, and the flush gets it to a reader on a pipe at once.
    std::mutex outLock;
    auto put = [&](const JsonObject& o) {
        std::lock_guard lock(outLock);
        std::fputs((o.text() + "\n").c_str(), inv.out);
        std::fflush(inv.out);
    };
    // The status last told for each bay, not the last one seen: a report that is held back leaves
    // its entry as it was.
    std::vector<BayStatus> last(static_cast<size_t>(station.bays()));
    std::mutex lastLock;
    // The callback refers to locals of runJson, so no bay may report once this function has
    // returned.
    station.changed = [&](int bay) {
        const BayStatus s = station.status(bay);
        {
            // A block is told once, however often the exchange reports it.
            std::lock_guard lock(lastLock);
            BayStatus& l = last[static_cast<size_t>(bay)];
            // Blocks are told every eighth and the last, enough for a rig's progress.
            const bool blockOnly = l.state == s.state && l.blocks == s.blocks && l.block != s.block;
            // With 20 blocks in an unchanged state, blocks 8, 16 and 20 are told. A change of
            // state or of the total makes blockOnly false and goes out whatever the block number.
            if (blockOnly && s.block % 8 != 0 && s.block != s.blocks) return;
            // A change in a field not compared here, such as adapter or differingSteps, sends no
            // event of its own.
            if (l.state == s.state && l.block == s.block && l.blocks == s.blocks && l.passes == s.passes &&
                l.failures == s.failures && l.reason == s.reason && l.present == s.present)
                return;
            l = s;
        }
        put(bayEvent(bay, s));
    };
    {
        JsonObject o;
        const StationJob& job = station.job();
        o.add("event", "start").add("command", "station").add("file", job.file).add("fingerprint", job.fingerprint);
        o.add("steps", static_cast<int>(job.program.stepCount)).add("bays", station.bays());
        std::string ports;
        for (const BayStatus& s : station.status()) ports += (ports.empty() ? "" : ",") + jsonString(s.port);
        o.addRaw("ports", "[" + ports + "]");
        put(o);
    }
    // Holds input until its newline arrives, as one read may bring half a command or several.
    std::string buffer;
    bool open = true, quit = false;
    const int in = fileno(stdin);
    // The end of input alone does not leave the loop while a bay is busy; quit or a stop request
    // does.
    while (!quit && !stopRequested() && (open || station.anyBusy())) {
        station.watchPorts();
        // Standard input is left out of the poll once it has ended: it would report ready every
        // time and the loop would spin. With no stop descriptor the count is 0 and the poll is
        // just a 100 ms pause.
        if (!open) {
            pollfd p{stopFd(), POLLIN, 0};
            poll(&p, p.fd >= 0 ? 1 : 0, 100);
            continue;
        }
        pollfd p[2] = {{in, POLLIN, 0}, {stopFd(), POLLIN, 0}};
        // A hang-up counts as readable, so that the read below finds the end of input. A timeout
        // or an interrupted poll goes back to the loop's condition, which notices a stop request.
        if (poll(p, p[1].fd >= 0 ? 2 : 1, 100) <= 0 || !(p[0].revents & (POLLIN | POLLHUP))) continue;
        char chunk[512];
        const ssize_t n = read(in, chunk, sizeof chunk);
        if (n <= 0) {
            open = false;
            continue;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            const bool resume = line.rfind("resume ", 0) == 0;
            // "start 2", "start2", "resume 2" and "2" all leave "2" here.
            std::string arg = line.rfind("start", 0) == 0 ? line.substr(5) : resume ? line.substr(7) : line;
            while (!arg.empty() && arg[0] == ' ') arg.erase(0, 1);
            if (line == "quit") {
                quit = true;
                break;
            }
            if (line == "start" || line.empty()) {
                if (line.empty()) continue;
                // Bays that refuse are passed over without an error, unlike a start that names its
                // bay.
                for (int i = 0; i < station.bays(); ++i) station.start(i);
                continue;
            }
            char* end = nullptr;
            const long bay = std::strtol(arg.c_str(), &end, 10);
            // Refuses "2x" by the text left over, 0 by the lower bound, and a number too large for
            // long by the upper one, since strtol then returns the largest long.
            if (arg.empty() || *end || bay < 1 || bay > station.bays()) {
                JsonObject o;
                o.add("event", "error").add("message", "not a command: " + line + " (start, start N, N, resume N, quit)");
                put(o);
                continue;
            }
            if (resume) station.resume(static_cast<int>(bay - 1));
            else if (!station.start(static_cast<int>(bay - 1))) {
                JsonObject o;
                o.add("event", "error").add("bay", static_cast<int>(bay)).add("message",
                    station.status(static_cast<int>(bay - 1)).state == BayState::stopped ? "the bay has stopped (resume N)"
                                                                                         : "the bay is busy");
                put(o);
            }
        }
    }
    // A quit or a signal stops what is under way; the end of input waits for it.
    if (quit || stopRequested()) station.cancel();
    // Comes before the totals, so that they count the attempts that were still under way.
    station.wait();
    int passes = 0, failures = 0;
    std::string bays;
    for (const BayStatus& s : station.status()) {
        passes += s.passes;
        failures += s.failures;
        JsonObject b;
        b.add("port", s.port).add("passes", s.passes).add("failures", s.failures).add("state", bayStateKey(s.state));
        bays += (bays.empty() ? "" : ",") + b.text();
    }
    const int status = failures ? 1 : 0;
    JsonObject o;
    o.add("event", "summary").add("command", "station").add("passes", passes).add("failures", failures);
    o.addRaw("bays", "[" + bays + "]").add("exit", status);
    if (stopRequested()) o.add("stopped", true);
    put(o);
    return status;
}

TDeskTop* wholeDeskTop(TRect r) { return new TDeskTop(r); }

// The full-screen front end: the view shows the bays, and this class does the regular port watch
// and decides how the program may end.
class TStationApp : public TApplication {
public:
    explicit TStationApp(Station& station) : TApplication(TProgInit{nullptr, nullptr, &wholeDeskTop}), station_(station) {
        // Bounds the wait for an event so that idle() gets its turn, at the same 100 ms pace as
        // the polls in runJson.
        eventTimeoutMs = 100;
        view_ = new TStationView(deskTop->getExtent(), station);
        deskTop->insert(view_);
    }
    void handleEvent(TEvent& event) override {
        TApplication::handleEvent(event);
        // The base class sees the event first. The command is cleared even when the user declines
        // to quit, and the station then carries on.
        if (event.what == evCommand && event.message.command == cmStationQuit) {
            clearEvent(event);
            if (confirmStationQuit(station_)) endModal(cmQuit);
        }
    }
    // The too-small screen can put no question: while a bay writes, F10 waits for a bigger one.
    void quitFromTooSmallScreen() override {
        if (station_.anyBusy()) setTooSmallNote("A bay is writing: make the terminal larger to quit.");
        else requestShutdown();
    }
    // A signal ends the station at once: what is under way stops where it is.
    void terminationRequested(int) override {
        station_.cancel();
        requestShutdown();
    }

protected:
    void idle() override {
        // Ports are looked at before the redraw, so a change shows in the same pass.
        station_.watchPorts();
        view_->refresh();
    }

private:
    Station& station_;
    // Belongs to the desktop it was inserted in; kept here only for refresh().
    TStationView* view_ = nullptr;
};

int runScreen(Station& station, const Invocation& inv) {
    // Tests hand in a driver of their own; otherwise the terminal, given back at the end.
    const bool ownDriver = !TProgram::driver();
    if (ownDriver) {
        auto terminal = std::make_unique<TTerminalDriver>();
        if (!terminal->ok()) {
            std::fprintf(inv.err, "kavlina station: %s (--json runs without a screen)\n", terminal->error().c_str());
            return 1;
        }
        // The driver has to be in place before the application is built, because its constructor
        // already lays out the screen.
        TProgram::setDriver(std::move(terminal));
    }
    auto* app = new TStationApp(station);
    app->run();
    // The application goes first, as it and its view use the station and the screen. The driver is
    // dropped before the totals are printed, so they land on the restored terminal.
    delete app;
    station.cancel();
    if (ownDriver) TProgram::setDriver(nullptr);
    int passes = 0, failures = 0;
    for (const BayStatus& s : station.status()) passes += s.passes, failures += s.failures;
    std::fprintf(inv.err, "kavlina: station %s: %d passed, %d failed\n", station.job().file.c_str(), passes, failures);
    // Raised with the default action, so that the parent process sees an end by signal. With a
    // driver handed in this is skipped, as it would end the caller's process too.
    if (const int sig = terminationSignal; sig && ownDriver) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    return failures ? 1 : 0;
}

int runStation(const Invocation& inv) {
    const ParsedArgs& a = inv.args;
    const std::string& file = a.positional[0];
    int stopAfter = 0;
    if (a.has("--stop-after")) {
        const std::string v = a.value("--stop-after");
        char* end = nullptr;
        const long k = std::strtol(v.c_str(), &end, 10);
        // Takes 1 to 1000000; an empty value, "5x" and "0" are usage errors. Without the option
        // stopAfter stays 0.
        if (v.empty() || *end || k < 1 || k > 1000000) return usageError(inv, "--stop-after takes a count from 1, not " + v);
        stopAfter = static_cast<int>(k);
    }
    StationJob job;
    std::string why;
    SetupOptions options;
    if (const int s = chooseOptions(a, false, options, why)) {
        if (s == exitUsage) return usageError(inv, why);
        std::fprintf(inv.err, "kavlina: %s\n", why.c_str());
        return s;
    }
    // The program is read into the job before a Station exists, so a refused file ends the run
    // with no bay started.
    if (!readProgramForDevice(file, job.program, why)) {
        std::fprintf(inv.err, "kavlina: %s\n", why.c_str());
        return exitFile;
    }
    std::vector<Port> ports;
    if (const int s = choosePorts(a.all("--port"), ports, why)) {
        if (s == exitUsage) return usageError(inv, why);
        std::fprintf(inv.err, "kavlina: %s\n", why.c_str());
        return s;
    }
    job.file = file;
    job.options = options;
    job.fingerprint = programFingerprint(job.program);
    job.stopAfter = stopAfter;
    job.version = KAVLINA_VERSION;
    job.logPath = a.value("--log");
    // Records are appended to the log, which would spoil the program file if both were the same.
    if (!job.logPath.empty() && sameFileName(job.logPath, file)) {
        std::fprintf(inv.err, "kavlina: %s: the audit log cannot be the program file\n", job.logPath.c_str());
        return exitFile;
    }
    job.operatorName = a.value("--operator");
    // The name comes from --operator, then USER, then LOGNAME; an empty USER counts as missing.
    // With none of them it stays empty.
    if (job.operatorName.empty()) {
        const char* user = std::getenv("USER");
        if (!user || !*user) user = std::getenv("LOGNAME");
        job.operatorName = user ? user : "";
    }
    std::vector<std::string> paths;
    for (const Port& p : ports) paths.push_back(p.path);
    // The job is moved from here, so later code reads it through station.job().
    Station station(std::move(job), paths);
    if (a.has("--json")) {
        // Opened before the handlers are installed, so that a signal arriving right away finds the
        // descriptor ready.
        openStopFd();
        struct sigaction sa {}, old[3];
        sa.sa_handler = onStationSignal;
        sigemptyset(&sa.sa_mask);
        const int sigs[3] = {SIGINT, SIGTERM, SIGHUP};
        for (int i = 0; i < 3; ++i) sigaction(sigs[i], &sa, &old[i]);
        const int status = runJson(station, inv);
        for (int i = 0; i < 3; ++i) sigaction(sigs[i], &old[i], nullptr);
        // The earlier handlers are back and the summary is written by now, so raising the signal
        // loses no output.
        if (const int sig = stationSignal) {
            std::signal(sig, SIG_DFL);
            std::raise(sig);
        }
        return status;
    }
    return runScreen(station, inv);
}

}  // namespace

// Needs `extern`, since a const at namespace scope is otherwise private to its source file. One
// operand is asked for, and runStation takes positional[0] without a check of its own.
extern const Subcommand stationSubcommand{
    .word = "station",
    .usage = "FILE [--port P]... [--operator NAME] [--log FILE] [--stop-after K] [--json]",
    .summary = "program device after device at one or more bays, on a full screen",
    .help = helpText,
    .options = {portOption, jsonOption, {"--operator", "", true, false, "a name"}, {"--log", "", true, false, "a file name"},
                {"--stop-after", "", true, false, "a count"}, optionFlags[0], optionFlags[1], optionFlags[2],
                optionFlags[3]},
    .operands = 1,
    .missingOperand = "the program file to write is missing",
    .run = &runStation,
};
