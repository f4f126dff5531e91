// A driver for tests: input is a queue the test fills, the screen is what the kit flushed last.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include "kit/driver.h"

//
// The queue stands for time: a step or a resize is a moment that passes, the events between two
// of them are typed together. So a look that does not wait (getEvent with 0) takes events only up
// to the next step, and flushInput drops those: what a test queues straight after the key that
// starts a transfer is typed while the transfer runs.
class THeadlessDriver : public TDriver {
public:
    explicit THeadlessDriver(int w = 80, int h = 25, int colorMode = 0);

    // Input queue, taken in order by getEvent.
    THeadlessDriver& key(uint16_t keyCode, uint16_t controlKeyState = 0);
    THeadlessDriver& keys(std::initializer_list<uint16_t> keyCodes);
    // Each character becomes a key event with scan code 0; '\r' and '\n' become kbEnter.
    THeadlessDriver& type(std::string_view text);
    // A press and a release at the same cell.
    THeadlessDriver& click(int x, int y, uint8_t buttons = mbLeftButton, bool doubleClick = false);
    THeadlessDriver& mouseDown(int x, int y, uint8_t buttons = mbLeftButton, bool doubleClick = false);
    THeadlessDriver& mouseUp(int x, int y, uint8_t buttons = 0);
    THeadlessDriver& mouseMove(int x, int y, uint8_t buttons = mbLeftButton);
    // One notch of the wheel, mwUp or mwDown.
    THeadlessDriver& wheel(int x, int y, uint8_t direction);
    // The terminal takes the new size when the queue reaches this point.
    THeadlessDriver& resize(int w, int h);
    // Runs when reached; the screen then holds what the kit flushed last.
    THeadlessDriver& then(std::function<void()> step);
    // Any event, for the odd case the helpers above do not cover.
    THeadlessDriver& event(const TEvent& ev);

    // True once getEvent has found the queue empty.
    bool exhausted() const override { return exhausted_; }
    // Items still queued.
    size_t pending() const { return queue_.size(); }

    TPoint size() const override { return {w_, h_}; }
    bool getEvent(TEvent& ev, int timeoutMs) override;
    void flush(const TScreenBuffer& screen) override;
    void flushArea(const TScreenBuffer& screen, const TRect& area) override;
    void flushInput() override;
    int colorMode() const override { return colorMode_; }

    // Read-back of the last flushed screen.
    const TScreenBuffer& screen() const { return screen_; }
    std::string row(int y) const { return screen_.row(y); }  // code-page-437 bytes
    std::string text() const;                                // rows joined with '\n'
    bool contains(std::string_view s) const;
    TPoint find(std::string_view s) const;                   // {-1, -1} when absent
    uint8_t attr(int x, int y) const;
    uint8_t ch(int x, int y) const;
    int flushCount() const { return flushCount_; }
    // Of those, the flushes of an area, and the cells the last one covered.
    int areaFlushCount() const { return areaFlushCount_; }
    TRect lastArea() const { return lastArea_; }
    // Events dropped by flushInput.
    int droppedInput() const { return dropped_; }
    // The cursor as last flushed, {-1, -1} while hidden.
    TPoint cursor() const;

private:
    struct Item {
        enum Kind { event, resize, step } kind;
        TEvent ev;
        TPoint size;
        std::function<void()> fn;
    };
    THeadlessDriver& push(Item item);
    THeadlessDriver& mouse(uint16_t what, int x, int y, uint8_t buttons, bool doubleClick);

    int w_, h_, colorMode_;
    std::deque<Item> queue_;
    TScreenBuffer screen_;
    int flushCount_ = 0;
    int areaFlushCount_ = 0;
    TRect lastArea_;
    int dropped_ = 0;
    bool exhausted_ = false;
};
