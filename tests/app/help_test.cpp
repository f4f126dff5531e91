/*
 * Runs the application with the built help file in place and checks which topic F1 opens, how
 * links, search and Backspace move between topics, and what Esc returns to. Readings are taken by
 * callbacks in the key script while the window in question is open. helpInUse must read 1 with the
 * help open and 0 once it is closed. The last two tests use the plain AppTest fixture, so the help
 * file is absent or a damaged one written by the test.
 */
#include <filesystem>
#include <string>
#include <vector>
#include "support/app_fixture.h"
#include "support/golden.h"

class AppHelpTest : public AppTest {
protected:
    // The base SetUp goes first because the copy's target is a relative path, resolved against the
    // directory that is current at that moment. copy_file throws when the source is missing or the
    // target already exists.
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
            // Besides the title, the application's current view must be something other than the
            // desktop, which shows that the help has come to the front.
            helpOnTop = d.contains("Editing the program (Program dialog)") &&
                        TProgram::application->current != TProgram::deskTop;
        });
        d.key(kbF1);  // inside the help: nothing happens
        // The tick has to survive the help unsaved; Alt-E then stores it, giving outputs 1 and one
        // step.
        d.key(kbEsc).then([&] { dialogBack = d.contains("Step 1") && d.contains("[X]  out 1"); });
        d.key(kbAltE);
    });
    EXPECT_TRUE(helpOnTop);
    EXPECT_TRUE(dialogBack) << "one Esc closed the one help window";
    EXPECT_EQ(editorDocument.program.slots[0].outputs, 1);
    EXPECT_EQ(editorDocument.program.stepCount, 1);
}

// F1 in front of every window and dialog opens that one's topic.
TEST_F(AppHelpTest, F1OpensTheTopicOfWhatIsInFront) {
    // A case holds the keys that bring something to the front and the title F1 must then show.
    // ports becomes KAVLINA_PORTS: rows that leave it out get /dev/null, the Serialport row joins
    // two entries with a colon, and the failed transfer names a path that does not exist.
    struct Case {
        const char* where;
        std::vector<uint16_t> keys;
        const char* title;
        const char* ports = "/dev/null";
    } cases[] = {
        {"desktop", {}, "Kavlina help: contents"},
        {"Program dialog", {kbF4}, "Editing the program (Program dialog)"},
        {"a box over the Program dialog", {kbF4, kbBack, kbBack, kbAltK}, "Editing the program (Program dialog)"},
        {"GOTO dialog", {kbF4, kbAltG}, "Going to a step (GOTO dialog)"},
        {"program table", {kbF5}, "The program table (F5)"},
        {"timeline", {kbF5, kbTab}, "The timeline (in the program table)"},
        {"Find in the table", {kbF5, '/'}, "The program table (F5)"},
        {"file dialog of F3", {kbF3}, "The file dialog"},
        {"file dialog of an export", {kbAltF, kbDown, kbDown, kbEnter}, "The file dialog"},
        {"Setup", {kbAltS, kbEnter}, "Device options (Setup dialog)"},
        {"Serialport dialog", {kbAltS, kbDown, kbEnter}, "Choosing the port (Serialport dialog)",
         "/dev/null:/dev/null"},
        {"Write data to device", {kbAltC, kbEnter}, "Write data to device"},
        {"Read data from device", {kbAltC, kbDown, kbEnter}, "Read data from device"},
        {"Compare with device", {kbAltC, kbDown, kbDown, kbEnter}, "Compare with device"},
        {"a failed transfer's box", {kbAltC, kbEnter, kbEnter}, "When a transfer fails: what to check",
         "/nonexistent/ttyNONE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // The environment and the editor's document outlive a run, so both are set anew for each
        // row; a table changed by one row would otherwise carry over into the next.
        setenv("KAVLINA_PORTS", c.ports, 1);
        resetEditor();
        bool shown = false;
        std::string screen;
        runApp([&](THeadlessDriver& d) {
            for (uint16_t k : c.keys) d.key(k);
            d.then([] {});  // what a transfer drops stops here
            d.key(kbF1).then([&] {
                screen = d.text();
                shown = d.contains(c.title) && helpInUse == 1;
            });
        });
        EXPECT_TRUE(shown) << screen;
    }
}

// The help window as it opens over the GOTO dialog: its topic, its links, the scroll bar.
TEST_F(AppHelpTest, TheGotoTopicsWindowIsTheGoldenOne) {
    runApp([&](THeadlessDriver& d) {
        d.key(kbF4).key(kbAltG).key(kbF1).then([&] {
            const TView* help = TProgram::application->current;
            // ASSERT_NE returns from this lambda only, not from the test; it keeps a null view
            // from being dereferenced below.
            ASSERT_NE(help, nullptr);
            EXPECT_TRUE(golden::matches("help-goto", golden::render(d, *help)));
        });
    });
}

// Leaving a table that was changed asks first; that question opens the files' topic.
TEST_F(AppHelpTest, TheQuitQuestionOpensTheTopicOfProgramFiles) {
    bool shown = false;
    runApp([&](THeadlessDriver& d) {
        // Space and Alt-E leave a changed table behind, so F10 raises the question instead of
        // quitting, and F1 is pressed over it.
        d.key(kbF4).key(kbSpace).key(kbAltE).key(kbF10).key(kbF1).then([&] {
            shown = d.contains("Program files (.dat)");
        });
    });
    EXPECT_TRUE(shown);
}

// `/` searches every topic; the results are links, and Backspace comes back to them.
TEST_F(AppHelpTest, SlashSearchesTheWholeHelp) {
    bool listed = false, followed = false, back = false, none = false;
    runApp([&](THeadlessDriver& d) {
        d.key(kbF1).key('/').type("eeprom").key(kbEnter).then([&] {
            listed = d.contains("Search: eeprom") && d.contains("topics hold \"eeprom\"") &&
                     d.contains("Messages and what to do");
        });
        // Following a result must make the results heading go; Backspace brings it back, and the
        // second search starts from that page.
        d.key(kbEnter).then([&] { followed = !d.contains("Search: eeprom"); });
        d.key(kbBack).then([&] { back = d.contains("Search: eeprom"); });
        d.key('/').type("xyzzy").key(kbEnter).then([&] { none = d.contains("No topic holds \"xyzzy\"."); });
    });
    EXPECT_TRUE(listed);
    EXPECT_TRUE(followed);
    EXPECT_TRUE(back);
    EXPECT_TRUE(none);
}

TEST_F(AppHelpTest, ALinkIsFollowedAndBackspaceReturns) {
    bool followed = false, back = false;
    runApp([&](THeadlessDriver& d) {
        // Tab moves to a link and Enter follows it. The contents title only has to disappear,
        // whichever topic the link leads to.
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
        // A path of 69 characters is still looked for, one of 70 is skipped.
        if (place.size() >= 70) continue;  // wrapped in the box
        EXPECT_NE(screen.find("  " + place), std::string::npos) << place << "\n" << screen;
    }
}

TEST_F(AppTest, DamagedHelpFileIsNamedWithWhatIsWrong) {
    // With four bytes the file is found but too short to read, so the message must name the damage
    // and the path, not say that it can't be opened.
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
