// The editor's device commands and the command line's subcommands on the wire: the same bytes
// for the same work, as the traces of both show; and Compare with device, which reads the device
// into a copy and never touches the program in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/programfile.h"
#include "core/stepedits.h"
#include "ui/selectedport.h"
#include "support/app_fixture.h"
#include "support/cli_run.h"
#include "support/sim_process.h"

namespace {

// Keys typed while a transfer runs are dropped, as a user's would be: the next keys of a script
// wait behind a step like this one.
void settled() {}

class DeviceCompare : public AppTest {
protected:
    void TearDown() override {
        endDeviceTrace();
        unsetenv("KAVLINA_TRACE");
        AppTest::TearDown();
    }
    std::unique_ptr<SimProcess> startSim(const std::string& eeprom) {
        auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--baud", "0", "--eeprom", (dir / eeprom).string()});
        EXPECT_FALSE(sim->path().empty()) << sim->errors();
        return sim;
    }
    // A program of `steps` steps in memory, written to name as well.
    static void makeProgram(const std::string& name, int steps) {
        editorDocument.program.stepCount = static_cast<int16_t>(steps);
        for (int s = 0; s < steps; ++s) {
            StepSlot& slot = editorDocument.program.slots[s];
            slot.outputs = static_cast<int16_t>((s * 29) & 0xFF);
            slot.delay = static_cast<int16_t>(1 + (s * 7) % 99);
            std::snprintf(slot.delayText, sizeof slot.delayText, "%2d", slot.delay);
        }
        ASSERT_TRUE(writeProgramFile(editorDocument.program, name));
    }
};

TEST_F(DeviceCompare, TheEditorAndTheCommandLinePutTheSameBytesOnTheWire) {
    auto forEditor = startSim("editor.bin");
    auto forCli = startSim("cli.bin");
    writeFile("kavlina.stp", std::string("\x01\x00\x01\x00", 4));
    makeProgram("a.dat", 150);  // 32 blocks
    resetEditor();

    // The editor, traced through KAVLINA_TRACE: Write, Read, Setup and Compare from the menus.
    setenv("KAVLINA_PORTS", forEditor->path().c_str(), 1);
    setenv("KAVLINA_TRACE", (dir / "editor.txt").c_str(), 1);
    std::string why;
    ASSERT_TRUE(startEditorTrace(why)) << why;
    std::string compared;
    runApp(
        [&](THeadlessDriver& d) {
            d.key(kbAltC).key(kbEnter).key(kbEnter);                       // Write, Download
            d.then([&] { EXPECT_TRUE(drv->contains("Download OK.")) << drv->text(); }).key(kbEnter);
            d.key(kbAltC).key(kbDown).key(kbEnter).key(kbAltR).then(settled).key(kbEsc);  // Read; out of the editor
            d.key(kbAltS).key(kbEnter).key(kbEnter);                       // Setup, OK
            d.then([&] { EXPECT_TRUE(drv->contains("Download OK.")) << drv->text(); }).key(kbEnter);
            d.key(kbAltC).key(kbDown).key(kbDown).key(kbEnter).key(kbAltO);  // Compare
            d.then([&] { compared = drv->text(); }).key(kbEnter);
        },
        [] { ASSERT_EQ(readProgramFile(editorDocument.program, "a.dat"), LoadResult::ok); });
    endDeviceTrace();
    EXPECT_NE(compared.find("The device holds this program."), std::string::npos) << compared;

    // The command line, each subcommand traced on its own.
    const std::string port = forCli->path();
    for (auto [args, trace] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"download", "a.dat"}, "download.txt"},
             {{"upload", "-o", "b.dat"}, "upload.txt"},
             {{"setup"}, "setup.txt"},
             {{"verify", "a.dat"}, "verify.txt"}}) {
        args.insert(args.end(), {"--port", port, "--trace", (dir / trace).string(), "-q"});
        CliOutcome r = runCli(args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }

    const auto editor = traceExchanges(readFile("editor.txt"));
    ASSERT_EQ(editor.size(), 4u) << readFile("editor.txt");
    const char* names[] = {"download", "upload", "setup", "verify"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        const auto cli = traceExchanges(readFile(std::string(names[i]) + ".txt"));
        ASSERT_EQ(cli.size(), 1u);
        EXPECT_FALSE(cli[0].empty());
        EXPECT_TRUE(cli[0] == editor[i]) << cli[0].size() << " bytes against " << editor[i].size();
    }
    EXPECT_TRUE(editor[3] == editor[1]) << "Compare's exchange is the upload's";
    forEditor->stop();
    forCli->stop();
    EXPECT_EQ(readFile("editor.bin"), readFile("cli.bin")) << "both devices hold the same";
}

TEST_F(DeviceCompare, CompareListsTheDifferingStepsAndLeavesTheProgramAlone) {
    auto sim = startSim("ee.bin");
    setenv("KAVLINA_PORTS", sim->path().c_str(), 1);
    std::string list;
    runApp([&](THeadlessDriver& d) {
        d.then([] { makeProgram("a.dat", 20); });
        d.key(kbAltC).key(kbEnter).key(kbEnter).then(settled).key(kbEnter);   // Write, Download, OK
        d.then([] {
            // Two steps changed in memory after the download.
            editorDocument.program.slots[4].outputs = 0xFF;
            editorDocument.program.slots[11].delay = 42;
            std::strcpy(editorDocument.program.slots[11].delayText, "42");
            editorDocument.program.modified = 1;
        });
        d.key(kbAltC).key(kbDown).key(kbDown).key(kbEnter).key(kbAltO);
        d.then([&] { list = drv->text(); }).key(kbEnter);
    });
    EXPECT_NE(list.find("2 steps differ of 20:"), std::string::npos) << list;
    // a.dat beside the program is what the device holds.
    auto fileAt = list.find("Device's program ");
    ASSERT_NE(fileAt, std::string::npos) << list;
    EXPECT_EQ(list.substr(fileAt + 17 + 12, 9), " = a.dat ") << list;
    EXPECT_NE(list.find("Step  In memory         On the device"), std::string::npos) << list;
    char row[80];
    std::snprintf(row, sizeof row, "   5  12345678 %-2d s", 1 + (4 * 7) % 99);
    EXPECT_NE(list.find(row), std::string::npos) << row << "\n" << list;
    EXPECT_NE(list.find("  12  "), std::string::npos) << list;
    EXPECT_EQ(editorDocument.program.slots[4].outputs, 0xFF) << "the program in memory is as it was";
    EXPECT_EQ(editorDocument.program.slots[11].delay, 42);
    EXPECT_EQ(editorDocument.program.modified, 1);
    EXPECT_EQ(editorDocument.program.stepCount, 20);
}

TEST_F(DeviceCompare, CompareSaysWhenAStepInsertedOnTheDeviceExplainsTheList) {
    auto sim = startSim("ee.bin");
    setenv("KAVLINA_PORTS", sim->path().c_str(), 1);
    std::string list;
    runApp([&](THeadlessDriver& d) {
        d.then([] { makeProgram("a.dat", 20); });
        d.key(kbAltC).key(kbEnter).key(kbEnter).then(settled).key(kbEnter);   // Write, Download, OK
        d.then([] { deleteSteps(editorDocument.program, 4, 4); });
        d.key(kbAltC).key(kbDown).key(kbDown).key(kbEnter).key(kbAltO);
        d.then([&] { list = drv->text(); }).key(kbEnter);
    });
    EXPECT_NE(list.find("15 steps differ of 19:"), std::string::npos) << list;
    EXPECT_NE(list.find(" = a.dat "), std::string::npos) << "the file the device holds: " << list;
    EXPECT_NE(list.find("The device's program has step 5 inserted;"), std::string::npos) << list;
    EXPECT_NE(list.find("steps after it are the same, shifted."), std::string::npos) << list;
    EXPECT_EQ(editorDocument.program.stepCount, 19) << "the program in memory is as it was";
}

TEST_F(DeviceCompare, ATraceFileThatCannotBeMadeStopsTheEditorFromStarting) {
    setenv("KAVLINA_TRACE", "/nonexistent/dir/t.txt", 1);
    std::string why;
    EXPECT_FALSE(startEditorTrace(why));
    EXPECT_EQ(why, "/nonexistent/dir/t.txt: the wire trace (KAVLINA_TRACE) cannot be written: No such file or directory");
    unsetenv("KAVLINA_TRACE");
    EXPECT_TRUE(startEditorTrace(why)) << "nothing to trace";

    // Nobody can be asked before the screen: a file is replaced only when it is an earlier trace.
    writeFile("notes.txt", "my notes\n");
    setenv("KAVLINA_TRACE", (dir / "notes.txt").c_str(), 1);
    EXPECT_FALSE(startEditorTrace(why));
    EXPECT_EQ(why, (dir / "notes.txt").string() +
                       ": the wire trace (KAVLINA_TRACE) would replace a file that is not a wire trace");
    EXPECT_EQ(readFile("notes.txt"), "my notes\n");
    setenv("KAVLINA_TRACE", (dir / "t.txt").c_str(), 1);
    ASSERT_TRUE(startEditorTrace(why)) << why;
    endDeviceTrace();
    EXPECT_TRUE(startEditorTrace(why)) << why << ": an earlier trace is replaced";
}

}  // namespace
