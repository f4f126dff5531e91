// The built command line killed part-way through a write in place (a folder that takes no new
// file): at every point the next run finds the file whole, its old bytes or its new ones, and
// says so when it had to put the old ones back. The kill comes from a preloaded library at an
// exact byte, not from a timer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/testfiles.h"

namespace {

struct Ran {
    int status = -1;   // the exit status, or -signal
    std::string err;
};

// Runs the built kavlina as an unprivileged user (so that the folder's mode holds under root),
// with the environment given on top of this one.
Ran runKavlina(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) {
    int err[2];
    if (pipe(err) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        close(err[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        if (!dropPrivileges()) _exit(120);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        const std::string exe = std::string(KAVLINA_BUILD_DIR) + "/kavlina";
        std::vector<const char*> argv = {exe.c_str()};
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        execv(exe.c_str(), const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(err[1]);
    Ran r;
    char buf[4096];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    return r;
}

class InterruptedSave : public TempDirTest {};

TEST_F(InterruptedSave, AKillAtAnyByteOfAWriteInPlaceLeavesTheOldFileOrTheNew) {
    // The old file is longer than the new one: a kill after the new bytes, before the cut, would
    // leave them followed by the old tail.
    std::string old = "BrantolexKavlina\r\n";
    for (int i = 0; i < 500; ++i) old += "255 99\r\n";
    old += "500";
    std::string csv = "step,out1,out2,out3,out4,out5,out6,out7,out8,delay\n1,1,0,0,0,0,0,0,0,5\n";
    writeBytes("new.csv", csv);
    chmod("new.csv", 0644);
    const std::string target = path("ro/prog.dat");
    const std::string preload = std::string(KAVLINA_BUILD_DIR) + "/libkavlina-slowio.so";
    ASSERT_TRUE(std::filesystem::exists(preload));

    auto journalLeft = [&] {
        const std::string dir = path("state/kavlina");
        return std::filesystem::exists(dir) && !std::filesystem::is_empty(dir);
    };
    // What the import writes when nothing stops it.
    std::string fresh;
    int mixedSeen = 0;
    // Unstopped first; then killed before the first byte, inside the signature, half-way, one byte
    // short, and with every new byte written but the file not yet cut.
    std::vector<long long> killAt = {-1};
    for (size_t i = 0; i < killAt.size(); ++i) {
        const long long at = killAt[i];
        SCOPED_TRACE(at);
        std::filesystem::remove_all("ro");
        std::filesystem::remove_all("state");
        std::filesystem::create_directory("ro");
        std::filesystem::create_directory("state");
        chmod("state", 0777);
        writeBytes("ro/prog.dat", old);
        chmod("ro/prog.dat", 0666);
        chmod("ro", 0555);
        const std::vector<std::pair<std::string, std::string>> env = {
            {"XDG_STATE_HOME", path("state")}, {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
        auto cut = env;
        cut.push_back({"LD_PRELOAD", preload});
        cut.push_back({"KAVLINA_SLOWIO_FILE", "prog.dat"});
        cut.push_back({"KAVLINA_SLOWIO_KILL_AT", std::to_string(at)});
        const Ran first = runKavlina({"import", path("new.csv"), "-o", target, "--force"}, cut);
        const std::string left = readBytes(target);
        if (at < 0) {
            ASSERT_EQ(first.status, 0) << first.err;
            fresh = left;
            ASSERT_LT(fresh.size(), old.size());
            const long long n = static_cast<long long>(fresh.size());
            killAt.insert(killAt.end(), {0, 1, 17, n / 2, n - 1, n});
            EXPECT_FALSE(journalLeft()) << "the journal goes once the file is written";
            continue;
        }
        ASSERT_FALSE(fresh.empty());
        EXPECT_EQ(first.status, -SIGKILL) << first.err;
        const bool mixed = left != old && left != fresh;
        mixedSeen += mixed;

        const Ran next = runKavlina({"show", target}, env);
        const std::string after = readBytes(target);
        EXPECT_TRUE(after == old || after == fresh) << after.size() << " bytes";
        const bool said = next.err.find(target + ": a write to it was cut short earlier; its old contents are back\n") !=
                          std::string::npos;
        EXPECT_EQ(said, mixed) << next.err;
        if (mixed) {
            EXPECT_TRUE(after == old) << after.size() << " bytes";
        }
        EXPECT_FALSE(journalLeft()) << "no journal is left";
    }
    EXPECT_GE(mixedSeen, 3) << "the kills have to land inside the write";
    chmod("ro", 0755);
}

}  // namespace
