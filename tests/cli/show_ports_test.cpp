// kavlina show and kavlina ports: no device is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/programfile.h"
#include "core/store.h"
#include "support/cli_run.h"
#include "support/testfiles.h"

namespace {

class ShowPorts : public TempDirTest {
protected:
    // The environment belongs to the whole process, so a port list set by one test would still be
    // there for the next one run in it.
    void TearDown() override {
        unsetenv("KAVLINA_PORTS");
        TempDirTest::TearDown();
    }
};

TEST_F(ShowPorts, ShowListsTheProgramAndNamesWhatIsDoubtful) {
    writeBytes("example.dat", fixture("example.dat"));
    CliOutcome r = runCli({"show", "example.dat"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("Program  example.dat\nSteps    2\nRun time 0:00:17\n\nStep  1 2 3"), 0u) << r.out;
    EXPECT_NE(r.out.find("   2  . . . . . . . #      5   0:00:12\n"), std::string::npos) << r.out;

    CliOutcome j = runCli({"show", "example.dat", "--json"});
    EXPECT_EQ(j.status, 0);
    // Only the first line is compared here. run_seconds adds up the delays, 12 + 5 = 17.
    EXPECT_EQ(j.out.substr(0, j.out.find('\n')),
              "{\"event\":\"program\",\"file\":\"example.dat\",\"steps\":2,\"run_seconds\":17}");
    // Bit 0 of the mask is output 1: mask 5 is binary 101, which gives outputs 1 and 3.
    EXPECT_NE(j.out.find("{\"event\":\"step\",\"step\":1,\"mask\":5,\"outputs\":[1,3],\"delay\":12,\"start_seconds\":0}"),
              std::string::npos)
        << j.out;
    // Comparing the problem with an empty string makes a failure print its text.
    if (auto problem = jsonLinesProblem(j.out)) {
        EXPECT_EQ(*problem, "");
    }

    // A delay the device cannot hold is shown as it is, and named.
    ASSERT_EQ(readProgramFile(doc.program, "example.dat"), LoadResult::ok);
    doc.program.slots[1].delay = 0;
    std::strcpy(doc.program.slots[1].delayText, "0");
    ASSERT_TRUE(writeProgramFile(doc.program, "zero.dat"));
    CliOutcome z = runCli({"show", "zero.dat"});
    // A doubtful delay is a warning on standard error, not a failure: the listing still ends with
    // status 0.
    EXPECT_EQ(z.status, 0);
    EXPECT_EQ(z.err, "kavlina: zero.dat: line 3: step 2 has the delay 0, outside 1..99\n");

    CliOutcome missing = runCli({"show", "missing.dat"});
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.err, "kavlina: missing.dat: cannot be read: No such file or directory\n");
    // Any other file: what it is not, without the format's first word.
    writeBytes("passwd", "root:x:0:0:root:/root:/bin/bash\n");
    CliOutcome other = runCli({"show", "passwd"});
    EXPECT_EQ(other.status, 3);
    EXPECT_EQ(other.err, "kavlina: passwd: not a kavlina program file\n");
    // A missing file name is a usage error, status 2, apart from the 3 of an unreadable file.
    EXPECT_EQ(runCli({"show"}).status, 2);
}

TEST_F(ShowPorts, PortsTellsEachEntryWithoutOpeningIt) {
    // Entries are separated by colons and numbered by position, so the second one is COM2. It
    // names no existing device, yet the command lists it as missing and still ends with 0.
    setenv("KAVLINA_PORTS", "/dev/null:/nonexistent/ttyUSB9", 1);
    CliOutcome r = runCli({"ports"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("The ports of KAVLINA_PORTS:\nCOM1  /dev/null\n"), 0u) << r.out;
    EXPECT_NE(r.out.find("COM2  /nonexistent/ttyUSB9\n      access   missing: there is no such device\n"),
              std::string::npos)
        << r.out;
    CliOutcome j = runCli({"ports", "--json"});
    EXPECT_EQ(j.status, 0);
    // The JSON form has one line for each of the two ports and no heading, so counting newlines
    // counts ports.
    EXPECT_EQ(std::count(j.out.begin(), j.out.end(), '\n'), 2);
    EXPECT_NE(j.out.find("{\"event\":\"port\",\"com\":2,\"path\":\"/nonexistent/ttyUSB9\",\"exists\":false"),
              std::string::npos)
        << j.out;
    if (auto problem = jsonLinesProblem(j.out)) {
        EXPECT_EQ(*problem, "");
    }
    setenv("KAVLINA_PORTS", "", 1);
    EXPECT_EQ(runCli({"ports"}).out, "KAVLINA_PORTS names no port.\n");
    EXPECT_EQ(runCli({"ports", "extra"}).status, 2);
}

}  // namespace
