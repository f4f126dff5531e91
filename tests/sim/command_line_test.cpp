// The simulator program's command line: help, version, usage errors, and a --link that never
// takes a name the user already has.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/version.h"
#include "support/pty.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Finished {
    // Stays -1 when the pipe cannot be made, a value that no expected exit status matches.
    int status = -1;
    std::string out, err;
};

// Runs the simulator to its end (bounded: one that keeps running is killed and reported).
Finished runSim(std::vector<std::string> args) {
    Finished r;
    TempDir dir;
    const std::string exe = std::string(KAVLINA_BUILD_DIR) + "/kavlina-sim";
    const std::string errPath = (dir.path / "err").string();
    int out[2];
    // Close-on-exec drops both original ends when the simulator starts. The copies that dup2 puts
    // on descriptors 1 and 2 do not carry the flag, so its output stays open.
    if (pipe2(out, O_CLOEXEC) < 0) return r;
    args.insert(args.begin(), exe);
    pid_t pid = fork();
    if (pid == 0) {
        // Errors go to a file, not a second pipe, so the parent has just one pipe to drain and the
        // child cannot block on a full error pipe.
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out[1], 1);
        dup2(err, 2);
        std::vector<char*> argv;
        // The pointers refer to the strings in args, which must stay unchanged until execv has
        // read them; execv also needs the closing null.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output that
        // fork copied from the test process.
        _exit(127);
    }
    // While the parent holds a write end too, read would never report the end of the output.
    close(out[1]);
    pollfd p{out[0], POLLIN, 0};
    bool closed = false;
    // Ten seconds with neither output nor end of file makes poll return 0, which leaves closed
    // false and leads to the kill below.
    while (!closed && poll(&p, 1, 10000) == 1) {
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) r.out.append(buf, static_cast<size_t>(n));
        closed = n <= 0;
    }
    close(out[0]);
    if (!closed) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << "kavlina-sim did not end by itself";
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A death by signal maps above 128, SIGKILL to 128 + 9 = 137, so it cannot pass for the 0 or 2
    // the tests expect.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.err = dir.read("err");
    return r;
}

TEST(SimCommandLine, HelpAndVersionAnswerOnStandardOutput) {
    for (const char* flag : {"--help", "-h"}) {
        Finished r = runSim({flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.err, "") << flag;
        // Position 0 means the text starts with the usage line, with nothing before it.
        EXPECT_EQ(r.out.find("usage: kavlina-sim"), 0u) << r.out;
        for (const char* option : {"--link", "--device", "--eeprom", "--baud", "--view", "--fault", "--version"})
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    for (const char* flag : {"--version", "-V"}) {
        // The flag comes last, so it must be answered even after another option and its value.
        Finished r = runSim({"--baud", "0", flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.err, "") << flag;
        EXPECT_EQ(r.out, "kavlina-sim " KAVLINA_VERSION " (" KAVLINA_RELEASE_DATE ")\n") << flag;
    }
}

TEST(SimCommandLine, AMalformedCommandLineIsAShortUsageError) {
    struct Case { std::vector<std::string> args; std::string says; };
    const Case cases[] = {
        {{"--frobnicate"}, "kavlina-sim: unknown option: --frobnicate\n"},
        {{"-x", "--help"}, "kavlina-sim: unknown option: -x\n"},
        {{"ttyS0"}, "kavlina-sim: unexpected argument: ttyS0\n"},
        {{"--eeprom"}, "kavlina-sim: --eeprom needs a value\n"},
        {{"--link", "/tmp/x", "--device", "/dev/null"}, "kavlina-sim: --link is for the pseudo-terminal"},
        {{"--device", "/dev/null", "--fault", "replug@bytes:10"}, "kavlina-sim: replug is for the pseudo-terminal"},
    };
    for (const Case& c : cases) {
        Finished r = runSim(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_EQ(r.out, "") << c.says;
        EXPECT_EQ(r.err.find(c.says), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: kavlina-sim"), std::string::npos) << r.err;
        EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
    }
    Finished bad = runSim({"--baud", "fast"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "kavlina-sim: bad baud rate: fast\n");
    for (auto [args, says] : {std::pair<std::vector<std::string>, std::string>{{"--away", "soon"}, "bad --away time"},
                              {{"--fault", "replug@block:3"}, "replug needs bytes:N"}}) {
        Finished r = runSim(args);
        EXPECT_EQ(r.status, 2) << says;
        EXPECT_EQ(r.err.find("kavlina-sim: " + says), 0u) << r.err;
    }
}

// A name the simulator did not make is never taken, and is still there, unchanged, afterwards.
TEST(SimCommandLine, LinkRefusesAPathThatIsNotAStaleSimulatorLink) {
    TempDir dir;
    const fs::path file = dir.path / "file", folder = dir.path / "folder", toFile = dir.path / "to-file",
                   toPty = dir.path / "to-pty";
    dir.write("file", "the user's own notes");
    fs::create_directory(folder);
    fs::create_symlink(file, toFile);
    // A terminal that is there: perhaps another simulator's, still running.
    Pty live;
    ASSERT_TRUE(live.ok()) << live.faults();
    const std::string livePty = live.path;
    fs::create_symlink(livePty, toPty);

    struct Case { fs::path path; std::string says; };
    const Case cases[] = {
        {file, "it exists and is not a symbolic link"},
        {folder, "it exists and is not a symbolic link"},
        {toFile, "it is a symbolic link to " + file.string() + ", not to a pseudo-terminal"},
        {toPty, "it points to " + livePty + ", which is still there"},
    };
    for (const Case& c : cases) {
        SimProcess sim({"--link", c.path.string()});
        EXPECT_TRUE(sim.path().empty()) << c.path << ": it must not start";
        // A refused link ends with status 1, which keeps it apart from the 2 of a usage error.
        EXPECT_EQ(sim.stop(), 1) << c.path;
        EXPECT_EQ(sim.errors().find("kavlina-sim: cannot link " + c.path.string() + ": " + c.says), 0u)
            << sim.errors();
    }
    EXPECT_EQ(dir.read("file"), "the user's own notes");
    // symlink_status does not follow links, so a link to a directory put in the folder's place
    // would fail here.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
    EXPECT_EQ(fs::read_symlink(toFile), file);
    EXPECT_EQ(fs::read_symlink(toPty), livePty);
}

TEST(SimCommandLine, LinkReplacesAStaleLinkAndRemovesOnlyItsOwnAtExit) {
    TempDir dir;
    const fs::path link = dir.path / "port";
    std::string gone = "/dev/pts/999999";
    // The target must be missing, or the link would count as live and be refused as in the test
    // above.
    ASSERT_FALSE(fs::exists(gone));
    fs::create_symlink(gone, link);   // left by a simulator that was killed
    {
        SimProcess sim({"--link", link.string()});
        ASSERT_FALSE(sim.path().empty()) << sim.errors();
        EXPECT_EQ(fs::read_symlink(link), sim.path());
        EXPECT_EQ(sim.stop(), 0) << sim.errors();
        // Looks at the link itself. A plain exists(link) follows it, and would also be false for a
        // link left dangling once its terminal is gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "its own link goes with it";
    }
    {
        // The first run removed its link, so this one starts with the name free.
        SimProcess sim({"--link", link.string()});
        ASSERT_FALSE(sim.path().empty()) << sim.errors();
        // Someone takes the name while it runs: it is theirs now.
        fs::remove(link);
        // The link has to be gone before this write, since opening a symbolic link for writing
        // reaches its target instead of making a regular file here.
        dir.write("port", "not the simulator's");
        EXPECT_EQ(sim.stop(), 0) << sim.errors();
        EXPECT_EQ(dir.read("port"), "not the simulator's");
    }
}

// The pty goes away as an unplugged adapter does: the open side hangs up, the link goes, and
// after the time away a new pty (another /dev/pts number) comes with the link moved to it.
// After N bytes once, and on SIGUSR1 every time.
TEST(SimCommandLine, AReplugComesBackUnderANewNumberWithTheLinkMoved) {
    TempDir dir;
    const fs::path link = dir.path / "by-id";
    SimProcess sim({"--link", link.string(), "--fault", "replug@bytes:3", "--away", "200"});
    ASSERT_FALSE(sim.path().empty()) << sim.errors();
    // Opens the port, then makes it go (three bytes, or the signal), and waits for the hang-up:
    // signalled before the open, the pty could be gone before it is opened.
    auto hangsUp = [&sim](const fs::path& port, bool sendBytes) {
        const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return false;
        const unsigned char stray[3] = {0x00, 0x01, 0x02};  // no command: the device passes them over
        if (sendBytes && write(fd, stray, sizeof stray) != 3) return false;
        if (!sendBytes) sim.signal(SIGUSR1);
        pollfd p{fd, POLLIN, 0};
        bool gone = false;
        while (!gone && poll(&p, 1, 5000) == 1) {
            unsigned char b;
            const ssize_t n = read(fd, &b, 1);
            gone = (p.revents & POLLHUP) || n == 0 || (n < 0 && errno == EIO);
        }
        close(fd);
        return gone;
    };
    std::vector<std::string> paths{sim.path()};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "after 3 bytes" : "on SIGUSR1");
        ASSERT_EQ(fs::read_symlink(link), paths.back());
        ASSERT_TRUE(hangsUp(link, round == 0)) << sim.errors();
        const std::string back = sim.nextLine(5000);
        ASSERT_FALSE(back.empty()) << sim.errors();
        EXPECT_NE(back, paths.back()) << "the old number is still taken when the new one is made";
        EXPECT_EQ(fs::read_symlink(link), back);
        paths.push_back(back);
    }
    EXPECT_NE(sim.errors().find("kavlina-sim: " + paths[0] + " unplugged, back in 200 ms\nkavlina-sim: plugged in again as " +
                                paths[1] + "\n"),
              std::string::npos)
        << sim.errors();
    EXPECT_EQ(sim.stop(), 0) << sim.errors();
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

}  // namespace
