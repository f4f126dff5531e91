// build/kavlina with arguments: answered on the spot, without a terminal, a screen or a port.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <cstdlib>
#include <string>
#include "core/version.h"
#include "support/temp_dir.h"
#include "tmux_harness.h"

namespace {

const std::string& editor = editorProgram;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs the editor in `dir` with its input from /dev/null, so nothing that needs a terminal can work;
// what it writes goes to files kept elsewhere.
Outcome run(const TempDir& dir, const std::string& args) {
    TempDir capture;
    const std::string q = TmuxSession::shellQuote((capture.path / "out").string());
    const std::string qe = TmuxSession::shellQuote((capture.path / "err").string());
    const std::string command = "cd " + TmuxSession::shellQuote(dir.path.string()) +
                                " && KAVLINA_PORTS=/dev/null exec " + TmuxSession::shellQuote(editor) +
                                " " + args + " </dev/null >" + q + " 2>" + qe;
    Outcome r;
    int st = std::system(command.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = capture.read("out");
    r.err = capture.read("err");
    return r;
}

}  // namespace

TEST(EditorCommandLine, HelpAndVersionAnswerWithoutATerminal) {
    const std::string version = "kavlina " KAVLINA_VERSION " (" KAVLINA_RELEASE_DATE ")\n";
    struct Case {
        const char* args;
        bool help;
    };
    for (const Case& c : {Case{"--help", true}, {"-h", true}, {"--version", false}, {"-V", false}}) {
        SCOPED_TRACE(c.args);
        TempDir dir;
        Outcome r = run(dir, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (c.help)
            EXPECT_EQ(r.out.find("usage: kavlina [--help | --version | [--plain] [FILE.dat]]\n"), 0u) << r.out;
        else
            EXPECT_EQ(r.out, version);
        // No port was chosen, so no kavlina.cfg was written.
        EXPECT_TRUE(dir.files().empty());
    }
}

TEST(EditorCommandLine, AnUnknownOptionIsAUsageErrorOnStandardError) {
    TempDir dir;
    Outcome r = run(dir, "--frobnicate");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("kavlina: unknown option: --frobnicate\n"
                         "usage: kavlina [--help | --version | [--plain] [FILE.dat]]\n"
                         "       kavlina download FILE "),
              0u)
        << r.err;
    EXPECT_TRUE(dir.files().empty());
}

// Without arguments it is the editor, which needs a terminal.
TEST(EditorCommandLine, WithoutArgumentsTheEditorStarts) {
    TempDir dir;
    Outcome r = run(dir, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kavlina: The editor must run in a terminal (its input and output are not a terminal).\n");
}

// export and import work on files alone: the CSV of a program file, made into a program file
// again, is what the editor writes when it loads and saves that file.
TEST(EditorCommandLine, ExportAndImportRoundTripWithoutATerminal) {
    TempDir dir;
    std::string program = "BrantolexKavlina\r\n5 12\r\n128 5\r\n";
    for (int i = 2; i < 500; ++i) program += "0 1\r\n";
    dir.write("a.dat", program + "2");
    Outcome e = run(dir, "export a.dat --csv -o a.csv");
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(dir.read("a.csv").substr(0, 100),
              "step,out1,out2,out3,out4,out5,out6,out7,out8,delay\r\n1,1,0,1,0,0,0,0,0,12\r\n2,0,0,0,0,0,0,0,1,5\r\nend\r\n");
    Outcome i = run(dir, "import a.csv -o b.dat");
    EXPECT_EQ(i.status, 0) << i.err;
    EXPECT_EQ(dir.read("b.dat"), dir.read("a.dat"));
    Outcome t = run(dir, "export b.dat");
    EXPECT_EQ(t.status, 0);
    EXPECT_NE(t.out.find("Steps    2\nRun time 0:00:17\n"), std::string::npos) << t.out;

    dir.write("bad.csv", "step,out1,out2,out3,out4,out5,out6,out7,out8,delay\n1,0,0,0,0,0,0,0,0,100\n");
    Outcome bad = run(dir, "import bad.csv -o c.dat");
    EXPECT_EQ(bad.status, 3);
    EXPECT_EQ(bad.err, "kavlina: bad.csv: line 2: delay must be 1-99\nkavlina: c.dat not written\n");
    EXPECT_EQ(dir.files().count("c.dat"), 0u);
}
