// The production station: eight bays writing and verifying at once against one bay alone, on
// simulators paced as 2400-baud lines; the CPU the station screen takes while they run; and an
// audit log of 100,000 records listed and verified, in-process and by kavlina log.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/auditlog.h"
#include "core/fingerprint.h"
#include "core/sha256.h"
#include "core/station.h"
#include "kit/screen.h"
#include "support/report.h"
#include "support/scratch.h"
#include "support/sim_process.h"
#include "ui/stationview.h"

namespace {

// Times the station against eight simulators that main keeps running, then the audit log on a file
// made for it. round() starts the bays of one Station, draws its view while they work and returns
// the elapsed time; main runs it for one bay and then for eight in the same turn and divides the
// two. The log is written once, outside the timings, with each record chained to the one before,
// and is then read by the library and by the command line program.
double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Counts the calling thread alone, so work done on other threads and the time spent asleep between
// two drawings stay out of the figure.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// A fixed program, so every round writes the same data. Outputs wrap at eight bits: step 7 gives
// 259, stored as 3. Delays run from 1 to 40.
StationJob job() {
    StationJob j;
    j.file = "bench.dat";
    j.program.stepCount = 40;
    for (int s = 0; s < 40; ++s) {
        j.program.slots[s].outputs = static_cast<int16_t>((s * 37) & 0xFF);
        j.program.slots[s].delay = static_cast<int16_t>(1 + s % 99);
        std::snprintf(j.program.slots[s].delayText, sizeof j.program.slots[s].delayText, "%2d", j.program.slots[s].delay);
    }
    // Taken last, since it is computed from the slots filled above.
    j.fingerprint = programFingerprint(j.program);
    return j;
}

// One round: every bay started at once, until all are done; the screen drawn every 100 ms into a
// buffer meanwhile, its thread's CPU time kept in screenCpu.
double round(Station& station, double* screenCpu, double* wall) {
    TStationView view(TRect(0, 0, 80, 24), station);
    TScreenBuffer screen(80, 24);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < station.bays(); ++i) station.start(i);
    // Read after the starts, so the cost of launching the bays isn't charged to the screen.
    const double cpu0 = threadCpuSeconds();
    // The end is noticed only between pauses, so the time returned can exceed the bays' own by
    // about one pause of 100 ms.
    while (station.anyBusy()) {
        // Draws only when refresh() returns true, so a turn without that costs just the check.
        if (view.refresh()) view.drawInto(screen, TPoint{0, 0}, TRect(0, 0, 80, 24));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double took = seconds(t0);
    station.wait();
    if (screenCpu) *screenCpu = threadCpuSeconds() - cpu0;
    if (wall) *wall = took;
    // A bay that did not pass is named on stderr, but the round's time is still returned and
    // counted.
    for (const BayStatus& s : station.status())
        if (s.state != BayState::passed) std::fprintf(stderr, "bench_station: %s: %s\n", s.port.c_str(), s.reason.c_str());
    return took;
}

// Builds a valid chain directly, without running any station. Every fiftieth record, starting with
// the first, is a failure: 2,000 of 100,000.
std::string hundredThousandRecords(const std::string& path, int n) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::string prev = firstPrevious;
    AuditRecord r;
    r.time = "2027-03-02T10:20:30Z";
    r.host = "line-3";
    r.operatorName = "ana";
    r.command = "station";
    r.adapter = "0403:6001:A50285BI";
    r.file = "crossing.dat";
    r.fingerprint = std::string(64, 'a');
    r.steps = 40;
    r.version = "bench";
    for (int i = 0; i < n; ++i) {
        r.port = "/dev/ttyUSB" + std::to_string(i % 8);
        r.result = i % 50 == 0 ? "failed: write: checksum error in block 3" : "ok";
        r.exitStatus = i % 50 == 0 ? 5 : 0;
        r.durationMs = 6000 + i % 300;
        const std::string line = auditLine(r, prev);
        std::fputs(line.c_str(), f);
        std::fputc('\n', f);
        // The hash covers the line without its newline and goes into the next record, so the
        // records must be made in file order.
        prev = sha256Hex(line);
    }
    // Closing flushes the buffered tail, which the readers need to find all the records.
    std::fclose(f);
    return path;
}

// The time includes starting the shell and the program, not just the work on the log.
double runQuiet(const std::string& command) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    const double took = seconds(t0);
    // system() returns a wait status, in which 256 stands for exit status 1. That one and 0 pass
    // quietly; exit status 2 would come back as 512 and be printed.
    if (rc != 0 && rc != 256) std::fprintf(stderr, "bench_station: %s ended with %d\n", command.c_str(), rc);
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = intArg(argc, argv, "--runs", 3);
    // Set before the simulators and the kavlina commands are started, so that they inherit it.
    setenv("KAVLINA_SYSLOG", "off", 1);
    ScratchDir dir;
    Report report("station");

    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int i = 0; i < 8; ++i) {
        // Each simulator has its own EEPROM file, so the bays can't overwrite one another's
        // contents.
        sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{
            "--baud", "2400", "--eeprom", dir.path() + "/ee" + std::to_string(i) + ".bin"}, buildPath("kavlina-sim")));
        if (sims.back()->path().empty()) {
            std::fprintf(stderr, "bench_station: the simulator did not start\n");
            return 1;
        }
    }
    std::vector<std::string> all;
    for (auto& s : sims) all.push_back(s->path());

    StationJob logged = job();
    logged.logPath = dir.path() + "/audit.log";
    std::vector<double> one, eight, ratio, cpu;
    for (int r = 0; r < runs; ++r) {
        Station single(logged, {all[0]});
        const double t1 = round(single, nullptr, nullptr);
        Station full(logged, all);
        double screenCpu = 0, wall = 0;
        const double t8 = round(full, &screenCpu, &wall);
        one.push_back(t1);
        eight.push_back(t8);
        // Both times come from the same turn: 20 s alone and 21 s for eight give 1.05.
        ratio.push_back(t8 / t1);
        // Screen CPU as a share of the round: 0.05 s in 10 s is 0.5 %.
        cpu.push_back(100.0 * screenCpu / wall);
    }
    report.info("one attempt: the download of a 40-step program and the read back of 64 blocks at 2400 baud, an audit record each");
    report.add("one bay, download and verify", "s", one);
    report.add("eight bays at once", "s", eight);
    report.add("eight bays / one bay", "x", ratio, "", "<= 1.1");
    report.add("station screen while eight bays run", "% CPU", cpu, "", "< 1");

    const int n = 100000;
    const std::string log = hundredThousandRecords(dir.path() + "/big.log", n);
    std::vector<double> list, verify, cliList, cliVerify;
    for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        // A fresh vector each time, so its growth is part of the reading time; it is freed only
        // after the clock has been read.
        std::vector<AuditEntry> entries;
        readAuditLog(log, entries);
        list.push_back(seconds(t0));
        t0 = std::chrono::steady_clock::now();
        const AuditCheck c = verifyAuditLog(log);
        verify.push_back(seconds(t0));
        // The count is checked too, as a chain that is whole but short would make the time look
        // better than it is.
        if (!c.whole || c.records != n) std::fprintf(stderr, "bench_station: the chain is not whole: %s\n", c.why.c_str());
        cliList.push_back(runQuiet(buildPath("kavlina") + " log " + log));
        cliVerify.push_back(runQuiet(buildPath("kavlina") + " log verify " + log));
    }
    report.info("the log: 100,000 records, " + std::to_string(n / 50) + " of them failed");
    report.add("read 100,000 records", "s", list, "", "< 1");
    report.add("verify the chain of 100,000", "s", verify, "", "< 1");
    report.add("kavlina log (100,000 listed)", "s", cliList, "", "< 1");
    report.add("kavlina log verify (100,000)", "s", cliVerify, "", "< 1");

    report.print();
    const std::string json = jsonPathArg(argc, argv);
    if (!json.empty() && !report.writeJson(json)) return 1;
    return 0;
}
