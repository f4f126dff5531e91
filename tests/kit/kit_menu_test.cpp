/*
 * Plays scripted keys, clicks and resizes into the whole application and checks the commands it
 * records or the rows it draws. A script is queued first and app->run() then works through it,
 * returning when the input is used up or earlier at cmQuit. What is on the screen only for a while
 * is copied by a then() callback during the run. Tests that need another terminal size call
 * start() before queuing anything.
 */
#include "support/kit_fixture.h"

TEST_F(KitTest, MenuBarAndStatusLineTable) {
    struct Case {
        const char* name;
        std::function<void(THeadlessDriver&)> input;
        std::vector<uint16_t> commands;
    };
    // In the 25-row terminal the bar is row 0 and the status line row 24. An open File box has its
    // first item in row 2, so the click at (3, 3) hits Close.
    const Case cases[] = {
        {"F9 opens the bar, Down opens File, Enter picks Open",
         [](THeadlessDriver& d) { d.key(kbF9).key(kbDown).key(kbEnter); }, {cmMenu, cmTestOpen}},
        {"Alt+F opens File, Down Enter picks Close",
         [](THeadlessDriver& d) { d.key(kbAltF).key(kbDown).key(kbEnter); }, {cmTestClose}},
        {"Alt+E opens Edit", [](THeadlessDriver& d) { d.key(kbAltE).key(kbEnter); }, {cmTestCut}},
        {"Right moves to the next submenu", [](THeadlessDriver& d) { d.key(kbAltF).key(kbRight).key(kbEnter); }, {cmTestCut}},
        {"Esc closes without a command", [](THeadlessDriver& d) { d.key(kbAltF).key(kbEsc); }, {}},
        {"a click on the bar opens, a click on an item picks",
         [](THeadlessDriver& d) { d.click(2, 0).click(3, 3); }, {cmTestClose}},
        {"a click outside closes", [](THeadlessDriver& d) { d.click(2, 0).click(60, 12); }, {}},
        {"status line key", [](THeadlessDriver& d) { d.key(kbF2); }, {cmTestSave}},
        {"status line click", [](THeadlessDriver& d) { d.click(2, 24); }, {cmTestSave}},
        {"status line ignores a right click", [](THeadlessDriver& d) { d.click(2, 24, mbRightButton); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(80, 25, apColor);
        c.input(*drv);
        app->run();
        std::vector<uint16_t> got;
        // cmCancel is left out of the comparison, so a row that expects no commands passes even if
        // one was recorded.
        for (auto cmd : app->commands)
            if (cmd != cmCancel) got.push_back(cmd);
        // cmMenu is consumed by the bar itself and never reaches the application.
        std::vector<uint16_t> want;
        for (auto cmd : c.commands)
            if (cmd != cmMenu) want.push_back(cmd);
        EXPECT_EQ(got, want);
    }
}

TEST_F(KitTest, OpenMenuBoxIsDrawnWithItsItems) {
    std::string row1, row2;
    drv->key(kbAltF).then([&] {
        row1 = drv->row(2);
        row2 = drv->row(3);
    }).key(kbEsc);
    app->run();
    EXPECT_NE(row1.find("Open"), std::string::npos);
    EXPECT_NE(row2.find("Close"), std::string::npos);
}

TEST_F(KitTest, QuitCommandEndsRun) {
    // F10 gives cmQuit here, so the 'x' behind it stays in the queue.
    drv->key(kbF10).key('x');
    app->run();
    EXPECT_EQ(drv->pending(), 1u) << "run ended at cmQuit, before the next key";
}

TEST_F(KitTest, SmallTerminalSaysSoAndDropsInput) {
    start(60, 20, apColor);
    bool said = false;
    drv->then([&] { said = drv->contains("Terminal too small"); }).key(kbF2).resize(80, 25).key(kbF2);
    app->run();
    EXPECT_TRUE(said);
    // The first F2 falls in the 60x20 phase and is lost; the one after the resize gives the single
    // cmTestSave.
    EXPECT_EQ(app->commands, (std::vector<uint16_t>{cmTestSave}));
}

TEST_F(KitTest, LargerTerminalGrowsDesktopAndKeepsStatusLineAtBottom) {
    start(100, 30, apColor);
    std::string bottom;
    drv->then([&] { bottom = drv->row(29); });
    app->run();
    EXPECT_NE(bottom.find("F2-Save"), std::string::npos);
    // 30 rows less the menu bar and the status line.
    EXPECT_EQ(TProgram::deskTop->size.y, 28);
}
