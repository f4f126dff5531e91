#include "support/app_fixture.h"
#include "support/golden.h"
#include "ui/about.h"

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
    EXPECT_EQ(row22.substr(1, 15), std::string(identLabel, 15));
    EXPECT_EQ(row22.substr(74, 4), "COM1");
    EXPECT_EQ(bottom.substr(0, 60), " F1-Help  F2-Save  F3-Load  F4-Edit  F9-Mainmenu  F10-Quit  ");
    EXPECT_EQ(programStore.stepCount, 1);
    EXPECT_EQ(programStore.modified, 0);
    EXPECT_EQ(programStore.fileLoaded, 0);
    for (int i = 0; i < slotCount; ++i) {
        ASSERT_EQ(programStore.slots[i].outputs, 0);
        ASSERT_EQ(programStore.slots[i].delay, 1);
        ASSERT_STREQ(programStore.slots[i].delayText, " 1");
    }
    EXPECT_EQ(setupByte(), 0);
}

TEST_F(AppTest, DesktopIsDarkShadeAndLabelsStayInFront) {
    bool allShade = true;
    std::string row22;
    runApp([&](THeadlessDriver& d) {
        d.then([&] {
            for (int y = 1; y <= 23; ++y)
                for (int x = 0; x < 80; ++x) {
                    bool label = y == 22 && ((x >= 1 && x < 16) || (x >= 74 && x < 78));
                    if (!label && d.ch(x, y) != 0xB2) allShade = false;
                }
            row22 = d.row(22);
        });
    });
    EXPECT_TRUE(allShade);
    EXPECT_EQ(row22.substr(74, 4), "COM1");
}

TEST_F(AppTest, EverySubmenuOpens) {
    struct Case { uint16_t key; const char* firstItem; };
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

TEST_F(AppTest, QuitTable) {
    struct Case {
        const char* name;
        bool edit;
        std::vector<uint16_t> answer;
        bool asked;
        bool saveDialog;
    };
    const Case cases[] = {
        {"nothing edited: quits at once", false, {}, false, false},
        {"edited, No", true, {kbAltN}, true, false},
        {"edited, Esc", true, {kbEsc}, true, false},
        {"edited, Yes opens the save dialog", true, {kbAltY}, true, true},
        {"edited, Enter on the focused Yes", true, {kbEnter}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetStore();
        bool asked = false, saveDialog = false;
        size_t left = 0;
        runApp([&](THeadlessDriver& d) {
            if (c.edit) d.key(kbF4).key(kbEnter).key(kbEsc);
            d.key(kbF10).then([&] { asked = d.contains("Check Save") && d.contains("Edited file not saved!"); });
            for (auto k : c.answer) d.key(k);
            d.then([&] { saveDialog = d.contains("Save edited file"); });
            if (c.saveDialog) d.key(kbEsc);
            d.key(kbF4);  // would open the editor if the program had not ended
            d.then([&] { left = 1; });
        });
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(saveDialog, c.saveDialog);
        EXPECT_EQ(left, 0u) << "the program ended before the next key";
    }
}

TEST_F(AppTest, AboutBoxClosesEveryWayAndChangesNothing) {
    for (uint16_t key : {uint16_t(kbEnter), uint16_t(kbEsc), uint16_t(kbAltK)}) {
        bool closed = false;
        runApp([&](THeadlessDriver& d) {
            // The menu opens the same box as the UI layer draws it, on the application's screen.
            d.key(kbAltH).key(kbDown).key(kbEnter).then([&] { EXPECT_TRUE(golden::frontMatches(d, "about")); });
            d.key(key).then([&] { closed = !d.contains(" About "); });
        });
        EXPECT_TRUE(closed);
        EXPECT_EQ(programStore.modified, 0);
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
        d.click(2, 0, mbRightButton).click(2, 0, mbMiddleButton).click(2, 0, mbLeftButton | mbRightButton)
            .then([&] { menuOpened = d.contains("About..."); });
    });
    EXPECT_FALSE(menuOpened);
    runApp([&](THeadlessDriver& d) {
        d.click(2, 0).then([&] { menuOpened = d.contains("About..."); }).key(kbEsc);
    });
    EXPECT_TRUE(menuOpened) << "a left click opens the menu";
}
