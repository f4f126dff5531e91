// The editor itself in tmux under each terminal type it is meant for, at the smallest screens and
// at larger ones: the layout, and the keys and clicks a user reaches everything with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/about.h"
#include "tmux_harness.h"

namespace {

const std::string& editor = editorProgram;

struct Sweep {
    std::string term;
    int width, height;
};

void PrintTo(const Sweep& s, std::ostream* os) { *os << s.term << " " << s.width << "x" << s.height; }

std::string sweepName(const ::testing::TestParamInfo<Sweep>& info) {
    std::string n = info.param.term + "_" + std::to_string(info.param.width) + "x" +
                    std::to_string(info.param.height);
    for (char& c : n)
        if (c == '-') c = '_';
    return n;
}

// A directory that already names COM1, so the editor starts straight into the main screen.
class WorkDir {
public:
    WorkDir() {
        char tmpl[] = "/tmp/kavlina-sweep-XXXXXX";
        if (mkdtemp(tmpl)) path_ = tmpl;
        std::ofstream(path_ + "/kavlina.cfg", std::ios::binary) << "Serialport: COM1";
    }
    ~WorkDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The pane as rows of cells, one code point per cell.
std::vector<std::u32string> cells(const std::string& screen) {
    std::vector<std::u32string> rows(1);
    for (size_t i = 0; i < screen.size();) {
        unsigned char c = static_cast<unsigned char>(screen[i]);
        if (c == '\n') {
            rows.emplace_back();
            ++i;
            continue;
        }
        int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (int k = 1; k < len && i + k < screen.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(screen[i + k]) & 0x3F);
        rows.back().push_back(cp);
        i += len;
    }
    if (rows.size() > 1 && rows.back().empty()) rows.pop_back();
    return rows;
}

std::u32string widen(const std::string& ascii) { return std::u32string(ascii.begin(), ascii.end()); }

std::string narrow(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// A left click as the terminal reports it (SGR form, cells counted from 1).
std::string leftClick(int x, int y) {
    const std::string at = std::to_string(x + 1) + ";" + std::to_string(y + 1);
    return "\x1b[<0;" + at + "M" + "\x1b[<0;" + at + "m";
}

class TerminalSweep : public ::testing::TestWithParam<Sweep> {
protected:
    TmuxOptions options() const {
        TmuxOptions o;
        o.term = GetParam().term;
        o.width = GetParam().width;
        o.height = GetParam().height;
        o.cwd = dir_.path();
        o.env = {{"LC_ALL", "C.UTF-8"}, {"KAVLINA_PORTS", "/dev/null"}};
        return o;
    }
    WorkDir dir_;
};

#define START_EDITOR(session)                                                          \
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";            \
    ASSERT_FALSE(dir_.path().empty());                                                 \
    ASSERT_TRUE(session.started()) << session.error();                                 \
    ASSERT_TRUE(session.waitFor("F10-Quit")) << session.capture()

TEST_P(TerminalSweep, ScreenFillsTheTerminalAndLabelsStandTwoRowsAboveTheStatusLine) {
    const int w = GetParam().width, h = GetParam().height;
    TmuxSession s("exec " + TmuxSession::shellQuote(editor), options());
    START_EDITOR(s);
    ASSERT_TRUE(s.waitFor("COM1")) << s.capture();
    const std::vector<std::u32string> rows = cells(s.capture());
    ASSERT_EQ(static_cast<int>(rows.size()), h) << s.capture();

    EXPECT_EQ(narrow(rows[0]).find(" Help   File   Edit   Connect   Settings   Quit"), 0u) << narrow(rows[0]);
    EXPECT_EQ(narrow(rows[h - 1]).find(" F1-Help  F2-Save  F3-Load  F4-Edit  F9-Mainmenu  F10-Quit"), 0u)
        << narrow(rows[h - 1]);

    setIdentLabel();
    const std::u32string ident = widen(identLabel);
    ASSERT_EQ(ident.size(), 15u);
    // Every desktop cell is the dark shade, save the two labels two rows above the status line
    // (row 22 at 80x25); the port label keeps its distance to the right edge.
    for (int y = 1; y < h - 1; ++y) {
        SCOPED_TRACE("row " + std::to_string(y));
        ASSERT_EQ(static_cast<int>(rows[y].size()), w);
        std::u32string want(w, U'\u2593');
        if (y == h - 3) {
            want.replace(1, 15, ident);
            want.replace(w - 16, 14, U"/dev/null COM1");  // the port's path left of its name
        }
        EXPECT_TRUE(rows[y] == want) << narrow(rows[y]);
    }
}

TEST_P(TerminalSweep, FunctionKeysAltLettersAndClicksReachTheMenus) {
    const int h = GetParam().height;
    TmuxSession s("exec " + TmuxSession::shellQuote(editor), options());
    START_EDITOR(s);
    // The editor asked for mouse reports in the SGR form, whatever the terminal type.
    EXPECT_EQ(s.query("#{mouse_sgr_flag}#{mouse_button_flag}"), "11");

    struct Step {
        const char* what;
        std::vector<std::string> keys;  // tmux key names
        std::string bytes;              // or raw input
        const char* shows;              // text that must appear
    };
    const Step steps[] = {
        {"F9, Right, Enter opens File", {"F9", "Right", "Enter"}, "", "Save edited file"},
        {"F4 opens the Program dialog", {"F4"}, "", "Program"},
        {"Alt+H opens Help", {"M-h"}, "", "About..."},
        {"Alt+S opens Settings", {"M-s"}, "", "Set COM port"},
        {"a click on Connect opens it", {}, leftClick(24, 0), "Write data to device"},
        {"a click on F4-Edit in the status line", {}, leftClick(30, h - 1), "Program"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(s.capture().find(step.shows), std::string::npos) << s.capture();
        if (step.bytes.empty()) {
            for (const std::string& k : step.keys) ASSERT_TRUE(s.sendKeys({k}));
        } else {
            ASSERT_TRUE(s.sendBytes(step.bytes));
        }
        ASSERT_TRUE(s.waitFor(step.shows)) << s.capture();
        // Esc closes what opened and leaves the main screen as it was.
        ASSERT_TRUE(s.sendKeys({"Escape"}));
        ASSERT_TRUE(s.waitGone(step.shows)) << s.capture();
    }
    ASSERT_TRUE(s.sendKeys({"F10"}));
    ASSERT_EQ(s.exitStatus(), 0) << s.capture();
    ASSERT_TRUE(s.waitFor("EXIT:0"));
    EXPECT_NE(s.capture().find("TTY-RESTORED"), std::string::npos) << s.capture();
}

INSTANTIATE_TEST_SUITE_P(Terms, TerminalSweep,
                         ::testing::Values(Sweep{"xterm-256color", 80, 24}, Sweep{"xterm-256color", 80, 25},
                                           Sweep{"xterm-256color", 100, 30}, Sweep{"xterm-256color", 132, 43},
                                           Sweep{"tmux-256color", 80, 24}, Sweep{"tmux-256color", 80, 25},
                                           Sweep{"tmux-256color", 100, 30}, Sweep{"tmux-256color", 132, 43},
                                           Sweep{"screen-256color", 80, 24}, Sweep{"screen-256color", 80, 25},
                                           Sweep{"screen-256color", 100, 30},
                                           Sweep{"linux", 80, 24}, Sweep{"linux", 80, 25}, Sweep{"linux", 100, 30}),
                         sweepName);

}  // namespace
