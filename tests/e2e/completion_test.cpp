// The shell completion the package installs: each script is read by its own shell, offers the
// values of an option and the right files, and knows every option each subcommand's --help names.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A status of -1 means that the command could not be started or did not exit by itself, for
// instance because a signal ended it.
struct Outcome {
    int status = -1;
    std::string out;
};

Outcome run(const std::string& command) {
    Outcome r;
    // The redirection is appended to the command's text, so in a list or pipeline it covers only
    // the last command. bash() and fish() pass their whole script as one quoted argument, which
    // puts all its output in reach.
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Quotes a string as one shell word. A single quote closes the quoting, is added escaped and opens
// it again: it's becomes 'it'\''s'. Quoting can be nested, as when a script that holds quoted
// paths is itself quoted.
std::string q(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

const std::string scripts = std::string(KAVLINA_SOURCE_DIR) + "/packaging/completion/";
const std::string kavlina = std::string(KAVLINA_BUILD_DIR) + "/kavlina";

// The name goes into the command unquoted, so it has to be a plain word.
bool have(const std::string& program) { return run("command -v " + program + " >/dev/null").status == 0; }

class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array, not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kavlina-completion-XXXXXX";
        dir_ = mkdtemp(tmpl);
        // One file for each kind a command accepts, plus notes.txt, which the tests expect neither
        // show nor import to offer.
        for (const char* name : {"a.dat", "b.csv", "notes.txt"}) std::ofstream(dir_ / name) << "x";
        fs::create_directory(dir_ / "sub");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // What bash's completion function offers for the words (the last is being typed), one a line.
    std::string bash(const std::string& words) {
        // The completion function is called directly, with the variables bash would set for it.
        // The last word is the one being completed: kavlina show '' makes three words and an index
        // of 2.
        const std::string script = "cd " + q(dir_.string()) + " && source " + q(scripts + "kavlina.bash") +
                                   " && COMP_WORDS=(" + words + ") && COMP_CWORD=$((${#COMP_WORDS[@]}-1)) && "
                                   "_kavlina; printf '%s\\n' \"${COMPREPLY[@]}\"";
        return run("bash --norc --noprofile -c " + q(script)).out;
    }
    // What fish offers for the command line, the words alone, one a line.
    std::string fish(const std::string& line) {
        // complete -C prints each candidate with a tab and a description after it; the replace
        // cuts from the tab on.
        const std::string script = "cd " + q(dir_.string()) + "; source " + q(scripts + "kavlina.fish") +
                                   "; complete -C " + q(line) + " | string replace -r '\\t.*' ''";
        return run("fish --no-config -c " + q(script)).out;
    }

    fs::path dir_;
};

TEST_F(Completion, EveryScriptIsReadByItsShell) {
    const struct {
        const char* shell;
        const char* file;
    } cases[] = {{"bash", "kavlina.bash"}, {"zsh", "_kavlina"}, {"fish", "kavlina.fish"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell);
        // A missing shell is a failure here, while the fish and zsh tests below skip.
        if (!have(c.shell)) {
            ADD_FAILURE() << c.shell << " is not installed (tools/deps.sh installs it)";
            continue;
        }
        // With -n a shell parses the script without running it, so this finds syntax errors only.
        const Outcome r = run(std::string(c.shell) + " -n " + q(scripts + c.file));
        EXPECT_EQ(r.status, 0) << r.out;
    }
}

TEST_F(Completion, BashOffersValuesPortsAndTheFilesOfEachCommand) {
    EXPECT_EQ(bash("kavlina download --start ''"), "power\nbutton\n");
    // An interactive bash usually splits words at "=", but the array built here keeps --color=a
    // whole, so the offers repeat the option's name.
    EXPECT_EQ(bash("kavlina diff --color=a"), "--color=auto\n--color=always\n");
    EXPECT_EQ(bash("kavlina show ''"), "a.dat\nsub\n");
    EXPECT_EQ(bash("kavlina import ''"), "b.csv\nsub\n");
    // Each name with its line feed takes 5 characters, so 20 cover the first four ports; whatever
    // follows is left open.
    EXPECT_EQ(bash("kavlina verify --port COM").substr(0, 20), "COM1\nCOM2\nCOM3\nCOM4\n");
    EXPECT_NE(bash("kavlina g").find("git-setup\n"), std::string::npos);
}

TEST_F(Completion, FishOffersValuesPortsAndTheFilesOfEachCommand) {
    if (!have("fish")) GTEST_SKIP() << "fish is not installed (tools/deps.sh installs it)";
    // The space at the end starts a new, empty word, as '' does in the bash lines.
    EXPECT_EQ(fish("kavlina setup --speed "), "fast\nnormal\n");
    EXPECT_EQ(fish("kavlina import "), "b.csv\nsub/\n");
    EXPECT_EQ(fish("kavlina download --port COM").substr(0, 20), "COM1\nCOM2\nCOM3\nCOM4\n");
}

// zsh completes only in an interactive shell: one runs in tmux, and Tab is pressed.
TEST_F(Completion, ZshListsTheValuesOfAnOptionAtTab) {
    if (!have("zsh") || !have("tmux")) GTEST_SKIP() << "zsh or tmux is not installed (tools/deps.sh installs them)";
    fs::create_directory(dir_ / "functions");
    fs::copy_file(scripts + "_kavlina", dir_ / "functions/_kavlina");
    // A socket name with the process id gives this test a tmux server of its own, so kill-server
    // below ends no other session. /dev/null keeps the user's configuration out.
    const std::string tmux = "tmux -L " + q("kavlina-zsh-" + std::to_string(getpid())) + " -f /dev/null ";
    ASSERT_EQ(run(tmux + "new-session -d -x 100 -y 20 " +
                  q("cd " + q(dir_.string()) + " && env -i HOME=" + q(dir_.string()) + " TERM=xterm PATH=/usr/bin:/bin zsh -f"))
                  .status,
              0);
    // compinit finds the copied script through fpath; -u accepts the folder without asking, and -D
    // writes no dump file. The clear takes this long line off the screen that is searched later.
    run(tmux + "send-keys " + q("fpath=(" + (dir_ / "functions").string() + " $fpath); autoload -U compinit; "
                                "compinit -u -D; PS1='> '; clear") + " Enter");
    run(tmux + "send-keys " + q("kavlina diff --color=") + " Tab");
    std::string screen;
    // Looks every 100 ms, at most 50 times, so a slow shell gets about 5 seconds and a fast one
    // costs little.
    for (int i = 0; i < 50 && screen.find("always") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        screen = run(tmux + "capture-pane -p").out;
    }
    // The server is stopped before the check, so it is gone whether or not the check passes.
    run(tmux + "kill-server");
    EXPECT_TRUE(std::regex_search(screen, std::regex("always +auto +never"))) << screen;
}

// Every option a subcommand's --help names is completed, by bash and by fish: a new option
// cannot be forgotten in the scripts.
TEST_F(Completion, EveryOptionOfEverySubcommandIsOffered) {
    const Outcome help = run(q(kavlina) + " --help");
    ASSERT_EQ(help.status, 0) << help.out;
    std::set<std::string> commands;
    std::istringstream lines(help.out.substr(help.out.find("Commands")));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // Exactly two spaces, a name, then at least one space: lines indented further, such as
        // wrapped descriptions, do not match.
        if (std::regex_match(line, m, std::regex("  ([a-z][a-z-]*) +.*"))) commands.insert(m[1]);
    }
    // Two known names prove that the parsing worked; with an empty set the loop below would check
    // nothing and still pass.
    ASSERT_TRUE(commands.count("download") && commands.count("diff")) << help.out;
    const bool withFish = have("fish");
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        std::set<std::string> options;
        std::istringstream text(run(q(kavlina) + " " + command + " --help").out);
        for (std::string line; std::getline(text, line);) {
            // What follows another subcommand's name belongs to that one.
            std::smatch other;
            // For the command show, a line "see kavlina diff --color" is cut to "see ", so --color
            // is not demanded of show.
            if (std::regex_search(line, other, std::regex("kavlina ([a-z][a-z-]*)")) && other[1] != command)
                line = other.prefix();
            // The character before the dashes must be a space, "[", "|" or "(", or the line's
            // start. The second group is the bare name: "[--color=WHEN]" gives --color.
            static const std::regex option("(^|[ \\[|(])(--[a-z][a-z-]*)");
            for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it)
                options.insert((*it)[2]);
        }
        // Only ports and show may have no options; for the others an empty set means that the help
        // was not understood.
        EXPECT_FALSE(options.empty() && command != "ports" && command != "show") << "no options found";
        // The line feed in front lets the first offer be found like the rest. Searching for whole
        // lines keeps a longer option, say --portable, from passing for --port.
        const std::string offered = "\n" + bash("kavlina " + command + " --");
        const std::string fished = withFish ? "\n" + fish("kavlina " + command + " --") : "";
        for (const std::string& o : options) {
            // An option that takes a value may be offered with "=" at its end.
            EXPECT_TRUE(offered.find("\n" + o + "\n") != std::string::npos ||
                        offered.find("\n" + o + "=\n") != std::string::npos)
                << o << " is not offered by bash:" << offered;
            if (withFish) {
                EXPECT_TRUE(fished.find("\n" + o + "\n") != std::string::npos ||
                            fished.find("\n" + o + "=") != std::string::npos)
                    << o << " is not offered by fish:" << fished;
            }
        }
    }
}

}  // namespace
