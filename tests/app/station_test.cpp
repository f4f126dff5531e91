// kavlina station against simulators, one of them faulty: the screen's tiles and counts, the
// stop after K failures in a row, the question before quitting while a bay writes, one audit
// record per attempt, and the JSON lines of a rig.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/station.h"
#include "cli/commandline.h"
#include "core/auditlog.h"
#include "core/fingerprint.h"
#include "core/programfile.h"
#include "kit/app.h"
#include "kit/headless.h"
#include "support/sim_process.h"
#include "support/testfiles.h"
#include "ui/stationview.h"

namespace {

// Runs the station subcommand inside the test process, with its bays talking to simulator
// processes. A screen test calls screen() and queues its keys before run(); the JSON test feeds
// standard input instead. The program member is both what SetUp writes to a.dat and what the
// expected fingerprint is computed from, so a test that changes it must write it to a file again.
class StationRun : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        setenv("KAVLINA_SYSLOG", "off", 1);
        program.stepCount = 20;
        for (int s = 0; s < 20; ++s) {
            // 29 is odd, so the masked products differ in all 20 steps: step index 9 gives 261 &
            // 0xFF = 5. Delays run from 1 to 20.
            program.slots[s].outputs = static_cast<int16_t>((s * 29) & 0xFF);
            program.slots[s].delay = static_cast<int16_t>(1 + s % 99);
            // The text form has to follow the number; %2d pads it to two characters, " 1" for the
            // first step and "20" for the last.
            std::snprintf(program.slots[s].delayText, sizeof program.slots[s].delayText, "%2d", program.slots[s].delay);
        }
        ASSERT_TRUE(writeProgramFile(program, "a.dat"));
    }
    void TearDown() override {
        // Takes this test's driver out of the program's static slot, so that the next test does
        // not inherit its screen and queued keys. After this drv must not be used.
        TProgram::setDriver(nullptr);
        unsetenv("KAVLINA_SYSLOG");
        TempDirTest::TearDown();
    }
    // The reference stays valid when more simulators are started: the vector may move its
    // pointers, but not the processes they own. The check is an EXPECT because a function that
    // returns a value cannot use ASSERT.
    SimProcess& startSim(std::vector<std::string> extra = {}) {
        // The count of simulators so far names the EEPROM file, ee0.bin for the first, so that no
        // two share their memory.
        std::vector<std::string> args = {"--baud", "0", "--eeprom", path("ee" + std::to_string(sims.size()) + ".bin")};
        args.insert(args.end(), extra.begin(), extra.end());
        sims.push_back(std::make_unique<SimProcess>(args));
        EXPECT_FALSE(sims.back()->path().empty()) << sims.back()->errors();
        return *sims.back();
    }
    // kavlina station ARGS, on the headless screen when drv is set.
    int run(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
        args.insert(args.begin(), {"kavlina", "station"});
        // argv points into the strings of args, so args must not change from here until the
        // command has returned.
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        char *outText = nullptr, *errText = nullptr;
        size_t outSize = 0, errSize = 0;
        std::FILE* o = open_memstream(&outText, &outSize);
        std::FILE* e = open_memstream(&errText, &errSize);
        // An empty result means that no subcommand answered; -1 stands for it and matches none of
        // the statuses the tests expect.
        const int status =
            runCommandLine(static_cast<int>(argv.size()), argv.data(), o, e, {}, nullptr, nullptr, {&stationSubcommand}).value_or(-1);
        // A memory stream's text and size are settled by closing it, so both are closed before the
        // copies are taken. The buffers belong to the caller, hence the two frees.
        std::fclose(o);
        std::fclose(e);
        if (out) *out = std::string(outText, outSize);
        if (err) *err = std::string(errText, errSize);
        std::free(outText);
        std::free(errText);
        return status;
    }
    // Waits (a bound, not a pace) until the log holds n records, and a moment for the bays to
    // show what they wrote.
    void waitForRecords(size_t n) {
        // 400 rounds of 50 ms make 20 seconds at most. Running out is not reported here; the
        // caller's own checks fail on what is missing. A log that cannot be read yet, because no
        // bay has written to it, just means another round.
        for (int i = 0; i < 400; ++i) {
            std::vector<AuditEntry> entries;
            if (readAuditLog("audit.log", entries) && entries.size() >= n) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    THeadlessDriver& screen(int w = 80, int h = 24) {
        auto d = std::make_unique<THeadlessDriver>(w, h);
        // The program takes ownership of the driver; the plain pointer is kept for the closures
        // that read the screen while the station runs.
        drv = d.get();
        TProgram::setDriver(std::move(d));
        return *drv;
    }

    ProgramStore program;
    std::vector<std::unique_ptr<SimProcess>> sims;
    THeadlessDriver* drv = nullptr;
};

// Space starts the three bays, which gives two passes and one failure. Key 3 then runs the faulty
// bay alone, and its second failure in a row reaches --stop-after 2.
TEST_F(StationRun, TilesCountsAndTheStopAfterFailuresInARow) {
    SimProcess& good1 = startSim();
    SimProcess& good2 = startSim();
    SimProcess& faulty = startSim({"--fault", "checksum@block:2"});
    const std::string fp = programFingerprint(program);
    std::string first, done, stopped;
    THeadlessDriver& d = screen();
    // Keys and closures are queued now and played in this order once run() is going. The first
    // picture is taken before the space, while the tiles still say "waiting".
    d.then([&] { first = drv->text(); }).key(' ');
    // The wait holds up the script itself, so the bays must get on with their work meanwhile. F5
    // sends one more key through the loop before the screen is read.
    d.then([&] { waitForRecords(3); }).key(kbF5).then([&] { done = drv->text(); });
    d.key('3').then([&] { waitForRecords(4); }).key(kbF5).then([&] { stopped = drv->text(); }).key('q');
    std::string err;
    const int status = run({"a.dat", "--port", good1.path(), "--port", good2.path(), "--port", faulty.path(), "--log",
                            "audit.log", "--operator", "ana", "--stop-after", "2"},
                           nullptr, &err);
    EXPECT_EQ(status, 1) << err;

    EXPECT_NE(first.find("a.dat  20 steps  fingerprint " + shortFingerprint(fp)), std::string::npos) << first;
    EXPECT_NE(first.find("operator ana"), std::string::npos) << first;
    EXPECT_NE(first.find("1 " + good1.path()), std::string::npos) << first;
    EXPECT_NE(first.find("3 " + faulty.path()), std::string::npos) << first;
    EXPECT_NE(first.find("waiting"), std::string::npos) << first;

    // The header counts the whole rig, 2 passed and 1 failed, while a tile counts its own bay,
    // hence "pass 1  fail 0" beside "pass 0  fail 1".
    EXPECT_NE(done.find("Passed 2   Failed 1"), std::string::npos) << done;
    EXPECT_NE(done.find("checksum error"), std::string::npos) << done;
    EXPECT_NE(done.find("pass 1  fail 0"), std::string::npos) << done;
    EXPECT_NE(done.find("pass 0  fail 1"), std::string::npos) << done;
    // The big letters of PASS and FAIL: the top row of P, A, S, S and of F, A, I, L.
    const std::vector<std::string> pass = bigLetters("PASS"), fail = bigLetters("FAIL");
    EXPECT_NE(done.find(pass[0]), std::string::npos) << done;
    EXPECT_NE(done.find(fail[0]), std::string::npos) << done;

    EXPECT_NE(stopped.find("STOPPED"), std::string::npos) << stopped;
    EXPECT_NE(stopped.find("stopped after 2"), std::string::npos) << stopped;
    EXPECT_NE(stopped.find("Passed 2   Failed 2"), std::string::npos) << stopped;

    // One record per attempt, each with the program's fingerprint, and a whole chain.
    std::vector<AuditEntry> entries;
    ASSERT_TRUE(readAuditLog("audit.log", entries));
    ASSERT_EQ(entries.size(), 4u);
    int ok = 0;
    for (const AuditEntry& e : entries) {
        EXPECT_EQ(e.get("fingerprint"), fp);
        EXPECT_EQ(e.get("command"), "station");
        EXPECT_EQ(e.get("operator"), "ana");
        // Two records are ok and the other two must name the faulty port, which adds up to the
        // four attempts.
        if (e.get("result") == "ok") ++ok;
        else EXPECT_EQ(e.get("port"), faulty.path());
    }
    EXPECT_EQ(ok, 2);
    EXPECT_TRUE(verifyAuditLog("audit.log").whole);
    EXPECT_NE(err.find("station a.dat: 2 passed, 2 failed"), std::string::npos) << err;
}

TEST_F(StationRun, QuittingWhileABayWritesAsksFirst) {
    SimProcess& slow = startSim();
    // A paced device: the download takes seconds.
    SimProcess& paced = *sims.emplace_back(std::make_unique<SimProcess>(
        std::vector<std::string>{"--baud", "2400", "--eeprom", path("paced.bin")}));
    (void)slow;
    std::string asked, after, small;
    THeadlessDriver& d = screen();
    // On a screen too small for the question, F10 waits for a larger one.
    d.key('1').resize(60, 20).key(kbF10).key(kbF5).then([&] { small = drv->text(); }).resize(80, 24);
    // Esc declines the question, and the next picture must show the bay still writing. The second
    // q is answered with Enter, which ends the station and leaves a single record, marked as
    // stopped.
    d.key(kbF5).key('q').then([&] { asked = drv->text(); }).key(kbEsc);
    d.key(kbF5).then([&] { after = drv->text(); }).key('q').key(kbEnter);
    std::string err;
    const int status = run({"a.dat", "--port", paced.path(), "--log", "audit.log"}, nullptr, &err);
    SCOPED_TRACE(err);
    EXPECT_NE(small.find("A bay is writing: make the terminal larger to quit."), std::string::npos) << small;
    EXPECT_NE(asked.find("Quit and stop it?"), std::string::npos) << asked;
    EXPECT_EQ(after.find("Quit and stop it?"), std::string::npos) << "No keeps the station: " << after;
    EXPECT_NE(after.find("writing"), std::string::npos) << after;
    EXPECT_EQ(status, 1) << "the stopped attempt is a failure";
    std::vector<AuditEntry> entries;
    ASSERT_TRUE(readAuditLog("audit.log", entries));
    ASSERT_EQ(entries.size(), 1u) << "the stopped attempt is recorded too";
    EXPECT_NE(entries[0].get("result").find("stopped"), std::string::npos) << entries[0].get("result");
}

TEST_F(StationRun, AProgramTheDeviceCannotHoldIsRefusedBeforeAnyBay) {
    SimProcess& sim = startSim();
    // A delay of 0 makes the program one the device cannot hold. It goes to bad.dat, so a.dat
    // stays valid for the runs below and their refusals come from the arguments alone.
    program.slots[4].delay = 0;
    std::snprintf(program.slots[4].delayText, sizeof program.slots[4].delayText, " 0");
    ASSERT_TRUE(writeProgramFile(program, "bad.dat"));
    std::string err;
    // Three refusals with three statuses: 3 for the program file, 2 for the option's value, 4 for
    // the port.
    EXPECT_EQ(run({"bad.dat", "--port", sim.path(), "--json"}, nullptr, &err), 3);
    EXPECT_NE(err.find("bad.dat: "), std::string::npos) << err;
    EXPECT_NE(err.find("nothing is sent"), std::string::npos) << err;
    EXPECT_EQ(run({"a.dat", "--port", sim.path(), "--stop-after", "0"}, nullptr, &err), 2) << err;
    // One port cannot be two bays.
    EXPECT_EQ(run({"a.dat", "--port", sim.path(), "--port", sim.path(), "--json"}, nullptr, &err), 4) << err;
    EXPECT_NE(err.find("is given twice"), std::string::npos) << err;
}

// Eight simulators behind links, as adapters by-id; the last one faulty. Bay 2's adapter is
// unplugged and plugged in again: the bay starts by itself when its port is back.
TEST_F(StationRun, JsonLinesForARigOfEightWithAReplug) {
    std::vector<std::string> links;
    for (int i = 0; i < 8; ++i) {
        links.push_back(path("bay" + std::to_string(i + 1)));
        std::vector<std::string> extra = {"--link", links.back(), "--away", "300"};
        // The fault counts blocks from 0 and the message from 1, so block:0 is reported below as
        // "block 1".
        if (i == 7) extra.insert(extra.end(), {"--fault", "checksum@block:0"});
        startSim(extra);
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Standard input becomes the read end of the pipe for the length of the run; the saved copy
    // puts the old one back afterwards.
    const int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    // run() blocks this thread until the station ends, so the commands have to come from another
    // one.
    std::thread rig([&] {
        // The negation uses the result of write(); a bare cast to void does not quiet the
        // unused-result warning in GCC.
        const auto say = [&](const char* line) { (void)!write(fds[1], line, std::strlen(line)); };
        say("start\nbogus\n");
        // Waiting for eight records means that the first round is over before bay 2 loses its
        // port, so the unplug does not break into a download.
        waitForRecords(8);
        sims[1]->signal(SIGUSR1);  // unplugged; back after 300 ms under a new pty
        waitForRecords(9);
        // Closing the write end gives the station its end of input. It must wait for the ninth
        // record, or the station could end before bay 2 has run again.
        close(fds[1]);
    });
    std::vector<std::string> args = {"a.dat", "--json", "--log", "audit.log"};
    for (const std::string& l : links) args.insert(args.end(), {"--port", l});
    std::string out, err;
    const int status = run(args, &out, &err);
    // The thread uses sims and the pipe, so it is joined before standard input is restored and the
    // results are read.
    rig.join();
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(out.find("{\"event\":\"start\",\"command\":\"station\",\"file\":\"a.dat\",\"fingerprint\":\"" +
                       programFingerprint(program) + "\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"bay\":1,\"port\":\"" + links[0] + "\",\"state\":\"pass\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"bay\":8,\"port\":\"" + links[7] + "\",\"state\":\"fail\",\"reason\":\"write: checksum error in block 1\""),
              std::string::npos) << out;
    EXPECT_NE(out.find("\"bay\":2,\"port\":\"" + links[1] + "\",\"state\":\"pass\",\"present\":false"),
              std::string::npos) << "the unplug is told: " << out;
    EXPECT_NE(out.find("\"bay\":2,\"port\":\"" + links[1] + "\",\"state\":\"pass\",\"passes\":2"), std::string::npos)
        << "the replugged bay went again by itself: " << out;
    EXPECT_NE(out.find("\"event\":\"error\",\"message\":\"not a command: bogus"), std::string::npos) << out;
    // Nine attempts: seven good bays pass once, bay 2 passes a second time after the replug, and
    // bay 8 fails, so 8 passes and 1 failure.
    EXPECT_NE(out.find("{\"event\":\"summary\",\"command\":\"station\",\"passes\":8,\"failures\":1,"), std::string::npos)
        << out;
    std::vector<AuditEntry> entries;
    ASSERT_TRUE(readAuditLog("audit.log", entries));
    ASSERT_EQ(entries.size(), 9u) << "one record per attempt";
    int failed = 0;
    for (const AuditEntry& e : entries) {
        EXPECT_EQ(e.get("fingerprint"), programFingerprint(program));
        if (e.get("result") != "ok") {
            ++failed;
            EXPECT_EQ(e.get("port"), links[7]);
        }
    }
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(verifyAuditLog("audit.log").whole);
}

}  // namespace
