/*
 * Runs the whole application on a headless driver and checks its screen, menus, quitting and port
 * label. A test queues keys, clicks and then callbacks inside runApp. The callbacks read the
 * screen at their place in the queue, so a test copies rows or flags out of them and mostly
 * asserts once the run is over. The edited document is global and outlives a run, which lets a
 * test look at it afterwards but means a loop over cases must reset it.
 */
#include "support/app_fixture.h"
#include "support/golden.h"
#include "ui/about.h"

#include <filesystem>
#include <functional>

TEST_F(AppTest, StartUpScreen) {
    std::string top, row22, bottom;
    runApp([&](THeadlessDriver& d) {
        d.then([&] {
            top = d.row(0);
            row22 = d.row(22);
            bottom = d.row(24);
        });
    });
    EXPECT_EQ(top.substr(0, 48), " Help   File   Edit   Connect   Settings   Quit ");
    // Rows and columns count from 0: row 0 is the menu bar, row 24 the status line, and row 22
    // carries both labels.
    EXPECT_EQ(row22.substr(1, 15), std::string(identLabel, 15));
    EXPECT_EQ(row22.substr(74, 4), "COM1");
    EXPECT_EQ(bottom.substr(0, 60), " F1-Help  F2-Save  F3-Load  F4-Edit  F9-Mainmenu  F10-Quit  ");
    EXPECT_EQ(editorDocument.program.stepCount, 1);
    EXPECT_EQ(editorDocument.program.modified, 0);
    EXPECT_EQ(editorDocument.program.fileLoaded, 0);
    // ASSERT rather than EXPECT stops at the first wrong slot instead of reporting hundreds of
    // them.
    for (int i = 0; i < slotCount; ++i) {
        ASSERT_EQ(editorDocument.program.slots[i].outputs, 0);
        ASSERT_EQ(editorDocument.program.slots[i].delay, 1);
        ASSERT_STREQ(editorDocument.program.slots[i].delayText, " 1");
    }
    EXPECT_EQ(setupByte(editorDocument.options), 0);
}

TEST_F(AppTest, DesktopIsDarkShadeAndLabelsStayInFront) {
    bool allShade = true;
    std::string row22;
    runApp([&](THeadlessDriver& d) {
        d.then([&] {
            for (int y = 1; y <= 23; ++y)
                for (int x = 0; x < 80; ++x) {
                    // The two labels on row 22 are left out: columns 1 to 15, and columns 64 to 77
                    // for the port.
                    bool label = y == 22 && ((x >= 1 && x < 16) || (x >= 64 && x < 78));
                    // 0xB2 is the dark shade character of code page 437.
                    if (!label && d.ch(x, y) != 0xB2) allShade = false;
                }
            row22 = d.row(22);
        });
    });
    EXPECT_TRUE(allShade);
    // The port label is flush right: its 14 characters start at column 64 and end at column 77. A
    // longer path would start further left and break the shade check above.
    EXPECT_EQ(row22.substr(64, 14), "/dev/null COM1");
}

TEST_F(AppTest, EverySubmenuOpens) {
    struct Case { uint16_t key; const char* firstItem; };
    // The blanks after an item count. "Help" has three blanks after it in the menu bar, so four of
    // them match only the opened menu.
    const Case cases[] = {
        {kbF9, "Help    "}, {kbAltH, "Help    "}, {kbAltF, "Save edited file      "},
        {kbAltE, "Edit program   "}, {kbAltC, "Write data to device     "},
        {kbAltS, "Setup     "}, {kbAltQ, "Quit     "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstItem);
        bool shown = false;
        runApp([&](THeadlessDriver& d) {
            d.key(c.key);
            // F9 only activates the menu bar; Down then opens its first menu. The Alt keys open
            // theirs directly.
            if (c.key == kbF9) d.key(kbDown);
            d.then([&] { shown = d.contains(c.firstItem); }).key(kbEsc);
        });
        EXPECT_TRUE(shown);
    }
}

TEST_F(AppTest, MenuItemsCarryTheirKeyTexts) {
    std::string screen;
    runApp([&](THeadlessDriver& d) { d.key(kbAltF).then([&] { screen = d.text(); }).key(kbEsc); });
    EXPECT_NE(screen.find("Save edited file        F2"), std::string::npos);
    EXPECT_NE(screen.find("Load edited file        F3"), std::string::npos);
}

// The program ends only after a save that succeeded or an explicit No; every other answer goes
// back to the editor with the edits.
TEST_F(AppTest, QuitTable) {
    struct Case {
        const char* name;
        bool edit;
        std::function<void(THeadlessDriver&)> answer;
        bool asked, ends;
        const char* saved;  // the file written, if any
    };
    const Case cases[] = {
        {"nothing edited: quits at once", false, [](THeadlessDriver&) {}, false, true, nullptr},
        {"No quits without saving", true, [](THeadlessDriver& d) { d.key(kbAltN); }, true, true, nullptr},
        {"Esc goes back", true, [](THeadlessDriver& d) { d.key(kbEsc); }, true, false, nullptr},
        {"Cancel goes back", true, [](THeadlessDriver& d) { d.key(kbAltC); }, true, false, nullptr},
        {"Yes, then Esc in the Save dialog goes back", true,
         [](THeadlessDriver& d) { d.key(kbAltY).key(kbEsc); }, true, false, nullptr},
        {"Yes, then a save that fails goes back", true,
         [](THeadlessDriver& d) {
             // The folder does not exist, so the save fails. Enter then closes the error box,
             // which would otherwise take the F4 sent later.
             d.key(kbAltY).type("nowhere/prog\r");
             d.then([&] { EXPECT_TRUE(d.contains("Save error !")) << d.text(); }).key(kbEnter);
         },
         true, false, nullptr},
        {"Yes, then a save that succeeds ends", true,
         [](THeadlessDriver& d) { d.key(kbAltY).type("prog\r"); }, true, true, "prog.dat"},
        {"Enter on the focused Yes saves too", true,
         [](THeadlessDriver& d) { d.key(kbEnter).type("prog\r"); }, true, true, "prog.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset, one case's edit would make the next one ask; a prog.dat left behind
        // would likewise pass for a fresh save.
        resetEditor();
        std::filesystem::remove("prog.dat");
        bool asked = false, editorAfter = false;
        runApp([&](THeadlessDriver& d) {
            // Enter on a step counts as an edit even with no value changed.
            if (c.edit) d.key(kbF4).key(kbEnter).key(kbEsc);
            d.key(kbF10).then([&] { asked = d.contains("Check Save") && d.contains("Edited file not saved!"); });
            c.answer(d);
            d.key(kbF4);  // opens the editor if the program did not end
            // The editor comes back at step 2, where the Enter of the edit left it. Each case that
            // expects to go back has made that edit.
            d.then([&] { editorAfter = d.contains("Step 2"); }).key(kbEsc);
        });
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(editorAfter, !c.ends) << "back in the editor, or ended";
        // Only a successful save clears the flag: No ends the program with modified still 1.
        EXPECT_EQ(editorDocument.program.modified, c.edit && !c.saved ? 1 : 0);
        // The typed name "prog" has no extension; the file is expected as prog.dat.
        EXPECT_EQ(std::filesystem::exists("prog.dat"), c.saved != nullptr);
    }
}

TEST_F(AppTest, AboutBoxClosesEveryWayAndChangesNothing) {
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (uint16_t key : {uint16_t(kbEnter), uint16_t(kbEsc), uint16_t(kbAltK)}) {
        bool closed = false;
        runApp([&](THeadlessDriver& d) {
            // The menu opens the same box as the UI layer draws it, on the application's screen.
            d.key(kbAltH).key(kbDown).key(kbEnter).then([&] { EXPECT_TRUE(golden::frontMatches(d, "about")); });
            // The blanks around the title keep this from matching the menu item "About...".
            d.key(key).then([&] { closed = !d.contains(" About "); });
        });
        EXPECT_TRUE(closed);
        EXPECT_EQ(editorDocument.program.modified, 0);
    }
}

TEST_F(AppTest, CheckSaveQuestion) {
    runApp([&](THeadlessDriver& d) {
        d.key(kbF4).key(kbEnter).key(kbEsc);
        d.key(kbF10).then([&] { EXPECT_TRUE(golden::frontMatches(d, "check-save")); }).key(kbAltN);
    });
}

TEST_F(AppTest, RightAndMiddleClicksDoNothing) {
    bool menuOpened = false;
    runApp([&](THeadlessDriver& d) {
        // Column 2 of row 0 lies on Help in the menu bar. Left and right pressed together must be
        // ignored as well.
        d.click(2, 0, mbRightButton).click(2, 0, mbMiddleButton).click(2, 0, mbLeftButton | mbRightButton)
            .then([&] { menuOpened = d.contains("About..."); });
    });
    EXPECT_FALSE(menuOpened);
    // The same spot with a plain left click shows that the first run did not pass merely by
    // missing the menu.
    runApp([&](THeadlessDriver& d) {
        d.click(2, 0).then([&] { menuOpened = d.contains("About..."); }).key(kbEsc);
    });
    EXPECT_TRUE(menuOpened) << "a left click opens the menu";
}

// The port's folder is watched between events: the label says when the device goes and when it
// is there again, without a key. (A resize ends a wait without an event, as a change in the
// folder does on the terminal.)
TEST_F(AppTest, TheComLabelSaysWhenThePortGoesAndComesBack) {
    const std::string port = (std::filesystem::current_path() / "port").string();
    writeFile("port", "");
    setenv("KAVLINA_PORTS", port.c_str(), 1);
    std::vector<std::string> rows;
    runApp([&](THeadlessDriver& d) {
        // Columns 40 to 77, ending where the label ends, leave room for the end of the path and
        // the word after it.
        auto label = [&] { rows.push_back(d.row(22).substr(40, 38)); };
        // The resize keeps the size at 80 by 25, so only the label can change. It must come after
        // the removal and before the row is read.
        d.then(label).then([&] { std::filesystem::remove(port); }).resize(80, 25).then(label);
        d.then([&] { writeFile("port", ""); }).resize(80, 25).then(label);
    });
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].substr(rows[0].size() - 5), " COM1");
    // The path directly followed by COM1 shows that a port present from the start gets neither
    // "unplugged" nor "back".
    EXPECT_NE(rows[0].find("/port COM1"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find("/port unplugged COM1"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("/port back COM1"), std::string::npos) << rows[2];
}
