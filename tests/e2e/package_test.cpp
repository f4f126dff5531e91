// The Debian package made by CPack from the build tree: its files, its control fields, the runtime
// dependencies found in the binaries, its documents (licence, changelogs, README), that what it
// carries runs and is hardened, and what lintian says of it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/version.h"
#include "tmux_harness.h"

namespace fs = std::filesystem;

namespace {

// Both paths are string literals put in by the build. Expected values are mostly read from the
// build tree's CMake cache, so the tests follow the way it was configured.
const std::string buildDir = KAVLINA_BUILD_DIR;
const std::string sourceDir = KAVLINA_SOURCE_DIR;

// status stays -1 when the command could not be started or was ended by a signal. text is standard
// output and standard error in one stream.
struct Output {
    int status = -1;
    std::string text;
};

// The redirection is glued to the end, so in a pipeline or an && list it covers the last command
// only, and a pipeline's status is that of its last command. Reading to the end before pclose
// keeps a command with much output from blocking on a full pipe.
Output shell(const std::string& command) {
    Output out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
    int st = pclose(p);
    out.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string q(const std::string& s) { return TmuxSession::shellQuote(s); }

// Looks for a cache line of the form KEY:TYPE=value. For CMAKE_BUILD_TYPE the first 17 characters,
// colon included, must match, so a longer key that starts the same way is not taken. The value
// begins after the first '=' and may hold more of them. A key that is not there gives an empty
// string, which makes an option compared with "ON" count as off.
std::string cacheValue(const std::string& key) {
    std::ifstream cache(buildDir + "/CMakeCache.txt");
    std::string line;
    while (std::getline(cache, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0) return line.substr(line.find('=') + 1);
    return {};
}

// A file that cannot be opened gives an empty string and no error of its own; the caller's checks
// on the text have to notice.
std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// "Field: value" lines of a control file; continuation lines are left out.
std::map<std::string, std::string> controlFields(const std::string& control) {
    std::map<std::string, std::string> fields;
    std::istringstream in(control);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == ' ') continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Skips the colon and the one character after it. "Version: 1.2" has its colon at 7, so
        // the value starts at 9. For a bare "Field:" the added term is 0 and substr starts exactly
        // at the end, which gives an empty value; one further would throw. A field that comes
        // twice keeps its last value.
        fields[line.substr(0, colon)] = trimmed(line.substr(colon + 1 + (line.size() > colon + 1)));
    }
    return fields;
}

struct Entry {
    std::string mode, owner, path;
};

// dpkg-deb -c lines: mode, owner/group, size, date, time, path.
std::vector<Entry> contents(const std::string& listing) {
    std::vector<Entry> out;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        Entry e;
        std::string size, date, time;
        // A line with fewer than six words is dropped. Reading the path as a word also leaves out
        // what follows it, such as the "-> target" of a symbolic link.
        if (f >> e.mode >> e.owner >> size >> date >> time >> e.path) out.push_back(e);
    }
    return out;
}

bool onPath(const std::string& program) { return shell("command -v " + q(program)).status == 0; }

// The subcommands `kavlina --help` offers: the words after "kavlina" on its usage lines and the
// first words of its list of commands, so that one added later is looked for too.
std::set<std::string> subcommands(const std::string& help) {
    // From "usage: kavlina download FILE" this takes "download"; from "kavlina --help" it takes
    // nothing, since the second word does not start with a lower-case letter. The set merges a
    // command found both in the usage and in the list.
    std::set<std::string> out;
    std::istringstream in(help);
    bool inList = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first, second;
        words >> first;
        if (first == "usage:") words >> first;
        if (first == "kavlina" && words >> second && std::islower(static_cast<unsigned char>(second[0])))
            out.insert(second);
        if (line.empty()) inList = false;
        else if (inList && line.compare(0, 2, "  ") == 0 && std::islower(static_cast<unsigned char>(first[0])))
            out.insert(first);
        // Set after the line has been looked at, so the heading itself is not searched for a
        // command. The next empty line ends the list.
        if (line.compare(0, 8, "Commands") == 0) inList = true;
    }
    return out;
}

// One package for every test: made by cpack outside the build tree (so the tests leave nothing
// behind there) and unpacked beside it.
class DebianPackage : public ::testing::Test {
protected:
    // Runs once, before the first test. It only records what went wrong: skip_ for a missing tool,
    // error_ for a step that failed. SetUp then turns that into a skip or a failure of each test.
    static void SetUpTestSuite() {
        const std::string cpack = cacheValue("CMAKE_CPACK_COMMAND");
        if (cpack.empty() || !fs::exists(cpack)) skip_ = "cpack is not installed";
        else if (!onPath("dpkg-deb")) skip_ = "dpkg-deb is not installed";
        else if (!onPath("dpkg-shlibdeps")) skip_ = "dpkg-shlibdeps (dpkg-dev) is not installed";
        if (!skip_.empty()) return;
        // mkdtemp writes the final name over the X's, so this has to be an array of its own and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/kavlina-deb-XXXXXX";
        if (!mkdtemp(tmpl)) {
            error_ = "no temporary directory";
            return;
        }
        // Set before cpack runs, so that TearDownTestSuite removes the directory after a failed
        // run too.
        dir_ = tmpl;
        Output made = shell("cd " + q(dir_.string()) + " && " + q(cpack) + " -G DEB --config " +
                            q(buildDir + "/CPackConfig.cmake") + " -B " + q(dir_.string()));
        cpackOutput_ = made.text;
        if (made.status != 0) {
            error_ = "cpack failed:\n" + made.text;
            return;
        }
        // Only the top level is searched, so nothing in a subdirectory counts. Exactly one package
        // is required, because every test reads deb_ and could not tell which of two was meant.
        std::vector<fs::path> debs;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().extension() == ".deb") debs.push_back(e.path());
        if (debs.size() != 1) {
            error_ = "not one .deb:\n" + made.text;
            return;
        }
        deb_ = debs[0];
        // -x only unpacks the files: it runs no maintainer scripts and does not install the
        // package, so the tests leave the system's package database alone.
        Output x = shell("dpkg-deb -x " + q(deb_.string()) + " " + q(root().string()));
        if (x.status != 0) error_ = "dpkg-deb -x failed:\n" + x.text;
    }
    static void TearDownTestSuite() {
        // The error code keeps a failed removal from throwing. dir_ is empty when the suite was
        // skipped or no directory could be made.
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    // A skip or a fatal failure here keeps the test body from running, so the bodies can rely on
    // deb_ and on the unpacked tree under root().
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        ASSERT_TRUE(error_.empty()) << error_;
    }
    static fs::path root() { return dir_ / "root"; }
    static bool instrumented() {
        return cacheValue("KAVLINA_SANITIZE") == "ON" || cacheValue("KAVLINA_FUZZ") == "ON";
    }

    // Shared by all the tests of the suite and written only by SetUpTestSuite. The tests must
    // leave them, and the files under dir_, as they are, or their order would begin to matter.
    static inline fs::path dir_, deb_;
    static inline std::string skip_, error_, cpackOutput_;
};

TEST_F(DebianPackage, CarriesTheProgramsTheirDocumentsAndDependsOnNcurses) {
    const std::string deb = deb_.string();

    const std::string version = cacheValue("CMAKE_PROJECT_VERSION");
    const std::string arch = trimmed(shell("dpkg --print-architecture").text);
    // Found at 0 means the name starts with it. The hyphen ends the version, so 1.2 does not pass
    // for 1.2.3, and the release after it is left open here.
    EXPECT_EQ(deb_.filename().string().find("kavlina_" + version + "-"), 0u) << deb;

    {
        SCOPED_TRACE("control fields");
        Output info = shell("dpkg-deb -f " + q(deb));
        ASSERT_EQ(info.status, 0) << info.text;
        // Not const, because operator[] is used on it: a field that is missing reads as empty and
        // fails its own check with a message.
        std::map<std::string, std::string> f = controlFields(info.text);
        EXPECT_EQ(f["Package"], "kavlina");
        EXPECT_EQ(f["Version"].find(version + "-"), 0u) << f["Version"];
        EXPECT_EQ(f["Architecture"], arch);
        EXPECT_EQ(f["Maintainer"], cacheValue("KAVLINA_PACKAGE_MAINTAINER"));
        EXPECT_FALSE(f["Description"].empty());
        // Found in the binaries, not written by hand: ncurses' terminfo library, and the C++
        // runtime only when it is not linked in.
        const std::string& depends = f["Depends"];
        EXPECT_NE(depends.find("libtinfo6"), std::string::npos) << depends;
        if (cacheValue("KAVLINA_STATIC_RUNTIME") == "ON")
            EXPECT_EQ(depends.find("libstdc++6"), std::string::npos) << depends;
        else
            EXPECT_NE(depends.find("libstdc++6"), std::string::npos) << depends;
        // An instrumented build also needs its sanitizer runtimes; a normal one must not.
        if (!instrumented()) {
            EXPECT_EQ(depends.find("libasan"), std::string::npos) << depends;
        }
    }

    {
        SCOPED_TRACE("contents");
        Output listing = shell("dpkg-deb -c " + q(deb));
        ASSERT_EQ(listing.status, 0) << listing.text;
        std::map<std::string, Entry> files;
        // Directories are checked for place and owner as well, so an entry such as "./" or
        // "./etc/" fails. Only regular files, whose mode starts with '-', go on to be compared
        // with the list below.
        for (const Entry& e : contents(listing.text)) {
            EXPECT_EQ(e.path.compare(0, 6, "./usr/"), 0) << e.path << " lies outside /usr";
            EXPECT_EQ(e.owner, "root/root") << e.path;
            if (e.mode[0] == '-') files[e.path] = e;
        }
        // Together with the count at the end this is an exact list: each of these must be there
        // with this mode, and one file more fails too. A newly installed file needs its row here.
        const std::map<std::string, std::string> wanted = {
            {"./usr/bin/kavlina", "-rwxr-xr-x"},
            {"./usr/bin/kavlina-sim", "-rwxr-xr-x"},
            {"./usr/share/kavlina/kavlina.hlp", "-rw-r--r--"},
            {"./usr/share/man/man1/kavlina.1.gz", "-rw-r--r--"},
            {"./usr/share/man/man1/kavlina-sim.1.gz", "-rw-r--r--"},
            {"./usr/share/doc/kavlina/README", "-rw-r--r--"},
            {"./usr/share/doc/kavlina/copyright", "-rw-r--r--"},
            {"./usr/share/doc/kavlina/changelog.gz", "-rw-r--r--"},
            {"./usr/share/doc/kavlina/changelog.Debian.gz", "-rw-r--r--"},
            {"./usr/share/lintian/overrides/kavlina", "-rw-r--r--"},
            {"./usr/share/bash-completion/completions/kavlina", "-rw-r--r--"},
            {"./usr/share/zsh/vendor-completions/_kavlina", "-rw-r--r--"},
            {"./usr/share/fish/vendor_completions.d/kavlina.fish", "-rw-r--r--"},
        };
        for (const auto& [path, mode] : wanted) {
            auto it = files.find(path);
            // Reported without stopping, so that one run names all the missing files.
            if (it == files.end()) {
                ADD_FAILURE() << path << " is not in the package:\n" << listing.text;
                continue;
            }
            EXPECT_EQ(it->second.mode, mode) << path;
        }
        EXPECT_EQ(files.size(), wanted.size()) << listing.text;
    }

    {
        SCOPED_TRACE("unpacked");
        // The class name is needed: inside its own initializer, root already means the new
        // variable, which hides the method.
        const fs::path root = DebianPackage::root();
        // The stripped simulator still runs, and the help file is the one the build made.
        Output sim = shell(q((root / "usr/bin/kavlina-sim").string()) + " --help");
        EXPECT_EQ(sim.status, 0) << sim.text;
        EXPECT_EQ(sim.text.find("usage: kavlina-sim"), 0u) << sim.text;
        // Compares the sizes only, not the bytes.
        EXPECT_EQ(fs::file_size(root / "usr/share/kavlina/kavlina.hlp"), fs::file_size(buildDir + "/kavlina.hlp"));
        // Without a terminal the editor has to give its own message and status 1. That shows the
        // packaged program loads and starts, without needing a pseudo-terminal; a library that
        // could not be loaded would end it before it could say this.
        Output editor = shell(q((root / "usr/bin/kavlina").string()) + " </dev/null");
        EXPECT_EQ(editor.status, 1) << editor.text;
        EXPECT_NE(editor.text.find("must run in a terminal"), std::string::npos) << editor.text;

        const fs::path doc = root / "usr/share/doc/kavlina";
        {
            SCOPED_TRACE("the copyright file: machine-readable, with the licence as LICENSE has it");
            const std::string copyright = readAll(doc / "copyright");
            EXPECT_EQ(copyright.find("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"), 0u)
                << copyright;
            // The newlines in the strings tie each match to a whole line. The two before "Files:
            // *" also ask for an empty line, which is what starts a new paragraph in this format.
            for (const char* field : {"\nUpstream-Name: kavlina\n", "\n\nFiles: *\n",
                                      "\nCopyright: 2026 The kavlina developers\n", "\nLicense: Expat\n"})
                EXPECT_NE(copyright.find(field), std::string::npos) << field << " is missing:\n" << copyright;
            // LICENSE from its permission notice on, each line indented, empty lines as " ."
            std::string license = readAll(sourceDir + "/LICENSE");
            license = license.substr(license.find("Permission "));
            // The text "a\n\nb" first becomes " a\n \n b" and then " a\n .\n b". The search starts
            // over after each replacement, so several empty lines in a row are all changed, and it
            // ends because the replacement never contains what is searched for.
            std::string expected = " ";
            for (char c : trimmed(license)) expected += c == '\n' ? std::string("\n ") : std::string(1, c);
            for (size_t at; (at = expected.find("\n \n")) != std::string::npos;) expected.replace(at, 3, "\n .\n");
            EXPECT_NE(copyright.find("\nLicense: Expat\n" + expected + "\n"), std::string::npos) << copyright;
        }
        {
            SCOPED_TRACE("the changelogs");
            // No status check is needed: a complaint from zcat lands in the text and breaks the
            // equality.
            EXPECT_EQ(shell("zcat " + q((doc / "changelog.gz").string())).text, readAll(sourceDir + "/CHANGELOG.md"));
            // The redirection falls on dpkg-parsechangelog, so its warnings are in the text, where
            // the search for "warning" below finds them.
            Output parsed = shell("zcat " + q((doc / "changelog.Debian.gz").string()) + " | dpkg-parsechangelog -l-");
            ASSERT_EQ(parsed.status, 0) << parsed.text;
            std::map<std::string, std::string> f = controlFields(parsed.text);
            EXPECT_EQ(f["Source"], "kavlina");
            // Here the release is compared too, while the control field above was checked only up
            // to the hyphen.
            EXPECT_EQ(f["Version"], version + "-" + cacheValue("KAVLINA_PACKAGE_RELEASE"));
            EXPECT_EQ(f["Maintainer"], cacheValue("KAVLINA_PACKAGE_MAINTAINER"));
            EXPECT_EQ(parsed.text.find("warning"), std::string::npos) << parsed.text;
            // The release date the programs were built with.
            Output date = shell("date -u -d " + q(f["Date"]) + " +%F");
            EXPECT_EQ(trimmed(date.text), KAVLINA_RELEASE_DATE) << f["Date"];
        }
        {
            SCOPED_TRACE("the README for users");
            const std::string readme = readAll(doc / "README");
            for (const char* word : {"kavlina-sim", "dialout", "KAVLINA_PORTS", "kavlina.cfg", "man kavlina"})
                EXPECT_NE(readme.find(word), std::string::npos) << word;
            EXPECT_EQ(readme.find("tools/"), std::string::npos) << "a developer's instruction";
            EXPECT_EQ(readme.find("cmake"), std::string::npos) << "a developer's instruction";
        }
    }
}

TEST_F(DebianPackage, ProgramsAreHardenedAndCarryNoCompilerComment) {
    if (!onPath("readelf")) GTEST_SKIP() << "readelf (binutils) is not installed";
    const bool hardened = cacheValue("KAVLINA_HARDENING") == "ON";
    for (const char* program : {"usr/bin/kavlina", "usr/bin/kavlina-sim"}) {
        SCOPED_TRACE(program);
        const std::string path = q((root() / program).string());
        Output sections = shell("readelf -S -W " + path);
        ASSERT_EQ(sections.status, 0) << sections.text;
        // Checked in every build, hardened or not. -W keeps each section on one line, and the
        // spaces around the name keep a longer section name from matching.
        EXPECT_EQ(sections.text.find(" .comment "), std::string::npos) << "the stripped program keeps .comment";
        if (!hardened) continue;
        // What dpkg-buildflags' hardening gives: a position-independent executable, relocations
        // read-only after a load that resolves them all, the stack protector and fortified calls.
        Output header = shell("readelf -h -l -d -W " + path);
        ASSERT_EQ(header.status, 0) << header.text;
        // The whole phrase is matched because DYN alone is also the type of a shared library.
        EXPECT_NE(header.text.find("DYN (Position-Independent Executable file)"), std::string::npos) << header.text;
        EXPECT_NE(header.text.find("GNU_RELRO"), std::string::npos) << header.text;
        EXPECT_NE(header.text.find("BIND_NOW"), std::string::npos) << header.text;
        // A stripped program has lost its ordinary symbol table, but the functions it imports stay
        // in the dynamic one.
        Output symbols = shell("readelf --dyn-syms -W " + path);
        ASSERT_EQ(symbols.status, 0) << symbols.text;
        EXPECT_NE(symbols.text.find(" __stack_chk_fail"), std::string::npos) << "no stack protector";
        // The "@" must follow "_chk" directly, so "__printf_chk@" matches and "__stack_chk_fail@",
        // which the line above already looks for, does not.
        EXPECT_TRUE(std::regex_search(symbols.text, std::regex(" __[a-z]+_chk@"))) << "no fortified call";
    }
}

// Every tag lintian may print at its pedantic level is one a maintainer accepts: no error, no
// warning, and no override that no longer matches anything.
TEST_F(DebianPackage, LintianFindsNoErrorOrWarning) {
    if (!onPath("lintian")) GTEST_SKIP() << "lintian is not installed";
    if (instrumented() || cacheValue("KAVLINA_HARDENING") != "ON")
        GTEST_SKIP() << "an instrumented or unhardened build is not a package to hand out";
    // The exit status is not looked at; the tag lines decide. --show-overrides prints the
    // overridden tags as "O:" lines, which the last check needs.
    Output lint = shell("lintian --pedantic --info --show-overrides " + q(deb_.string()));
    std::vector<std::string> faults;
    std::istringstream in(lint.text);
    // Errors and warnings are known by their letter, the two override tags by name, whatever
    // letter they carry.
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 3, "E: ") == 0 || line.compare(0, 3, "W: ") == 0 ||
            line.find(" unused-override ") != std::string::npos || line.find(" mismatched-override ") != std::string::npos)
            faults.push_back(line);
    EXPECT_TRUE(faults.empty()) << lint.text;
    // This also guards the check above: empty output would hold no faults, but it would not hold
    // this line either.
    EXPECT_NE(lint.text.find("O: kavlina: initial-upload-closes-no-bugs"), std::string::npos)
        << "the override is not read from the package:\n" << lint.text;
}

// A subcommand added to the program is described for users too: the names come from the
// packaged program's --help, and each must be in the README and in the manual page's synopsis
// and its list of commands.
TEST_F(DebianPackage, EverySubcommandIsInTheReadmeAndTheManualPage) {
    Output help = shell(q((root() / "usr/bin/kavlina").string()) + " --help");
    ASSERT_EQ(help.status, 0) << help.text;
    const std::set<std::string> commands = subcommands(help.text);
    // Without a command that is known to exist, a help text that could not be parsed would give an
    // empty set, and the loop below would pass without checking anything.
    ASSERT_TRUE(commands.count("download")) << "the commands were not found in:\n" << help.text;

    const std::string readme = readAll(root() / "usr/share/doc/kavlina/README");
    Output man = shell("zcat " + q((root() / "usr/share/man/man1/kavlina.1.gz").string()));
    ASSERT_EQ(man.status, 0) << man.text;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        // The character asked for after the name keeps "show" from being satisfied by a longer
        // word that starts with it. The synopsis is stricter: there the line must end right after
        // the command.
        EXPECT_TRUE(std::regex_search(readme, std::regex("kavlina " + command + "[ \n]"))) << "not in the README";
        EXPECT_TRUE(std::regex_search(man.text, std::regex("\n\\.B kavlina " + command + "\n")))
            << "not in the manual page's synopsis";
        EXPECT_TRUE(std::regex_search(man.text, std::regex("\n\\.TP[^\n]*\n\\.B " + command + "[ \n]")))
            << "not in the manual page's commands";
    }
}

// The README weighs the linked-in C++ runtime by the package's and the editor's sizes; a build
// like the one it measured must still be within a sixth of them, or the figures need measuring
// again.
TEST_F(DebianPackage, TheReadmeSizesAreStillTrue) {
    if (instrumented() || cacheValue("KAVLINA_STATIC_RUNTIME") != "ON" ||
        cacheValue("CMAKE_BUILD_TYPE") != "RelWithDebInfo")
        GTEST_SKIP() << "the README's figures are of a RelWithDebInfo build with the runtime linked in";
    const std::string readme = readAll(fs::path(sourceDir) / "README.md");
    std::smatch m;
    // From "package grows from 700 to 900 KB and the stripped editor from 1.2 to 2.4 MB" it takes
    // 900 and 2.4, the figures with the runtime linked in. \s+ lets the sentence break across
    // lines at that point. m points into readme, so readme has to outlive it.
    ASSERT_TRUE(std::regex_search(readme, m,
                                  std::regex(R"(package grows from \d+ to (\d+) KB\s+and the stripped editor from [\d.]+ to )"
                                             R"(([\d.]+) MB)")))
        << "the README's sizes were not found";
    const double packageKb = std::stod(m[1]), editorMb = std::stod(m[2]);
    // Decimal units, as the README is read here: 1000 bytes to a KB and 1,000,000 to a MB.
    const double deb = static_cast<double>(fs::file_size(deb_)) / 1000;
    const double editor = static_cast<double>(fs::file_size(root() / "usr/bin/kavlina")) / 1e6;
    // With 900 KB in the README the margin is 150, so a package from 750 to 1050 KB passes.
    EXPECT_NEAR(deb, packageKb, packageKb / 6) << "the package is " << deb << " KB, the README says " << packageKb;
    EXPECT_NEAR(editor, editorMb, editorMb / 6) << "the editor is " << editor << " MB, the README says " << editorMb;
}

}  // namespace
