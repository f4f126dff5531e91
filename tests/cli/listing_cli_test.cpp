/*
 * Runs the command line's export and import through run() and checks exit status, standard output,
 * standard error and the files left behind. Each test first writes its input files under relative
 * names and then compares the messages, some of them only as a prefix. The statuses keep three
 * outcomes apart: 0 for success, 2 for a usage error and 3 for a file that cannot be read, is
 * refused or cannot be written. Besides the round trip between program file and CSV, the tests pin
 * down which existing files a command may replace.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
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

// Holds the status as a plain int, so the tables below can compare it directly. -1 stands for a
// run that gave no status and matches none of the expected 0, 2 and 3.
struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome run(std::vector<const char*> args) {
    CliOutcome c = runCli(std::move(args));
    return {c.status.value_or(-1), c.out, c.err};
}

class ListingCommands : public TempDirTest {};

// The two inputs differ in bytes but hold the same program, so both have to come back from CSV as
// resaved.dat, the form the writer gives. Comparing with edited.dat would fail on the blanks
// alone.
TEST_F(ListingCommands, ExportedAndImportedAgainIsTheFileKavlinaSaves) {
    // A file as the editor writes it (two blanks before a one-digit delay), and the same
    // program once loaded and saved again (one blank).
    writeBytes("edited.dat", fixture("example.dat"));
    ASSERT_EQ(readProgramFile(doc.program, "edited.dat"), LoadResult::ok);
    ASSERT_TRUE(writeProgramFile(doc.program, "resaved.dat"));
    for (const char* input : {"edited.dat", "resaved.dat"}) {
        SCOPED_TRACE(input);
        // --force matters on the second pass, when program.csv and back.dat are left over from the
        // first and would otherwise be refused as existing files.
        Outcome e = run({"export", input, "--csv", "-o", "program.csv", "--force"});
        ASSERT_EQ(e.status, 0) << e.err;
        EXPECT_EQ(e.out, "");
        Outcome i = run({"import", "program.csv", "-o", "back.dat", "--force"});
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
    // Finding the text at position 0 anchors it to the start of the output. The run time is the
    // sum of the delays: 12 s for step 1 and 5 s for step 2 give 0:00:17.
    EXPECT_EQ(r.out.find("Program  example.dat\nSteps    2\nRun time 0:00:17\n\nStep  1 2 3"), 0u) << r.out;
    // The last column is when the step starts, not how long it lasts: step 2 begins after the 12 s
    // of step 1.
    EXPECT_NE(r.out.find("   2  . . . . . . . #      5   0:00:12\n"), std::string::npos) << r.out;
    // "-o -" means standard output, where lines end in a bare newline, unlike the file in the test
    // above. The 72 characters are the header (50 and its newline) and the first step (20 and its
    // newline).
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
    // No a.dat or a.csv is created here, yet the rows naming them expect 2 and not 3: the
    // arguments are judged before any file is read.
    const Case cases[] = {
        {{"export", "missing.dat"}, 3, "kavlina: missing.dat: cannot be read: No such file or directory\n"},
        {{"export", "notes.dat"}, 3, "kavlina: notes.dat: not a kavlina program file\n"},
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
        // Only the start is compared, because some rows leave out the usage text or the system's
        // reason that follows. A message shorter than errStart still fails, as substr then returns
        // less than the expected text.
        EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Rows above name x.dat as their output and fail, so not even an empty file may be left under
    // that name.
    EXPECT_FALSE(std::filesystem::exists("x.dat"));
}

// What a listing or an import writes never lands on the file it reads, and on another existing
// file only with --force; every refusal says the real reason and leaves the file as it was.
TEST_F(ListingCommands, WritesLandOnlyWhereTheyMay) {
    const std::string program = fixture("example.dat");
    const std::string csv = "step,out1,out2,out3,out4,out5,out6,out7,out8,delay\n1,1,0,0,0,0,0,0,0,5\n";
    // kept tells whether the bytes of file must be the same after the run or must have changed; a
    // null file skips that check. The link.dat row watches in.dat, the file its link leads to.
    struct Case { std::vector<const char*> args; int status; std::string err; const char* file; bool kept; };
    const Case cases[] = {
        {{"export", "in.dat", "--csv", "-o", "in.dat"}, 3,
         "kavlina: in.dat: the listing would replace a file this command reads or writes for something else\n",
         "in.dat", true},
        {{"export", "in.dat", "--csv", "-o", "in.dat", "--force"}, 3, "kavlina: in.dat: the listing would replace",
         "in.dat", true},
        {{"export", "in.dat", "-o", "./link.dat", "--force"}, 3, "kavlina: ./link.dat: the listing would replace",
         "in.dat", true},
        {{"export", "in.dat", "-o", "old.txt"}, 3,
         "kavlina: old.txt: exists already; the listing replaces it only with --force\n", "old.txt", true},
        {{"export", "in.dat", "-o", "old.txt", "--force"}, 0, "", "old.txt", false},
        {{"export", "in.dat", "-o", "new.txt"}, 0, "", "new.txt", false},
        {{"import", "in.csv", "-o", "in.csv", "--force"}, 3, "kavlina: in.csv: the program file would replace",
         "in.csv", true},
        {{"import", "in.csv", "-o", "old.dat"}, 3,
         "kavlina: old.dat: exists already; the program file replaces it only with --force\n", "old.dat", true},
        {{"import", "in.csv", "-o", "old.dat", "--force"}, 0, "", "old.dat", false},
        // The reason, never "Success".
        {{"export", "in.dat", "-o", "fifo", "--force"}, 3,
         "kavlina: fifo: the listing cannot be written: It is a named pipe, not a file\n", nullptr, true},
        {{"export", "in.dat", "-o", "/dev/full", "--force"}, 3,
         "kavlina: /dev/full: the listing cannot be written: It is a device, not a file\n", nullptr, true},
        {{"export", "in.dat", "-o", "sub", "--force"}, 3,
         "kavlina: sub: the listing cannot be written: It is a directory, not a file\n", nullptr, true},
        {{"import", "in.csv", "-o", "nowhere/x.dat"}, 3,
         "kavlina: nowhere/x.dat: the program file cannot be written: No such file or directory\n", nullptr, true},
        {{"export", "fifo"}, 3, "kavlina: fifo: cannot be read: It is a named pipe, not a file\n", nullptr, true},
        {{"import", "sub", "-o", "x.dat"}, 3, "kavlina: sub: cannot be read: It is a directory, not a file\n",
         nullptr, true},
    };
    for (const Case& c : cases) {
        // Two-argument rows such as {"export", "fifo"} have no index 3, so they are labelled by
        // index 1.
        SCOPED_TRACE(c.args[3 < c.args.size() ? 3 : 1]);
        // Each row starts from a fresh folder, since some rows overwrite old.txt or old.dat.
        // Without the clearing, symlink and mkfifo would also fail from the second row on, because
        // their names would exist.
        for (const auto& e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(e.path());
        writeBytes("in.dat", program);
        writeBytes("in.csv", csv);
        writeBytes("old.txt", "notes\n");
        writeBytes("old.dat", program);
        ASSERT_EQ(symlink("in.dat", "link.dat"), 0);
        ASSERT_EQ(mkfifo("fifo", 0600), 0);
        std::filesystem::create_directory("sub");
        // new.txt does not exist yet and counts as empty beforehand, so kept = false there demands
        // that something was written. The null test has to come first, as exists cannot take a
        // null name.
        const std::string before = c.file && std::filesystem::exists(c.file) ? readBytes(c.file) : "";
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        // Successful rows have an empty err, and the prefix check above would accept any message
        // for them. This one demands silence.
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
        }
        if (c.file) {
            EXPECT_EQ(readBytes(c.file) == before, c.kept);
        }
    }
    // The last row names x.dat as its output, and no clearing follows it, so a file it left would
    // still be here.
    EXPECT_FALSE(std::filesystem::exists("x.dat"));
}

// In a sticky folder everyone may write to, a link another user made under the name asked for
// is not followed: it would choose the file we write over.
TEST_F(ListingCommands, ALinkPlantedByAnotherUserInASharedFolderIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
    writeBytes("in.dat", fixture("example.dat"));
    writeBytes("mine.txt", "my own notes\n");
    std::filesystem::create_directory("shared");
    // Permissions given at creation are cut by the umask, so the sticky bit and write access for
    // everyone are set explicitly.
    chmod("shared", 01777);
    // A link's target is resolved from the folder holding the link: a bare mine.txt would lead to
    // shared/mine.txt.
    const std::string target = path("mine.txt");
    // Privileges are dropped in a child, so the link belongs to another user while this process
    // stays root for the runs below.
    ASSERT_EQ(inChild([&] { return dropPrivileges() && symlink(target.c_str(), "shared/list.txt") == 0 ? 0 : 1; }), 0);
    // With --force the existing name is no reason to refuse, which leaves the owner of the link as
    // the only one.
    Outcome r = run({"export", "in.dat", "-o", "shared/list.txt", "--force"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "kavlina: shared/list.txt: the listing cannot be written: It is a symbolic link another user made in "
              "a shared folder\n");
    EXPECT_EQ(readBytes("mine.txt"), "my own notes\n");
    // A link of our own there is followed.
    std::filesystem::remove("shared/list.txt");
    // Target and command are the same as before; only the owner of the link differs.
    ASSERT_EQ(symlink(target.c_str(), "shared/list.txt"), 0);
    r = run({"export", "in.dat", "-o", "shared/list.txt", "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes("mine.txt").substr(0, 7), "Program");
}

}  // namespace
