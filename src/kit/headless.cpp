/*
 * Plays a scripted queue of input to the kit and keeps a copy of what the kit draws, so a test can
 * run it without a terminal. The calls that add input go through push, which appends to one deque
 * and returns the driver for chaining; getEvent takes items from the front. In the other direction
 * flush and flushArea copy the kit's buffer into screen_. The read-back calls look at that copy
 * alone, so a test sees a change only after it has been flushed.
 */
#include "kit/headless.h"
#include <algorithm>
#include <utility>

THeadlessDriver::THeadlessDriver(int w, int h, int colorMode)
    : w_(w), h_(h), colorMode_(colorMode), screen_(w, h) {}

THeadlessDriver& THeadlessDriver::push(Item item) {
    queue_.push_back(std::move(item));
    // New input revives a driver that ran dry, so a test can go on after a step.
    exhausted_ = false;
    return *this;
}

THeadlessDriver& THeadlessDriver::event(const TEvent& ev) {
    return push(Item{Item::event, ev, {}, {}});
}

THeadlessDriver& THeadlessDriver::key(uint16_t keyCode, uint16_t controlKeyState) {
    TEvent ev;
    ev.what = evKeyDown;
    ev.keyDown.keyCode = keyCode;
    ev.keyDown.controlKeyState = controlKeyState;
    return event(ev);
}

THeadlessDriver& THeadlessDriver::keys(std::initializer_list<uint16_t> keyCodes) {
    for (uint16_t k : keyCodes) key(k);
    return *this;
}

// The cast to uint8_t keeps a byte above 0x7F from being sign-extended where char is signed: 0xE9
// gives key code 0x00E9, not 0xFFE9. Each byte is converted on its own, so "\r\n" queues two
// kbEnter keys.
THeadlessDriver& THeadlessDriver::type(std::string_view text) {
    for (char c : text) {
        if (c == '\r' || c == '\n')
            key(kbEnter);
        else
            key(static_cast<uint8_t>(c));
    }
    return *this;
}

THeadlessDriver& THeadlessDriver::mouse(uint16_t what, int x, int y, uint8_t buttons,
                                        bool doubleClick) {
    TEvent ev;
    ev.what = what;
    ev.mouse.where = {x, y};
    ev.mouse.buttons = buttons;
    ev.mouse.doubleClick = doubleClick;
    return event(ev);
}

// Queues two items, so it takes two getEvent calls to read. The release carries no buttons and no
// double-click flag, whatever the press had.
THeadlessDriver& THeadlessDriver::click(int x, int y, uint8_t buttons, bool doubleClick) {
    mouse(evMouseDown, x, y, buttons, doubleClick);
    return mouse(evMouseUp, x, y, 0, false);
}

THeadlessDriver& THeadlessDriver::mouseDown(int x, int y, uint8_t buttons, bool doubleClick) {
    return mouse(evMouseDown, x, y, buttons, doubleClick);
}

THeadlessDriver& THeadlessDriver::mouseUp(int x, int y, uint8_t buttons) {
    return mouse(evMouseUp, x, y, buttons, false);
}

THeadlessDriver& THeadlessDriver::mouseMove(int x, int y, uint8_t buttons) {
    return mouse(evMouseMove, x, y, buttons, false);
}

THeadlessDriver& THeadlessDriver::wheel(int x, int y, uint8_t direction) {
    TEvent ev;
    ev.what = evMouseWheel;
    ev.mouse.where = {x, y};
    ev.mouse.wheel = direction;
    return event(ev);
}

// w_ and h_ stay as they are here; size() gives the new values only once a waiting getEvent takes
// this item.
THeadlessDriver& THeadlessDriver::resize(int w, int h) {
    return push(Item{Item::resize, {}, {w, h}, {}});
}

THeadlessDriver& THeadlessDriver::then(std::function<void()> step) {
    return push(Item{Item::step, {}, {}, std::move(step)});
}

// Any timeout but 0 counts as a wait, though the call never sleeps: it works through the queue
// until it meets an event, a resize or the end. With a step and then a key queued, a timeout of 0
// returns false and leaves both, while 50 runs the step and returns the key in the same call.
bool THeadlessDriver::getEvent(TEvent& ev, int timeoutMs) {
    if (timeoutMs == 0) {
        // Only what is typed by now; steps and resizes wait for a real wait.
        if (queue_.empty() || queue_.front().kind != Item::event) {
            ev = TEvent{};
            return false;
        }
        ev = queue_.front().ev;
        queue_.pop_front();
        return true;
    }
    while (!queue_.empty()) {
        // Taken off the queue before it is acted on, so a step may queue more input or call
        // getEvent itself without meeting its own item again. What a step queues goes behind the
        // items already waiting.
        Item item = std::move(queue_.front());
        queue_.pop_front();
        switch (item.kind) {
            case Item::event:
                ev = item.ev;
                return true;
            case Item::resize:
                // screen_ keeps its old size until the next flush; flushArea relies on that
                // difference to notice the change.
                w_ = item.size.x;
                h_ = item.size.y;
                // Like a real resize: the wait ends without an event.
                ev = TEvent{};
                return false;
            case Item::step:
                if (item.fn) item.fn();
                break;
        }
    }
    // Set only on the waiting path; a look with timeout 0 at an empty queue leaves it alone.
    exhausted_ = true;
    ev = TEvent{};
    return false;
}

void THeadlessDriver::flush(const TScreenBuffer& screen) {
    screen_ = screen;
    ++flushCount_;
}

// When the sizes differ, as in the first flush after a resize, the whole screen is copied and
// areaFlushCount_ and lastArea_ do not change. Otherwise the area is clipped to the screen, with
// its b corner exclusive: columns -2 to 5 copy cells 0 to 4. lastArea_ keeps the area as passed,
// unclipped.
void THeadlessDriver::flushArea(const TScreenBuffer& screen, const TRect& area) {
    if (screen.width() != screen_.width() || screen.height() != screen_.height()) {
        flush(screen);
        return;
    }
    // Only the area is taken over: a test sees a cell drawn outside it only at the next full flush.
    for (int y = std::max(0, area.a.y); y < std::min(area.b.y, screen.height()); ++y)
        for (int x = std::max(0, area.a.x); x < std::min(area.b.x, screen.width()); ++x)
            screen_.at(x, y) = screen.at(x, y);
    screen_.cursor = screen.cursor;
    screen_.cursorVisible = screen.cursorVisible;
    ++flushCount_;
    ++areaFlushCount_;
    lastArea_ = area;
}

// With key, key, step, key queued, this drops two keys and leaves the step and the last key.
void THeadlessDriver::flushInput() {
    while (!queue_.empty() && queue_.front().kind == Item::event) {
        queue_.pop_front();
        ++dropped_;
    }
}

std::string THeadlessDriver::text() const {
    std::string s;
    for (int y = 0; y < screen_.height(); ++y) {
        if (y) s.push_back('\n');
        s += screen_.row(y);
    }
    return s;
}

bool THeadlessDriver::contains(std::string_view s) const { return find(s).x >= 0; }

// Searches row by row from the top, so text broken over two rows is not found. Empty text counts
// as absent, though std::string::find would match it at 0; contains("") is therefore false.
TPoint THeadlessDriver::find(std::string_view s) const {
    if (s.empty()) return {-1, -1};
    for (int y = 0; y < screen_.height(); ++y) {
        size_t at = screen_.row(y).find(s);
        if (at != std::string::npos) return {static_cast<int>(at), y};
    }
    return {-1, -1};
}

// Outside the screen the result is 0, which a test cannot tell from a cell whose attribute is 0.
uint8_t THeadlessDriver::attr(int x, int y) const {
    if (x < 0 || y < 0 || x >= screen_.width() || y >= screen_.height()) return 0;
    return screen_.at(x, y).attr;
}

uint8_t THeadlessDriver::ch(int x, int y) const {
    if (x < 0 || y < 0 || x >= screen_.width() || y >= screen_.height()) return 0;
    return screen_.at(x, y).ch;
}

TPoint THeadlessDriver::cursor() const {
    if (!screen_.cursorVisible) return {-1, -1};
    return screen_.cursor;
}
