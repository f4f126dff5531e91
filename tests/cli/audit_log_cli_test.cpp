// download and verify with --log against simulators, one of them faulty, and kavlina log over what
// they wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/auditlog.h"
#include "core/fingerprint.h"
#include "core/programfile.h"
#include "support/cli_run.h"
#include "support/sim_process.h"
#include "support/testfiles.h"

namespace {

// Gives the tests a four-step program in a.dat and simulators to send it to. The commands run
// through runCli(), and the log they leave is read back both directly and with the log subcommand.
class AuditLogCli : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        setenv("KAVLINA_SYSLOG", "off", 1);
        doc.program.stepCount = 4;
        for (int s = 0; s < 4; ++s) {
            // Outputs are 1, 2, 4 and 8 and delays 1 to 4, so no two steps are alike.
            doc.program.slots[s].outputs = static_cast<int16_t>(1 << s);
            doc.program.slots[s].delay = static_cast<int16_t>(s + 1);
            std::snprintf(doc.program.slots[s].delayText, sizeof doc.program.slots[s].delayText, "%2d", s + 1);
        }
        ASSERT_TRUE(writeProgramFile(doc.program, "a.dat"));
    }
    void TearDown() override {
        unsetenv("KAVLINA_SYSLOG");
        TempDirTest::TearDown();
    }
    // The caller owns the simulator, which lives as long as the test's variable. Two in one test
    // need different EEPROM names, or they would share a file.
    std::unique_ptr<SimProcess> startSim(std::vector<std::string> extra, const std::string& eeprom) {
        std::vector<std::string> args = {"--baud", "0", "--eeprom", path(eeprom)};
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<SimProcess>(args);
        EXPECT_FALSE(sim->path().empty()) << sim->errors();
        return sim;
    }
};

}  // namespace

// The log grows through the test, from two download records to four with the verifies, and the
// counts further down depend on that order.
TEST_F(AuditLogCli, EveryPortsAttemptIsOneRecordAndTheLogLists) {
    auto good = startSim({}, "good.bin");
    auto bad = startSim({"--fault", "silent@setup-cmd"}, "bad.bin");
    CliOutcome run = runCli({"download", "a.dat", "--verify", "--port", good->path(), "--port", bad->path(), "--log",
                             "audit.jsonl", "--operator", "ana"});
    // One port succeeds and the other fails; the failing port's 5 becomes the status of the whole
    // run.
    EXPECT_EQ(run.status, 5) << run.err;

    std::vector<AuditEntry> entries;
    ASSERT_TRUE(readAuditLog(path("audit.jsonl"), entries));
    // Fatal, because the entries are indexed below.
    ASSERT_EQ(entries.size(), 2u);
    for (const AuditEntry& e : entries) {
        EXPECT_EQ(e.get("command"), "download");
        EXPECT_EQ(e.get("operator"), "ana");
        EXPECT_EQ(e.get("file"), "a.dat");
        EXPECT_EQ(e.get("fingerprint"), programFingerprint(doc.program));
        EXPECT_EQ(e.get("steps"), "4");
    }
    // In the order the ports were given.
    EXPECT_EQ(entries[0].get("port") + entries[1].get("port"), good->path() + bad->path());
    EXPECT_EQ(entries[0].get("result"), "ok");
    EXPECT_EQ(entries[0].get("exit"), "0");
    EXPECT_EQ(entries[1].get("exit"), "5");
    // rfind() with position 0 looks at the start alone, so this is a prefix test.
    EXPECT_EQ(entries[1].get("result").rfind("failed: ", 0), 0u) << entries[1].get("result");

    // A verify against the good device, then one after it was changed behind our back.
    EXPECT_EQ(runCli({"verify", "a.dat", "--port", good->path(), "--log", "audit.jsonl"}).status, 0);
    // The device still holds a.dat from the download, while b.dat gets delay 9 in place of 3 at
    // index 2. Steps are reported from 1, hence "[3]" below.
    doc.program.slots[2].delay = 9;
    std::snprintf(doc.program.slots[2].delayText, sizeof doc.program.slots[2].delayText, "%2d", 9);
    ASSERT_TRUE(writeProgramFile(doc.program, "b.dat"));
    EXPECT_EQ(runCli({"verify", "b.dat", "--port", good->path(), "--log", "audit.jsonl"}).status, 1);
    ASSERT_TRUE(readAuditLog(path("audit.jsonl"), entries));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].get("result"), "different");
    EXPECT_EQ(entries[3].get("differing_steps"), "[3]");

    CliOutcome all = runCli({"log", "audit.jsonl"});
    EXPECT_EQ(all.status, 0) << all.err;
    // The listing has one line per record, so counting line ends counts records.
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 4) << all.out;
    CliOutcome failed = runCli({"log", "audit.jsonl", "--failed"});
    // The two failures are the download to the silent simulator and the verify that found a
    // difference.
    EXPECT_EQ(std::count(failed.out.begin(), failed.out.end(), '\n'), 2) << failed.out;
    EXPECT_NE(failed.out.find("FAIL"), std::string::npos) << failed.out;
    CliOutcome device = runCli({"log", "audit.jsonl", "--device", bad->path(), "--csv"});
    EXPECT_EQ(device.out.rfind("time,host,operator,command,port,", 0), 0u) << device.out;
    // Two lines are the CSV header and the one record of the faulty port.
    EXPECT_EQ(std::count(device.out.begin(), device.out.end(), '\n'), 2) << device.out;
    // A year alone is accepted as a time; 2999 lies after the records, so nothing is printed.
    CliOutcome later = runCli({"log", "audit.jsonl", "--since", "2999"});
    EXPECT_EQ(later.out, "");
    // The first ten characters of the time are its date. Taking it from the oldest record and not
    // from the clock keeps the count at 4 even when the test runs across midnight.
    CliOutcome today = runCli({"log", "audit.jsonl", "--since", entries[0].get("time").substr(0, 10)});
    EXPECT_EQ(today.status, 0) << today.err;
    EXPECT_EQ(std::count(today.out.begin(), today.out.end(), '\n'), 4) << today.out;
    // A time the records cannot hold is refused, not taken to mean "no record".
    for (const char* bad : {"yesterday", "2027-13-01", "2027-03-32", "02.03.2027", "27", "2027-03-02 14:00"}) {
        CliOutcome r = runCli({"log", "audit.jsonl", "--since", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--since takes a UTC time"), std::string::npos) << bad << ": " << r.err;
        EXPECT_EQ(r.out, "") << bad;
    }

    CliOutcome whole = runCli({"log", "verify", "audit.jsonl"});
    EXPECT_EQ(whole.status, 0) << whole.err;
    // Cutting off the length of the directory leaves the name as it was given on the command line,
    // which is how the answer starts.
    EXPECT_EQ(whole.out, path("audit.jsonl").substr(path("").size()) + ": the chain of 4 records is whole\n");
}

// The simulator has no fault set, so the failures come from the log: one that is the program file
// itself, one in a directory that does not exist, and one that is not there to verify. All three
// end with status 3.
TEST_F(AuditLogCli, ALogThatCannotBeWrittenFailsTheAttempt) {
    auto good = startSim({}, "good.bin");
    CliOutcome same = runCli({"download", "a.dat", "--port", good->path(), "--log", "a.dat"});
    EXPECT_EQ(same.status, 3);
    EXPECT_NE(same.err.find("the audit log cannot be the program file"), std::string::npos) << same.err;
    CliOutcome nowhere = runCli({"download", "a.dat", "--port", good->path(), "--log", "/nonexistent/audit.jsonl"});
    EXPECT_EQ(nowhere.status, 3) << nowhere.err;
    EXPECT_NE(nowhere.err.find("the audit record cannot be written"), std::string::npos) << nowhere.err;
    CliOutcome missing = runCli({"log", "verify", "nothing.jsonl"});
    EXPECT_EQ(missing.status, 3);
}
