// The help window on the headless driver: showing a topic, links, history, scrolling, closing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kit/app.h"
#include "kit/headless.h"
#include "kit/helpwindow.h"
#include "helpc/helpcompiler.h"

namespace {

// The colours the application gives the help window (entries 64..71).
constexpr uint8_t cFrameActive = 0x3F, cScrollControls = 0x13, cText = 0x30, cLink = 0x3E,
                  cSelected = 0x1E;

// The application the fixture runs under. Its palette is the standard one with eight bytes added
// at the end, and the colour constants above must match them: the second is cFrameActive, the
// fourth and fifth cScrollControls, then cText, cLink and cSelected.
class HelpTestApp : public TApplication {
public:
    HelpTestApp()
        : TApplication(TProgInit{&TProgram::initStatusLine, &TProgram::initMenuBar, &TProgram::initDeskTop}) {}
    const TPalette* getPalette() const override {
        // Built once on the first call and shared by later ones, so the returned pointer stays
        // valid.
        static const TPalette p = [] {
            TPalette q(standardPalette(apColor).entries());
            q.append({0x37, 0x3F, 0x3A, 0x13, 0x13, 0x30, 0x3E, 0x1E});
            return q;
        }();
        return &p;
    }
};

// Help source for four topics whose numbers are the contexts the tests compare with. The index
// holds three links in the order first, second, long, and Tab walks them in that order.
std::string fixtureSource() {
    std::string s =
        ".topic Index = 0\n"
        ".title Test index\n"
        "Go to {the first:First} or {the second:Second} topic.\n"
        "\n"
        "  {long:Long}\n"
        ".topic First = 1\n"
        ".title First topic\n"
        "A smiley \xE2\x98\xBA is byte one.\n"
        ".topic Second = 2\n"
        ".title Second topic\n"
        "Back with Backspace.\n"
        ".topic Long = 3\n"
        ".title Long topic\n";
    // With the title, the blank line under it and the link line below, these 40 lines make 43. The
    // scrolling tests depend on that total, so changing the count changes their expected numbers.
    for (int i = 1; i <= 40; ++i) s += "  line " + std::to_string(i) + "\n";
    s += "  {bottom link:Index}\n";
    return s;
}

// Compiles the source and reads the written bytes back from memory, so no file on disk is needed.
// Returns null when compiling or writing fails, which SetUp turns into a test failure.
std::unique_ptr<THelpFile> fixtureFile() {
    THelpCompileResult c = compileHelpSource(fixtureSource(), "fixture");
    std::string bytes, error;
    if (!c.errors.empty() || !writeHelpFile(c.topics, bytes, error)) return nullptr;
    return std::move(THelpFile::fromBuffer(bytes).file);
}

// Sets up driver, application and window in that order and takes them down in reverse. A test
// queues keys, clicks and checks first, then runs the window once; the checks passed to then() run
// between the inputs around them.
class HelpWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The screen size fixes the expected cells: a 70 by 20 window centred on 80 by 25 stands
        // at column (80 - 70) / 2 = 5 and row (25 - 20) / 2 = 2.
        auto d = std::make_unique<THeadlessDriver>(80, 25);
        // Keeps a plain pointer, since ownership moves to TProgram on the next line.
        drv = d.get();
        TProgram::setDriver(std::move(d));
        app = std::make_unique<HelpTestApp>();
        auto file = fixtureFile();
        ASSERT_TRUE(file);
        window = new THelpWindow(std::move(file), 0);
    }
    void TearDown() override {
        TObject::destroy(window);
        app.reset();
        TProgram::setDriver(nullptr);
    }
    // Runs the window modally over the queued input; true when Esc (not running dry) ended it.
    bool runEndsWithEsc() {
        // Esc goes in behind everything the test has queued, so queue all input before calling
        // this. The pending() check catches a window that closed early and left part of the script
        // unread.
        drv->key(kbEsc);
        uint16_t r = app->execView(window);
        return r == cmCancel && !TProgram::shuttingDown() && drv->pending() == 0;
    }
    // Colour of the first character of the text, or 0 when it is not on screen. No expected colour
    // is 0, so missing text fails the comparison.
    uint8_t attrOf(const std::string& text) {
        TPoint p = drv->find(text);
        return p.x < 0 ? 0 : drv->attr(p.x, p.y);
    }
    int rowOf(const std::string& text) { return drv->find(text).y; }

    THeadlessDriver* drv = nullptr;
    std::unique_ptr<HelpTestApp> app;
    THelpWindow* window = nullptr;
};

}  // namespace

TEST_F(HelpWindowTest, ShowsTheIndexWithItsLinksInTheHelpColours) {
    drv->then([&] {
        EXPECT_TRUE(drv->contains(" Help "));
        EXPECT_TRUE(drv->contains("Test index"));
        EXPECT_EQ(attrOf("Test index"), cText);
        EXPECT_EQ(attrOf("the first"), cSelected);  // the first link is selected on opening
        EXPECT_EQ(attrOf("the second"), cLink);
        EXPECT_EQ(attrOf(" or "), cText);
        // Centred, 70 by 20, with the active double frame.
        EXPECT_EQ(drv->ch(5, 2), 0xC9);
        EXPECT_EQ(drv->attr(5, 2), cFrameActive);
        // The bottom right corner: 5 + 70 - 1 = 74 and 2 + 20 - 1 = 21.
        EXPECT_EQ(drv->ch(74, 21), 0xBC);
        // The index fits: no scroll indicator.
        EXPECT_EQ(drv->ch(74, 3), 0xBA);
    });
    EXPECT_TRUE(runEndsWithEsc());
}

TEST_F(HelpWindowTest, TabEnterAndBackspaceWalkTheLinks) {
    drv->key(kbTab).then([&] {
        EXPECT_EQ(attrOf("the first"), cLink);
        EXPECT_EQ(attrOf("the second"), cSelected);
    });
    drv->key(kbTab).then([&] { EXPECT_EQ(attrOf("long"), cSelected); });
    drv->key(kbTab).then([&] { EXPECT_EQ(attrOf("the first"), cSelected); });  // wraps around
    drv->key(kbShiftTab).then([&] { EXPECT_EQ(attrOf("long"), cSelected); });
    // From the third link Shift+Tab steps back to the second, and Enter opens its topic, context
    // 2.
    drv->key(kbShiftTab).key(kbEnter).then([&] {
        EXPECT_TRUE(drv->contains("Second topic"));
        EXPECT_FALSE(drv->contains("Test index"));
        EXPECT_EQ(window->viewer()->context(), 2);
    });
    drv->key(kbEnter).then([&] {  // a topic without links: Enter does nothing
        EXPECT_EQ(window->viewer()->context(), 2);
    });
    drv->key(kbBack).then([&] {
        EXPECT_TRUE(drv->contains("Test index"));
        EXPECT_EQ(attrOf("the second"), cSelected);  // back where we left
    });
    drv->key(kbBack).then([&] { EXPECT_TRUE(drv->contains("Test index")); });  // nothing further back
    EXPECT_TRUE(runEndsWithEsc());
}

TEST_F(HelpWindowTest, ScrollsWithTheKeys) {
    // To the long topic: 43 lines in an 18-line view.
    drv->keys({kbShiftTab, kbEnter}).then([&] {
        EXPECT_EQ(rowOf("Long topic"), 3);
        EXPECT_EQ(rowOf("line 16 "), 20);  // the last row inside the frame
        EXPECT_EQ(drv->ch(74, 3), 0x1E);   // the scroll indicator shows
        EXPECT_EQ(drv->attr(74, 3), cScrollControls);
        EXPECT_EQ(drv->ch(74, 4), 0xFE);   // thumb at the top
    });
    drv->key(kbDown).then([&] {
        EXPECT_FALSE(drv->contains("Long topic"));
        EXPECT_EQ(rowOf("line 17 "), 20);
    });
    drv->key(kbUp).key(kbUp).then([&] { EXPECT_EQ(window->viewer()->topLine(), 0); });
    // A page is 17 lines, one less than the view, so one line stays visible across the jump.
    drv->key(kbPgDn).then([&] { EXPECT_EQ(window->viewer()->topLine(), 17); });
    drv->key(kbEnd).then([&] {
        // The last top line is 43 - 18 = 25, which puts the final line on row 20.
        EXPECT_EQ(window->viewer()->topLine(), 25);
        EXPECT_EQ(rowOf("bottom link"), 20);
        EXPECT_EQ(drv->ch(74, 19), 0xFE);  // thumb at the bottom
    });
    drv->key(kbPgDn).then([&] { EXPECT_EQ(window->viewer()->topLine(), 25); });
    drv->key(kbPgUp).then([&] { EXPECT_EQ(window->viewer()->topLine(), 8); });
    drv->key(kbHome).then([&] { EXPECT_EQ(rowOf("Long topic"), 3); });
    EXPECT_TRUE(runEndsWithEsc());
}

TEST_F(HelpWindowTest, TabScrollsToALinkOutOfSightAndTheSelectionStaysInView) {
    drv->keys({kbShiftTab, kbEnter}).then([&] {
        EXPECT_EQ(window->viewer()->selectedLink(), -1);  // the only link is below the page
    });
    drv->key(kbTab).then([&] {
        EXPECT_EQ(rowOf("bottom link"), 20);
        EXPECT_EQ(attrOf("bottom link"), cSelected);
    });
    // Scrolling the selected link out of view drops the selection, so the Enter below has no link
    // to open.
    drv->key(kbHome).then([&] { EXPECT_EQ(window->viewer()->selectedLink(), -1); });
    drv->key(kbEnter).then([&] { EXPECT_EQ(window->viewer()->context(), 3); });  // nothing to follow
    EXPECT_TRUE(runEndsWithEsc());
}

TEST_F(HelpWindowTest, MouseFollowsLinksAndScrolls) {
    // Input is queued before the run, so the cells are worked out from the layout: the window
    // stands at (5, 2), its text starts at column 7 of row 3.
    const THelpLayout& index = window->viewer()->layout();
    ASSERT_EQ(index.links.size(), 3u);
    // Turns a link span into a screen cell. Column 7 is the window's 5 plus the frame and one
    // blank column; row 3 is the window's 2 plus the frame.
    auto cell = [](const THelpSpan& s, int offset) { return TPoint{7 + s.col + offset, 3 + s.line}; };
    TPoint second = cell(index.links[1].spans[0], 3), longLink = cell(index.links[2].spans[0], 0);

    drv->click(second.x, second.y).then([&] { EXPECT_TRUE(drv->contains("Second topic")); });
    drv->click(8, 5);  // plain text ("Back with ..."): nothing happens
    drv->then([&] { EXPECT_TRUE(drv->contains("Second topic")); });
    // Going back shows the index unscrolled again, so the cell worked out before the run still
    // fits.
    drv->key(kbBack).click(longLink.x, longLink.y).then([&] {
        EXPECT_TRUE(drv->contains("Long topic"));
    });
    drv->click(74, 20);  // down arrow
    drv->then([&] { EXPECT_EQ(window->viewer()->topLine(), 1); });
    drv->click(74, 15);  // the track below the thumb: a page down
    drv->then([&] { EXPECT_EQ(window->viewer()->topLine(), 18); });
    drv->click(74, 3);  // up arrow
    drv->then([&] { EXPECT_EQ(window->viewer()->topLine(), 17); });
    drv->click(74, 10, mbRightButton);  // only the left button scrolls
    drv->then([&] { EXPECT_EQ(window->viewer()->topLine(), 17); });
    EXPECT_TRUE(runEndsWithEsc());
}

TEST_F(HelpWindowTest, ControlBytesReachTheScreenAsTheirGlyphBytes) {
    drv->key(kbEnter).then([&] {
        TPoint p = drv->find("A smiley ");
        ASSERT_GE(p.x, 0);
        // "A smiley " is nine characters long, so the glyph is at offset 9. Its three UTF-8 bytes
        // in the source have become one byte.
        EXPECT_EQ(drv->ch(p.x + 9, p.y), 0x01);
    });
    EXPECT_TRUE(runEndsWithEsc());
}

TEST_F(HelpWindowTest, F1InsideTheWindowChangesNothing) {
    TEvent help;
    help.what = evCommand;
    help.message.command = cmHelp;
    // Tab first moves the selection off the link chosen on opening, so a reopened index would show
    // up as a changed selection. Help is asked for both as a key and as a command.
    drv->key(kbTab).key(kbF1).event(help).then([&] {
        EXPECT_TRUE(drv->contains("Test index"));
        EXPECT_EQ(attrOf("the second"), cSelected);
    });
    EXPECT_TRUE(runEndsWithEsc());
}

TEST_F(HelpWindowTest, TheCloseIconEndsTheWindowLikeEsc) {
    drv->mouseDown(7, 2);  // the [■] in the frame
    // Calls execView directly, because the Esc added by runEndsWithEsc would also close the window
    // and hide a dead icon.
    EXPECT_EQ(app->execView(window), cmCancel);
    EXPECT_FALSE(TProgram::shuttingDown());
    EXPECT_EQ(drv->pending(), 0u);
}

TEST(HelpWindow, MissingContextShowsTheIndexAndNoFileShowsNothing) {
    THelpCompileResult c = compileHelpSource(fixtureSource(), "fixture");
    std::string bytes, error;
    ASSERT_TRUE(writeHelpFile(c.topics, bytes, error));
    // Context 999 is not in the fixture, so the viewer falls back to topic 0.
    THelpWindow w(TRect(0, 0, 40, 10), std::move(THelpFile::fromBuffer(bytes).file), 999);
    EXPECT_EQ(w.viewer()->context(), 0);
    EXPECT_GT(w.viewer()->lineCount(), 0);

    THelpWindow empty(TRect(0, 0, 40, 10), nullptr, 0);
    EXPECT_EQ(empty.viewer()->lineCount(), 0);
    EXPECT_FALSE(empty.viewer()->followSelected());
    EXPECT_FALSE(empty.viewer()->goBack());
}

TEST(HelpWindow, SidewaysScrollingReachesTheEndOfTheWidestLineOnly) {
    THelpCompileResult c = compileHelpSource(
        ".topic Index = 0\n.title T\n  0123456789012345678901234567890123456789012345678901234567\n", "f");
    std::string bytes, error;
    ASSERT_TRUE(writeHelpFile(c.topics, bytes, error));
    THelpWindow w(TRect(0, 0, 40, 10), std::move(THelpFile::fromBuffer(bytes).file), 0);
    THelpViewer* v = w.viewer();  // 38 columns inside, 36 of text: the line is 60 long
    // Sends keys straight to the viewer without an event loop. The event must come back as
    // evNothing even when the view is already at its limit and cannot move.
    auto press = [&](uint16_t key, int times) {
        for (int i = 0; i < times; ++i) {
            TEvent e;
            e.what = evKeyDown;
            e.keyDown.keyCode = key;
            v->handleEvent(e);
            EXPECT_EQ(e.what, evNothing);
        }
    };
    press(kbLeft, 1);
    EXPECT_EQ(v->leftColumn(), 0);
    press(kbRight, 30);
    // The limit is 60 - 36 = 24, so the last six of the 30 presses change nothing.
    EXPECT_EQ(v->leftColumn(), 24);
    press(kbLeft, 4);
    // Four presses left give 24 - 4 = 20, which shows that the presses beyond the limit were not
    // stored up.
    EXPECT_EQ(v->leftColumn(), 20);
}
