/*
 * Runs the command line inside the test process and checks the three things a caller sees: the
 * exit status, standard output and standard error. A missing status is an answer too and means
 * that the editor should start. The usage text below is the shared expectation, found at the head
 * of the help and after the message of a usage error. Most tests go through run(), which collects
 * both streams; two call runCommandLine() directly because they need the file name it hands back
 * or a stream that fails.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "cli/commandline.h"
#include "core/version.h"
#include "support/run_cli.h"

namespace {

using Outcome = CliOutcome;

Outcome run(std::vector<const char*> args) { return runCli(std::move(args)); }

// Every subcommand of the table, wrapped at 80 columns.
const std::string usage =
    "usage: kavlina [--help | --version | [--plain] [FILE.dat]]\n"
    "       kavlina download FILE [--port P]... [--verify] [--setup] [--start S]\n"
    "                        [--cycle C] [--speed V] [--end E] [--log FILE]\n"
    "                        [--operator NAME]\n"
    "       kavlina upload [--port P] [-o FILE|-o -] [--steps N]\n"
    "       kavlina verify FILE [--port P]... [--log FILE] [--operator NAME]\n"
    "       kavlina identify [--port P] [--in DIR]... [--log FILE]...\n"
    "       kavlina setup [--port P]... [--start power|button] [--cycle repeat|once]\n"
    "                     [--speed normal|fast] [--end last|clear]\n"
    "       kavlina ports\n"
    "       kavlina show FILE\n"
    "       kavlina export FILE.dat [--csv | --text | --html | --svg] [-o OUT]\n"
    "       kavlina import FILE.csv -o FILE.dat\n"
    "       kavlina diff A.dat B.dat [--json] [--color=auto|always|never]\n"
    "       kavlina merge BASE OURS THEIRS -o OUT [--ours | --theirs] [--force]\n"
    "       kavlina git-setup [--print]\n"
    "       kavlina log [verify] FILE [--csv] [--since T] [--device ID] [--failed]\n";

}  // namespace

TEST(CommandLine, NoArgumentsStartTheEditor) {
    Outcome r = run({});
    EXPECT_FALSE(r.status.has_value());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutput) {
    const std::string version = "kavlina " KAVLINA_VERSION " (" KAVLINA_RELEASE_DATE ")\n";
    for (const char* arg : {"--help", "-h", "--version", "-V"}) {
        SCOPED_TRACE(arg);
        Outcome r = run({arg});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        if (std::string(arg) == "--help" || std::string(arg) == "-h") {
            // Found at position 0, so the help must open with the usage text and may go on after
            // it.
            EXPECT_EQ(r.out.find(usage), 0u) << r.out;
            for (const char* word : {"--help", "--version", "KAVLINA_PORTS", "kavlina(1)", "Exit status", "--json",
                                     "--trace", "KAVLINA_TRACE", "  download  ", "  verify  ", "  ports  "})
                EXPECT_NE(r.out.find(word), std::string::npos) << word;
            for (std::istringstream lines(r.out); !lines.eof();) {
                std::string line;
                std::getline(lines, line);
                EXPECT_LE(line.size(), 80u) << line;
            }
        } else {
            EXPECT_EQ(r.out, version);
        }
    }
}

TEST(CommandLine, WhatItDoesNotKnowIsAShortUsageError) {
    struct Case {
        std::vector<const char*> args;
        std::string message;
    };
    // A lone word without .dat that names no existing file is read as a command, even when it is
    // empty. After a program file, --version or -h, a further word is the unexpected one, so the
    // message names the second word and not the first. The whole usage text follows each message.
    const Case cases[] = {
        {{"--bogus"}, "kavlina: unknown option: --bogus\n"},
        {{"-x"}, "kavlina: unknown option: -x\n"},
        {{"--help=all"}, "kavlina: unknown option: --help=all\n"},
        {{"-"}, "kavlina: unknown option: -\n"},
        {{"program"}, "kavlina: unknown command: program\n"},
        {{"dowload"}, "kavlina: unknown command: dowload\n"},  // not a file to make
        {{"program.dat", "other.dat"}, "kavlina: unexpected argument: other.dat\n"},
        {{""}, "kavlina: unknown command: \n"},
        {{"--version", "extra"}, "kavlina: unexpected argument: extra\n"},
        {{"-h", "-V"}, "kavlina: unexpected argument: -V\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, usageExitStatus);
        // The number is checked beside the constant, so that changing the constant cannot quietly
        // change the status scripts see.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message + usage);
    }
}

// A program file alone starts the editor on it: a .dat name, there or not yet, or a file that is
// there under any name; a subcommand's word stays the subcommand.
TEST(CommandLine, AProgramFileAloneStartsTheEditorOnIt) {
    // mkdtemp() writes the chosen name over the Xs, so this has to be a writable array.
    char tmpl[] = "/tmp/kavlina-cl-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string existing = std::string(tmpl) + "/notes";
    // An empty file is enough, since "notes" lacks the .dat ending and is accepted just because it
    // exists.
    std::fclose(std::fopen(existing.c_str(), "w"));
    // The first two names are accepted by their ending, in either case of letters, without any
    // file being made here.
    for (std::string arg : {std::string("program.dat"), std::string("dir/PROG.DAT"), existing}) {
        SCOPED_TRACE(arg);
        const char* args[] = {"kavlina", arg.c_str()};
        std::string file;
        EXPECT_EQ(runCommandLine(2, args, stdout, stderr, {}, &file), std::nullopt);
        EXPECT_EQ(file, arg);
    }
    // rmdir() removes empty directories only, so the file goes first.
    std::remove(existing.c_str());
    rmdir(tmpl);
    // The status is left open, because the ports found depend on the machine; what counts is that
    // the word is not called unknown.
    Outcome ports = run({"ports"});
    EXPECT_EQ(ports.err.find("unknown"), std::string::npos) << ports.err;
}

TEST(CommandLine, AnAnswerThatCannotBeWrittenFails) {
    // /dev/full opens normally and refuses what is written to it. The version line is short enough
    // to wait in the stream's buffer, so the command has to flush before it picks its status, or
    // the failure would go unnoticed until fclose().
    std::FILE* out = std::fopen("/dev/full", "w");
    ASSERT_NE(out, nullptr);
    char* errText = nullptr;
    size_t errSize = 0;
    std::FILE* err = open_memstream(&errText, &errSize);
    const char* args[] = {"kavlina", "--version"};
    EXPECT_EQ(runCommandLine(2, args, out, err), 1);
    std::fclose(out);
    // Closing the memory stream settles its text and size, so it comes before the string is built.
    std::fclose(err);
    std::string said(errText, errSize);
    std::free(errText);
    EXPECT_NE(said.find("cannot write"), std::string::npos) << said;
}

TEST(CommandLine, EverySubcommandHasItsHelpWithTheExitStatuses) {
    for (const char* word : {"download", "upload", "verify", "setup", "ports", "show", "export", "import"}) {
        SCOPED_TRACE(word);
        Outcome r = run({word, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The help of a subcommand must start with its own usage line, for example "usage: kavlina
        // upload", and not with the general list.
        EXPECT_EQ(r.out.rfind(std::string("usage: kavlina ") + word, 0), 0u) << r.out;
        EXPECT_NE(r.out.find("Exit status: 0 done"), std::string::npos) << r.out;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    }
}
