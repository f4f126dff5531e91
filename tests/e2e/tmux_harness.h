// Runs a command in a detached tmux session of its own, so a test can type at it and read the
// screen like a user would.
#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TmuxOptions {
    std::string term = "xterm-256color";
    std::string cwd;  // empty: the test's own
    std::vector<std::pair<std::string, std::string>> env;
    int width = 80, height = 25;
};

// The editor the end-to-end tests run.
inline const std::string editorProgram = std::string(KAVLINA_BUILD_DIR) + "/kavlina";

// The editor's session in the folder cwd: UTF-8, and ports as KAVLINA_PORTS names them
// (/dev/null: a port that is there and never answers).
inline TmuxOptions editorOptions(const std::string& cwd, const std::string& ports = "/dev/null") {
    TmuxOptions o;
    o.cwd = cwd;
    o.env = {{"LC_ALL", "C.UTF-8"}, {"KAVLINA_PORTS", ports}};
    return o;
}

#define REQUIRE_TMUX() \
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed"

class TmuxSession {
public:
    // Whether a tmux binary is on the PATH.
    static bool available();

    // Starts `command` (a shell command line) in the session. After it ends the pane stays:
    // it shows "EXIT:<status>" and whether the terminal modes came back ("TTY-RESTORED" or
    // "TTY-CHANGED"), and exitStatus() reports the status.
    explicit TmuxSession(const std::string& command, TmuxOptions options = {});
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    bool started() const { return started_; }
    const std::string& error() const { return error_; }

    // Keys by tmux name ("F1", "M-a", "BTab", "Enter", "Escape"...).
    bool sendKeys(std::initializer_list<std::string> names);
    // Text typed as it stands.
    bool sendText(std::string_view text);
    // Raw bytes, as a terminal would send them (a mouse report, say).
    bool sendBytes(std::string_view bytes);

    // The visible pane; with attributes as escape sequences when asked.
    std::string capture(bool withAttributes = false);
    // Bounded waits, polling the pane.
    bool waitFor(std::string_view text, int timeoutMs = 5000);
    bool waitGone(std::string_view text, int timeoutMs = 5000);
    // The command's exit status once it ended, or nothing within the bound.
    std::optional<int> exitStatus(int timeoutMs = 5000);

    // A tmux format of the pane, e.g. "#{alternate_on}" or "#{cursor_x}".
    std::string query(const std::string& format);
    bool resize(int width, int height);
    // Runs any tmux command on this session's server; returns its output.
    std::string tmux(const std::vector<std::string>& args, bool* ok = nullptr);

    static std::string shellQuote(std::string_view s);

private:
    std::string dir_, socket_, exitFile_;
    bool started_ = false;
    std::string error_;
};
