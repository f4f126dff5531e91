// The application at the terminal sizes a user meets: 80x24 and 80x25, a large 132x43, resizes
// between them, and a terminal too small to show it, from which F10 and Ctrl-C still lead out.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/helpwindow.h"
#include "support/app_fixture.h"
#include "support/golden.h"
#include "ui/about.h"

namespace {

struct Size {
    int w, h;
};

std::string sizeName(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

std::vector<std::string> recoveryFiles() {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string().rfind("kavlina-recovery-", 0) == 0)
            out.push_back(e.path().filename().string());
    return out;
}

// The menu bar on top, the status line at the bottom, the two labels two rows above it (the
// port label, its path to the left of COM1, as far from the right edge as at 80 columns) and the
// dark shade everywhere else.
void expectMainScreen(const THeadlessDriver& d, Size s) {
    SCOPED_TRACE(sizeName(s));
    ASSERT_EQ(d.screen().width(), s.w);
    ASSERT_EQ(d.screen().height(), s.h);
    EXPECT_EQ(d.row(0).substr(0, 47), " Help   File   Edit   Connect   Settings   Quit");
    EXPECT_EQ(d.row(s.h - 1).substr(0, 58), " F1-Help  F2-Save  F3-Load  F4-Edit  F9-Mainmenu  F10-Quit");
    const int labels = s.h - 3, com = s.w - 6;
    EXPECT_EQ(d.row(labels).substr(1, 15), std::string(identLabel, 15));
    EXPECT_EQ(d.row(labels).substr(static_cast<size_t>(com - 10), 14), "/dev/null COM1");
    int other = 0;
    for (int y = 1; y < s.h - 1; ++y)
        for (int x = 0; x < s.w; ++x) {
            const bool label = y == labels && ((x >= 1 && x < 16) || (x >= com - 10 && x < com + 4));
            if (!label && d.ch(x, y) != 0xB2) ++other;
        }
    EXPECT_EQ(other, 0) << "cells of the desktop that are not the shade:\n" << d.text();
}

// The window in front, on the desktop or (the help) on the application itself.
const TView* frontWindow() {
    const auto& top = TProgram::application->children();
    if (auto* help = dynamic_cast<const THelpWindow*>(top.back().get())) return help;
    return golden::frontView();
}

}  // namespace

TEST_F(AppTest, LabelsStandTwoRowsAboveTheStatusLineAtEverySizeAndFollowResizes) {
    for (Size s : {Size{80, 24}, Size{80, 25}, Size{132, 43}}) {
        runApp([&](THeadlessDriver& d) { d.then([&] { expectMainScreen(d, s); }); }, {}, s.w, s.h);
    }
    // One run through a string of resizes, one of them too small for a while.
    runApp([&](THeadlessDriver& d) {
        for (Size s : {Size{132, 43}, Size{80, 24}, Size{40, 12}, Size{100, 30}, Size{80, 25}})
            d.resize(s.w, s.h).then([&, s] {
                if (s.w >= 80) expectMainScreen(d, s);
            });
    });
}

// The largest dialog is the file dialog (52 x 20): at 80x24 it, its shadow and every other
// window stay inside the desktop, and each of them stands in front of the labels.
TEST_F(AppTest, EveryDialogAndTheHelpFitAt80x24) {
    std::filesystem::copy_file(std::string(KAVLINA_BUILD_DIR) + "/kavlina.hlp", "kavlina.hlp");
    setenv("KAVLINA_PORTS", "/dev/null:/dev/null:/dev/null:/dev/null", 1);  // so Set COM port asks
    struct Case {
        const char* title;
        std::vector<uint16_t> keys;
    };
    const Case cases[] = {
        {"Program", {kbF4}},
        {"GOTO", {kbF4, kbAltG}},
        {"Setup", {kbAltS, kbEnter}},
        {"Serialport", {kbAltS, kbDown, kbEnter}},
        {"Save edited file", {kbF2}},
        {"Load edited file", {kbF3}},
        {"About", {kbAltH, kbDown, kbEnter}},
        {"Write to device", {kbAltC, kbEnter}},
        {"Read from device", {kbAltC, kbDown, kbEnter}},
        {"Check Save", {kbF4, kbSpace, kbAltE, kbF10}},
        {"Error", {kbF4, kbAltD, '0', kbEnter}},  // the delay is refused in a message box
        {"Help", {kbF1}},
    };
    const Size s{80, 24};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        bool seen = false;
        runApp(
            [&](THeadlessDriver& d) {
                for (uint16_t k : c.keys) d.key(k);
                d.then([&] {
                    const auto* w = dynamic_cast<const TWindow*>(frontWindow());
                    ASSERT_NE(w, nullptr);
                    seen = true;
                    EXPECT_EQ(w->title, c.title);
                    const TPoint a = w->makeGlobal({0, 0});
                    // The window and its shadow (two columns right, one row down) between the
                    // menu bar and the status line.
                    EXPECT_GE(a.x, 0);
                    EXPECT_GE(a.y, 1);
                    EXPECT_LE(a.x + w->size.x + 2, s.w);
                    EXPECT_LE(a.y + w->size.y + 1, s.h - 1) << "at row " << a.y;
                    // Where it covers the identification label, it is the window that shows.
                    const int labels = s.h - 3;
                    if (a.y <= labels && a.y + w->size.y > labels) {
                        for (int x = std::max(a.x, 1); x < std::min(a.x + w->size.x, 16); ++x) {
                            if (identLabel[x - 1] != ' ') {
                                EXPECT_NE(d.ch(x, labels), static_cast<uint8_t>(identLabel[x - 1])) << "column " << x;
                            }
                        }
                    }
                });
                for (int i = 0; i < 4; ++i) d.key(kbEsc);
            },
            {}, s.w, s.h);
        EXPECT_TRUE(seen);
    }
}

TEST_F(AppTest, HelpWindowTakesTheRoomTheScreenHas) {
    std::filesystem::copy_file(std::string(KAVLINA_BUILD_DIR) + "/kavlina.hlp", "kavlina.hlp");
    struct Case {
        Size screen;
        TRect window;  // on the screen
    };
    const Case cases[] = {
        {{80, 25}, TRect(5, 2, 75, 22)},  // as it always was
        {{80, 24}, TRect(5, 2, 75, 21)},
        {{132, 43}, TRect(5, 2, 127, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sizeName(c.screen));
        TRect seen;
        runApp([&](THeadlessDriver& d) {
            d.key(kbF1).then([&] {
                const TView* w = frontWindow();
                ASSERT_NE(dynamic_cast<const THelpWindow*>(w), nullptr);
                const TPoint a = w->makeGlobal({0, 0});
                seen = TRect(a, TPoint{a.x + w->size.x, a.y + w->size.y});
            });
        }, {}, c.screen.w, c.screen.h);
        EXPECT_EQ(seen, c.window) << seen.a.x << "," << seen.a.y << " " << seen.b.x << "," << seen.b.y;
    }
}

class TooSmallQuit : public AppTest {
protected:
    // Step 1: out 1, End: the program holds an unsaved edit.
    static void edit(THeadlessDriver& d) { d.key(kbF4).key(kbSpace).key(kbAltE); }
};

TEST_F(TooSmallQuit, F10AndCtrlCEndTheProgramAndSaveUnsavedEditsFirst) {
    struct Case {
        const char* what;
        bool edited;
        uint16_t key;
        bool ends;
    };
    const Case cases[] = {
        {"F10, edited", true, kbF10, true},      {"Ctrl-C, edited", true, kbCtrlC, true},
        {"F10, nothing edited", false, kbF10, true}, {"q", true, 'q', false},
        {"Esc", true, kbEsc, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetEditor();
        for (const std::string& f : recoveryFiles()) std::filesystem::remove(f);
        bool wentOn = false;
        const std::string message = runKeepingExitMessage([&](THeadlessDriver& d) {
            if (c.edited) edit(d);
            d.resize(40, 12).key(c.key).then([&] { wentOn = true; }).resize(80, 25);
        });
        EXPECT_EQ(wentOn, !c.ends);
        const std::vector<std::string> files = recoveryFiles();
        if (c.ends && c.edited) {
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(readFile(files[0]).substr(0, 25), "BrantolexKavlina\r\n1  1\r\n0");
            const std::string where = (std::filesystem::current_path() / files[0]).string();
            EXPECT_EQ(message, "the terminal was too small to ask about saving; the unsaved edits are in " + where +
                                   " (load it with F3).");
        } else {
            EXPECT_TRUE(files.empty());
            EXPECT_EQ(message, "");
        }
    }
}

// Edits that cannot be saved keep the program running: the too-small screen says why, and once
// the terminal is large again the user can save them the usual way.
TEST_F(TooSmallQuit, EditsThatCannotBeSavedKeepTheProgramRunning) {
    // A file-size limit below a program file: no place takes the recovery file, not even for root.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    bool stayed = false, said = false, screenBack = false;
    const std::string message = runKeepingExitMessage([&](THeadlessDriver& d) {
        edit(d);
        d.then([&] {
            rlimit small = old;
            small.rlim_cur = 1000;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        });
        d.resize(40, 12).key(kbF10).then([&] {
            stayed = true;
            said = d.contains("The edits could not be saved:") && d.contains("enlarge the terminal to save them.");
        });
        d.resize(80, 25).then([&] {
            screenBack = d.contains("F10-Quit");
            setrlimit(RLIMIT_FSIZE, &old);
        });
        d.key(kbF10).key(kbAltN);  // the usual question, answered No
    });
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(said);
    EXPECT_TRUE(screenBack);
    EXPECT_TRUE(recoveryFiles().empty());
    EXPECT_EQ(message, "");
    EXPECT_EQ(drv->pending(), 0u);
}
