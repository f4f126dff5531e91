// The device subcommands against kavlina-sim on pseudo-terminals: what lands in the device, the
// exit status each fault gives, the JSON Lines, verify naming a changed step, several ports at
// once, the progress bar on a terminal, and the wire trace.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/programfile.h"
#include "core/stepedits.h"
#include "core/store.h"
#include "core/termiosline.h"
#include "core/wire.h"
#include "support/cli_run.h"
#include "support/port_tree.h"
#include "support/pty.h"
#include "support/sim_process.h"
#include "support/testfiles.h"

namespace {

class DeviceCli : public TempDirTest {
protected:
    // The variable belongs to the whole process. Left set, it would give a later test the port
    // list of a simulator that is gone.
    void TearDown() override {
        unsetenv("KAVLINA_PORTS");
        TempDirTest::TearDown();
    }

    // An unpaced simulator keeping its EEPROM in `eeprom` of the test's directory.
    std::unique_ptr<SimProcess> startSim(std::vector<std::string> extra = {}, const std::string& eeprom = "ee.bin") {
        std::vector<std::string> args = {"--baud", "0", "--eeprom", path(eeprom)};
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<SimProcess>(args);
        // An ASSERT cannot be used in a function that returns a value. A simulator that did not
        // start is therefore reported here and still returned, and the test runs on with an empty
        // path.
        EXPECT_FALSE(sim->path().empty()) << sim->errors();
        return sim;
    }

    // A program file of `steps` steps: step s has outputs (s * 37) & 255 and delay 1 + s % 99,
    // delays written as the editor writes them.
    void writeProgram(const std::string& name, int steps) {
        doc = Document{};
        doc.program.stepCount = static_cast<int16_t>(steps);
        for (int s = 0; s < steps; ++s) setStep(s, (s * 37) & 0xFF, 1 + s % 99);
        ASSERT_TRUE(writeProgramFile(doc.program, name));
        doc = Document{};
    }
    void setStep(int s, int outputs, int delay) {
        StepSlot& slot = doc.program.slots[s];
        slot.outputs = static_cast<int16_t>(outputs);
        slot.delay = static_cast<int16_t>(delay);
        std::snprintf(slot.delayText, sizeof slot.delayText, "%2d", delay);
    }

    // The EEPROM image the simulator left: options, count high, count low, then the steps.
    std::string eeprom(const std::string& name = "ee.bin") { return readBytes(path(name)); }
};

// The last line of text, or empty.
std::string lastLine(const std::string& text) {
    // Newlines at the end are dropped first, so "1\n2\n" gives "2" and not the empty text after
    // the last newline. A '\r' is kept.
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// With --json the last line is the summary of the run; the last port's own last event is the
// line before it.
std::string beforeSummary(const std::string& out) {
    std::string t = out;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const size_t nl = t.rfind('\n');
    if (lastLine(t).find("\"event\":\"summary\"") == std::string::npos || nl == std::string::npos) return {};
    return lastLine(t.substr(0, nl));
}

void expectJsonLines(const std::string& out) {
    // No value means that the check could not run; an empty string means that it ran and found
    // nothing wrong.
    const std::optional<std::string> problem = jsonLinesProblem(out);
    // The skip returns from this helper only. The test goes on with its other checks, but is
    // reported as skipped if none of them fails.
    if (!problem) GTEST_SKIP() << "no python3 to check the JSON with";
    EXPECT_EQ(*problem, "") << out;
}

// One device goes through the whole chain, and the parts depend on their order: the upload reads
// what the download stored, and the image at the end has the steps of the download with the
// options of the setup.
TEST_F(DeviceCli, DownloadVerifyUploadAndSetupLandInTheDevice) {
    auto sim = startSim();
    // A block holds 8 steps, so 16 blocks end at step 128. With 130 steps the download goes to 32
    // blocks, not to the 17 that would just do.
    writeProgram("a.dat", 130);  // 32 blocks
    // The length is given because the second byte is zero, where a plain C string would end. The
    // four bytes are start, cycle, speed and end, as the download's answer lists them: button,
    // repeat, fast, clear.
    writeBytes("kavlina.stp", std::string("\x01\x00\x01\x01", 4));
    const std::string port = sim->path();

    CliOutcome d = runCli({"download", "a.dat", "--port", port, "--verify"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, port + ": downloaded a.dat: 130 steps, 32 blocks, options button, repeat, fast, clear; "
                            "verified: the device holds a.dat (130 steps)\n");
    EXPECT_EQ(d.err, "");

    // Read back into a file: the device sends no count, so the length up to its last set step.
    CliOutcome u = runCli({"upload", "--port", port, "-o", "b.dat"});
    EXPECT_EQ(u.status, 0) << u.err;
    // Slot 129 has outputs 165 and delay 31, so it counts as set and the length comes out as 130
    // again.
    EXPECT_NE(u.err.find("the program gets 130 steps"), std::string::npos) << u.err;
    EXPECT_EQ(readBytes("b.dat"), readBytes("a.dat")) << "the same file as the one sent";

    // To standard output with a length given; the note goes to standard error.
    CliOutcome s = runCli({"upload", "--port", port, "--steps", "7", "-o", "-"});
    EXPECT_EQ(s.status, 0) << s.err;
    // 16 letters and the line end of two bytes make 18.
    EXPECT_EQ(s.out.substr(0, 18), "BrantolexKavlina\r\n");
    EXPECT_EQ(lastLine(s.out), "7");
    // "7" is two characters shorter than "130" and the rest keeps its size, so a smaller count
    // does not cut off the steps behind it.
    EXPECT_EQ(s.out.size(), readBytes("a.dat").size() - 2) << "the count 7 where a.dat has 130";
    EXPECT_EQ(s.err.find("the program gets"), std::string::npos);

    // Just two options are given; fast and clear in the answer are filled in from kavlina.stp.
    CliOutcome o = runCli({"setup", "--port", port, "--start", "power", "--cycle", "once"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, port + ": options sent: power on, once, fast, clear\n");
    EXPECT_EQ(readBytes("kavlina.stp"), std::string("\x01\x00\x01\x01", 4)) << "kavlina.stp is not changed";

    // The simulator is stopped before its EEPROM file is read, so that nothing writes to the file
    // meanwhile.
    sim->stop();
    const std::string image = eeprom();
    // Three bytes of options and count, then 512 pairs of outputs and delay. The size does not
    // depend on the program's length. It is asserted because the lines below index into the image.
    ASSERT_EQ(image.size(), 3u + 1024u);
    // Power on leaves bit 0 clear; once, fast and clear set bits 1 to 3, so 2 + 4 + 8 = 0x0E.
    EXPECT_EQ(uint8_t(image[0]), 0x0E) << "the options of the last setup";
    EXPECT_EQ(uint8_t(image[1]), 0);
    EXPECT_EQ(uint8_t(image[2]), 130);
    // The first two steps, one from the middle and the last. Step s lies at 3 + 2 * s, so slot 129
    // is at bytes 261 and 262; its delay is past the wrap at 99.
    for (int s : {0, 1, 77, 129}) {
        EXPECT_EQ(uint8_t(image[3 + 2 * s]), (s * 37) & 0xFF) << s;
        EXPECT_EQ(uint8_t(image[4 + 2 * s]), 1 + s % 99) << s;
    }
}

// Each fault of the simulator gives the exit status that belongs to it, with the port and the
// cause on standard error and in the JSON error event. A device that stays silent is given up on
// after a second instead of the line's four, but for the one case that keeps the real wait.
struct FaultCase {
    std::vector<std::string> faults;
    std::vector<std::string> args;  // "PORT" stands for the simulator's path
    int status;
    std::string said;      // on standard error, after "kavlina: PORT: "
    std::string json;      // in the last JSON line
    bool realWait = false;
};

LineTimeouts faultTimeouts(const FaultCase& c) {
    LineTimeouts t;
    if (!c.realWait) t.replyMs = 1000;
    return t;
}

void runFaultCases(const std::vector<FaultCase>& cases,
                   const std::function<std::unique_ptr<SimProcess>(const std::vector<std::string>&)>& start) {
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.said);
        auto sim = start(c.faults);
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a == "PORT" ? sim->path() : a);
        args.push_back("--json");
        CliOutcome r = runCli(args, nullptr, faultTimeouts(c));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find("kavlina: " + sim->path() + ": " + c.said), std::string::npos) << r.err;
        expectJsonLines(r.out);
        const std::string last = beforeSummary(r.out);
        EXPECT_NE(last.find("\"event\":\"error\""), std::string::npos) << r.out;
        EXPECT_NE(last.find("\"exit\":" + std::to_string(c.status)), std::string::npos) << last;
        EXPECT_NE(last.find(c.json), std::string::npos) << last;
        EXPECT_NE(lastLine(r.out).find("\"ports\":1,\"results\":[{\"port\":\"" + sim->path() + "\",\"ok\":false,\"exit\":" +
                                       std::to_string(c.status) + "}],\"ok\":false,\"exit\":" + std::to_string(c.status)),
                  std::string::npos)
            << r.out;
    }
}

TEST_F(DeviceCli, DownloadFaultsEndWithTheDeviceStatus) {
    writeProgram("a.dat", 20);
    const std::vector<FaultCase> cases = {
        {{"silent@setup-cmd"}, {"download", "a.dat", "--port", "PORT"}, 5,
         "no answer from the device to the write-options command (0xC9)", "\"cause\":\"no-answer\"", true},
        {{"eeprom@count-frame"}, {"download", "a.dat", "--port", "PORT"}, 5,
         "the device reported an EEPROM write error (0x6E) at the step count frame", "\"reply\":\"0x6E\""},
        // A reply to a frame that is neither the acknowledge nor the EEPROM error ends it, as in setup.
        {{"garbage@setup-frame"}, {"download", "a.dat", "--port", "PORT"}, 5,
         "the device answered the options frame with 0xFF, which means nothing there", "\"cause\":\"unknown-reply\""},
        {{"garbage@count-frame"}, {"download", "a.dat", "--port", "PORT"}, 5,
         "the device answered the step count frame with 0xFF, which means nothing there", "\"stage\":\"count-frame\""},
        {{"checksum@block:2"}, {"download", "a.dat", "--port", "PORT"}, 5, "checksum error in block 3: the device counted",
         "\"stage\":\"blocks\",\"block\":3"},
        // Cut short among the blocks: the device holds the new count and only some new steps.
        {{"silent@block:3"}, {"download", "a.dat", "--port", "PORT"}, 5,
         "no checksum came for block 4; the device may now hold part of a program: write it again\n", "\"partial\":true"},
        {{"status@block:1=65"}, {"download", "a.dat", "--port", "PORT"}, 5,
         "the device answered block 2 with 0x41, which means nothing there", "\"cause\":\"unknown-reply\""},
        {{"hangup@bytes:60"}, {"download", "a.dat", "--port", "PORT"}, 5, "the line went away during block 2",
         "\"line_gone\":true"},
    };
    runFaultCases(cases, [&](const std::vector<std::string>& f) {
        std::vector<std::string> args;
        for (const std::string& x : f) args.insert(args.end(), {"--fault", x});
        return startSim(args);
    });
}

TEST_F(DeviceCli, ReadAndSetupFaultsEndWithTheDeviceStatus) {
    writeProgram("a.dat", 20);
    const std::vector<FaultCase> cases = {
        {{"eeprom@upload-status:3"}, {"verify", "a.dat", "--port", "PORT"}, 5,
         "the device reported an EEPROM read error (0x6E) at block 4", "\"cause\":\"eeprom\""},
        {{"garbage@upload-cmd"}, {"verify", "a.dat", "--port", "PORT"}, 5, "the device answered the read command (0xCB) with 0x",
         "\"stage\":\"command\""},
        {{"checksum@upload-checksum"}, {"upload", "--port", "PORT", "-o", "x.dat"}, 5,
         "checksum error: the final checksum", "\"stage\":\"final-checksum\""},
        {{"silent@setup-frame"},
         {"setup", "--port", "PORT", "--start", "button", "--cycle", "repeat", "--speed", "fast", "--end", "last"}, 5,
         "no answer from the device to the options frame", "\"stage\":\"setup-frame\""},
    };
    runFaultCases(cases, [&](const std::vector<std::string>& f) {
        std::vector<std::string> args;
        for (const std::string& x : f) args.insert(args.end(), {"--fault", x});
        return startSim(args);
    });
    EXPECT_FALSE(std::filesystem::exists("x.dat")) << "a failed read writes no file";
}

TEST_F(DeviceCli, BadFilesPortsAndArgumentsAreRefusedBeforeAnythingIsSent) {
    auto sim = startSim();
    writeProgram("a.dat", 20);
    doc = Document{};
    doc.program.stepCount = 3;
    setStep(1, 4, 0);  // a delay the device cannot hold
    ASSERT_TRUE(writeProgramFile(doc.program, "zero.dat"));
    writeBytes("short.dat", "BrantolexKavlina\r\n5 12\r\n");
    writeBytes("notes.dat", "hello\n");
    {
        // Another program holds the port.
        TermiosLine holder(sim->path());
        ASSERT_TRUE(holder.openLine());
        CliOutcome busy = runCli({"download", "a.dat", "--port", sim->path()});
        EXPECT_EQ(busy.status, 4);
        EXPECT_EQ(busy.err, "kavlina: " + sim->path() +
                                ": cannot be opened: the port is busy: is another program using it?\n");
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {{"download", "zero.dat", "--port", sim->path()}, 3,
         "kavlina: zero.dat: Step 2: the delay is 0; the device takes 1 to 99; nothing is sent\n"},
        {{"download", "short.dat", "--port", sim->path()}, 3, "kavlina: short.dat: the file ends early"},
        {{"verify", "notes.dat", "--port", sim->path()}, 3,
         "kavlina: notes.dat: not a kavlina program file\n"},
        {{"download", "missing.dat", "--port", sim->path()}, 3,
         "kavlina: missing.dat: cannot be read: No such file or directory\n"},
        {{"setup", "--port", sim->path(), "--start", "button"}, 3,
         "kavlina: kavlina.stp is not here: give all four of --start, --cycle, --speed and --end\n"},
        // The path once, and the cause as it is: there is no such file.
        {{"download", "a.dat", "--port", "/nonexistent/tty"}, 4,
         "kavlina: /nonexistent/tty: cannot be opened: no such file: is the adapter plugged in? "
         "(kavlina ports lists the ports)\n"},
        {{"download", "a.dat", "--port", "/dev/null"}, 4, "kavlina: /dev/null: cannot be opened: it is not a serial port\n"},
        {{"download", "a.dat", "--bogus"}, 2, "kavlina download: unknown option: --bogus\nusage: kavlina download FILE"},
        {{"download", "a.dat", "--port", sim->path(), "--speed", "warp"}, 2,
         "kavlina download: --speed takes normal or fast, not warp\n"},
        {{"upload", "--steps", "501"}, 2, "kavlina upload: --steps takes 1 to 500, not 501\n"},
        {{"upload", "--json"}, 2, "kavlina upload: --json takes standard output: give -o FILE for the program\n"},
        {{"upload", "--port", "a", "--port", "b", "-o", "x.dat"}, 2, "kavlina upload: upload reads one port"},
        {{"download"}, 2, "kavlina download: the program file to send is missing\n"},
        // A trace or an upload never lands on a file the command reads or writes, and on another
        // existing file only with --force; a name that cannot take the file is refused before the
        // device is read.
        {{"download", "a.dat", "--port", sim->path(), "--trace", "a.dat", "--force"}, 3,
         "kavlina: a.dat: the trace would replace a file this command reads or writes for something else\n"},
        {{"verify", "a.dat", "--port", sim->path(), "--trace", "./a.dat"}, 3, "kavlina: ./a.dat: the trace would replace"},
        {{"download", "a.dat", "--port", sim->path(), "--trace", "notes.dat"}, 3,
         "kavlina: notes.dat: exists already; the trace replaces it only with --force\n"},
        {{"setup", "--port", sim->path(), "--start", "power", "--cycle", "repeat", "--speed", "normal", "--end",
          "last", "--trace", "kavlina.cfg"}, 3, "kavlina: kavlina.cfg: the trace would replace"},
        {{"upload", "--port", sim->path(), "-o", "b.dat", "--trace", "b.dat", "--force"}, 3,
         "kavlina: b.dat: the program file would replace a file this command reads or writes for something else\n"},
        {{"upload", "--port", sim->path(), "-o", "a.dat"}, 3,
         "kavlina: a.dat: exists already; the program file replaces it only with --force\n"},
        {{"upload", "--port", sim->path(), "-o", "fifo"}, 3,
         "kavlina: fifo: the program file cannot be written: It is a named pipe, not a file\n"},
        {{"upload", "--port", sim->path(), "-o", "nowhere/b.dat"}, 3,
         "kavlina: nowhere/b.dat: the program file cannot be written: No such file or directory\n"},
    };
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    const std::string programBefore = readBytes("a.dat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        CliOutcome r = runCli(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, c.said.size()), c.said) << r.err;
        // With --json the refusal is an event as well.
        if (std::find(c.args.begin(), c.args.end(), "--json") == c.args.end()) EXPECT_EQ(r.out, "");
        else EXPECT_NE(r.out.find("{\"event\":\"error\",\"command\":\"upload\",\"ok\":false,\"exit\":2,"), std::string::npos) << r.out;
    }
    writeBytes("kavlina.stp", std::string("\x00\x02\x00\x00", 4));
    CliOutcome stp = runCli({"download", "a.dat", "--port", sim->path()});
    EXPECT_EQ(stp.status, 3);
    EXPECT_NE(stp.err.find("kavlina.stp: The option Periodicity is 2; the device takes 0 or 1; nothing is sent"),
              std::string::npos)
        << stp.err;

    EXPECT_EQ(readBytes("a.dat"), programBefore);
    EXPECT_EQ(readBytes("notes.dat"), "hello\n");
    EXPECT_FALSE(std::filesystem::exists("b.dat"));
    EXPECT_FALSE(std::filesystem::exists("kavlina.cfg"));

    sim->stop();
    const std::string image = eeprom();
    EXPECT_EQ(image.substr(0, 3), std::string("\x00\x00\x01", 3)) << "the device got nothing";
}

TEST_F(DeviceCli, VerifyNamesTheOneStepThatDiffers) {
    auto sim = startSim();
    writeProgram("a.dat", 40);
    ASSERT_EQ(runCli({"download", "a.dat", "--port", sim->path(), "-q"}).status, 0);
    CliOutcome same = runCli({"verify", "a.dat", "--port", sim->path()});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, sim->path() + ": the device holds a.dat (40 steps)\n");

    // One step changed: step 23 (slot 22) gets out 1 and 2 and 9 s instead of its own.
    ASSERT_EQ(readProgramFile(doc.program, "a.dat"), LoadResult::ok);
    const int outputs = doc.program.slots[22].outputs, delay = doc.program.slots[22].delay;
    setStep(22, 3, 9);
    ASSERT_TRUE(writeProgramFile(doc.program, "c.dat"));
    CliOutcome diff = runCli({"verify", "c.dat", "--port", sim->path(), "--json"});
    EXPECT_EQ(diff.status, 1) << diff.err;
    char device[32];
    std::snprintf(device, sizeof device, "%d s", delay);
    EXPECT_NE(diff.err.find("the device differs from c.dat in 1 of 40 steps; the first is step 23: in the file "
                            "12...... 9 s, on the device "),
              std::string::npos)
        << diff.err;
    EXPECT_NE(diff.err.find(std::string(device) + "\n"), std::string::npos) << diff.err;
    expectJsonLines(diff.out);
    const std::string last = beforeSummary(diff.out);
    EXPECT_NE(last.find("\"event\":\"result\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"exit\":1"), std::string::npos) << last;
    EXPECT_NE(last.find("\"first\":{\"step\":23,\"file\":{\"outputs\":3,\"delay\":9},\"device\":{\"outputs\":" +
                        std::to_string(outputs) + ",\"delay\":" + std::to_string(delay) + "}}"),
              std::string::npos)
        << last;
    EXPECT_NE(last.find("\"differing_steps\":[23]"), std::string::npos) << last;
}

// One step is "1 step" in every outcome line and note, not "1 steps".
TEST_F(DeviceCli, AOneStepProgramIsCountedAsOneStep) {
    auto sim = startSim();
    doc.program.stepCount = 1;
    setStep(0, 5, 3);
    ASSERT_TRUE(writeProgramFile(doc.program, "one.dat"));
    const std::string port = sim->path();

    CliOutcome d = runCli({"download", "one.dat", "--port", port, "--verify"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, port + ": downloaded one.dat: 1 step, 16 blocks, options power on, repeat, normal, last state; "
                            "verified: the device holds one.dat (1 step)\n");
    CliOutcome u = runCli({"upload", "--port", port, "-o", "back.dat"});
    EXPECT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(u.out, port + ": read 1 step into back.dat\n");
    EXPECT_NE(u.err.find("the program gets 1 step, up to the last one"), std::string::npos) << u.err;
    CliOutcome s = runCli({"upload", "--port", port, "--steps", "1", "-o", "-"});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.err.find("read 1 step to standard output"), std::string::npos) << s.err;

    setStep(0, 6, 3);
    ASSERT_TRUE(writeProgramFile(doc.program, "other.dat"));
    CliOutcome v = runCli({"verify", "other.dat", "--port", port});
    EXPECT_EQ(v.status, 1) << v.err;
    EXPECT_NE(v.err.find("the device differs from other.dat in 1 of 1 step; the first is step 1"), std::string::npos)
        << v.err;
}

// Still slot by slot, as the device holds it, but a step the file lacks is named as one step.
TEST_F(DeviceCli, VerifySaysWhenAnInsertedStepExplainsTheDifferences) {
    auto sim = startSim();
    writeProgram("a.dat", 40);
    ASSERT_EQ(runCli({"download", "a.dat", "--port", sim->path(), "-q"}).status, 0);
    ASSERT_EQ(readProgramFile(doc.program, "a.dat"), LoadResult::ok);
    deleteSteps(doc.program, 9, 9);
    ASSERT_TRUE(writeProgramFile(doc.program, "c.dat"));
    CliOutcome r = runCli({"verify", "c.dat", "--port", sim->path(), "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string shift = "the device's program has step 10 inserted; the steps after it are the same, shifted";
    EXPECT_NE(r.err.find(" of 39 steps; the first is step 10: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; " + shift + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\"explanation\":\"" + shift + "\""), std::string::npos) << r.out;

    // A changed step as well: the slots are listed, nothing is explained.
    doc.program.slots[30].delay = 77;
    std::snprintf(doc.program.slots[30].delayText, sizeof doc.program.slots[30].delayText, "77");
    ASSERT_TRUE(writeProgramFile(doc.program, "d.dat"));
    CliOutcome mixed = runCli({"verify", "d.dat", "--port", sim->path()});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.err.find("inserted"), std::string::npos) << mixed.err;
}

TEST_F(DeviceCli, SeveralPortsAtOnceEachToldOnItsOwnLineTheWorstStatusWins) {
    writeProgram("a.dat", 200);  // 32 blocks
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int i = 0; i < 4; ++i) sims.push_back(startSim({}, "ee" + std::to_string(i) + ".bin"));
    sims.push_back(startSim({"--fault", "eeprom@block:5"}, "bad.bin"));
    std::vector<std::string> args = {"download", "a.dat", "--verify", "--json"};
    for (auto& s : sims) args.insert(args.end(), {"--port", s->path()});
    CliOutcome r = runCli(args);
    EXPECT_EQ(r.status, 5) << r.err;
    expectJsonLines(r.out);
    // The outcomes in the order of the ports, then one summary of them all.
    std::vector<std::string> outcomes;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
        if (l.find("\"event\":\"result\"") != std::string::npos) {
            EXPECT_NE(l.find("\"ok\":true"), std::string::npos) << l;
            outcomes.push_back(l);
        }
        if (l.find("\"event\":\"error\"") != std::string::npos) {
            EXPECT_NE(l.find("\"port\":\"" + sims[4]->path() + "\""), std::string::npos) << l;
            outcomes.push_back(l);
        }
    }
    ASSERT_EQ(outcomes.size(), 5u) << r.out;
    std::string results;
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(outcomes[i].find("\"port\":\"" + sims[i]->path() + "\""), std::string::npos) << i << r.out;
        results += std::string(i ? "," : "") + "{\"port\":\"" + sims[i]->path() + "\",\"ok\":" + (i < 4 ? "true" : "false") +
                   ",\"exit\":" + (i < 4 ? "0" : "5") + "}";
    }
    const std::string summary = lastLine(r.out);
    EXPECT_EQ(summary.find("{\"event\":\"summary\",\"command\":\"download\",\"ports\":5,\"results\":[" + results +
                           "],\"ok\":false,\"exit\":5,\"seconds\":"),
              0u)
        << summary;
    EXPECT_EQ(r.err, "kavlina: " + sims[4]->path() +
                         ": the device reported an EEPROM write error (0x6E) at block 6; the device may now hold part of "
                         "a program: write it again\n");

    // Without --json every port's outcome is one line of its own.
    CliOutcome plain = runCli({"download", "a.dat", "--port", sims[0]->path(), "--port", sims[1]->path(),
                               "--port", sims[2]->path()});
    EXPECT_EQ(plain.status, 0) << plain.err;
    std::istringstream said(plain.out);
    std::string line;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(std::getline(said, line)) << plain.out;
        EXPECT_EQ(line.rfind(sims[i]->path() + ": downloaded a.dat: 200 steps, 32 blocks", 0), 0u) << plain.out;
    }
    EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 3);

    for (int i = 0; i < 4; ++i) {
        sims[i]->stop();
        const std::string image = eeprom("ee" + std::to_string(i) + ".bin");
        ASSERT_EQ(image.size(), 3u + 1024u);
        EXPECT_EQ(uint8_t(image[2]), 200) << i;
        EXPECT_EQ(uint8_t(image[3 + 2 * 199]), (199 * 37) & 0xFF) << i;
    }
}

// A port that finishes first waits for the ones named before it: a device at the line's real
// pace named first, an unpaced one second.
TEST_F(DeviceCli, OutcomesComeInTheOrderThePortsWereGiven) {
    writeProgram("a.dat", 60);
    SimProcess paced({"--eeprom", path("paced.bin")});
    ASSERT_FALSE(paced.path().empty()) << paced.errors();
    auto fast = startSim({}, "fast.bin");
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        std::vector<std::string> args = {"download", "a.dat", "--port", paced.path(), "--port", fast->path()};
        if (json) args.push_back("--json");
        CliOutcome r = runCli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        auto outcome = [&](const std::string& port) {
            return r.out.find(json ? "\"event\":\"result\",\"command\":\"download\",\"port\":\"" + port + "\""
                                   : port + ": downloaded");
        };
        const size_t slow = outcome(paced.path()), quick = outcome(fast->path());
        ASSERT_NE(slow, std::string::npos) << r.out;
        ASSERT_NE(quick, std::string::npos) << r.out;
        EXPECT_LT(slow, quick) << r.out;
    }
}

TEST_F(DeviceCli, ProgressBarOnATerminalAndQuietSaysOnlyErrors) {
    auto sim = startSim();
    writeProgram("a.dat", 10);
    PtyTerminal term(100, 25);
    ASSERT_TRUE(term.ok()) << term.faults();
    CliOutcome r = runCli({"download", "a.dat", "--port", sim->path()}, term.out);
    EXPECT_EQ(r.status, 0);
    const std::string drawn = term.output();
    EXPECT_TRUE(std::regex_search(drawn, std::regex(R"(\rdownload: block 16 of 16 +\[#+\] 100%  0:0\d elapsed, 0:0\d left)")))
        << drawn;
    EXPECT_NE(drawn.find("step count"), std::string::npos) << "the phase before the blocks";
    EXPECT_EQ(drawn.substr(drawn.size() - 4), "\r\x1b[K") << "the bar is gone at the end";

    // A download --verify on two ports: the label names the part under way, the bar keeps its
    // column whatever the label says, and the count and the percentage are of the same part.
    auto other = startSim({}, "other.bin");
    CliOutcome both = runCli({"download", "a.dat", "--verify", "--port", sim->path(), "--port", other->path()}, term.out);
    EXPECT_EQ(both.status, 0) << both.err;
    const std::string frames = term.output();
    const std::regex frame(R"(\r([^\r\[]*?) +\[[#.]+\] +(\d+)%)");
    std::set<std::string> labels;
    std::set<size_t> columns;
    int lastBlockOfDownload = -1;
    for (auto it = std::sregex_iterator(frames.begin(), frames.end(), frame); it != std::sregex_iterator(); ++it) {
        const std::string label = (*it)[1], whole = (*it)[0];
        labels.insert(label.substr(0, label.find(':')));
        columns.insert(whole.find('['));
        const int percent = std::stoi((*it)[2]);
        if (label == "download, 2 ports: block 16 of 16") lastBlockOfDownload = percent;
    }
    EXPECT_EQ(labels, (std::set<std::string>{"download, 2 ports", "verify, 2 ports"})) << frames;
    EXPECT_EQ(columns.size(), 1u) << "the bar moved sideways:\n" << frames;
    EXPECT_EQ(lastBlockOfDownload, 100) << frames;

    // Not on a terminal, or with -q: no bar.
    CliOutcome plain = runCli({"download", "a.dat", "--port", sim->path()});
    EXPECT_EQ(plain.err, "");
    CliOutcome quiet = runCli({"download", "a.dat", "--port", sim->path(), "-q"}, term.out);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(term.output(), "");
    CliOutcome failed = runCli({"download", "a.dat", "--port", "/nonexistent/tty", "-q"});
    EXPECT_EQ(failed.status, 4);
    EXPECT_NE(failed.err.find("/nonexistent/tty"), std::string::npos);
}

TEST_F(DeviceCli, TheTraceHasEveryByteWithItsTimeAndMeaning) {
    auto sim = startSim({"--fault", "checksum@upload-checksum"});
    writeProgram("a.dat", 3);
    CliOutcome d = runCli({"download", "a.dat", "--port", sim->path(), "--trace", "t.txt"});
    ASSERT_EQ(d.status, 0) << d.err;
    const std::string trace = readBytes("t.txt");
    const std::vector<TraceByte> bytes = traceBytes(trace);
    EXPECT_EQ(bytes.size(), 326u) << "both commands and acks, both frames and replies, 16 blocks of 18";
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes[0], (TraceByte{'>', 0xC9}));
    EXPECT_EQ(bytes[1], (TraceByte{'<', 0x37}));
    for (const char* meaning : {" -> C9  command: write options\n", " <- 37  ack to 0xC9\n",
                                " -> 00  setup frame byte 0: options 0x00 (power on, repeat, normal, last state)\n",
                                " -> 03  count frame byte 1: count, low byte (3 steps, 16 blocks)\n",
                                " -> 25  block 0, step 2 outputs 1.3..6..\n", " block 15 checksum 0x08, matches ours\n",
                                "block 15 status: ack, stored; the download is complete\n", "line released (DTR off)\n"})
        EXPECT_NE(trace.find(meaning), std::string::npos) << meaning << "\n" << trace;
    // Every line but the heading: a time in ms, rising, then the line's name.
    std::istringstream in(trace);
    double last = -1;
    int lines = 0;
    for (std::string l; std::getline(in, l);) {
        if (l[0] == '#') continue;
        ++lines;
        double ms = std::stod(l);
        EXPECT_GE(ms, last) << l;
        last = ms;
        EXPECT_NE(l.find(" " + sim->path() + " "), std::string::npos) << l;
    }
    EXPECT_EQ(lines, 326 + 2) << "the bytes, the open and the release";

    // The pauses are the editor's: taken before sending, after the reply that comes before.
    auto timeOf = [&](const std::string& what) {
        const size_t at = trace.find(what);
        if (at == std::string::npos) return -1.0;
        return std::stod(trace.substr(trace.rfind('\n', at) + 1));
    };
    EXPECT_GE(timeOf("setup frame byte 0") - timeOf("ack to 0xC9"), pauseAfterCommand);
    EXPECT_GE(timeOf("command: write program") - timeOf("ack: options stored"), pauseAfterSetup);
    EXPECT_GE(timeOf("count frame byte 0") - timeOf("ack to 0xCA"), pauseAfterCommand);
    EXPECT_GE(timeOf("block 0, step 1 outputs") - timeOf("ack: count stored"), pauseAfterCount);
    for (int n = 0; n < 15; ++n)
        EXPECT_GE(timeOf("block " + std::to_string(n + 1) + ", step " + std::to_string(8 * n + 9) + " outputs") -
                      timeOf("block " + std::to_string(n) + " status"),
                  pauseAfterBlock)
            << n;

    // A failure is traced too: the final checksum the device got wrong.
    CliOutcome u = runCli({"upload", "--port", sim->path(), "-o", "b.dat", "--trace", "u.txt"});
    EXPECT_EQ(u.status, 5);
    const std::string up = readBytes("u.txt");
    EXPECT_NE(up.find("MISMATCH"), std::string::npos) << up;
    EXPECT_EQ(traceBytes(up).size(), 1091u) << "the command, its ack, 64 blocks of 17, the checksum";

    // With --force an earlier trace is replaced.
    CliOutcome again = runCli({"download", "a.dat", "--port", sim->path(), "--trace", "t.txt", "--force"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(traceBytes(readBytes("t.txt")).size(), 326u);

    CliOutcome bad = runCli({"download", "a.dat", "--port", sim->path(), "--trace", "/nonexistent/t.txt"});
    EXPECT_EQ(bad.status, 3);
    EXPECT_NE(bad.err.find("/nonexistent/t.txt: the trace cannot be written"), std::string::npos) << bad.err;
}

// The built program, stopped by SIGTERM while both of its ports wait for a silent device: every
// port says it was stopped, and the program ends as the signal ends it.
TEST_F(DeviceCli, ASignalStopsEveryPortAndEndsTheProgramAsTheSignalWould) {
    writeProgram("a.dat", 5);
    auto one = startSim({"--fault", "silent@setup-cmd"}, "one.bin");
    auto two = startSim({"--fault", "silent@setup-cmd"}, "two.bin");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        const std::string exe = std::string(KAVLINA_BUILD_DIR) + "/kavlina";
        execl(exe.c_str(), exe.c_str(), "download", "a.dat", "--json", "--port", one->path().c_str(), "--port",
              two->path().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // Both ports have sent their command and wait for its answer.
    std::string said;
    auto waiting = [&] {
        size_t n = 0;
        for (size_t at = said.find("\"stage\":\"command\""); at != std::string::npos;
             at = said.find("\"stage\":\"command\"", at + 1))
            ++n;
        return n == 2;
    };
    char buf[4096];
    pollfd p{out[0], POLLIN, 0};
    while (!waiting() && poll(&p, 1, 10000) == 1) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        said.append(buf, static_cast<size_t>(n));
    }
    ASSERT_TRUE(waiting()) << said;
    kill(pid, SIGTERM);
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
    for (const auto* sim : {one.get(), two.get()})
        EXPECT_NE(said.find("\"port\":\"" + sim->path() + "\",\"ok\":false,\"exit\":5"), std::string::npos) << said;
    expectJsonLines(said);
    size_t stopped = 0;
    std::istringstream lines(said);
    for (std::string l; std::getline(lines, l);)
        if (l.find("\"event\":\"error\"") != std::string::npos && l.find("\"stopped\":true") != std::string::npos)
            ++stopped;
    EXPECT_EQ(stopped, 2u) << said;
    const std::string summary = lastLine(said);
    EXPECT_NE(summary.find("\"event\":\"summary\""), std::string::npos) << said;
    EXPECT_NE(summary.find("\"exit\":5,"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"stopped\":true"), std::string::npos) << summary;
}

TEST_F(DeviceCli, WithoutPortTheOneOfKavlinaCfgOrTheOnlyOne) {
    auto sim = startSim();
    writeProgram("a.dat", 5);
    setenv("KAVLINA_PORTS", ("/nonexistent/tty0:" + sim->path()).c_str(), 1);
    // Two ports and nothing to choose between them: a question of the command line, answered
    // with the ports there are.
    const std::string which = "which port? kavlina.cfg is not here, and this machine has 2: name one with --port:\n"
                              "  COM1  /nonexistent/tty0\n"
                              "  COM2  " + sim->path() + "\n"
                              "usage: kavlina verify ";
    CliOutcome none = runCli({"verify", "a.dat"});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err.rfind("kavlina verify: " + which, 0), 0u) << none.err;
    CliOutcome json = runCli({"download", "a.dat", "--json"});
    EXPECT_EQ(json.status, 2);
    EXPECT_NE(json.out.find("{\"event\":\"error\",\"command\":\"download\",\"ok\":false,\"exit\":2,"), std::string::npos)
        << json.out;
    EXPECT_EQ(lastLine(json.out).find("{\"event\":\"summary\",\"command\":\"download\",\"ports\":0,\"results\":[],"
                                      "\"ok\":false,\"exit\":2,"),
              0u)
        << json.out;
    writeBytes("kavlina.cfg", "Serialport: COM2");
    CliOutcome cfg = runCli({"download", "a.dat"});
    EXPECT_EQ(cfg.status, 0) << cfg.err;
    EXPECT_EQ(cfg.out.rfind("COM2 (" + sim->path() + "): downloaded a.dat", 0), 0u) << cfg.out;
    CliOutcome com = runCli({"verify", "a.dat", "--port", "com2"});
    EXPECT_EQ(com.status, 0) << com.err;
    CliOutcome three = runCli({"verify", "a.dat", "--port", "COM3"});
    EXPECT_EQ(three.status, 4);
    EXPECT_NE(three.err.find("COM3 is not on this machine"), std::string::npos) << three.err;
    setenv("KAVLINA_PORTS", sim->path().c_str(), 1);
    std::filesystem::remove("kavlina.cfg");
    CliOutcome only = runCli({"verify", "a.dat"});
    EXPECT_EQ(only.status, 0) << only.err;
}

}  // namespace

namespace {

// Adapters on a made-up sysfs: the command line finds them by identity, and the port of
// kavlina.cfg follows its adapter of kavlina.usb. Their nodes are plain files, so an open
// names the path that was chosen and fails.
TEST_F(DeviceCli, AnAdapterIsNamedByItsIdentityAndFollowedFromKavlinaUsb) {
    PortTree tree;
    tree.usbSerial("ttyUSB0", "1-2", "ch341", "1a86", "7523", nullptr, nullptr, nullptr);
    tree.usbSerial("ttyUSB1", "1-3", "ch341", "1a86", "7523", nullptr, nullptr, nullptr);
    tree.usbSerial("ttyUSB2", "1-4", "ftdi_sio", "0403", "6001", nullptr, nullptr, "A50285BI");
    const PortRoots saved = portRoots;
    portRoots = tree.roots();
    setenv("KAVLINA_PORTS", (tree.path("ttyUSB0") + ":" + tree.path("ttyUSB1") + ":" + tree.path("ttyUSB2")).c_str(), 1);
    writeProgram("a.dat", 5);

    CliOutcome two = runCli({"verify", "a.dat", "--port", "usb:1a86:7523"});
    EXPECT_EQ(two.status, 2);
    EXPECT_NE(two.err.find("usb:1a86:7523 matches 2 adapters"), std::string::npos) << two.err;
    EXPECT_NE(two.err.find(tree.path("ttyUSB1") + "  usb:1a86:7523 at 1-3"), std::string::npos) << two.err;

    CliOutcome none = runCli({"verify", "a.dat", "--port", "usb:0403:6001:OTHER"});
    EXPECT_EQ(none.status, 4);
    EXPECT_NE(none.err.find("no adapter usb:0403:6001:OTHER is connected (the USB adapters here: "), std::string::npos)
        << none.err;

    CliOutcome one = runCli({"verify", "a.dat", "--port", "usb:0403:6001:A50285BI"});
    EXPECT_EQ(one.status, 4);
    EXPECT_NE(one.err.find("COM3 (" + tree.path("ttyUSB2") + ")"), std::string::npos) << one.err;

    // kavlina.cfg says COM1, its adapter is at COM3 now; the command line writes neither file.
    writeBytes("kavlina.cfg", "Serialport: COM1");
    writeBytes("kavlina.usb", "com 1\nvendor 0403\nproduct 6001\nserial A50285BI\ninterface 0\n");
    CliOutcome followed = runCli({"verify", "a.dat"});
    EXPECT_EQ(followed.status, 4);
    EXPECT_NE(followed.err.find("COM3 (" + tree.path("ttyUSB2") + ")"), std::string::npos) << followed.err;
    EXPECT_EQ(readBytes("kavlina.cfg"), "Serialport: COM1");

    writeBytes("kavlina.usb", "com 1\nvendor 0403\nproduct 6001\nserial GONE\ninterface 0\n");
    CliOutcome gone = runCli({"verify", "a.dat"});
    EXPECT_EQ(gone.status, 4);
    EXPECT_NE(gone.err.find("the adapter usb:0403:6001:GONE (kavlina.usb), which is not connected"), std::string::npos)
        << gone.err;
    portRoots = saved;
}

}  // namespace

namespace {

// A simulator on a fixed name that is unplugged part-way through the blocks and comes back a
// moment later under another pty: the download waits for it, is sent whole again and verified.
TEST_F(DeviceCli, ADownloadCutByAReplugIsSentAgainWhenThePortIsBack) {
    writeProgram("a.dat", 40);
    const std::string link = path("by-id");
    auto sim = startSim({"--link", link, "--fault", "replug@bytes:120", "--away", "300"});
    setenv("KAVLINA_PORTS", link.c_str(), 1);
    CliOutcome run = runCli({"download", "a.dat", "--wait=20", "--retries", "2", "--verify", "--json"});
    EXPECT_EQ(run.status, 0) << run.err << run.out;
    const size_t attempt = run.out.find("{\"event\":\"attempt\",\"command\":\"download\",\"port\":\"" + link +
                                        "\",\"com\":1,\"ok\":false,\"exit\":5,");
    ASSERT_NE(attempt, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"cause\":\"line-gone\"", attempt), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"attempt\":1,\"attempts\":3}", attempt), std::string::npos) << run.out;
    const std::string result = beforeSummary(run.out);
    EXPECT_EQ(result.rfind("{\"event\":\"result\",\"command\":\"download\",", 0), 0u) << result;
    EXPECT_NE(result.find("\"differences\":0,\"attempt\":2,\"attempts\":3}"), std::string::npos) << result;
    EXPECT_NE(run.err.find("attempt 1 of 3 failed: the line went away during block "), std::string::npos) << run.err;
    expectJsonLines(run.out);
    EXPECT_NE(sim->nextLine(1000), "") << "it came back under a path of its own";
    EXPECT_EQ(eeprom().substr(1, 2), std::string("\0\x28", 2)) << "the whole program is in the device";
}

TEST_F(DeviceCli, WaitAndRetriesTakeNumbersAndAPortThatDoesNotComeEndsTheWait) {
    writeProgram("a.dat", 5);
    for (auto [args, says] : {std::pair<std::vector<std::string>, std::string>{{"--retries", "many"}, "--retries takes a number from 0 to 100, not many"},
                              {{"--retries", "-1"}, "--retries takes a number"},
                              {{"--wait=soon"}, "--wait takes a number of seconds from 0 to 86400, not soon"}}) {
        args.insert(args.begin(), {"verify", "a.dat", "--port", path("nothing")});
        CliOutcome r = runCli(args);
        EXPECT_EQ(r.status, 2) << says;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
    // Gone for good: the wait ends at its time, and the port's failure is the exit status.
    CliOutcome gone = runCli({"verify", "a.dat", "--port", path("nothing"), "--wait=1", "--json"});
    EXPECT_EQ(gone.status, 4);
    EXPECT_NE(gone.err.find(path("nothing") + " did not come within 1 s of --wait"), std::string::npos) << gone.err;
    // Without --wait a missing port fails at once, and --retries does not wait for it either.
    CliOutcome once = runCli({"verify", "a.dat", "--port", path("nothing"), "--retries", "1", "--json"});
    EXPECT_EQ(once.status, 4);
    EXPECT_NE(once.out.find("\"event\":\"attempt\""), std::string::npos) << once.out;
    EXPECT_NE(beforeSummary(once.out).find("\"attempt\":2,\"attempts\":2"), std::string::npos) << once.out;
}

}  // namespace

// A download cut in the blocks leaves the device inside that exchange until its own time-out: the
// next run on the port, a process of its own, waits that out first instead of losing its command
// in the blocks the device still waits for.
TEST_F(DeviceCli, TheRunAfterACutDownloadWaitsOutTheDevice) {
    setenv("XDG_STATE_HOME", path("state").c_str(), 1);
    auto sim = startSim({"--fault", "checksum@block:60"});
    writeProgram("long.dat", 400);   // 64 blocks: the fault cuts it in block 61
    writeProgram("short.dat", 10);   // 16 blocks: it never gets there
    CliOutcome cut = runCli({"download", "long.dat", "--port", sim->path()});
    EXPECT_EQ(cut.status, 5) << cut.err;
    EXPECT_NE(cut.err.find("the device may now hold part of a program"), std::string::npos) << cut.err;
    CliOutcome next = runCli({"download", "short.dat", "--verify", "--port", sim->path()});
    EXPECT_EQ(next.status, 0) << next.err;
    unsetenv("XDG_STATE_HOME");
}
