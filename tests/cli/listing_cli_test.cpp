#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "cli/commandline.h"
#include "core/programfile.h"
#include "core/store.h"
#include "support/run_cli.h"
#include "support/testfiles.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome run(std::vector<const char*> args) {
    CliOutcome c = runCli(std::move(args));
    return {c.status.value_or(-1), c.out, c.err};
}

class ListingCommands : public TempDirTest {};

TEST_F(ListingCommands, ExportedAndImportedAgainIsTheFileKavlinaSaves) {
    // A file as the editor writes it (two blanks before a one-digit delay), and the same
    // program once loaded and saved again (one blank).
    writeBytes("edited.dat", fixture("example.dat"));
    ASSERT_EQ(readProgramFile(doc.program, "edited.dat"), LoadResult::ok);
    ASSERT_TRUE(writeProgramFile(doc.program, "resaved.dat"));
    for (const char* input : {"edited.dat", "resaved.dat"}) {
        SCOPED_TRACE(input);
        Outcome e = run({"export", input, "--csv", "-o", "program.csv"});
        ASSERT_EQ(e.status, 0) << e.err;
        EXPECT_EQ(e.out, "");
        Outcome i = run({"import", "program.csv", "-o", "back.dat"});
        ASSERT_EQ(i.status, 0) << i.err;
        EXPECT_EQ(readBytes("back.dat"), readBytes("resaved.dat"));
    }
    // The CSV file is DOS text like every file kavlina writes.
    EXPECT_EQ(readBytes("program.csv").substr(0, 53),
              "step,out1,out2,out3,out4,out5,out6,out7,out8,delay\r\n1");
}

TEST_F(ListingCommands, ExportWritesTextByDefaultOnStandardOutput) {
    writeBytes("example.dat", fixture("example.dat"));
    Outcome r = run({"export", "example.dat"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Program  example.dat\nSteps    2\nRun time 0:00:17\n\nStep  1 2 3"), 0u) << r.out;
    EXPECT_NE(r.out.find("   2  . . . . . . . #      5   0:00:12\n"), std::string::npos) << r.out;
    Outcome csv = run({"export", "--csv", "example.dat", "-o", "-"});
    EXPECT_EQ(csv.out.substr(0, 72), "step,out1,out2,out3,out4,out5,out6,out7,out8,delay\n1,1,0,1,0,0,0,0,0,12\n");
}

TEST_F(ListingCommands, ARefusedImportNamesItsLinesAndWritesNothing) {
    writeBytes("old.dat", fixture("example.dat"));
    writeBytes("bad.csv",
               "step,out1,out2,out3,out4,out5,out6,out7,out8,delay\n"
               "1,0,0,0,0,0,0,0,0,5\n"
               "2,0,0,0,0,0,0,0,0,0\n"
               "3,0,0,0,0,0,0,0,7,5\n");
    Outcome r = run({"import", "bad.csv", "-o", "old.dat"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "kavlina: bad.csv: line 3: delay must be 1-99\n"
              "kavlina: bad.csv: line 4: out8 must be 0 or 1\n"
              "kavlina: old.dat not written\n");
    EXPECT_EQ(readBytes("old.dat"), fixture("example.dat"));
}

TEST_F(ListingCommands, FilesThatCannotBeReadAndUsageErrors) {
    writeBytes("notes.dat", "hello\n");
    struct Case { std::vector<const char*> args; int status; std::string errStart; };
    const Case cases[] = {
        {{"export", "missing.dat"}, 3, "kavlina: missing.dat: cannot be read: No such file or directory\n"},
        {{"export", "notes.dat"}, 3, "kavlina: notes.dat: not a program file (it does not begin with BrantolexKavlina)\n"},
        {{"import", "missing.csv", "-o", "x.dat"}, 3, "kavlina: missing.csv: cannot be read"},
        {{"export"}, 2, "kavlina: no file named\nusage: kavlina export"},
        {{"export", "a.dat", "--csv", "--text"}, 2, "kavlina: --csv and --text together\n"},
        {{"export", "a.dat", "b.dat"}, 2, "kavlina: unexpected argument: b.dat\n"},
        {{"export", "a.dat", "-o"}, 2, "kavlina: -o needs a file name\n"},
        {{"export", "a.dat", "--zip"}, 2, "kavlina: unknown option: --zip\n"},
        {{"import", "a.csv"}, 2, "kavlina: -o FILE.dat is needed: where the program goes\nusage: kavlina import"},
        {{"import", "a.csv", "--csv", "-o", "x.dat"}, 2, "kavlina: unknown option: --csv\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errStart);
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists("x.dat"));
}

}  // namespace
