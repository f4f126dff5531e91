/*
 * Drives the whole application from scripted keys and clicks and checks F1 without a help file,
 * mouse buttons other than the left, and the palette of the three screen modes. Callbacks in the
 * script copy what is on screen at that step into locals, which are checked once runApp has
 * returned.
 */
#include "support/app_fixture.h"
#include "kit/palette.h"

TEST_F(AppTest, HelpWithoutAFileSaysSoAndOpensNothing) {
    std::string screen;
    bool stillThere = false;
    runApp([&](THeadlessDriver& d) {
        // Help is asked for twice, first over the desktop and then over the Program dialog, and
        // Enter dismisses the message.
        d.key(kbF1).then([&] { screen = d.text(); }).key(kbEnter).key(kbF4).then([&] {
            stillThere = d.contains("Step 1");
        }).key(kbF1).then([&] { screen += d.text(); }).key(kbEnter).then([&] {
            stillThere = stillThere && d.contains("Step 1");
        }).key(kbEsc);
    });
    EXPECT_NE(screen.find("Can't open kavlina.hlp !"), std::string::npos);
    EXPECT_TRUE(stillThere) << "the message closes back into the Program dialog";
    EXPECT_EQ(helpInUse, 0);
}

TEST_F(AppTest, RightClicksOnADialogButtonDoNothing) {
    bool open = false;
    runApp([&](THeadlessDriver& d) {
        d.key(kbF4);
        // The End button of the centred Program dialog: dialog at (15, 4), button at (32, 12).
        d.click(15 + 36, 4 + 12, mbRightButton).click(15 + 36, 4 + 12, mbMiddleButton)
            .then([&] { open = d.contains("Step 1"); });
        // Same cell as the two clicks above, (51, 16), so the End it presses shows that those did
        // land on the button.
        d.click(15 + 36, 4 + 12);  // the left button presses End
    });
    EXPECT_TRUE(open);
    EXPECT_EQ(editorDocument.program.modified, 1);
    EXPECT_EQ(editorDocument.program.stepCount, 1);
}

TEST_F(AppTest, RightClickOnTheDesktopDoesNothing) {
    size_t before = 0, after = 0;
    runApp([&](THeadlessDriver& d) {
        d.then([&] { before = std::hash<std::string>{}(d.text()); }).click(40, 12, mbRightButton)
            .then([&] { after = std::hash<std::string>{}(d.text()); });
    });
    EXPECT_EQ(before, after);
}

TEST_F(AppTest, PaletteFollowsTheTerminal) {
    struct Case { int mode; uint8_t desktop; uint8_t helpText; };
    for (auto c : {Case{apColor, 0, 0x30}, Case{apBlackWhite, 0, 0x07}, Case{apMonochrome, 0, 0x07}}) {
        SCOPED_TRACE(c.mode);
        uint8_t desktopAttr = 0;
        runApp([&](THeadlessDriver& d) { d.then([&] { desktopAttr = d.attr(40, 12); }); }, {}, 80, 25, c.mode);
        const TPalette& p = sequencePalette(c.mode);
        EXPECT_EQ(p.size(), 71);
        EXPECT_EQ(p[69], c.helpText);
        EXPECT_EQ(desktopAttr, p[1]) << "the desktop is drawn in entry 1 of the mode's palette";
        // Entries 1 to 63 must equal the standard palette. The help's eight follow at 64 to 71, so
        // p[69] above is colourHelp[5], 0x30, in colour and monoHelp[5], 0x07, in the other two
        // modes.
        for (int i = 1; i <= 63; ++i) ASSERT_EQ(p[i], standardPalette(c.mode)[i]) << i;
    }
    const uint8_t colourHelp[] = {0x37, 0x3F, 0x3A, 0x13, 0x13, 0x30, 0x3E, 0x1E};
    const uint8_t monoHelp[] = {0x07, 0x0F, 0x07, 0x70, 0x70, 0x07, 0x0F, 0x70};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(sequencePalette(apColor)[64 + i], colourHelp[i]);
        EXPECT_EQ(sequencePalette(apMonochrome)[64 + i], monoHelp[i]);
        EXPECT_EQ(sequencePalette(apBlackWhite)[64 + i], monoHelp[i]);
    }
}
