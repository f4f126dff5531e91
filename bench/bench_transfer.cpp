// Download and upload of a full program (500 steps, 64 blocks) by the real editor, driven by its
// keys on a pseudo-terminal, against the paced device simulator: wall time beside the floor the
// wire sets (every byte both ways at 2400 baud 8N1, ten bits a byte, plus the pauses the protocol
// asks for), the editor's CPU time (user + system) and the terminal bytes of its WAIT window over
// the transfer, and in one extra run under strace the editor's system calls.
//
// Then the command line (the cli section): kavlina download, download --verify and verify as
// processes against paced simulators, beside the same floors; their CPU share; the time from the
// start of the process to the first byte on the line; eight ports at once against one; and a
// download with --trace against one without. --cli-only skips the editor's part.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <tuple>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/exchange.h"
#include "core/programfile.h"
#include "core/store.h"
#include "core/wire.h"
#include "support/cliprocess.h"
#include "support/ptyapp.h"
#include "support/report.h"
#include "support/scratch.h"
#include "support/sim_process.h"

namespace {

// Ten bits a byte at 2400 baud is about 4.17 ms for each byte.
constexpr double byteSeconds = 10.0 / 2400;

// One transfer: wall and cpu in seconds, termBytes as a double so that it goes into the report
// like the others. ok stays false when the transfer could not even be started.
struct Sample {
    double wall = 0, cpu = 0, termBytes = 0;
    bool ok = false;
};

struct Syscalls {
    long total = 0;
    std::map<std::string, long> calls;
    std::string why;  // empty when counted
};

// Counts the system calls of a running process. The constructor returns once strace is attached,
// has exited or the wait has run out; stop() ends it and reads its table. The object owns both the
// strace process and the temporary file.
class Strace {
public:
    explicit Strace(pid_t target) {
        char tmpl[] = "/tmp/kavlina-strace-XXXXXX";
        int fd = mkstemp(tmpl);
        // mkstemp is used for a unique name; strace opens the file itself by that name.
        if (fd >= 0) close(fd);
        out_ = tmpl;
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            // strace's own messages go to /dev/null so that they don't mix with the benchmark's
            // output.
            dup2(null, 2);
            std::string p = std::to_string(target);
            // -c prints a table of totals instead of every call, -f includes the target's other
            // threads and children. If strace is not installed the child exits with 127, which the
            // loop below notices.
            execlp("strace", "strace", "-f", "-c", "-o", out_.c_str(), "-p", p.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Attached once the target shows a tracer; a bound, not a pace.
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            // The kernel shows a tracer's pid in this file, 0 when there is none. Work started
            // before that would go uncounted. 500 rounds of 10 ms bound the wait to about 5 s.
            std::ifstream f("/proc/" + std::to_string(target) + "/status");
            std::string line;
            while (std::getline(f, line))
                if (line.rfind("TracerPid:", 0) == 0 && std::stol(line.substr(10)) != 0) return;
            int st;
            // strace ended early, for instance for want of permission to attach. It is reaped
            // here, and -1 keeps stop() from signalling a pid that may since belong to another
            // process.
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            usleep(10000);
        }
    }
    bool attached() const { return pid_ > 0; }
    Syscalls stop() {
        Syscalls s;
        if (pid_ <= 0) {
            s.why = "strace could not attach";
            unlink(out_.c_str());
            return s;
        }
        // On SIGINT strace detaches from the target and writes its table, so the file can be read
        // only after the wait.
        kill(pid_, SIGINT);
        int st;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        std::ifstream f(out_);
        std::string line;
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::vector<std::string> t;
            for (std::string w; in >> w;) t.push_back(w);
            // % time, seconds, usecs/call, calls, [errors,] syscall
            if (t.size() < 5 || t.back() == "total" || t[0][0] == '%' || t[0][0] == '-') continue;
            // The calls column is the fourth whether or not the errors column is there, and the
            // name is the last word: "12.50 0.000100 10 10 2 read" adds 10 to read. The total row
            // is skipped above, or everything would count twice.
            long n = std::atol(t[3].c_str());
            s.calls[t.back()] += n;
            s.total += n;
        }
        unlink(out_.c_str());
        if (s.total == 0) s.why = "strace counted nothing";
        return s;
    }
    // Covers leaving the scope without stop(); after stop() pid_ is -1 and nothing happens.
    ~Strace() {
        if (pid_ > 0) stop();
    }

private:
    pid_t pid_ = -1;
    std::string out_;
};

class Session {
public:
    PtyApp app;
    std::string term = "xterm-256color";

    // waitForText looks at the present screen first, so expect must be a text that is not yet
    // there; otherwise this returns before the keys have had any effect.
    bool keysTo(const std::string& keys, const std::string& expect) {
        app.send(keys);
        return app.waitForText(expect, 5000);
    }
    // Opens the confirmation of a device command; the first Connect item or the one below.
    bool openConfirm(bool second, const std::string& expect) {
        // The literal is in two parts because c is a hex digit: "\x1bc" would be read as a single
        // escape. The same holds for the d further down. ESC before a letter is how a terminal
        // sends Alt with it.
        if (!keysTo("\x1b" "c", second ? "Read data from device" : "Write data to device")) return false;
        if (second) app.send(terminalKey(term, "kcud1"));
        // Gives the editor 50 ms to act on the arrow and takes in its redraw before Enter follows.
        app.pump(50);
        return keysTo("\r", expect);
    }
    // Presses the button that starts the transfer and waits for what ends it.
    Sample transfer(const std::string& button, const std::function<bool(const Vt&)>& done) {
        // The figures are differences of running counters taken just before the key and just after
        // the end was seen. Opening the confirmation and closing the result are therefore not in
        // them, while drawing the text that done looks for is.
        Sample s;
        app.take();
        long long bytes0 = app.totalBytes();
        double cpu0 = app.cpuSeconds();
        double t0 = monoSeconds();
        app.send(button);
        // On a timeout of 30 s ok is false, and the other figures cover the time waited.
        s.ok = app.waitFor(done, 30000);
        s.wall = monoSeconds() - t0;
        s.cpu = app.cpuSeconds() - cpu0;
        s.termBytes = static_cast<double>(app.totalBytes() - bytes0);
        return s;
    }
    Sample download() {
        if (!openConfirm(false, "Download the programs")) return {};
        Sample s = transfer("\x1b" "d", [](const Vt& v) { return v.contains("Download OK."); });
        app.send("\r");
        app.settle(100, 3000);
        // The message must be gone again: left on the screen, it would satisfy the next download's
        // test at once and give a wall time near zero.
        s.ok = s.ok && !app.vt().contains("Download OK.");
        return s;
    }
    Sample upload() {
        if (!openConfirm(true, "Read programs")) return {};
        // The upload has no closing message to wait for; its end is the step editor appearing with
        // the program, recognised by two texts together.
        Sample s = transfer("\x1b" "r", [](const Vt& v) { return v.contains("Step 1") && v.contains(" Program "); });
        app.send("\x1b");  // Esc: out of the step editor
        app.settle(100, 3000);
        // Same rule as for the download: the editor must be closed, or the next run would start
        // from the wrong screen.
        s.ok = s.ok && !app.vt().contains(" Program ");
        return s;
    }
};

std::string topCalls(const Syscalls& s) {
    std::vector<std::pair<long, std::string>> v;
    // The count comes first in the pair so that sorting backwards puts the most frequent call in
    // front; equal counts fall back on the name. At most four are listed.
    for (auto& [k, n] : s.calls) v.emplace_back(n, k);
    std::sort(v.rbegin(), v.rend());
    std::string out;
    for (size_t i = 0; i < v.size() && i < 4; ++i)
        out += (i ? ", " : "") + std::to_string(v[i].first) + " " + v[i].second;
    return out;
}

std::vector<double> ratios(const std::vector<CliRun>& v, double floor) {
    std::vector<double> out;
    for (const CliRun& r : v) out.push_back(r.wall / floor);
    return out;
}

std::vector<double> cpuShare(const std::vector<CliRun>& v) {
    std::vector<double> out;
    for (const CliRun& r : v) out.push_back(100.0 * r.cpu / r.wall);
    return out;
}

// The command line's figures. False when a run failed (said on stderr).
bool cliSection(Report& report, const std::string& dir, int runs) {
    // The simulators live as long as this vector, that is until the section returns. Eight are
    // needed for the parallel run; the single-port runs borrow the first two.
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int i = 0; i < 8; ++i) {
        sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{}, buildPath("kavlina-sim")));
        if (sims.back()->path().empty()) {
            std::fprintf(stderr, "bench_transfer: simulator %d did not start\n", i + 1);
            return false;
        }
    }
    const std::string port = sims[0]->path();
    // Adds -q, runs and stores. A failed run is not stored, and callers leave on false, so after
    // the loop each list holds exactly runs entries.
    auto run = [&](std::vector<std::string> args, const char* what, std::vector<CliRun>& into) {
        args.insert(args.end(), {"-q"});
        CliRun r = runKavlina(args, dir);
        if (!r.ok()) {
            std::fprintf(stderr, "bench_transfer: kavlina %s ended with %d\n", what, r.status);
            return false;
        }
        into.push_back(r);
        return true;
    };
    std::vector<CliRun> down, verifyDown, verify, traced, one, eight;
    std::vector<std::string> all = {"download", "bench.dat"};
    for (auto& s : sims) all.insert(all.end(), {"--port", s->path()});
    // Each round runs every variant once, so that entry i of one list and entry i of another were
    // measured close together; the ratios at the end pair them by index.
    for (int i = 0; i < runs; ++i) {
        if (!run({"download", "bench.dat", "--port", port}, "download", down)) return false;
        if (!run({"download", "bench.dat", "--verify", "--port", port}, "download --verify", verifyDown)) return false;
        if (!run({"verify", "bench.dat", "--port", port}, "verify", verify)) return false;
        unlink((dir + "/trace.txt").c_str());  // a trace file is not written over without --force
        if (!run({"download", "bench.dat", "--port", port, "--trace", dir + "/trace.txt"}, "download --trace", traced))
            return false;
        if (!run({"download", "bench.dat", "--port", sims[1]->path()}, "download to one port", one)) return false;
        if (!run(all, "download to eight ports", eight)) return false;
    }
    // Start-up: from fork to the first byte on a line nobody answers.
    std::vector<double> firstByte;
    for (int i = 0; i < 20; ++i) {
        // Negative means that no byte came. The "PORT" argument is replaced by the
        // pseudo-terminal's name.
        const double t = secondsToFirstByte({"download", "bench.dat", "--port", "PORT", "-q"}, dir);
        if (t < 0) {
            std::fprintf(stderr, "bench_transfer: no first byte from kavlina download\n");
            return false;
        }
        firstByte.push_back(t * 1000);
    }

    const double downFloor = wireOf(ExchangeKind::download, downloadBlocks(programSteps)).seconds();
    // Reading back is reckoned with maxBlocks, whatever the program's length, while the download's
    // blocks follow from the number of steps.
    const double upFloor = wireOf(ExchangeKind::upload, maxBlocks).seconds();
    char buf[128];
    std::snprintf(buf, sizeof buf, "wire floor %.3f s", downFloor);
    std::vector<double> walls;
    for (const CliRun& r : down) walls.push_back(r.wall);
    report.add("cli download: wall", "s", walls, buf);
    report.add("cli download: wall / wire floor", "x", ratios(down, downFloor), "", "<= 1.02");
    report.add("cli download: CPU / wall", "%", cpuShare(down), "", "< 0.5 %");
    std::snprintf(buf, sizeof buf, "floors %.3f + %.3f s", downFloor, upFloor);
    // With --verify the program goes down and is read back, so the floor is the sum of both.
    report.add("cli download --verify: wall / floors", "x", ratios(verifyDown, downFloor + upFloor), buf, "<= 1.02");
    report.add("cli download --verify: CPU / wall", "%", cpuShare(verifyDown), "", "< 0.5 %");
    std::snprintf(buf, sizeof buf, "wire floor %.3f s", upFloor);
    report.add("cli verify: wall / wire floor", "x", ratios(verify, upFloor), buf);
    report.add("cli verify: CPU / wall", "%", cpuShare(verify), "", "< 0.5 %");
    report.add("cli start-up to first byte", "ms", firstByte, "fork to 0xC9 on the line", "< 20 ms");
    std::vector<double> parallel, tracing;
    // The ideal is 1.0: the eight lines are independent, so eight transfers need take no longer
    // than one.
    for (size_t i = 0; i < eight.size(); ++i) parallel.push_back(eight[i].wall / one[i].wall);
    for (size_t i = 0; i < traced.size(); ++i) tracing.push_back(traced[i].wall / down[i].wall);
    report.add("cli 8 ports at once / 1 port: wall", "x", parallel, "8 paced simulators", "<= 1.1");
    report.add("cli download --trace / without: wall", "x", tracing, "", "~ 1.0");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = intArg(argc, argv, "runs", 3);
    Report report("transfer");
    ScratchDir dir;

    // A full program: 500 steps, so a download sends all 64 blocks.
    ProgramStore program;
    program.stepCount = programSteps;
    for (int s = 0; s < programSteps; ++s) {
        // Gives the steps varied contents within range: outputs keep to 8 bits and delays run from
        // 1 to 99 and start again. Step 99 gets 99 * 37 = 3663, masked to 79, and delay 1.
        program.slots[s].outputs = static_cast<int16_t>((s * 37) & 0xFF);
        program.slots[s].delay = static_cast<int16_t>(1 + s % 99);
        // The text form must agree with the number; "%2d" right-aligns it, so a delay of 1 becomes
        // " 1".
        std::snprintf(program.slots[s].delayText, sizeof program.slots[s].delayText, "%2d",
                      program.slots[s].delay);
    }
    if (!writeProgramFile(program, dir.path() + "/bench.dat")) {
        std::fprintf(stderr, "bench_transfer: cannot write the program file\n");
        return 1;
    }

    bool cliOnly = false;
    for (int i = 1; i < argc; ++i) cliOnly = cliOnly || std::string(argv[i]) == "--cli-only";
    const std::string cliInfo = std::to_string(runs) + " runs of each kavlina subcommand as a process, -q, against "
                                "kavlina-sim paced at 2400 baud; the first byte 20 times against a silent pty";
    if (cliOnly) {
        if (!cliSection(report, dir.path(), runs)) return 1;
        report.info(cliInfo);
        report.print();
        report.writeJson(jsonPathArg(argc, argv));
        return 0;
    }

    SimProcess sim({}, buildPath("kavlina-sim"));
    if (sim.path().empty()) {
        std::fprintf(stderr, "bench_transfer: the simulator did not start (%s)\n", sim.errors().c_str());
        return 1;
    }
    Session ses;
    // The start alone only says that a process was forked; the text from the editor's screen shows
    // that it is running.
    if (!ses.app.start(editorOptions(dir.path(), ses.term, sim.path())) || !ses.app.waitForText("F10-Quit", 10000)) {
        std::fprintf(stderr, "bench_transfer: the editor did not start\n");
        return 1;
    }
    ses.app.settle(100, 3000);
    // Load the program through the file dialog, as a user would.
    if (!ses.keysTo(terminalKey(ses.term, "kf3"), "Load edited file")) {
        std::fprintf(stderr, "bench_transfer: no file dialog\n");
        return 1;
    }
    // The bare name is enough because the editor's working directory is the scratch directory the
    // file was written to.
    ses.app.send("bench.dat\r");
    // The dialog closing is taken as the sign that the file was accepted.
    if (!ses.app.waitFor([](const Vt& v) { return !v.contains("Load edited file"); }, 5000)) {
        std::fprintf(stderr, "bench_transfer: the program did not load\n");
        return 1;
    }
    ses.app.settle(100, 3000);

    std::vector<Sample> down, up;
    for (int i = 0; i < runs; ++i) {
        down.push_back(ses.download());
        up.push_back(ses.upload());
        // One failure ends the benchmark: the editor may be left in any window, and the next keys
        // would go astray. The screen is printed to show where it stopped.
        if (!down.back().ok || !up.back().ok) {
            std::fprintf(stderr, "bench_transfer: run %d failed (download %s, upload %s)\n%s\n", i + 1,
                         down.back().ok ? "ok" : "failed", up.back().ok ? "ok" : "failed",
                         ses.app.vt().text().c_str());
            return 1;
        }
    }
    // The system calls are counted in transfers of their own, since tracing slows every call and
    // would spoil the times above.
    Syscalls downCalls, upCalls;
    {
        Strace st(ses.app.pid());
        Sample s = ses.download();
        // The count spans the whole of download(), including opening the confirmation and closing
        // the message, so it is somewhat above the transfer's own.
        downCalls = st.stop();
        // Setting why makes the report show the reason in place of a count, even if strace did
        // count something.
        if (!s.ok) downCalls.why = "the download under strace failed";
    }
    {
        Strace st(ses.app.pid());
        Sample s = ses.upload();
        upCalls = st.stop();
        if (!s.ok) upCalls.why = "the upload under strace failed";
    }

    const int blocks = downloadBlocks(programSteps);
    // The sum follows the exchange in order: single bytes and two frames to set up, then for each
    // block a frame and two more bytes. It must be kept in step with the protocol by hand.
    const long downBytes = 1 + 1 + frameSize + 1 + 1 + 1 + frameSize + 1 + blocks * (frameSize + 2);
    // The pause constants are in milliseconds. The one after a command comes twice because the
    // download gives two commands.
    const double downPause =
        (pauseAfterCommand + pauseAfterSetup + pauseAfterCommand + pauseAfterCount + blocks * pauseAfterBlock) / 1000.0;
    const long upBytes = 1 + 1 + maxBlocks * (1 + frameSize) + 1;
    const double downFloor = downBytes * byteSeconds + downPause;
    const double upFloor = upBytes * byteSeconds;

    // Picks one figure from each sample through a member pointer; a scale of 1000 turns seconds
    // into milliseconds.
    auto field = [](const std::vector<Sample>& v, double Sample::*m, double scale) {
        std::vector<double> out;
        for (const Sample& s : v) out.push_back(s.*m * scale);
        return out;
    };
    auto share = [](const std::vector<Sample>& v) {
        std::vector<double> out;
        for (const Sample& s : v) out.push_back(100.0 * s.cpu / s.wall);
        return out;
    };
    auto over = [](const std::vector<Sample>& v, double floor) {
        std::vector<double> out;
        for (const Sample& s : v) out.push_back(s.wall / floor);
        return out;
    };
    char buf[128];
    // The tuples hold pointers to the lists and counts, so nothing is copied and both directions
    // share one block of reporting.
    for (auto [name, v, floor, bytes, calls] :
         {std::tuple{"download", &down, downFloor, downBytes, &downCalls},
          std::tuple{"upload", &up, upFloor, upBytes, &upCalls}}) {
        std::string n = name;
        std::snprintf(buf, sizeof buf, "wire floor %.3f s (%ld bytes%s)", floor, bytes,
                      n == "download" ? " + pauses" : "");
        report.add(n + ": wall", "s", field(*v, &Sample::wall, 1), buf);
        report.add(n + ": wall / wire floor", "x", over(*v, floor));
        report.add(n + ": editor CPU", "ms", field(*v, &Sample::cpu, 1000));
        report.add(n + ": editor CPU / wall", "%", share(*v), "", "<= 0.3 %");
        report.add(n + ": terminal bytes (WAIT window)", "B", field(*v, &Sample::termBytes, 1));
        if (calls->why.empty())
            report.add(n + ": editor syscalls", "calls", {static_cast<double>(calls->total)},
                       std::to_string(bytes) + " bytes on the wire", n == "upload" ? "<= 1000" : "", topCalls(*calls));
        else
            report.add(n + ": editor syscalls", "calls", {}, calls->why, n == "upload" ? "<= 1000" : "");
    }
    report.info(std::to_string(runs) + " runs each (one more of each under strace -f -c for the syscalls); "
                "500 steps, 64 blocks; kavlina-sim paced at 2400 baud on a pseudo-terminal; the editor on "
                "another, TERM=" + ses.term);
    // The editor is stopped first, so that it doesn't compete for the CPU with the processes
    // measured next.
    ses.app.finish(0);
    // A failure here returns before anything is printed, so the editor's figures are lost with it.
    if (!cliSection(report, dir.path(), runs)) return 1;
    report.info(cliInfo);
    report.print();
    report.writeJson(jsonPathArg(argc, argv));
    return 0;
}
