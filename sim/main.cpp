// kavlina-sim: plays the eight-output sequence controller at the far end of a serial line.
//
// It answers the setup (0xC9), program write (0xCA) and program read (0xCB) exchanges, keeps
// its EEPROM (options, step count, 512 steps) in memory or in a file, paces what it sends at
// the line's baud rate, checks the line settings the editor made, misbehaves on request and
// can show the stored program playing. This file holds the command line and the main loop.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "sim/clock.h"
#include "sim/eeprom.h"
#include "sim/engine.h"
#include "sim/faults.h"
#include "sim/line.h"
#include "sim/view.h"

#if !defined(KAVLINA_VERSION) || !defined(KAVLINA_RELEASE_DATE)
#error "the version and its release date come from the build"
#endif

namespace {

using namespace sim;

// The handlers do no more than set these flags; the main loop acts on them after its wait, where
// allocating and printing are allowed.
volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t replugRequested = 0;

void onStopSignal(int) { stopRequested = 1; }
void onReplugSignal(int) { replugRequested = 1; }

struct Options {
    std::string link;
    std::string device;
    std::string eepromFile;
    Faults faults;
    bool view = false;
    long baud = 2400;
    long awayMs = 2000;  // how long a replug leaves the line gone
};

// Goes to standard error after the reason when the arguments are misused; the long text below is
// printed for --help, on standard output.
const char* usageText =
    "usage: kavlina-sim [--link PATH | --device PATH] [--eeprom FILE] [--baud N] [--view]\n"
    "                   [--fault F]... [--away MS] | --help | --version\n";

const char* helpText =
    "usage: kavlina-sim [options]\n"
    "Plays the sequence controller on a new pseudo-terminal (its path is printed on the\n"
    "first line of standard output) or on a real serial device.\n"
    "\n"
    "  --link PATH       also make a symbolic link PATH to the pseudo-terminal (removed at exit);\n"
    "                    an existing PATH is refused, unless it is a link an earlier run left\n"
    "                    to a pseudo-terminal that is gone\n"
    "  --device PATH     use a real serial device instead of a pseudo-terminal\n"
    "  --eeprom FILE     keep the EEPROM in FILE (created when missing); default: in memory\n"
    "  --baud N          pace replies as a line of N baud (default 2400; 0 = no pacing)\n"
    "  --view            show the stored program playing on this terminal\n"
    "  --fault F         misbehave (may be given more than once):\n"
    "                      silent@STAGE        send nothing for that reply and drop the exchange\n"
    "                      eeprom@STAGE        answer 0x6E where an acknowledge belongs\n"
    "                      checksum@block:N    answer block N with a wrong checksum\n"
    "                      checksum@upload-checksum   send a wrong final checksum\n"
    "                      status@block:N=V    answer block N with status byte V\n"
    "                      status@upload-status:N=V   send status byte V before block N\n"
    "                      garbage@STAGE       send bytes that mean nothing instead of the reply\n"
    "                      hangup@bytes:N      hang up after N bytes on the wire (both ways)\n"
    "                      replug@bytes:N      after N bytes on the wire the pty goes away, as an\n"
    "                                          unplugged adapter, and comes back after --away\n"
    "                                          under a new /dev/pts number, --link moved to it and\n"
    "                                          the new path printed on a line of its own; once\n"
    "                    STAGE: setup-cmd, setup-frame, prog-cmd, count-frame, block:N,\n"
    "                    upload-cmd, upload-status:N, upload-data:N, upload-checksum (N 0..63)\n"
    "  --away MS         how long a replug stays away (default 2000); SIGUSR1 replugs at any time\n"
    "  --help, -h        print this text and exit\n"
    "  --version, -V     print the version and exit\n"
    "\n"
    "Point the editor at it with KAVLINA_PORTS=PATH.\n";

// BadUsage shows the reason and the short usage, BadValue the reason alone. Both exit with 2,
// while failures after parsing exit with 1.
enum class Parsed { Run, Help, Version, BadValue, BadUsage };

// Works from left to right and stops at the first problem or at --help or --version, so "--help
// --bogus" prints the help and "--bogus --help" is an error.
Parsed parseArgs(int argc, char** argv, Options& o, std::string& why) {
    bool replugs = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the value whatever it looks like: "--link --view" makes a
        // link named "--view". Moving i on keeps the value from being read as an option.
        auto need = [&](std::string& into) {
            if (i + 1 >= argc) {
                why = a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            return Parsed::Help;
        } else if (a == "--version" || a == "-V") {
            return Parsed::Version;
        } else if (a == "--link") {
            if (!need(o.link)) return Parsed::BadUsage;
        } else if (a == "--device") {
            if (!need(o.device)) return Parsed::BadUsage;
        } else if (a == "--eeprom") {
            if (!need(o.eepromFile)) return Parsed::BadUsage;
        } else if (a == "--view") {
            o.view = true;
        } else if (a == "--baud") {
            if (!need(v)) return Parsed::BadUsage;
            char* end = nullptr;
            o.baud = std::strtol(v.c_str(), &end, 10);
            // *end catches trailing text such as "2400x". An empty value needs its own test, since
            // strtol then stops at the terminating zero just as after a good number. A number too
            // large for long comes back as LONG_MAX and fails the upper limit.
            if (*end != 0 || v.empty() || o.baud < 0 || o.baud > 1000000) {
                why = "bad baud rate: " + v;
                return Parsed::BadValue;
            }
        } else if (a == "--away") {
            if (!need(v)) return Parsed::BadUsage;
            char* end = nullptr;
            o.awayMs = std::strtol(v.c_str(), &end, 10);
            if (*end != 0 || v.empty() || o.awayMs < 0 || o.awayMs > 3600000) {
                why = "bad --away time (milliseconds, 0..3600000): " + v;
                return Parsed::BadValue;
            }
        } else if (a == "--fault") {
            if (!need(v)) return Parsed::BadUsage;
            Fault f{};
            if (!parseFault(v, f, why)) return Parsed::BadValue;
            if (f.kind == FaultKind::Replug) replugs = true;
            o.faults.add(f);
        } else {
            // A lone "-" counts as an argument, not as an option, hence the size test.
            why = (a.size() > 1 && a[0] == '-' ? "unknown option: " : "unexpected argument: ") + a;
            return Parsed::BadUsage;
        }
    }
    // Checked after the loop, so that the order in which the options were given makes no
    // difference.
    if (!o.link.empty() && !o.device.empty()) {
        why = "--link is for the pseudo-terminal; it cannot go with --device";
        return Parsed::BadUsage;
    }
    if (replugs && !o.device.empty()) {
        why = "replug is for the pseudo-terminal; unplug a real device by hand";
        return Parsed::BadUsage;
    }
    return Parsed::Run;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "kavlina-sim: %s\n", why.c_str());
    return 1;
}

// One byte onto a non-blocking line; false when it takes no more for now.
bool writeByte(int fd, uint8_t b) {
    // An interrupted write is tried again; a full line and other errors both come back as false,
    // and the main loop finds out by polling whether the line is gone.
    for (;;) {
        ssize_t n = write(fd, &b, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    std::string why;
    switch (parseArgs(argc, argv, opt, why)) {
    case Parsed::Help:
        std::fputs(helpText, stdout);
        return 0;
    case Parsed::Version:
        std::fputs("kavlina-sim " KAVLINA_VERSION " (" KAVLINA_RELEASE_DATE ")\n", stdout);
        return 0;
    case Parsed::BadUsage:
        std::fprintf(stderr, "kavlina-sim: %s\n%s", why.c_str(), usageText);
        return 2;
    case Parsed::BadValue:
        std::fprintf(stderr, "kavlina-sim: %s\n", why.c_str());
        return 2;
    case Parsed::Run:
        break;
    }
    Eeprom ee;
    ee.file = opt.eepromFile;
    // Loaded before the pty or the link is made, so an unusable EEPROM file ends the run with
    // nothing to undo.
    if (!ee.load(why)) return fail(why);

    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    struct sigaction replug {};
    replug.sa_handler = onReplugSignal;
    sigemptyset(&replug.sa_mask);
    sigaction(SIGUSR1, &replug, nullptr);
    // The signals are taken only while waiting, so that one arriving just before the wait ends it.
    sigset_t handled, waiting;
    sigemptyset(&handled);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&handled, s);
    // waiting receives the mask as it was before the block; ppoll installs it for the length of
    // the wait only. Unblocked all the time, a signal landing between the test of stopRequested
    // and the wait would go unnoticed until something else ended the wait.
    sigprocmask(SIG_BLOCK, &handled, &waiting);
    // With SIGPIPE ignored, printing to a closed standard output fails with an error instead of
    // ending the program before its clean-up.
    signal(SIGPIPE, SIG_IGN);

    Pty pty;
    PtyLink link;
    // Filled for a pty alone; on a real device it stays empty and the settings are not checked.
    std::optional<LineCheck> check;
    int lineFd = -1;
    std::string where;
    if (opt.device.empty()) {
        if (!openPty(pty, why)) return fail(why);
        where = pty.path;
        lineFd = pty.master;
        check.emplace(pty.master);   // tcgetattr on the master shows what the editor set
        // The link comes after the pty is open and raw, so whoever follows it finds a working
        // terminal.
        if (!opt.link.empty() && !link.make(opt.link, pty.path, why)) return fail(why);
    } else {
        where = opt.device;
        lineFd = openDevice(opt.device, why);
        if (lineFd < 0) return fail(why);
    }
    // A real line paces what arrives by itself; a pty hands over everything at once.
    Engine dev(ee, opt.faults, opt.baud, opt.device.empty());
    // check is captured by reference, so after a replug the callback reaches the checker made for
    // the new pty. toLine below picks up the new lineFd the same way.
    if (check) dev.onCommand = [&] { check->check(); };
    const Engine::Writer toLine = [&](uint8_t b) { return writeByte(lineFd, b); };

    std::printf("%s\n", where.c_str());
    // Standard output is buffered when it is a pipe; without the flush a script waiting for the
    // path would not get it while the simulator runs.
    std::fflush(stdout);

    View view(ee, dev, check ? &*check : nullptr, where, opt.baud);
    bool viewing = opt.view && view.start(monoNow());
    if (opt.view && !viewing) std::fprintf(stderr, "kavlina-sim: no terminal for the view\n");

    int status = 0;
    Nanos nextFrame = monoNow();
    // While a replug is away: the pty to come, and when.
    Pty next;
    // Doubles as the state: -1 means plugged in, any other value is the time at which the pty
    // returns.
    Nanos backAt = -1;
    // Takes the pty away; false, with why set, when no successor could be reserved. Both requests
    // are cleared first, so a replug asked for while already away is dropped and not saved up for
    // later.
    auto unplug = [&](Nanos now) {
        replugRequested = 0;
        dev.replugDue = false;
        if (!opt.device.empty() || backAt >= 0) return true;  // a real line, or away already
        // Must come before closePty: with the old pty still open, its /dev/pts number is taken and
        // the successor gets another. A failure here leaves the old pty in place.
        if (!reservePty(next, why)) return false;
        std::fprintf(stderr, "kavlina-sim: %s unplugged, back in %ld ms\n", pty.path.c_str(), opt.awayMs);
        closePty(pty);
        link.remove();
        // poll skips negative descriptors, so while away the loop still serves the view and the
        // timer without touching the line.
        lineFd = -1;
        check.reset();
        dev.unplugged();
        // With the default 2000 ms, a replug at 5 s on the monotonic clock brings the pty back at
        // 7 s.
        backAt = now + opt.awayMs * msNs;
        return true;
    };
    auto plugBackIn = [&]() {
        if (!plugIn(next, why)) return false;
        pty = next;
        // Ownership of both descriptors has moved to pty; emptying next keeps the closePty(next)
        // at the end from closing them as well.
        next = {};
        backAt = -1;
        where = pty.path;
        lineFd = pty.master;
        check.emplace(pty.master);
        if (!opt.link.empty() && !link.make(opt.link, pty.path, why)) return false;
        std::fprintf(stderr, "kavlina-sim: plugged in again as %s\n", pty.path.c_str());
        std::printf("%s\n", pty.path.c_str());
        std::fflush(stdout);
        return true;
    };
    while (!stopRequested) {
        Nanos now = monoNow();
        if (backAt >= 0 && now >= backAt && !plugBackIn()) {
            status = fail(why);
            break;
        }
        // While away the return time is the next deadline and the engine's is left out, as it is
        // not run then. A negative value means nothing is due.
        Nanos due = backAt >= 0 ? backAt : dev.nextDue();
        if (viewing && (due < 0 || nextFrame < due)) due = nextFrame;
        // Stays -1, a wait without limit, when nothing is due and no view needs drawing.
        int timeoutMs = -1;
        // Rounded up: 1.2 ms to go gives a wait of 2 ms. Rounded down, the loop would wake too
        // early and then spin with zero waits until the deadline. A deadline already past gives 0.
        if (due >= 0) timeoutMs = static_cast<int>(std::max<Nanos>(0, (due - now + msNs - 1) / msNs));
        // POLLOUT is asked for only while a byte is stuck; a line with room is writable all the
        // time and would end every wait at once.
        pollfd p[2] = {{lineFd, static_cast<short>(POLLIN | (dev.outputBlocked() ? POLLOUT : 0)), 0},
                       {viewing ? view.fd() : -1, POLLIN, 0}};
        timespec limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
        int rc = ppoll(p, 2, timeoutMs < 0 ? nullptr : &limit, &waiting);
        // EINTR goes on with the round, so a replug signal is acted on below straight away. The
        // tests of rc > 0 keep revents from being used when the wait failed.
        if (rc < 0 && errno != EINTR) break;
        // Read again, since the wait may have lasted long and what follows is timed from here.
        now = monoNow();
        if (rc > 0 && (p[0].revents & POLLIN)) {
            uint8_t buf[512];
            ssize_t n = read(lineFd, buf, sizeof buf);
            if (n > 0) dev.received(buf, static_cast<size_t>(n), now);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                std::fprintf(stderr, "kavlina-sim: %s went away\n", where.c_str());
                status = 1;
                break;
            }
        } else if (rc > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !opt.device.empty()) {
            // Reached only when there is nothing left to read, so the last bytes before an unplug
            // are still handled. A pty is excepted, as the loop itself decides when that goes
            // away.
            std::fprintf(stderr, "kavlina-sim: %s went away\n", where.c_str());
            status = 1;
            break;
        }
        if (viewing && rc > 0 && (p[1].revents & POLLIN) && view.key(now)) stopRequested = 1;
        // After received, so a reply that is due can start in the same round, and before the tests
        // of replugDue and hungUp, so a fault raised by the bytes just sent takes effect without
        // another wait.
        if (lineFd >= 0) dev.run(now, toLine);
        if ((dev.replugDue || replugRequested) && !unplug(now)) {
            status = fail(why);
            break;
        }
        // A hang-up is a fault asked for on the command line, so the exit status stays 0.
        if (dev.hungUp) {
            std::fprintf(stderr, "kavlina-sim: %s\n", dev.lastExchange.c_str());
            break;
        }
        if (viewing && now >= nextFrame) {
            view.tick(now);
            // Counted from now and not from the frame that was due: after a delay the view draws
            // once and does not catch up on missed frames.
            nextFrame = now + 100 * msNs;
        }
    }
    // The view gives the terminal back before the rest is torn down.
    if (viewing) view.stop();
    // Closing the master hangs up the editor's side at once.
    if (lineFd >= 0) close(lineFd);
    // Not closePty(pty): lineFd was a copy of pty.master, which would then be closed a second
    // time.
    if (pty.slave >= 0) close(pty.slave);
    // Releases the reserved pty when the run ends during a replug; at other times next is empty
    // and nothing happens.
    closePty(next);
    link.remove();
    return status;
}
