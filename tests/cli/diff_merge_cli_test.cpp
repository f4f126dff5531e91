// kavlina diff and kavlina merge: their words (against goldens), exit statuses and files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/programfile.h"
#include "core/store.h"
#include "support/run_cli.h"
#include "support/testfiles.h"

namespace {

// tests/cli/golden/NAME compared with text; KAVLINA_UPDATE_GOLDEN=1 writes it instead.
void expectGolden(const std::string& name, const std::string& text) {
    // The golden is found through the source directory, because the tests write their own files
    // under bare names in the working directory.
    const std::string path = std::string(KAVLINA_SOURCE_DIR) + "/tests/cli/golden/" + name;
    // Only the variable's presence counts, so even KAVLINA_UPDATE_GOLDEN=0 rewrites the golden,
    // and nothing is compared in that run.
    if (std::getenv("KAVLINA_UPDATE_GOLDEN")) {
        writeBytes(path, text);
        return;
    }
    EXPECT_EQ(text, readBytes(path)) << "golden " << name << " (KAVLINA_UPDATE_GOLDEN=1 rewrites it)";
}

struct Step {
    int outputs, delay;
};

// Fills one slot per step and saves the store in the program file format. keptOutputs, unless 0,
// goes into a slot behind the last step.
void writeProgram(const std::string& path, const std::vector<Step>& steps, int keptOutputs = 0) {
    ProgramStore p;
    for (size_t i = 0; i < steps.size(); ++i) {
        p.slots[i].outputs = static_cast<int16_t>(steps[i].outputs);
        p.slots[i].delay = static_cast<int16_t>(steps[i].delay);
        std::snprintf(p.slots[i].delayText, sizeof p.slots[i].delayText, "%2d", steps[i].delay);
    }
    // With 14 steps the last one is slot 13 and this value lands in slot 16; stepCount stays 14,
    // so it is no step of the program.
    if (keptOutputs) p.slots[steps.size() + 2].outputs = static_cast<int16_t>(keptOutputs);
    p.stepCount = static_cast<int16_t>(steps.size());
    writeBytes(path, programFileText(p));
}

// No two steps share an outputs value, so a step stays recognisable when insertions and removals
// move it. The tests edit copies by index and depend on this order.
const std::vector<Step> base = {{1, 12}, {2, 5}, {4, 3}, {8, 10}, {16, 20}, {32, 1}, {64, 2},
                                {128, 3}, {3, 4}, {5, 6}, {7, 8}, {9, 9}, {17, 1}, {33, 2}};

class DiffCommand : public TempDirTest {};

TEST_F(DiffCommand, TextAndJsonOfInsertedRemovedAndChangedSteps) {
    std::vector<Step> edited = base;
    edited.insert(edited.begin() + 5, {255, 7});
    // After the insertion at index 5, index 9 holds what was index 8 in base, {3, 4}.
    edited[9] = {11, 6};
    // This removes base's index 10, {7, 8}. One step in and one out leaves 14, so the programs
    // differ although their step counts agree.
    edited.erase(edited.begin() + 11);
    writeProgram("old.dat", base);
    writeProgram("new.dat", edited, 0x81);
    CliOutcome text = runCli({"diff", "old.dat", "new.dat"});
    // diff exits with 1 for a difference, 0 for none, 2 for wrong usage and 3 for a file it cannot
    // use. A difference is a result, not an error, hence the empty standard error.
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "");
    expectGolden("diff.txt", text.out);
    CliOutcome json = runCli({"diff", "--json", "old.dat", "new.dat"});
    EXPECT_EQ(json.status, 1);
    expectGolden("diff.json", json.out);
    CliOutcome color = runCli({"diff", "--color=always", "old.dat", "new.dat"});
    EXPECT_NE(color.out.find("\033[32m+ "), std::string::npos);
    // Equality with the run that had no --color also keeps colour codes out of the golden text.
    EXPECT_EQ(runCli({"diff", "--color=never", "old.dat", "new.dat"}).out, text.out);
}

TEST_F(DiffCommand, TheSameProgramIsSilentAndOptionsBesideTheFilesCount) {
    writeProgram("a.dat", base);
    writeProgram("b.dat", base);
    CliOutcome same = runCli({"diff", "a.dat", "b.dat"});
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(same.out, "");
    // The device options kept beside each file: the fast one's directory says so.
    ASSERT_EQ(mkdir("fast", 0755), 0);
    // The steps equal those of a.dat, so the status 1 below has to come from the options.
    writeProgram("fast/b.dat", base);
    // The length is given because the first byte is zero; without it the string would end there
    // and be empty.
    writeBytes("fast/kavlina.stp", std::string("\0\0\1\0", 4));
    CliOutcome options = runCli({"diff", "a.dat", "fast/b.dat"});
    EXPECT_EQ(options.status, 1);
    EXPECT_NE(options.out.find("Option speed: normal -> fast\n"), std::string::npos) << options.out;
}

TEST_F(DiffCommand, UsageAndFileErrors) {
    writeProgram("a.dat", base);
    writeBytes("not.dat", "hello");
    const struct {
        std::vector<const char*> args;
        int status;
        const char* err;
    } cases[] = {
        {{"diff"}, 2, "kavlina diff: the two program files are missing\n"},
        {{"diff", "a.dat"}, 2, "kavlina diff: the second program file is missing\n"},
        {{"diff", "a.dat", "a.dat", "a.dat"}, 2, "kavlina diff: unexpected argument: a.dat\n"},
        {{"diff", "--color=often", "a.dat", "a.dat"}, 2, "kavlina diff: --color takes auto, always or never, not often\n"},
        {{"diff", "a.dat", "missing.dat"}, 3, "kavlina: missing.dat: cannot be read: No such file or directory\n"},
        {{"diff", "not.dat", "a.dat"}, 3, "kavlina: not.dat: not a kavlina program file\n"},
    };
    for (const auto& c : cases) {
        CliOutcome r = runCli(c.args);
        EXPECT_EQ(r.status, c.status) << c.err;
        // Only the first line is compared. Without a newline, find gives npos and npos + 1 wraps
        // to 0, so the text is empty and the check fails.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
    }
}

class MergeCommand : public TempDirTest {};

TEST_F(MergeCommand, MergesBothSidesAndReplacesOut) {
    std::vector<Step> ours = base, theirs = base;
    ours.insert(ours.begin() + 1, {200, 9});
    theirs[10] = {7, 30};
    writeProgram("base.dat", base);
    writeProgram("ours.dat", ours);
    writeProgram("theirs.dat", theirs);
    // OUT is the OURS file itself and needs no --force. BASE and THEIRS may not be replaced this
    // way, as UsageAndFileErrors below checks.
    CliOutcome r = runCli({"merge", "base.dat", "ours.dat", "theirs.dat", "-o", "ours.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    std::vector<Step> both = ours;
    // The step is index 10 in theirs; the one ours inserted at index 1 moves it to 11.
    both[11] = {7, 30};
    writeProgram("expected.dat", both);
    CliOutcome d = runCli({"diff", "ours.dat", "expected.dat"});
    EXPECT_EQ(d.status, 0) << d.out;
}

TEST_F(MergeCommand, ConflictsAreListedAndOutIsNotWrittenUnlessASideIsChosen) {
    std::vector<Step> ours = base, theirs = base;
    ours[2] = {4, 40};
    theirs[2] = {6, 30};
    // This insertion adjoins the step both sides changed and counts with that conflict: under
    // --ours, {99, 1} must not reach the result.
    theirs.insert(theirs.begin() + 3, {99, 1});
    ours.insert(ours.begin() + 9, {10, 10});
    // theirs has already grown by one, so its index 10 is the same gap as index 9 in ours, just
    // before base's {5, 6}. Different steps inserted at one place conflict.
    theirs.insert(theirs.begin() + 10, {20, 20});
    writeProgram("base.dat", base);
    writeProgram("ours.dat", ours);
    writeProgram("theirs.dat", theirs);
    writeBytes("out.dat", "before");
    CliOutcome r = runCli({"merge", "base.dat", "ours.dat", "theirs.dat", "-o", "out.dat", "--force"});
    EXPECT_EQ(r.status, 1);
    // The separator line lets one golden fix which words go to which stream.
    expectGolden("merge-conflicts.txt", r.out + "--- standard error\n" + r.err);
    EXPECT_EQ(readBytes("out.dat"), "before");

    // Both sides' changes all lie in conflicts, so choosing a side must give that side's whole
    // program.
    for (const char* side : {"--ours", "--theirs"}) {
        CliOutcome s = runCli({"merge", "base.dat", "ours.dat", "theirs.dat", "-o", "out.dat", side, "--force"});
        ASSERT_EQ(s.status, 0) << s.err;
        CliOutcome d = runCli({"diff", "out.dat", std::string(side) == "--ours" ? "ours.dat" : "theirs.dat"});
        EXPECT_EQ(d.status, 0) << side << "\n" << d.out;
    }
}

TEST_F(MergeCommand, UsageAndFileErrors) {
    for (const char* name : {"a.dat", "b.dat", "c.dat", "d.dat"}) writeProgram(name, base);
    // The last three cases part two rules: an existing OUT needs --force, but --force does not
    // allow replacing BASE or THEIRS, even when the path is spelled differently, as in ./c.dat.
    const struct {
        std::vector<const char*> args;
        int status;
        const char* err;
    } cases[] = {
        {{"merge", "a.dat", "a.dat", "-o", "o.dat"}, 2, "kavlina merge: BASE, OURS and THEIRS are needed\n"},
        {{"merge", "a.dat", "a.dat", "a.dat"}, 2, "kavlina merge: -o OUT is needed: where the merged program goes\n"},
        {{"merge", "a.dat", "a.dat", "a.dat", "-o", "o.dat", "--ours", "--theirs"}, 2,
         "kavlina merge: --ours and --theirs together\n"},
        {{"merge", "a.dat", "gone.dat", "a.dat", "-o", "o.dat"}, 3,
         "kavlina: gone.dat: cannot be read: No such file or directory\n"},
        {{"merge", "a.dat", "a.dat", "a.dat", "-o", "nodir/o.dat"}, 3,
         "kavlina: nodir/o.dat: the merged program cannot be written: No such file or directory\n"},
        {{"merge", "a.dat", "b.dat", "c.dat", "-o", "d.dat"}, 3,
         "kavlina: d.dat: exists already; the merged program replaces it only with --force\n"},
        {{"merge", "a.dat", "b.dat", "c.dat", "-o", "a.dat", "--force"}, 3,
         "kavlina: a.dat: the merged program would replace a file this command reads or writes for something else\n"},
        {{"merge", "a.dat", "b.dat", "c.dat", "-o", "./c.dat", "--force"}, 3,
         "kavlina: ./c.dat: the merged program would replace a file this command reads or writes for something else\n"},
    };
    for (const auto& c : cases) {
        CliOutcome r = runCli(c.args);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
    }
    EXPECT_FALSE(std::filesystem::exists("o.dat"));
    // The four files began with the same bytes, so b.dat can stand for what each held before the
    // refused merges.
    for (const char* name : {"a.dat", "b.dat", "c.dat", "d.dat"}) EXPECT_EQ(readBytes(name), readBytes("b.dat")) << name;
}

}  // namespace
