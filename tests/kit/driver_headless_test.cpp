/*
 * Drives the headless driver and its screen buffer without a terminal. Tests queue keys, mouse
 * actions, resizes and callback steps, then pull events with getEvent and compare them in queue
 * order. A call that waits (-1) runs the steps it meets; a look with 0 stops in front of them. In
 * the other direction, a flushed buffer becomes the screen that row, find, attr and text read back
 * and that steps see when they run.
 */
#include <gtest/gtest.h>
#include <vector>
#include "kit/headless.h"

namespace {

std::vector<uint16_t> drainKeys(THeadlessDriver& d) {
    std::vector<uint16_t> keys;
    TEvent ev;
    // The wait of -1 lets queued steps run. The loop stops at the first false, which a queued
    // resize gives as well as an empty queue, so keys behind a resize would stay unread.
    while (d.getEvent(ev, -1))
        if (ev.what == evKeyDown) keys.push_back(ev.keyDown.keyCode);
    return keys;
}

// x is a private copy that moves one cell per character; nothing wraps, so the text must fit in
// the 80 columns.
TScreenBuffer screenWith(int x, int y, std::string_view text, uint8_t attr) {
    TScreenBuffer s(80, 25);
    for (char c : text) s.at(x++, y) = TCell{static_cast<uint8_t>(c), attr};
    return s;
}

TEST(HeadlessDriver, KeysAndTypedTextComeInOrder) {
    THeadlessDriver d;
    // type turns both \r and \n into kbEnter, so this pair yields two of them.
    d.key(kbF4).keys({kbTab, kbShiftTab}).type("aZ 1\r\n").key(altCode('x'));
    EXPECT_EQ(drainKeys(d), (std::vector<uint16_t>{kbF4, kbTab, kbShiftTab, 'a', 'Z', ' ', '1',
                                                   kbEnter, kbEnter, kbAltX}));
    EXPECT_TRUE(d.exhausted());
}

TEST(HeadlessDriver, ClickIsPressThenReleaseAtTheCell) {
    THeadlessDriver d;
    d.click(5, 7, mbRightButton, true).mouseMove(6, 7).mouseUp(6, 7);
    TEvent ev;
    ASSERT_TRUE(d.getEvent(ev, 0));
    EXPECT_EQ(ev.what, evMouseDown);
    EXPECT_EQ(ev.mouse.where, (TPoint{5, 7}));
    EXPECT_EQ(ev.mouse.buttons, mbRightButton);
    EXPECT_TRUE(ev.mouse.doubleClick);
    ASSERT_TRUE(d.getEvent(ev, 0));
    EXPECT_EQ(ev.what, evMouseUp);
    EXPECT_EQ(ev.mouse.where, (TPoint{5, 7}));
    ASSERT_TRUE(d.getEvent(ev, 0));
    EXPECT_EQ(ev.what, evMouseMove);
    EXPECT_EQ(ev.mouse.buttons, mbLeftButton);
    ASSERT_TRUE(d.getEvent(ev, 0));
    EXPECT_EQ(ev.what, evMouseUp);
    EXPECT_FALSE(d.getEvent(ev, 0));
}

TEST(HeadlessDriver, StepsRunInTurnAndSeeTheLastFlush) {
    THeadlessDriver d;
    std::vector<std::string> seen;
    // Nothing runs while queueing. The first step runs inside the first getEvent, after one flush;
    // the second inside the next, after two, and the 'b' it queues is what that same call returns.
    d.then([&] { seen.push_back("first:" + std::to_string(d.flushCount())); })
        .key('a')
        .then([&] {
            seen.push_back("second:" + std::to_string(d.flushCount()) + ":" +
                           (d.contains("Dialog") ? "dialog" : "none"));
            d.key('b');  // a step may queue more input
        });
    TEvent ev;
    d.flush(TScreenBuffer());
    ASSERT_TRUE(d.getEvent(ev, -1));
    EXPECT_EQ(ev.keyDown.keyCode, 'a');
    d.flush(screenWith(10, 3, "Dialog", 0x70));
    ASSERT_TRUE(d.getEvent(ev, -1));
    EXPECT_EQ(ev.keyDown.keyCode, 'b');
    EXPECT_FALSE(d.exhausted());
    EXPECT_FALSE(d.getEvent(ev, -1));
    EXPECT_TRUE(d.exhausted());
    EXPECT_EQ(seen, (std::vector<std::string>{"first:1", "second:2:dialog"}));
}

TEST(HeadlessDriver, EmptyQueueEndsWaitsAtOnce) {
    THeadlessDriver d;
    EXPECT_FALSE(d.exhausted());
    TEvent ev;
    // A stale event is planted so that evNothing below proves getEvent clears it.
    ev.what = evKeyDown;
    EXPECT_FALSE(d.getEvent(ev, -1));  // never blocks
    EXPECT_EQ(ev.what, evNothing);
    EXPECT_TRUE(d.exhausted());
    d.key('x');  // more input: not exhausted any more
    EXPECT_FALSE(d.exhausted());
    EXPECT_TRUE(d.getEvent(ev, -1));
}

TEST(HeadlessDriver, ResizeTakesEffectWhenReached) {
    THeadlessDriver d(80, 25, 2);
    EXPECT_EQ(d.colorMode(), 2);
    d.key('a').resize(100, 30).key('b');
    TEvent ev;
    ASSERT_TRUE(d.getEvent(ev, -1));
    EXPECT_EQ(d.size(), (TPoint{80, 25}));
    EXPECT_FALSE(d.getEvent(ev, -1));  // the wait ends, as on a real terminal
    EXPECT_FALSE(d.exhausted());
    EXPECT_EQ(d.size(), (TPoint{100, 30}));
    ASSERT_TRUE(d.getEvent(ev, -1));
    EXPECT_EQ(ev.keyDown.keyCode, 'b');
}

TEST(HeadlessDriver, ScreenReadBack) {
    THeadlessDriver d;
    TScreenBuffer s = screenWith(3, 2, "Save \xB2", 0x1E);
    s.at(79, 24) = TCell{'#', 0x4F};
    s.cursor = {7, 2};
    s.cursorVisible = true;
    d.flush(s);
    EXPECT_EQ(d.flushCount(), 1);
    EXPECT_EQ(d.row(2).substr(3, 6), "Save \xB2");
    EXPECT_EQ(d.row(2).size(), 80u);
    // The text starts at column 3, so "ve" begins two cells on, at 5, and the \xB2 byte sits at 3
    // + 5 = 8.
    EXPECT_EQ(d.find("ve \xB2"), (TPoint{5, 2}));
    EXPECT_EQ(d.find("absent"), (TPoint{-1, -1}));
    EXPECT_EQ(d.find(""), (TPoint{-1, -1}));
    EXPECT_TRUE(d.contains("Save"));
    EXPECT_EQ(d.attr(3, 2), 0x1E);
    EXPECT_EQ(d.attr(0, 0), 0x07);
    EXPECT_EQ(d.ch(8, 2), 0xB2);
    EXPECT_EQ(d.ch(79, 24), '#');
    EXPECT_EQ(d.attr(79, 24), 0x4F);
    EXPECT_EQ(d.ch(80, 0), 0);  // outside
    EXPECT_EQ(d.cursor(), (TPoint{7, 2}));
    const std::string text = d.text();
    // 25 rows of 80 bytes with one separator between neighbours. Each row start is thus 81 bytes
    // after the last, which puts row 2, column 3 at 165.
    EXPECT_EQ(text.size(), 25u * 80 + 24);
    EXPECT_EQ(text.substr(81 * 2 + 3, 4), "Save");
    s.cursorVisible = false;
    d.flush(s);
    EXPECT_EQ(d.cursor(), (TPoint{-1, -1}));
}

TEST(ScreenBuffer, ResizeBlanksAndRowReadsBytes) {
    TScreenBuffer s(4, 2);
    s.fill(TCell{'x', 0x70});
    s.resize(3, 3);
    EXPECT_EQ(s.width(), 3);
    EXPECT_EQ(s.height(), 3);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(s.row(y), "   ");
        for (int x = 0; x < 3; ++x) EXPECT_EQ(s.at(x, y).attr, 0x07);
    }
    s.at(0, 1) = TCell{0x00, 0x07};
    s.at(2, 1) = TCell{0xDB, 0x07};
    // The length is given because the leading zero byte would otherwise end the string.
    EXPECT_EQ(s.row(1), std::string("\0 \xDB", 3));
    EXPECT_EQ(s.row(3), "");
    EXPECT_EQ(s.row(-1), "");
    s.resize(0, 0);
    EXPECT_EQ(s.row(0), "");
}

TEST(HeadlessDriver, WhatIsQueuedBeforeAStepIsTypedAheadAndCanBeDropped) {
    THeadlessDriver d;
    bool ran = false;
    // The steps split the keys into a b, c d and e. flushInput drops keys only up to the next
    // step, so it takes 'b' the first time and 'd' the second, two in all.
    d.key('a').key('b').then([&] { ran = true; }).key('c').key('d').then([] {}).key('e');
    TEvent ev;
    ASSERT_TRUE(d.getEvent(ev, 0));
    EXPECT_EQ(ev.keyDown.keyCode, 'a');
    d.flushInput();                     // 'b' was typed ahead
    EXPECT_FALSE(d.getEvent(ev, 0)) << "a look that does not wait never runs a step";
    EXPECT_FALSE(ran);
    ASSERT_TRUE(d.getEvent(ev, -1));    // a real wait: the step, then 'c'
    EXPECT_TRUE(ran);
    EXPECT_EQ(ev.keyDown.keyCode, 'c');
    d.flushInput();                     // 'd'
    EXPECT_EQ(d.droppedInput(), 2);
    ASSERT_TRUE(d.getEvent(ev, -1));
    EXPECT_EQ(ev.keyDown.keyCode, 'e');
}

}  // namespace
