// Start-up of the editor beside Debian's `dialog --msgbox`, in turns, in the same run: time from
// fork to the first complete frame on a pseudo-terminal (the moment the screen first shows what
// it shows once the program has gone quiet), peak resident memory of the program's own image,
// and CPU time up to the first frame. The editor starts twice in each turn: with KAVLINA_PORTS
// naming its port, and as a user starts it, looking for the machine's own ports.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/ptyapp.h"
#include "support/report.h"
#include "support/scratch.h"

namespace {

// One Run holds what a single start of a program gave, and once() fills it. main gathers the runs
// turn by turn in parallel vectors, so that equal indexes mean the same turn. pick() then takes
// one field out as samples, and ratioOf() divides the editor's value by dialog's within a turn.
// Times are kept in seconds and memory in kilobytes, and the conversion waits until the report. A
// run whose ok stays false is left out of the samples.
struct Run {
    double frame = 0, cpu = 0;
    double rssKb = 0, maxrssKb = 0, pssKb = 0;
    double bytes = 0;
    bool ok = false;
};

// Starts the program, lets it go quiet, takes the readings and only then sends the quit key, so
// that shutting down adds nothing to them. The expected text is what tells a real start from a
// program that merely printed something.
Run once(const std::vector<std::string>& argv, const std::string& cwd, const std::string& quitKey,
         const std::string& expect, bool searchPorts = false) {
    Run r;
    PtyApp app;
    PtyOptions o;
    o.argv = argv;
    // dialog reads its colours and settings from the file DIALOGRC names; an empty one keeps a
    // user's own settings out of the comparison.
    o.env = {{"DIALOGRC", "/dev/null"}};
    // The variable may be set in the environment the benchmark was started from, so it has to be
    // removed and not just left unmentioned.
    if (searchPorts) o.unset = {"KAVLINA_PORTS"};
    else o.env.push_back({"KAVLINA_PORTS", "/dev/null"});
    o.cwd = cwd;
    // A failed start returns the zeroed Run with ok false.
    if (!app.start(o)) return r;
    // This has to come before frameCompleteAt(): which frame was the complete one is known only
    // once the screen has stopped changing.
    bool settled = app.settle(250, 10000);
    r.frame = app.frameCompleteAt();
    r.cpu = app.cpuSeconds();
    r.rssKb = static_cast<double>(app.peakRssKb());
    r.pssKb = static_cast<double>(app.pssKb());
    r.bytes = static_cast<double>(app.totalBytes());
    r.ok = settled && app.vt().contains(expect);
    app.send(quitKey);
    // Filled when the program has ended, which is why maxrssKb is the one reading taken after the
    // quit key. Linux gives ru_maxrss in kilobytes, the unit of the other memory fields.
    rusage ru{};
    app.finish(3000, &ru);
    r.maxrssKb = static_cast<double>(ru.ru_maxrss);
    return r;
}

// Looks through PATH in order and returns the first executable match. An empty result means not
// found, and main then skips the dialog runs.
std::string which(const char* name) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t a = 0;
    // With "/usr/bin:/bin" the first turn takes characters 0 to 7, the second starts at 9 and runs
    // to the end at 13, and a = 14 then ends the loop.
    while (a <= p.size()) {
        size_t b = p.find(':', a);
        if (b == std::string::npos) b = p.size();
        std::string f = p.substr(a, b - a) + "/" + name;
        if (access(f.c_str(), X_OK) == 0) return f;
        a = b + 1;
    }
    return {};
}

// Takes its samples by value, so the caller's vector is untouched, and uses Figure's median so
// that notes and report rows agree.
double median(std::vector<double> v) {
    Figure f;
    f.samples = std::move(v);
    return f.median();
}

// For 6 and 8 this gives "0.75 x"; a zero divisor gives "0.00 x" instead of a division by zero.
std::string times(double a, double b) {
    char s[64];
    std::snprintf(s, sizeof s, "%.2f x", b > 0 ? a / b : 0);
    return s;
}

}  // namespace

// One start for a timer outside (farm-bench): `--once kavlina|dialog DIR` starts that program in
// DIR on a pseudo-terminal and prints its time to the first complete frame in ms.
int onceFromOutside(const std::string& what, const std::string& cwd) {
    const Run r = what == "dialog"
                      ? once({which("dialog"), "--msgbox", "Download OK.", "6", "30"}, cwd, "\r", "Download OK.")
                      : once({buildPath("kavlina")}, cwd, terminalKey("xterm-256color", "kf10"), "F10-Quit");
    // Nothing is printed for a failed start, so the outside timer can't take it for a time.
    if (!r.ok) return 1;
    std::printf("%.3f\n", r.frame * 1000);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--once") return onceFromOutside(argv[2], argv[3]);
    const int runs = intArg(argc, argv, "runs", 15);
    Report report("start-up");
    ScratchDir dir;
    const std::string dialog = which("dialog");
    const std::string f10 = terminalKey("xterm-256color", "kf10");
    std::vector<Run> k, s, d;
    // One warm-up each, then in turns, so a drift of the machine's speed hits all alike.
    once({buildPath("kavlina")}, dir.path(), f10, "F10-Quit");
    // Results of the warm-ups are thrown away; this one also goes through the port search, which
    // the start above leaves out.
    once({buildPath("kavlina")}, dir.path(), f10, "F10-Quit", true);
    if (!dialog.empty()) once({dialog, "--msgbox", "Download OK.", "6", "30"}, dir.path(), "\r", "Download OK.");
    for (int i = 0; i < runs; ++i) {
        k.push_back(once({buildPath("kavlina")}, dir.path(), f10, "F10-Quit"));
        s.push_back(once({buildPath("kavlina")}, dir.path(), f10, "F10-Quit", true));
        if (!dialog.empty())
            d.push_back(once({dialog, "--msgbox", "Download OK.", "6", "30"}, dir.path(), "\r", "Download OK."));
    }
    // The member pointer chooses the field and scale the unit: 1000 turns seconds into ms, 1.0 /
    // 1024 turns KiB into MiB.
    auto pick = [](const std::vector<Run>& v, double Run::*m, double scale) {
        std::vector<double> out;
        for (const Run& r : v)
            if (r.ok) out.push_back(r.*m * scale);
        return out;
    };
    // A single failed editor run ends the benchmark before anything is reported, while failed
    // dialog runs are only dropped.
    for (const std::vector<Run>* v : {&k, &s})
        for (const Run& r : *v)
            if (!r.ok) {
                std::fprintf(stderr, "bench_startup: the editor did not show its screen\n");
                return 1;
            }
    // Divides within each turn, so a slow spell of the machine weighs on both sides: 12 ms against
    // 16 ms gives 0.75. Pairs with a failed run or a zero divisor are skipped, and without dialog
    // the result is empty.
    auto ratioOf = [&](const std::vector<Run>& e, double Run::*m) {
        std::vector<double> out;
        for (size_t i = 0; i < e.size() && i < d.size(); ++i)
            if (e[i].ok && d[i].ok && d[i].*m > 0) out.push_back(e[i].*m / d[i].*m);
        return out;
    };
    auto ratio = [&](double Run::*m) { return ratioOf(k, m); };
    Figure dFrame, dRss;
    dFrame.samples = pick(d, &Run::frame, 1000);
    dRss.samples = pick(d, &Run::rssKb, 1.0 / 1024);
    // False when no dialog run succeeded; the rows that compare the two are then left out.
    const bool peer = !dFrame.samples.empty();
    report.add("first full frame: kavlina", "ms", pick(k, &Run::frame, 1000),
               peer ? "dialog " + fmt(dFrame.median(), "ms") + " ms" : "dialog not installed");
    if (peer) {
        report.add("first full frame: dialog --msgbox", "ms", dFrame.samples);
        report.add("first full frame: kavlina / dialog", "x", ratio(&Run::frame), "pair by pair", "<= 1.0 x");
        report.add("first full frame, own port search: kavlina", "ms", pick(s, &Run::frame, 1000));
        report.add("first full frame, own port search: kavlina / dialog", "x", ratioOf(s, &Run::frame),
                   "pair by pair", "<= 1.0 x", "KAVLINA_PORTS unset");
    }
    report.add("peak RSS: kavlina", "MiB", pick(k, &Run::rssKb, 1.0 / 1024),
               peer ? "dialog " + fmt(dRss.median(), "MiB") + " MiB" : "");
    if (peer) {
        report.add("peak RSS: dialog --msgbox", "MiB", dRss.samples);
        report.add("peak RSS: kavlina / dialog", "x", ratio(&Run::rssKb), "pair by pair", "<= 1.0 x");
        report.add("peak RSS, own port search: kavlina", "MiB", pick(s, &Run::rssKb, 1.0 / 1024));
        report.add("peak RSS, own port search: kavlina / dialog", "x", ratioOf(s, &Run::rssKb), "pair by pair",
                   "<= 1.0 x", "KAVLINA_PORTS unset");
    }
    // Nothing before the first frame may grow with the folder the editor starts in.
    for (int n : {50000, 200000}) {
        const std::string crowded = crowdedFolder(n);
        std::vector<Run> kc, dc;
        once({buildPath("kavlina")}, crowded, f10, "F10-Quit");
        // Half the usual runs, but at least five: 15 gives 7, and 6 gives 5.
        for (int i = 0; i < std::max(5, runs / 2); ++i) {
            kc.push_back(once({buildPath("kavlina")}, crowded, f10, "F10-Quit"));
            if (!dialog.empty())
                dc.push_back(once({dialog, "--msgbox", "Download OK.", "6", "30"}, crowded, "\r", "Download OK."));
        }
        // Paired by turn as in ratioOf(), which can't serve here because it is tied to the runs in
        // d.
        std::vector<double> r;
        for (size_t i = 0; i < kc.size() && i < dc.size(); ++i)
            if (kc[i].ok && dc[i].ok && dc[i].frame > 0) r.push_back(kc[i].frame / dc[i].frame);
        const std::string size = thousands(n);
        report.add("first full frame, " + size + " files here: kavlina", "ms", pick(kc, &Run::frame, 1000),
                   peer ? "dialog " + fmt(median(pick(dc, &Run::frame, 1000)), "ms") + " ms" : "");
        if (peer) report.add("  kavlina / dialog, " + size + " files", "x", r, "pair by pair", "<= 1.0 x");
    }
    Figure kp, dp;
    kp.samples = pick(k, &Run::pssKb, 1.0 / 1024);
    dp.samples = pick(d, &Run::pssKb, 1.0 / 1024);
    // The factor in this note is a ratio of two medians, unlike the pair by pair rows above.
    report.add("PSS after the first frame: kavlina", "MiB", kp.samples,
               peer ? "dialog " + fmt(dp.median(), "MiB") + " MiB (" + times(kp.median(), dp.median()) + ")" : "",
               "", "shared pages split among their users");
    Figure km, dm;
    km.samples = pick(k, &Run::maxrssKb, 1.0 / 1024);
    dm.samples = pick(d, &Run::maxrssKb, 1.0 / 1024);
    report.add("max RSS at exit (rusage): kavlina", "MiB", km.samples,
               peer ? "dialog " + fmt(dm.median(), "MiB") + " MiB (" + times(km.median(), dm.median()) + ")" : "");
    report.add("CPU to the first frame: kavlina", "ms", pick(k, &Run::cpu, 1000),
               peer ? "dialog " + fmt(median(pick(d, &Run::cpu, 1000)), "ms") + " ms" : "");
    // What the package installs: the executable stripped, and whether it loads libstdc++.
    ScratchDir tmp;
    // strip writes to a scratch copy, so the executable in the build tree keeps its symbols.
    const std::string stripped = tmp.path() + "/kavlina";
    const std::string cmd = "strip -o '" + stripped + "' '" + buildPath("kavlina") + "' 2>/dev/null";
    struct stat st{};
    // Without a working strip the size row is simply missing, and the benchmark still succeeds.
    if (std::system(cmd.c_str()) == 0 && stat(stripped.c_str(), &st) == 0) {
        std::string libs;
        if (FILE* p = popen(("ldd '" + stripped + "' 2>/dev/null").c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, p)) libs += line;
            // The pieces read are joined before the search below, so a library name split between
            // two reads is still found.
            pclose(p);
        }
        bool shared = libs.find("libstdc++") != std::string::npos;
        report.add("kavlina executable, stripped", "KiB", {st.st_size / 1024.0}, "",
                   "", shared ? "libstdc++ and libgcc shared" : "libstdc++ and libgcc linked in");
    }
    report.info(std::to_string(runs) + " runs each after a warm-up, in turns: the editor with KAVLINA_PORTS=/dev/null, "
                "the editor without it (its own search of /dev), dialog; TERM=xterm-256color, 80x25, "
                "LC_ALL=C.UTF-8; dialog --msgbox 'Download OK.' 6 30; peak RSS is VmHWM once the frame is complete");
    report.print();
    report.writeJson(jsonPathArg(argc, argv));
    return 0;
}
