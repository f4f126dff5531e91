// build/kavlina with arguments: answered on the spot, without a terminal, a screen or a port.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <cstdlib>
#include <string>
#include "core/version.h"
#include "support/temp_dir.h"
#include "tmux_harness.h"

namespace {

const std::string editor = std::string(KAVLINA_BUILD_DIR) + "/kavlina";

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
            EXPECT_EQ(r.out.find("usage: kavlina [--help | --version]\n"), 0u) << r.out;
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
    EXPECT_EQ(r.err, "kavlina: unknown option: --frobnicate\nusage: kavlina [--help | --version]\n");
    EXPECT_TRUE(dir.files().empty());
}

// Without arguments it is the editor, which needs a terminal.
TEST(EditorCommandLine, WithoutArgumentsTheEditorStarts) {
    TempDir dir;
    Outcome r = run(dir, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("must run in a terminal"), std::string::npos) << r.err;
}
