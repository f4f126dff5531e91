/*
 * Forks the kavlina binary with its standard streams on /dev/null and times it from the parent.
 * Both entry points read the clock just before spawn. runKavlina then blocks in wait4 for the exit
 * status and CPU time, while secondsToFirstByte reads from a pseudo-terminal and ends the child
 * afterwards.
 */
#include "support/cliprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/ptyapp.h"
#include "support/pty.h"
#include "support/scratch.h"

namespace {

pid_t spawn(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), buildPath("kavlina"));
    const std::string exe = argv[0];
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // A failed chdir or exec reaches the parent as an ordinary exit status, 126 or 127.
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> v;
        for (auto& a : argv) v.push_back(a.data());
        v.push_back(nullptr);
        execv(exe.c_str(), v.data());
        _exit(127);
    }
    return pid;
}

// Without WUNTRACED a wait reports only ended children, so one that did not exit was killed by a
// signal: SIGKILL (9) gives 137.
int statusOf(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

}  // namespace

CliRun runKavlina(const std::vector<std::string>& args, const std::string& dir) {
    CliRun r;
    const double t0 = monoSeconds();
    const pid_t pid = spawn(args, dir);
    if (pid < 0) return r;
    int st = 0;
    rusage ru{};
    if (wait4(pid, &st, 0, &ru) != pid) return r;
    r.wall = monoSeconds() - t0;
    r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    r.status = statusOf(st);
    return r;
}

double secondsToFirstByte(const std::vector<std::string>& args, const std::string& dir) {
    Pty line;
    if (!line.ok()) return -1;
    line.makeRaw();
    std::vector<std::string> a = args;
    for (std::string& s : a)
        if (s == "PORT") s = line.path;
    const double t0 = monoSeconds();
    const pid_t pid = spawn(a, dir);
    if (pid < 0) return -1;
    const int b = line.take(5000);
    // Taken before the kill, so the child's shutdown is not counted.
    const double t = monoSeconds() - t0;
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    return b < 0 ? -1 : t;
}
