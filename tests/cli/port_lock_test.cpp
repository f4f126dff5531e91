// UUCP lock files: their names and contents, a stale one, one of a live process, and the command
// line refusing a port that another program has locked, naming it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/portlock.h"
#include "core/programfile.h"
#include "core/termiosline.h"
#include "support/cli_run.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/testfiles.h"

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string pidText(pid_t pid) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%10d\n", static_cast<int>(pid));
    return buf;
}

std::string commOf(pid_t pid) {
    std::string c = fileText("/proc/" + std::to_string(pid) + "/comm");
    while (!c.empty() && c.back() == '\n') c.pop_back();
    return c;
}

std::string userName() {
    const passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : std::to_string(getuid());
}

// A process that lives until it is killed.
struct Sleeper {
    pid_t pid = fork();
    Sleeper() {
        if (pid == 0) {
            pause();
            _exit(0);
        }
    }
    ~Sleeper() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// A PID no process has: a child that has been waited for.
pid_t deadPid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

class PortLock : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        lockDir = path("locks");
        std::filesystem::create_directory(lockDir);
        setenv("KAVLINA_LOCK_DIR", lockDir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KAVLINA_LOCK_DIR");
        unsetenv("KAVLINA_PORTS");
        TempDirTest::TearDown();
    }
    std::string lockOf(const std::string& device) const { return lockDir + "/" + lockFileName(device); }
    std::unique_ptr<SimProcess> startSim(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--baud", "0", "--eeprom", path("ee.bin")};
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<SimProcess>(args);
        EXPECT_FALSE(sim->path().empty()) << sim->errors();
        return sim;
    }
    void writeProgram(const std::string& name) {
        doc = Document{};
        doc.program.stepCount = 3;
        for (int s = 0; s < 3; ++s) {
            doc.program.slots[s].outputs = static_cast<int16_t>(s + 1);
            doc.program.slots[s].delay = 1;
            std::snprintf(doc.program.slots[s].delayText, sizeof doc.program.slots[s].delayText, "%2d", 1);
        }
        ASSERT_TRUE(writeProgramFile(doc.program, name));
    }
    std::string lockDir;
};

}  // namespace

TEST(PortLockFiles, NamesAndPids) {
    struct { const char* device; const char* name; } names[] = {
        {"/dev/ttyUSB0", "LCK..ttyUSB0"},
        {"/dev/pts/5", "LCK..pts_5"},
        {"/dev/null", "LCK..null"},
        {"/nowhere/ttyX", "LCK..ttyX"},
    };
    for (const auto& n : names) EXPECT_EQ(lockFileName(n.device), n.name) << n.device;

    TempDir dir;
    // A link (as /dev/serial/by-id names a port) has the lock of the device it leads to.
    std::filesystem::create_symlink("/dev/null", dir.path / "by-id-link");
    EXPECT_EQ(lockFileName((dir.path / "by-id-link").string()), "LCK..null");

    struct { std::string bytes; pid_t pid; } pids[] = {
        {"      4711\n", 4711},
        {"4711\n", 4711},
        {std::string("\x67\x12\x00\x00", 4), 4711},  // old programs: four binary bytes
        {"", 0},
        {"nonsense\n", 0},
        {"99999999999999\n", 0},
    };
    for (const auto& p : pids) {
        dir.write("LCK..x", p.bytes);
        EXPECT_EQ(readLockPid((dir.path / "LCK..x").string()), p.pid) << p.bytes;
    }
}

TEST_F(PortLock, TakenReleasedStaleAndHeld) {
    const std::string lock = lockOf("/dev/null");
    {
        UucpLock l;
        ASSERT_EQ(l.acquire("/dev/null"), UucpLock::Result::taken);
        EXPECT_EQ(fileText(lock), pidText(getpid()));
        struct stat st {};
        ASSERT_EQ(stat(lock.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << "every program that checks may read it";
        l.release();
        EXPECT_FALSE(std::filesystem::exists(lock));
    }
    // A stale lock: its process is gone, so it is taken over.
    {
        std::ofstream(lock) << pidText(deadPid());
        UucpLock l;
        EXPECT_EQ(l.acquire("/dev/null"), UucpLock::Result::taken);
        EXPECT_EQ(fileText(lock), pidText(getpid()));
    }
    EXPECT_FALSE(std::filesystem::exists(lock)) << "released when it goes";
    // A live holder keeps it, and is named.
    Sleeper other;
    std::ofstream(lock) << pidText(other.pid);
    UucpLock l;
    PortHolder holder;
    EXPECT_EQ(l.acquire("/dev/null", &holder), UucpLock::Result::held);
    EXPECT_EQ(holder.pid, other.pid);
    EXPECT_EQ(holder.command, commOf(other.pid));
    EXPECT_EQ(holder.user, userName());
    EXPECT_EQ(fileText(lock), pidText(other.pid)) << "another program's lock is left alone";
    EXPECT_EQ(describeHolder(holder),
              "used by " + holder.command + ", PID " + std::to_string(other.pid) + ", user " + userName());
    EXPECT_NE(describeHolder({1, "ModemManager", "root"}).find("about 20 s"), std::string::npos);

    // No directory to write to: the flock alone, said once.
    setenv("KAVLINA_LOCK_DIR", path("missing").c_str(), 1);
    EXPECT_EQ(l.acquire("/dev/null"), UucpLock::Result::unavailable);
    EXPECT_NE(takeLockDirectoryNote().find("cannot be written"), std::string::npos);
    EXPECT_EQ(takeLockDirectoryNote(), "");
}

// The command line: a port locked by a live process is refused with its name; a stale lock is
// removed and the download goes on; ours is gone after it.
TEST_F(PortLock, TheCommandLineRespectsAndTidiesLockFiles) {
    auto sim = startSim();
    writeProgram("a.dat");
    const std::string lock = lockOf(sim->path());
    {
        Sleeper other;
        std::ofstream(lock) << pidText(other.pid);
        CliOutcome busy = runCli({"download", "a.dat", "--port", sim->path()});
        EXPECT_EQ(busy.status, 4) << busy.err;
        EXPECT_NE(busy.err.find("used by " + commOf(other.pid) + ", PID " + std::to_string(other.pid) + ", user " +
                                userName()),
                  std::string::npos)
            << busy.err;
    }
    std::ofstream(lock) << pidText(deadPid());
    CliOutcome ok = runCli({"download", "a.dat", "--port", sim->path()});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_FALSE(std::filesystem::exists(lock));
}

// The built program holds its lock file while it waits for a silent device, and a SIGTERM takes
// the file away with it.
TEST_F(PortLock, TheLockFileGoesWithASignal) {
    auto sim = startSim({"--fault", "silent@setup-cmd"});
    writeProgram("a.dat");
    const std::string lock = lockOf(sim->path());
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string exe = std::string(KAVLINA_BUILD_DIR) + "/kavlina";
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(126);
        execl(exe.c_str(), exe.c_str(), "download", "a.dat", "--port", sim->path().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
        seen = fileText(lock) == pidText(pid);
        if (!seen) poll(nullptr, 0, 10);
    }
    EXPECT_TRUE(seen) << "the lock file names the program while it uses the port";
    kill(pid, SIGTERM);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
    EXPECT_FALSE(std::filesystem::exists(lock));
}
