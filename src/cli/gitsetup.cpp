// `kavlina git-setup`: git's diff, textconv and merge drivers for program files, installed for
// the repository in the current directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/paths.h"
#include "cli/subcommands.h"

namespace {

constexpr std::string_view helpText =
    "Sets git up to compare and merge program files by steps, for the repository in\n"
    "the current directory:\n"
    "  diff.kavlina.command   kavlina diff        (git diff: steps aligned)\n"
    "  diff.kavlina.textconv  kavlina export --text  (git log -p, git show: listings)\n"
    "  merge.kavlina.driver   kavlina merge %O %A %B -o %A\n"
    "in the repository's .git/config, and the line\n"
    "  *.dat diff=kavlina merge=kavlina\n"
    "in .gitattributes at its top (added when it is not there; commit it so that\n"
    "everyone's git knows the files, each running git-setup once for the drivers).\n"
    "The drivers name this kavlina by its full path unless it is the one on PATH.\n"
    "\n"
    "  --print           print the git commands and the line instead of running them\n"
    "\n"
    "Exit status: 0 done; 2 usage; 3 not in a git repository, or git or\n"
    ".gitattributes failed.\n";

// addAttributes compares whole lines with this text. If it is changed, a file with the former line
// no longer matches and gets the new line as well.
constexpr char attributesLine[] = "*.dat diff=kavlina merge=kavlina";

// A word for sh -c as git runs a driver: quoted unless it is plain.
std::string shellWord(const std::string& w) {
    // An empty word must be quoted, or the shell would drop it. A path such as /usr/bin/kavlina
    // stays as it is, while one with a blank in it is quoted.
    if (!w.empty() && w.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+") ==
                          std::string::npos)
        return w;
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so a quote in the word closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// How the drivers call this program: "kavlina" when that name on PATH finds this very file,
// else its full path, so that a build or a copy outside PATH works as well.
std::string selfCommand() {
    const std::string self = linkTarget("/proc/self/exe");
    if (self.empty()) return "kavlina";
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "";
    // Walks PATH as a shell does, and the first executable kavlina found decides. If that is
    // another file, the full path is used even when a later folder holds this one, because the
    // bare name would run the other. The last folder has no colon after it, so its end is the end
    // of the string.
    for (size_t at = 0; at < dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(at, end - at);
        at = end + 1;
        if (dir.empty()) continue;
        const std::string candidate = joinPath(dir, "kavlina");
        if (access(candidate.c_str(), X_OK) != 0) continue;
        return isSameFile(candidate, self) ? "kavlina" : shellWord(self);
    }
    return shellWord(self);
}

// Runs git with args; its standard output in out. False when it could not be run or failed;
// why then says so (git's own words reach standard error directly).
bool runGit(const std::vector<std::string>& args, std::string& out, std::string& why) {
    int fds[2];
    // O_CLOEXEC closes both ends of the pipe in git when it starts. The copy that dup2 makes on
    // standard output does not inherit the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        why = std::string("cannot run git: ") + std::strerror(errno);
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        why = std::string("cannot run git: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("git"));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp("git", argv.data());
        // _exit and not exit: the child has a copy of the parent's unwritten stdio buffers, and
        // exit would print them a second time. The status 127 is what the parent takes as "git
        // could not be started".
        _exit(127);
    }
    // The parent has to close its write end, otherwise read would never see the end of the output.
    // Reading comes before waitpid because git would block on a full pipe while the parent waited
    // for it.
    close(fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        why = "git cannot be run: is it installed?";
        return false;
    }
    // A git ended by a signal has no exit status and counts as failed too. The message is built
    // from the first argument, so args must not be empty, and setUpGit compares it with "git
    // rev-parse failed": the two texts have to be changed together.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "git " + args.front() + " failed";
        return false;
    }
    return true;
}

// Adds the line to top/.gitattributes unless it holds it already; the file is written beside
// and renamed, so it is the old one or the new one, never half. Returns false with why.
bool addAttributes(const std::string& top, bool& added, std::string& why) {
    const std::string file = joinPath(top, ".gitattributes");
    std::string text;
    {
        const int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (in >= 0) {
            char buf[8192];
            for (ssize_t n; (n = read(in, buf, sizeof buf)) != 0;) {
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) break;
                text.append(buf, static_cast<size_t>(n));
            }
            // A file that does not exist is no error: text stays empty and the file is created
            // with the one line.
            close(in);
        } else if (errno != ENOENT) {
            why = file + ": cannot be read";
            return false;
        }
    }
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // The carriage return is cut so that a file with Windows line ends is recognised. Beyond
        // that the line must be equal as a whole; one with a further attribute or a trailing blank
        // does not count.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == attributesLine) {
            added = false;
            return true;
        }
    }
    // Without this, a last line that has no newline would run together with the added one.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += std::string(attributesLine) + "\n";
    // The temporary file is in the same folder because rename replaces a file in one step only
    // within a file system. mkstemp writes the final name over the X's in temp.
    std::string temp = joinPath(top, ".gitattributes.XXXXXX");
    const int fd = mkstemp(temp.data());
    // Reads errno at the moment of the call, so nothing that may change it can come in between.
    // That is why the cleanup below saves it around unlink.
    auto fail = [&](const char* what) {
        why = file + ": cannot be " + what + ": " + std::strerror(errno);
        return false;
    };
    if (fd < 0) return fail("written");
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    struct stat st {};
    // mkstemp makes a file that only its owner can read. It gets the mode of the file it replaces,
    // or 0644 when there was none.
    const mode_t mode = stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0644;
    const bool ok = done == text.size() && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // close comes first so that the descriptor is closed whether or not the writing went well. The
    // rename is reached only after the full text was written and synced, so the old file stays in
    // place on a failure before that.
    if (close(fd) != 0 || !ok || std::rename(temp.c_str(), file.c_str()) != 0) {
        const int e = errno;
        unlink(temp.c_str());
        errno = e;
        return fail("written");
    }
    added = true;
    return true;
}

int setUpGit(const Invocation& inv) {
    const ParsedArgs& a = inv.args;

    const std::string self = selfCommand();
    // Both ways of running use this one list. Git later gives the values to a shell, which is why
    // self is already quoted where needed. In the merge driver git fills in the ancestor, our
    // version and theirs, and expects the result in %A.
    const std::vector<std::vector<std::string>> settings = {
        {"diff.kavlina.command", self + " diff"},
        {"diff.kavlina.textconv", self + " export --text"},
        {"merge.kavlina.name", "kavlina: program files merged by steps"},
        {"merge.kavlina.driver", self + " merge %O %A %B -o %A"},
    };
    // Printing comes before the first call of git, so it also works outside a repository. The
    // values are quoted once more here for the shell they are pasted into; runGit needs no such
    // quoting because it starts git without a shell.
    if (a.has("--print")) {
        std::string text;
        for (const auto& s : settings) text += "git config " + s[0] + " " + shellWord(s[1]) + "\n";
        text += "echo " + shellWord(attributesLine) + " >>.gitattributes\n";
        return printOut(inv, text);
    }

    std::string top, why;
    if (!runGit({"rev-parse", "--show-toplevel"}, top, why)) {
        std::fprintf(inv.err, "kavlina: %s\n",
                     why == "git rev-parse failed" ? "not in a git work tree: run it inside the repository" : why.c_str());
        return exitFile;
    }
    while (!top.empty() && (top.back() == '\n' || top.back() == '\r')) top.pop_back();
    // Setting a key again replaces its single value, so a repeated run renews the drivers. A
    // failure stops the loop, and the keys set before it stay set.
    for (const auto& s : settings) {
        std::string ignored;
        if (!runGit({"config", s[0], s[1]}, ignored, why)) {
            std::fprintf(inv.err, "kavlina: %s\n", why.c_str());
            return exitFile;
        }
    }
    bool added = false;
    if (!addAttributes(top, added, why)) {
        std::fprintf(inv.err, "kavlina: %s\n", why.c_str());
        return exitFile;
    }
    std::string text = "git diff, git log -p and git merge now read program files by steps in " + top + "\n";
    text += added ? std::string(".gitattributes: added ") + attributesLine + " (commit it)\n"
                  : std::string(".gitattributes: holds ") + attributesLine + " already\n";
    return printOut(inv, text);
}

}  // namespace

extern const Subcommand gitSetupSubcommand{
    .word = "git-setup",
    .usage = "[--print]",
    .summary = "install git's diff and merge drivers for program files",
    .help = helpText,
    .options = {{"--print"}},
    .run = &setUpGit,
};
