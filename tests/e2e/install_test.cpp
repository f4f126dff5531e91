// `cmake --install` into a fresh prefix, and the installed programs run from there: the editor
// finds the help that came with it, the simulator starts, the manual pages render.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/version.h"
#include "tmux_harness.h"

namespace fs = std::filesystem;

namespace {

// Root of the configured build tree. Its CMakeCache.txt names the cmake to run, the install step
// copies from it, and its kavlina.hlp is what the installed copy is compared with.
const std::string buildDir = KAVLINA_BUILD_DIR;

// A status of -1 means there was no normal exit to report: the pipe could not be opened, or the
// command did not end by exiting.
struct Output {
    int status = -1;
    std::string text;  // standard output and standard error together
};

Output shell(const std::string& command) {
    Output out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    // The pipe is drained to end of file before pclose, so a command with more output than a pipe
    // holds can finish writing. Appending by count keeps any NUL bytes.
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
    int st = pclose(p);
    // pclose gives a wait status, not an exit code: a command that exits with 2 comes back as 512
    // on Linux, and WEXITSTATUS turns that into 2.
    out.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string q(const std::string& s) { return TmuxSession::shellQuote(s); }

// A value the build tree was configured with, such as the cmake that made it.
std::string cacheValue(const std::string& key) {
    // Cache entries read KEY:TYPE=VALUE, so the key is matched together with its colon and a
    // longer key with the same beginning is passed over. CMAKE_COMMAND:INTERNAL=/usr/bin/cmake
    // yields /usr/bin/cmake. The cut is at the first '=', so a value may contain more of them. A
    // missing file or key gives an empty string, which SetUp checks for.
    std::ifstream cache(buildDir + "/CMakeCache.txt");
    std::string line;
    while (std::getline(cache, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0) return line.substr(line.find('=') + 1);
    return {};
}

// A file that cannot be opened reads as empty, so callers that care must check for existence
// themselves.
std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

bool onPath(const std::string& program) { return shell("command -v " + q(program)).status == 0; }

std::string trimmedLastLine(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    // Without a newline rfind returns npos, and npos + 1 wraps to 0, which returns the whole
    // string. "a\nfoot \n\n" gives "foot".
    return s.substr(s.rfind('\n') + 1);
}

// Overstruck bold and underline from a formatter that thought it was writing to a terminal.
std::string plain(const std::string& s) {
    std::string out;
    // A backspace removes the character before it and the next one takes its place: "N\bN" becomes
    // "N" and "_\bx" becomes "x". A backspace with nothing before it is dropped.
    for (char c : s) {
        if (c == '\b') {
            if (!out.empty()) out.pop_back();
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Each test gets an installation of its own, so a test may add or delete files under the prefix
// without disturbing the others.
class InstalledTree : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/kavlina-prefix-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        prefix_ = tmpl;
        const std::string cmake = cacheValue("CMAKE_COMMAND");
        ASSERT_FALSE(cmake.empty()) << "no CMAKE_COMMAND in " << buildDir << "/CMakeCache.txt";
        Output o = shell(q(cmake) + " --install " + q(buildDir) + " --prefix " + q(prefix_.string()));
        ASSERT_EQ(o.status, 0) << o.text;
    }
    void TearDown() override {
        std::error_code ec;
        // TearDown also runs when SetUp has failed; prefix_ is still empty if no directory was
        // made. The error_code overload keeps a failed removal from throwing.
        if (!prefix_.empty()) fs::remove_all(prefix_, ec);
    }
    fs::path prefix_;
};

TEST_F(InstalledTree, PutsTheProgramsHelpAndManualPagesUnderThePrefix) {
    struct Want {
        const char* path;
        bool executable;
    };
    const Want wanted[] = {
        {"bin/kavlina", true},
        {"bin/kavlina-sim", true},
        {"share/kavlina/kavlina.hlp", false},
        {"share/man/man1/kavlina.1.gz", false},
        {"share/man/man1/kavlina-sim.1.gz", false},
        {"share/doc/kavlina/README", false},
        {"share/doc/kavlina/copyright", false},
        {"share/doc/kavlina/changelog.gz", false},
        {"share/doc/kavlina/changelog.Debian.gz", false},
        {"share/lintian/overrides/kavlina", false},
        {"share/bash-completion/completions/kavlina", false},
        {"share/zsh/vendor-completions/_kavlina", false},
        {"share/fish/vendor_completions.d/kavlina.fish", false},
    };
    std::set<std::string> expected, found;
    for (const Want& w : wanted) {
        SCOPED_TRACE(w.path);
        expected.insert(w.path);
        struct stat st {};
        ASSERT_EQ(stat((prefix_ / w.path).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Any one of the three execute bits counts: 0755 & 0111 is nonzero, 0644 & 0111 is 0.
        EXPECT_EQ((st.st_mode & 0111) != 0, w.executable) << std::oct << st.st_mode;
        EXPECT_TRUE(st.st_mode & 0004) << "not readable by everyone";
    }
    // Nothing else: no test programs, no help compiler.
    for (const auto& e : fs::recursive_directory_iterator(prefix_))
        if (!e.is_directory()) found.insert(fs::relative(e.path(), prefix_).string());
    // Comparing whole sets reports an extra file as well as a missing one. Directories are not
    // collected, so an empty one would go unnoticed.
    EXPECT_EQ(found, expected);
    EXPECT_EQ(readAll(prefix_ / "share/kavlina/kavlina.hlp"), readAll(buildDir + "/kavlina.hlp"));
}

TEST_F(InstalledTree, SimulatorRunsFromThePrefix) {
    Output o = shell(q((prefix_ / "bin/kavlina-sim").string()) + " --help");
    EXPECT_EQ(o.status, 0) << o.text;
    // Position 0 means that neither stream wrote anything ahead of the usage text.
    EXPECT_EQ(o.text.find("usage: kavlina-sim"), 0u) << o.text;
    EXPECT_NE(o.text.find("KAVLINA_PORTS"), std::string::npos) << o.text;
}

TEST_F(InstalledTree, ManualPagesRenderCleanlyAndCoverWhatUsersNeed) {
    if (!onPath("man")) GTEST_SKIP() << "man is not installed";
    auto render = [&](const std::string& page) {
        const std::string file = q((prefix_ / "share/man/man1" / (page + ".1.gz")).string());
        Output warnings = shell("LC_ALL=C MANWIDTH=80 man --warnings -l " + file + " >/dev/null");
        EXPECT_EQ(warnings.status, 0) << page;
        EXPECT_EQ(warnings.text, "") << page << " has formatter warnings";
        return plain(shell("LC_ALL=C MANWIDTH=80 man -l " + file).text);
    };

    const std::string editor = render("kavlina");
    // The footer gives the version and the release date the programs were built with.
    const std::string footer = "kavlina " KAVLINA_VERSION;
    for (const std::string& page : {editor, render("kavlina-sim")}) {
        std::string last = trimmedLastLine(page);
        EXPECT_NE(last.find(footer), std::string::npos) << last;
        EXPECT_NE(last.find(KAVLINA_RELEASE_DATE), std::string::npos) << last;
    }
    EXPECT_EQ(shell(q((prefix_ / "bin/kavlina").string()) + " --version").text,
              "kavlina " KAVLINA_VERSION " (" KAVLINA_RELEASE_DATE ")\n");
    for (const char* word : {"KAVLINA_PORTS", "/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM", "dialout",
                             "kavlina.cfg", "kavlina.stp", "kavlina.hlp", "kavlina-recovery-", "SIGHUP",
                             "SIGTERM", "--help", "--version", "F1", "F2", "F3", "F4", "F9", "F10", "Alt+H", "kavlina-sim(1)"})
        EXPECT_NE(editor.find(word), std::string::npos) << "kavlina(1) does not mention " << word;

    // Every option the simulator offers is described in its page.
    const std::string sim = render("kavlina-sim");
    const std::string usage = shell(q((prefix_ / "bin/kavlina-sim").string()) + " --help").text;
    // Only a line whose first word is a long option matches: "  --help  text" captures "--help",
    // while an option named later in a line is ignored.
    const std::regex option(R"(^\s+(--[a-z-]+))");
    int options = 0;
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, option)) continue;
        ++options;
        EXPECT_NE(sim.find(m[1].str()), std::string::npos) << "kavlina-sim(1) does not describe " << m[1];
    }
    // If the layout of the usage text changed and nothing matched, the loop above would check
    // nothing and still pass; this count prevents that.
    EXPECT_GE(options, 2) << "no options found in:\n" << usage;
    // So are the faults it can play.
    for (const char* fault : {"silent@", "eeprom@", "checksum@block:", "status@block:", "garbage@", "hangup@bytes:"})
        EXPECT_NE(sim.find(fault), std::string::npos) << "kavlina-sim(1) does not describe " << fault;
}

// Run from a directory without a help file, or with a damaged one, the installed editor opens the
// one installed with it.
TEST_F(InstalledTree, EditorShowsTheInstalledHelpFromAnyDirectory) {
    REQUIRE_TMUX();
    // Lies inside the prefix, so TearDown removes it too.
    const fs::path work = prefix_ / "work";
    fs::create_directory(work);
    // With a port choice already on file, the editor does not open with the box about a missing
    // kavlina.cfg, which would take the first keys.
    std::ofstream(work / "kavlina.cfg", std::ios::binary) << "Serialport: COM1";
    TmuxOptions o;
    o.cwd = work.string();
    o.env = {{"LC_ALL", "C.UTF-8"}, {"KAVLINA_PORTS", "/dev/null"}};
    const std::string command = "exec " + q((prefix_ / "bin/kavlina").string());

    // The screen F1 brings up.
    auto pressF1 = [&](const char* shows) {
        std::string screen;
        TmuxSession s(command, o);
        EXPECT_TRUE(s.started()) << s.error();
        // ASSERT macros need a function returning void, so this lambda uses EXPECT and leaves by
        // hand.
        if (!s.started()) return screen;
        EXPECT_TRUE(s.waitFor("F10-Quit")) << s.capture();
        EXPECT_TRUE(s.sendKeys({"F1"}));
        EXPECT_TRUE(s.waitFor(shows)) << s.capture();
        // Captured while the help or the error box is still up, because the last case searches
        // this text for paths.
        screen = s.capture();
        EXPECT_TRUE(s.sendKeys({"Escape"}));
        EXPECT_TRUE(s.waitGone(shows)) << s.capture();
        EXPECT_TRUE(s.sendKeys({"F10"}));
        // exitStatus is an optional, so an editor that has not ended fails here just as a nonzero
        // status does.
        EXPECT_EQ(s.exitStatus(), 0) << s.capture();
        return screen;
    };
    {
        SCOPED_TRACE("with the installed help file");
        pressF1("Kavlina help: contents");
    }
    {
        SCOPED_TRACE("beside a damaged copy in the current directory");
        // The temporary stream closes at the end of the statement, so the four bytes are on disk
        // before the editor starts.
        std::ofstream(work / "kavlina.hlp", std::ios::binary) << "KVHF";
        pressF1("Kavlina help: contents");
        // Has to go before the last case, which needs every copy gone.
        ASSERT_TRUE(fs::remove(work / "kavlina.hlp"));
    }
    // Without it the editor has nothing else to fall back on, and says where it looked.
    ASSERT_TRUE(fs::remove(prefix_ / "share/kavlina/kavlina.hlp"));
    {
        SCOPED_TRACE("without it");
        const std::string screen = pressF1("Can't open kavlina.hlp !");
        // The current directory, the program's own directory and the share directory beside bin.
        // Each path must appear unbroken on one screen line; the longest is 26 + 26 = 52
        // characters.
        for (const fs::path& place : {work / "kavlina.hlp", prefix_ / "bin/kavlina.hlp",
                                      prefix_ / "share/kavlina/kavlina.hlp"})
            EXPECT_NE(screen.find(place.string()), std::string::npos) << place << "\n" << screen;
    }
    // The failed search must not have left a file of that name behind.
    EXPECT_FALSE(fs::exists(work / "kavlina.hlp"));
}

}  // namespace
