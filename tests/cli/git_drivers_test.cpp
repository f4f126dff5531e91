// git with kavlina's drivers in a real repository: git-setup installs them, git diff aligns the
// steps, git log -p shows listings, git merge merges by steps and names the conflicts.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/programdiff.h"
#include "core/programfile.h"
#include "core/store.h"
#include "support/testfiles.h"

namespace {

struct Shell {
    int status = -1;
    std::string out;  // standard output and error together
};

class GitDrivers : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
        // A repository of its own: no user's or system's settings reach it.
        env_ = "HOME='" + dir_ + "' GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_DATE='2026-12-01T10:00:00Z' "
               "GIT_COMMITTER_DATE='2026-12-01T10:00:00Z' ";
        ASSERT_EQ(git("init -q -b main repo && cd repo && git config user.name t && git config user.email t@example.org")
                      .status,
                  0);
    }

    // A command line run in the repository, with the built kavlina as `kavlina`.
    Shell sh(const std::string& command) {
        const std::string line = "cd '" + dir_ + "/repo' 2>/dev/null || cd '" + dir_ + "'; " + env_ +
                                 "KAVLINA='" KAVLINA_BUILD_DIR "/kavlina'; " + command + " 2>&1";
        Shell r;
        std::FILE* p = popen(line.c_str(), "r");
        if (!p) return r;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
        const int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }
    Shell git(const std::string& args) { return sh("export " + env_ + "; git " + args); }

    void writeSteps(const std::vector<StepValue>& steps) {
        ProgramStore p;
        for (size_t i = 0; i < steps.size(); ++i) {
            p.slots[i].outputs = static_cast<int16_t>(steps[i].outputs);
            p.slots[i].delay = static_cast<int16_t>(steps[i].delay);
            std::snprintf(p.slots[i].delayText, sizeof p.slots[i].delayText, "%2d", steps[i].delay);
        }
        p.stepCount = static_cast<int16_t>(steps.size());
        writeBytes(dir_ + "/repo/p.dat", programFileText(p));
    }
    std::vector<StepValue> readSteps() {
        ProgramStore p;
        EXPECT_EQ(readProgramFile(p, dir_ + "/repo/p.dat"), LoadResult::ok);
        return stepValues(p);
    }
    void commit(const std::vector<StepValue>& steps, const std::string& message) {
        writeSteps(steps);
        const Shell r = git("add -A && git commit -q -m '" + message + "'");
        ASSERT_EQ(r.status, 0) << r.out;
    }

    std::string env_;
};

std::vector<StepValue> baseSteps() {
    std::vector<StepValue> v;
    for (int k = 0; k < 14; ++k) v.push_back({1 << (k % 8), 1 + k});
    return v;
}

TEST_F(GitDrivers, DiffLogAndMergeOfProgramFilesGoThroughKavlina) {
    const Shell setup = sh("\"$KAVLINA\" git-setup");
    ASSERT_EQ(setup.status, 0) << setup.out;
    EXPECT_EQ(readBytes(dir_ + "/repo/.gitattributes"), "*.dat diff=kavlina merge=kavlina\n");
    EXPECT_NE(git("config merge.kavlina.driver").out.find("merge %O %A %B -o %A"), std::string::npos);
    // Once is enough: a second run adds nothing.
    ASSERT_EQ(sh("\"$KAVLINA\" git-setup").status, 0);
    EXPECT_EQ(readBytes(dir_ + "/repo/.gitattributes"), "*.dat diff=kavlina merge=kavlina\n");

    const std::vector<StepValue> base = baseSteps();
    commit(base, "base");

    // ours: a step inserted at 3. theirs: step 12 removed. Both change the step count, the file's
    // last line, which a merge by lines could not settle.
    std::vector<StepValue> ours = base;
    ours.insert(ours.begin() + 2, {255, 7});
    ASSERT_EQ(git("checkout -q -b ours").status, 0);
    commit(ours, "ours");
    std::vector<StepValue> theirs = base;
    theirs.erase(theirs.begin() + 11);
    ASSERT_EQ(git("checkout -q -b theirs main").status, 0);
    commit(theirs, "theirs");

    // git diff: the diff driver aligns by steps; one insertion, nothing after it changed.
    const Shell diff = git("diff main ours");
    ASSERT_EQ(diff.status, 0) << diff.out;
    EXPECT_NE(diff.out.find("--- a/p.dat  14 steps"), std::string::npos) << diff.out;
    EXPECT_NE(diff.out.find("+ " + std::string(4, ' ') + "    3  # # # # # # # #    7 s"), std::string::npos) << diff.out;
    EXPECT_NE(diff.out.find("Steps: 14 -> 15 (1 inserted)\n"), std::string::npos) << diff.out;
    EXPECT_EQ(diff.out.find("!"), std::string::npos) << diff.out;

    // git log -p does not run the external diff: the textconv listings are diffed by lines.
    const Shell log = git("log -p -1 ours");
    ASSERT_EQ(log.status, 0) << log.out;
    EXPECT_NE(log.out.find("-Steps    14\n-Run time 0:01:45\n+Steps    15\n"), std::string::npos) << log.out;
    EXPECT_NE(log.out.find("+   3  # # # # # # # #      7"), std::string::npos) << log.out;

    // git merge: both edits taken, the step count settled by steps.
    ASSERT_EQ(git("checkout -q ours").status, 0);
    const Shell merge = git("merge -q --no-edit theirs");
    ASSERT_EQ(merge.status, 0) << merge.out;
    std::vector<StepValue> both = ours;
    both.erase(both.begin() + 12);
    EXPECT_EQ(readSteps(), both);

    // Different changes to step 5: the driver lists the conflict, git stops, the file is ours.
    ASSERT_EQ(git("checkout -q -b left main").status, 0);
    std::vector<StepValue> left = base, right = base;
    left[4].delay = 40;
    right[4].delay = 50;
    commit(left, "left");
    ASSERT_EQ(git("checkout -q -b right main").status, 0);
    commit(right, "right");
    const Shell conflict = git("merge --no-edit left");
    EXPECT_NE(conflict.status, 0) << conflict.out;
    EXPECT_NE(conflict.out.find("conflict at step 5 of the base:\n"), std::string::npos) << conflict.out;
    EXPECT_NE(conflict.out.find("CONFLICT (content): Merge conflict in p.dat"), std::string::npos) << conflict.out;
    EXPECT_EQ(readSteps(), right);
    EXPECT_NE(git("status --short").out.find("UU p.dat"), std::string::npos);
}

TEST_F(GitDrivers, SetupOutsideARepositorySaysSoAndPrintShowsTheCommands) {
    const Shell outside = sh("cd /; \"$KAVLINA\" git-setup");
    EXPECT_EQ(outside.status, 3) << outside.out;
    EXPECT_NE(outside.out.find("kavlina: not in a git work tree"), std::string::npos) << outside.out;

    const Shell print = sh("\"$KAVLINA\" git-setup --print");
    ASSERT_EQ(print.status, 0) << print.out;
    EXPECT_NE(print.out.find("git config merge.kavlina.driver '"), std::string::npos) << print.out;
    EXPECT_NE(print.out.find("echo '*.dat diff=kavlina merge=kavlina' >>.gitattributes\n"), std::string::npos);
    // --print changes nothing.
    EXPECT_EQ(git("config merge.kavlina.driver").out, "");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/repo/.gitattributes"));
}

}  // namespace
