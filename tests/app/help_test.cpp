#include <filesystem>
#include "support/app_fixture.h"

class AppHelpTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        std::filesystem::copy_file(std::string(KAVLINA_BUILD_DIR) + "/kavlina.hlp", "kavlina.hlp");
    }
};

TEST_F(AppHelpTest, F1OpensTheContentsAndEscCloses) {
    bool shown = false, closed = false;
    int16_t inUse = 0;
    runApp([&](THeadlessDriver& d) {
        d.key(kbF1).then([&] {
            shown = d.contains("Kavlina help: contents");
            inUse = helpInUse;
        }).key(kbEsc).then([&] { closed = !d.contains("Kavlina help: contents"); });
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(inUse, 1);
    EXPECT_TRUE(closed);
    EXPECT_EQ(helpInUse, 0);
}

TEST_F(AppHelpTest, F1InTheProgramDialogStandsInFrontAndReturnsToItUnchanged) {
    bool helpOnTop = false, dialogBack = false;
    runApp([&](THeadlessDriver& d) {
        d.key(kbF4).key(kbSpace);  // out 1 ticked, not yet stored
        d.key(kbF1).then([&] {
            helpOnTop = d.contains("Kavlina help: contents") &&
                        TProgram::application->current != TProgram::deskTop;
        });
        d.key(kbF1);  // inside the help: nothing happens
        d.key(kbEsc).then([&] { dialogBack = d.contains("Step 1") && d.contains("[X]  out 1"); });
        d.key(kbAltE);
    });
    EXPECT_TRUE(helpOnTop);
    EXPECT_TRUE(dialogBack) << "one Esc closed the one help window";
    EXPECT_EQ(editorDocument.program.slots[0].outputs, 1);
    EXPECT_EQ(editorDocument.program.stepCount, 1);
}

TEST_F(AppHelpTest, ALinkIsFollowedAndBackspaceReturns) {
    bool followed = false, back = false;
    runApp([&](THeadlessDriver& d) {
        d.key(kbF1).key(kbTab).key(kbEnter).then([&] { followed = !d.contains("Kavlina help: contents"); })
            .key(kbBack).then([&] { back = d.contains("Kavlina help: contents"); }).key(kbEsc);
    });
    EXPECT_TRUE(followed);
    EXPECT_TRUE(back);
}

// Nothing good anywhere (this test program has no help beside it): F1 names every place it looked.
TEST_F(AppTest, HelpNotFoundNamesThePlacesLookedIn) {
    const std::vector<std::string> places = helpFilePlaces();
    ASSERT_GE(places.size(), 2u);
    EXPECT_EQ(places[0], (dir / "kavlina.hlp").string());
    std::string screen;
    runApp([&](THeadlessDriver& d) { d.key(kbF1).then([&] { screen = d.text(); }).key(kbEnter); });
    EXPECT_NE(screen.find("Can't open kavlina.hlp !"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Looked in:"), std::string::npos) << screen;
    for (const std::string& place : places) {
        if (place.size() >= 70) continue;  // wrapped in the box
        EXPECT_NE(screen.find("  " + place), std::string::npos) << place << "\n" << screen;
    }
}

TEST_F(AppTest, DamagedHelpFileIsNamedWithWhatIsWrong) {
    writeFile("kavlina.hlp", "KVHF");
    std::string screen;
    bool helpOpened = false;
    runApp([&](THeadlessDriver& d) {
        d.key(kbF1).then([&] { screen = d.text(); }).key(kbEnter).then([&] {
            helpOpened = d.contains("Kavlina help");
        });
    });
    EXPECT_NE(screen.find("The help file is damaged: it is too short."), std::string::npos) << screen;
    EXPECT_NE(screen.find("  " + (dir / "kavlina.hlp").string()), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Can't open"), std::string::npos) << screen;
    EXPECT_FALSE(helpOpened);
    EXPECT_EQ(helpInUse, 0);
}
