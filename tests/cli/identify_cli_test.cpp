// kavlina identify against a simulator: the file among a folder's that the device holds, the
// audit record that wrote it, and the nearest file when none matches.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/fingerprint.h"
#include "core/programfile.h"
#include "support/cli_run.h"
#include "support/sim_process.h"
#include "support/testfiles.h"

namespace {

// Gives each test a folder of twenty known programs and its own simulated device. The tests
// download a program to the device and then ask identify which file it holds.
class IdentifyCli : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The setting goes into this process's environment and would outlast the test, so TearDown
        // removes it.
        setenv("KAVLINA_SYSLOG", "off", 1);
        std::filesystem::create_directory("lib");
        // Twenty programs of 10 to 29 steps, each different from the others in every step.
        for (int i = 0; i < 20; ++i) writeProgram("lib/p" + std::to_string(i) + ".dat", 10 + i, i);
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--baud", "0", "--eeprom", path("ee.bin")});
        ASSERT_FALSE(sim->path().empty()) << sim->errors();
    }
    void TearDown() override {
        // The simulator goes before the base class tears down, because its ee.bin lies in the
        // test's directory.
        sim.reset();
        unsetenv("KAVLINA_SYSLOG");
        TempDirTest::TearDown();
    }
    void writeProgram(const std::string& name, int steps, int seed) {
        ProgramStore& p = program;
        // Starting from an empty store keeps slots of an earlier, longer program out of this file.
        p = ProgramStore{};
        p.stepCount = static_cast<int16_t>(steps);
        for (int s = 0; s < steps; ++s) {
            // For seeds 0 to 19, seed * 11 stays below 256 and seed * 5 below 99, so at the same
            // step two files differ in both outputs and delay. Seed 13 starts with outputs 143 and
            // delay 66.
            p.slots[s].outputs = static_cast<int16_t>((s * 37 + seed * 11) & 0xFF);
            p.slots[s].delay = static_cast<int16_t>(1 + (s + seed * 5) % 99);
            std::snprintf(p.slots[s].delayText, sizeof p.slots[s].delayText, "%2d", p.slots[s].delay);
        }
        ASSERT_TRUE(writeProgramFile(p, name));
    }

    ProgramStore program;
    std::unique_ptr<SimProcess> sim;
};

TEST_F(IdentifyCli, NamesTheFileAndTheRecordThatWroteIt) {
    ASSERT_EQ(runCli({"download", "lib/p13.dat", "--port", sim->path(), "-q", "--log", "audit.log", "--operator",
                      "anna"}).status, 0);
    ProgramStore p13;
    ASSERT_EQ(readProgramFile(p13, "lib/p13.dat"), LoadResult::ok);
    // The expected fingerprint is computed from the file, so the test holds no fixed value. The
    // text output shows its short form, the JSON the full one.
    const std::string fp = programFingerprint(p13);

    CliOutcome r = runCli({"identify", "--port", sim->path(), "--in", "lib", "--log", "audit.log"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(": the device holds lib/p13.dat (23 steps, fingerprint " + shortFingerprint(fp) + ")"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  lib/p13.dat, written on " + sim->path()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" by anna (audit.log line 1)"), std::string::npos) << r.out;

    CliOutcome j = runCli({"identify", "--port", sim->path(), "--in", "lib", "--json"});
    EXPECT_EQ(j.status, 0) << j.err;
    EXPECT_NE(j.out.find("\"fingerprint\":\"" + fp + "\""), std::string::npos) << j.out;
    EXPECT_NE(j.out.find("\"matches\":[\"lib/p13.dat\"]"), std::string::npos) << j.out;
}

TEST_F(IdentifyCli, NoMatchNamesTheNearestFileAndTheStepsThatDiffer) {
    ASSERT_EQ(readProgramFile(program, "lib/p7.dat"), LoadResult::ok);
    // Flips output 1 of step 4: 188 becomes 189.
    program.slots[3].outputs = static_cast<int16_t>(program.slots[3].outputs ^ 1);
    // This changes the delay whatever it was and keeps it within 1 to 99: here 45 becomes 46, and
    // 99 would become 1.
    program.slots[9].delay = static_cast<int16_t>(program.slots[9].delay % 99 + 1);
    std::snprintf(program.slots[9].delayText, sizeof program.slots[9].delayText, "%2d", program.slots[9].delay);
    // The file lies outside lib, so identify cannot find it there as an exact match.
    ASSERT_TRUE(writeProgramFile(program, "changed.dat"));
    ASSERT_EQ(runCli({"download", "changed.dat", "--port", sim->path(), "-q"}).status, 0);

    CliOutcome r = runCli({"identify", "--port", sim->path(), "--in", "lib"});
    EXPECT_EQ(r.status, 1) << r.err;
    // Like verify's differences, on standard error.
    EXPECT_NE(r.err.find("matches none of 20 files; the nearest is lib/p7.dat, 2 of 17 steps differ"),
              std::string::npos) << r.err;
    // Messages count steps from 1, so slots 3 and 9 are steps 4 and 10.
    EXPECT_NE(r.err.find("\n  step 4: in the file "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n  step 10: in the file "), std::string::npos) << r.err;
}

TEST_F(IdentifyCli, AFolderOrLogThatCannotBeReadIsRefusedBeforeThePort) {
    // Both the port and one input are unusable in each case, so the error shows which was looked
    // at first.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"identify", "--port", "/nonexistent/tty", "--in", "nowhere"},
             {"identify", "--port", "/nonexistent/tty", "--in", "lib", "--log", "missing.log"}}) {
        CliOutcome r = runCli(args);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(r.err.find("/nonexistent/tty"), std::string::npos) << "the port is never tried: " << r.err;
    }
}

}  // namespace
