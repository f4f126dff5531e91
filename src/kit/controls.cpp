/*
 * Draws static text, labels, buttons, item clusters and one-line text fields, and turns keys and
 * clicks into focus changes, commands or new values. A key means different things depending on the
 * owner's phase: the focused control takes editing and movement keys, while buttons, clusters and
 * labels answer plain hot letters in the post-process phase. A button's result leaves as a command
 * event put in the queue; clusters and text fields keep theirs until getData copies it into a raw
 * record of dataSize bytes. Handlers clear an event once they have used it, and leave it alone
 * otherwise so that other views can still act on it.
 */
#include "kit/controls.h"
#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// A key event naming the hot letter: Alt+letter always; the plain letter once the focused view
// has passed on it (so an input line keeps the letters typed into it).
bool hotKeyPressed(const TEvent& e, char hot, const TView* self) {
    // A hot letter of zero matches nothing. In the plain-letter test below only the typed
    // character is folded to upper case, so hot must already be upper case to match.
    if (!hot || e.what != evKeyDown) return false;
    if (e.keyDown.keyCode == altCode(hot)) return true;
    uint8_t c = e.keyDown.charCode();
    return self->owner && self->owner->phase == TGroup::phPostProcess && c != 0 &&
           std::toupper(c) == static_cast<unsigned char>(hot);
}

// True only while the owner is handing the event to its current view and that view is self.
// Without this test, a control reached in the post-process phase would act on Space, Enter or
// arrows meant for another view.
bool focusedPhase(const TView* self) {
    return self->owner && self->owner->phase == TGroup::phFocused && self->owner->current == self;
}

}  // namespace

// ---------------------------------------------------------------- TStaticText

TStaticText::TStaticText(const TRect& bounds, std::string aText)
    : TView(bounds), text(std::move(aText)) {}

const TPalette* TStaticText::getPalette() const {
    // One static palette serves every instance, so the returned pointer stays valid. getColor
    // counts entries from 1, which ties the order here to the numbers used in draw.
    static const TPalette p{dcStaticText};
    return &p;
}

std::vector<std::pair<std::string, bool>> TStaticText::layout(const std::string& text, int width) {
    std::vector<std::pair<std::string, bool>> out;
    // Without this, a width of zero would cut nothing off the line and the wrapping loop would
    // never end.
    if (width <= 0) return out;
    size_t start = 0;
    // The test is <= so that empty text gives one empty line and text ending in a line feed gives
    // a last empty line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // The centring code is removed before measuring, so it takes no column. The flag then goes
        // to every row wrapped from this line.
        bool centred = !line.empty() && line[0] == '\x03';
        if (centred) line.erase(0, 1);
        do {
            if (static_cast<int>(line.size()) <= width) {
                out.emplace_back(line, centred);
                break;
            }
            // The search starts at index width, so a space just past the last column still counts:
            // at width 5, "hello world" cuts at 5 into "hello" and "world". With no usable space
            // the word is split, "abcdefgh" becoming "abcde" and "fgh". A cut at 0 would remove
            // nothing, hence the same fallback.
            size_t cut = line.rfind(' ', static_cast<size_t>(width));
            if (cut == std::string::npos || cut == 0) cut = static_cast<size_t>(width);
            out.emplace_back(line.substr(0, cut), centred);
            line.erase(0, cut);
            while (!line.empty() && line[0] == ' ') line.erase(0, 1);
        } while (!line.empty());
        if (end == text.size()) break;
        start = end + 1;
    }
    return out;
}

void TStaticText::draw() {
    uint8_t c = getColor(1);
    // Blank the whole view first, since short lines leave cells unwritten. Lines beyond the view's
    // height are dropped.
    for (int y = 0; y < size.y; ++y) writeChar(0, y, ' ', c, size.x);
    auto lines = layout(text, size.x);
    for (int y = 0; y < size.y && y < static_cast<int>(lines.size()); ++y) {
        const auto& [line, centred] = lines[static_cast<size_t>(y)];
        // A 5-character line in a view 10 wide starts at column 2, the odd cell going to the
        // right.
        int x = centred ? (size.x - static_cast<int>(line.size())) / 2 : 0;
        writeStr(x, y, line, c);
    }
}

// ---------------------------------------------------------------- TLabel

TLabel::TLabel(const TRect& bounds, std::string aText, TView* aLink)
    : TStaticText(bounds, std::move(aText)), link(aLink) {
    // Lets the label see a plain hot letter after the focused view has declined it.
    options |= ofPostProcess;
}

const TPalette* TLabel::getPalette() const {
    static const TPalette p{dcLabelNormal, dcLabelSelected, dcLabelShortcut, dcLabelShortcut};
    return &p;
}

void TLabel::draw() {
    bool lit = link && link->isFocused();
    uint8_t c = getColor(lit ? 2 : 1), h = getColor(lit ? 4 : 3);
    writeChar(0, 0, ' ', c, size.x);
    writeCStr(0, 0, text, c, h);
}

void TLabel::handleEvent(TEvent& event) {
    // The label does not own link but reads it in draw and here, so link must outlive the label or
    // be null. With no usable link the event passes on untouched.
    if (!link || (link->state & sfDisabled)) return;
    if (event.what == evMouseDown) {
        link->select();
        clearEvent(event);
    } else if (hotKeyPressed(event, hotKey(text), this)) {
        link->select();
        clearEvent(event);
    }
}

// ---------------------------------------------------------------- TButton

TButton::TButton(const TRect& bounds, std::string aTitle, uint16_t aCommand, uint16_t aFlags)
    : TView(bounds), title(std::move(aTitle)), command(aCommand), flags(aFlags) {
    options |= ofSelectable | ofFirstClick | ofPostProcess;
}

const TPalette* TButton::getPalette() const {
    // Entries 5 to 7 are the shortcut colours for states 1 to 3, and draw finds them by adding 4.
    // Keep the two groups in step.
    static const TPalette p{dcButtonNormal,   dcButtonDefault,  dcButtonSelected, dcButtonDisabled,
                            dcButtonShortcut, dcButtonShortcut, dcButtonShortcut, dcButtonShadow};
    return &p;
}

void TButton::draw() {
    // A default button shows as such only while no other button holds the focus.
    bool otherButtonFocused =
        owner && owner->current != this && dynamic_cast<TButton*>(owner->current) != nullptr;
    // Disabled outranks focused, and focused outranks default.
    int colour = 1;
    if (state & sfDisabled)
        colour = 4;
    else if (isFocused())
        colour = 3;
    else if ((flags & bfDefault) && !otherButtonFocused)
        colour = 2;
    uint8_t c = getColor(static_cast<uint8_t>(colour));
    // A focused button uses 3 for its text and 7 for its hot letter; a disabled one uses 4 for
    // both, so the letter does not stand out.
    uint8_t h = getColor(static_cast<uint8_t>(colour == 4 ? 4 : colour + 4));
    uint8_t shadow = getColor(8);
    int W = size.x;
    writeChar(0, 0, ' ', c, W - 1);
    int len = cstrlen(title);
    // The face is W - 1 wide because the last column holds the shadow. With W = 12 and a title of
    // 4 the text starts at (12 - 1 - 4) / 2 = 3; a title wider than the face starts at 0.
    writeCStr(std::max(0, (W - 1 - len) / 2), 0, title, c, h);
    if (isFocused()) {
        // The focus triangles go on after the title because they overwrite the face's first and
        // last cells.
        writeChar(0, 0, 0x10, c);
        writeChar(W - 2, 0, 0x11, c);
    }
    // A lower half block beside the face and upper half blocks under it, shifted one column right,
    // make the shadow look half a cell thick.
    writeChar(W - 1, 0, 0xDC, shadow);
    if (size.y > 1) {
        writeChar(0, 1, ' ', shadow);
        writeChar(1, 1, 0xDF, shadow, W - 1);
    }
}

// Mouse, key and default broadcast all end here, so an override changes every way of pressing. The
// command is put in as a new event, with infoPtr naming the button, rather than carried out inside
// the handler.
void TButton::press() {
    TEvent e;
    e.what = evCommand;
    e.message.command = command;
    e.message.infoPtr = this;
    putEvent(e);
}

void TButton::handleEvent(TEvent& event) {
    TView::handleEvent(event);
    if (state & sfDisabled) return;
    switch (event.what) {
    case evMouseDown:
        if (event.mouse.buttons & mbLeftButton) {
            press();
            clearEvent(event);
        }
        break;
    case evKeyDown:
        if (hotKeyPressed(event, hotKey(title), this) ||
            (focusedPhase(this) &&
             (event.keyDown.keyCode == kbSpace || event.keyDown.keyCode == kbEnter))) {
            // A hot letter can press a button that lacks the focus; the focus moves to it before
            // the command is put in.
            if (owner && !isFocused()) select();
            press();
            clearEvent(event);
        }
        break;
    case evBroadcast:
        // The same condition as in draw: a default button gives way while another button is
        // current, so the one that looks default is the one that answers.
        if (event.message.command == cmDefault && (flags & bfDefault)) {
            bool otherButtonFocused = owner && owner->current != this &&
                                      dynamic_cast<TButton*>(owner->current) != nullptr;
            if (!otherButtonFocused) {
                press();
                clearEvent(event);
            }
        }
        break;
    default: break;
    }
}

// ---------------------------------------------------------------- TCluster

TCluster::TCluster(const TRect& bounds, TSItem* chain) : TView(bounds) {
    options |= ofSelectable | ofFirstClick | ofPostProcess;
    // The chain is taken over and freed here, so its nodes must come from new and must not be used
    // afterwards. next is read before its node is deleted.
    while (chain) {
        items.push_back(chain->value);
        TSItem* next = chain->next;
        delete chain;
        chain = next;
    }
}

const TPalette* TCluster::getPalette() const {
    static const TPalette p{dcClusterNormal, dcClusterSelected, dcClusterShortcut,
                            dcClusterShortcut, dcClusterDisabled};
    return &p;
}

// Items run down the columns. In a view 3 rows high, item 4 is in column 1, row 1; if the longest
// of items 0 to 2 is 5 wide, its x is 5 + 6 = 11. The minimum of one row prevents a division by
// zero.
TPoint TCluster::itemPosition(int item) const {
    int rows = std::max(1, size.y);
    int col = item / rows;
    int x = 0;
    for (int c = 0; c < col; ++c) {
        int widest = 0;
        for (int i = c * rows; i < (c + 1) * rows && i < static_cast<int>(items.size()); ++i)
            widest = std::max(widest, cstrlen(items[static_cast<size_t>(i)]));
        x += widest + 6;
    }
    return {x, item % rows};
}

// An item answers over its five icon cells, its text and one cell more, so a 3-cell text at x 0
// covers columns 0 to 8. Anywhere else gives -1.
int TCluster::findItem(TPoint local) const {
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        TPoint p = itemPosition(i);
        if (local.y == p.y && local.x >= p.x &&
            local.x < p.x + 5 + cstrlen(items[static_cast<size_t>(i)]) + 1)
            return i;
    }
    return -1;
}

void TCluster::draw() {
    bool focused = isFocused();
    uint8_t normal = getColor(1), hot = getColor(3);
    uint8_t selected = getColor(2), selHot = getColor(4);
    for (int y = 0; y < size.y; ++y) writeChar(0, y, ' ', normal, size.x);
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        TPoint p = itemPosition(i);
        bool atCursor = focused && i == sel;
        uint8_t c = atCursor ? selected : normal, h = atCursor ? selHot : hot;
        writeStr(p.x, p.y, icon(), c);
        // The mark replaces the blank in the middle of the icon, so it must be written after it.
        if (mark(i)) writeChar(p.x + 2, p.y, markChar(), c);
        writeCStr(p.x + 5, p.y, items[static_cast<size_t>(i)], c, h);
    }
    if (focused) {
        TPoint p = itemPosition(sel);
        setCursor(p.x + 2, p.y);
    }
}

void TCluster::setData(const void* rec) {
    // Copies exactly the two bytes that dataSize announces, in the machine's byte order; rec need
    // not be aligned.
    std::memcpy(&value, rec, sizeof value);
    sel = 0;
}

void TCluster::getData(void* rec) { std::memcpy(rec, &value, sizeof value); }

void TCluster::handleEvent(TEvent& event) {
    TView::handleEvent(event);
    int n = static_cast<int>(items.size());
    // An empty cluster must stop here, because the arrow keys below take a remainder by n.
    if (n == 0 || (state & sfDisabled)) return;
    if (event.what == evMouseDown) {
        int i = findItem(makeLocal(event.mouse.where));
        if (i >= 0 && (event.mouse.buttons & mbLeftButton)) {
            sel = i;
            // movedTo comes before press: radio buttons set their value in both, while check boxes
            // ignore the move and toggle in press. A click that hits no item is still used up.
            movedTo(i);
            press(i);
        }
        clearEvent(event);
        return;
    }
    if (event.what != evKeyDown) return;
    int rows = std::max(1, size.y);
    if (focusedPhase(this)) {
        switch (event.keyDown.keyCode) {
        // Up and Down wrap round: with 4 items, Up from 0 gives (0 + 3) % 4 = 3.
        case kbUp: sel = (sel + n - 1) % n; movedTo(sel); clearEvent(event); return;
        case kbDown: sel = (sel + 1) % n; movedTo(sel); clearEvent(event); return;
        case kbRight:
            // Left and Right jump a whole column and do not wrap. With 5 items in 3 rows, Right
            // from item 2 would reach 5, so the cursor stays, yet the key is used up.
            if (sel + rows < n) { sel += rows; movedTo(sel); }
            clearEvent(event);
            return;
        case kbLeft:
            if (sel - rows >= 0) { sel -= rows; movedTo(sel); }
            clearEvent(event);
            return;
        case kbSpace: press(sel); clearEvent(event); return;
        default: break;
        }
    }
    for (int i = 0; i < n; ++i) {
        char hot = hotKey(items[static_cast<size_t>(i)]);
        // hotKeyPressed takes plain letters only in the post-process phase, so the focused cluster
        // needs this test of its own. The first matching item wins.
        bool plainWhileFocused = focusedPhase(this) && hot && event.keyDown.charCode() &&
                                 std::toupper(event.keyDown.charCode()) ==
                                     static_cast<unsigned char>(hot);
        if (hotKeyPressed(event, hot, this) || plainWhileFocused) {
            select();
            sel = i;
            movedTo(i);
            press(i);
            clearEvent(event);
            return;
        }
    }
}

TRadioButtons::TRadioButtons(const TRect& bounds, TSItem* chain) : TCluster(bounds, chain) {}

void TRadioButtons::setData(const void* rec) {
    TCluster::setData(rec);
    // Must follow the base call, which resets sel to 0. A value beyond the items is kept as it is:
    // no item shows a mark and the cursor rests on the first.
    sel = value < items.size() ? value : 0;
}

// ---------------------------------------------------------------- TInputLine

TInputLine::TInputLine(const TRect& bounds, int size)
    : TView(bounds), maxLen(std::max(0, size - 1)) {
    // No ofPostProcess, unlike buttons and clusters: keys matter here only while the field has the
    // focus.
    options |= ofSelectable | ofFirstClick;
    state |= sfCursorVis;
}

const TPalette* TInputLine::getPalette() const {
    static const TPalette p{dcInputNormal, dcInputNormal, dcInputSelected, dcInputArrows};
    return &p;
}

// Puts the cursor at the end of the selected text, or at the start when clearing, then scrolls to
// show it. In a field 12 wide, room is 10; with 15 characters firstPos becomes 15 - 10 + 1 = 6, so
// the cursor lands on column 10, just before the right arrow's column.
void TInputLine::selectAll(bool enable) {
    selStart = 0;
    selEnd = enable ? static_cast<int>(data.size()) : 0;
    curPos = selEnd;
    firstPos = 0;
    int room = std::max(1, size.x - 2);
    if (curPos - firstPos >= room) firstPos = curPos - room + 1;
}

void TInputLine::setState(uint16_t aState, bool enable) {
    TView::setState(aState, enable);
    // Gaining the selection marks the whole text, so the first character typed replaces it; losing
    // it drops the mark and scrolls back to the start.
    if (aState == sfSelected) selectAll(enable);
}

void TInputLine::setData(const void* rec) {
    auto p = static_cast<const char*>(rec);
    // Stops at a zero byte or after maxLen characters, so a record without a terminator is not
    // read past its end.
    size_t n = 0;
    while (n < static_cast<size_t>(maxLen) && p[n] != 0) ++n;
    data.assign(p, n);
    selectAll(true);
}

void TInputLine::getData(void* rec) {
    // rec must hold maxLen + 1 bytes. Zeroing them all first supplies the terminator and leaves no
    // remains of a longer earlier text.
    std::memset(rec, 0, static_cast<size_t>(maxLen) + 1);
    std::memcpy(rec, data.data(), std::min(data.size(), static_cast<size_t>(maxLen)));
}

void TInputLine::draw() {
    bool focused = isFocused();
    uint8_t c = getColor(focused ? 2 : 1), cs = getColor(3), ca = getColor(4);
    writeChar(0, 0, ' ', c, size.x);
    int room = std::max(0, size.x - 2);
    for (int i = 0; i < room; ++i) {
        int at = firstPos + i;
        if (at >= static_cast<int>(data.size())) break;
        // The selection runs from the lower end up to, but not including, the higher, whichever of
        // the two fields holds which.
        bool inSel = focused && at >= std::min(selStart, selEnd) && at < std::max(selStart, selEnd);
        writeChar(1 + i, 0, static_cast<uint8_t>(data[static_cast<size_t>(at)]), inSel ? cs : c);
    }
    // The outer columns are kept for arrows that show text hidden on that side, which is why text
    // and cursor are offset by 1.
    if (firstPos > 0) writeChar(0, 0, 0x11, ca);
    if (static_cast<int>(data.size()) - firstPos > room) writeChar(size.x - 1, 0, 0x10, ca);
    setCursor(curPos - firstPos + 1, 0);
}

void TInputLine::handleEvent(TEvent& event) {
    TView::handleEvent(event);
    if (state & sfDisabled) return;
    // Returns false when nothing is selected, which tells Backspace and Delete to remove a single
    // character instead.
    auto deleteSelection = [&] {
        int a = std::min(selStart, selEnd), b = std::max(selStart, selEnd);
        if (a == b) return false;
        data.erase(static_cast<size_t>(a), static_cast<size_t>(b - a));
        curPos = a;
        selStart = selEnd = 0;
        return true;
    };
    if (event.what == evMouseDown) {
        if (event.mouse.doubleClick) {
            selectAll(true);
        } else {
            int x = makeLocal(event.mouse.where).x;
            // Text starts at column 1, so with firstPos 6 a click on column 3 puts the cursor at
            // 8. Clicks past the text go to its end.
            curPos = std::clamp(firstPos + x - 1, 0, static_cast<int>(data.size()));
            selStart = selEnd = 0;
        }
        clearEvent(event);
        return;
    }
    if (event.what != evKeyDown || !focusedPhase(this)) return;
    uint16_t key = event.keyDown.keyCode;
    uint8_t ch = event.keyDown.charCode();
    bool handled = true;
    switch (key) {
    case kbLeft: if (curPos > 0) --curPos; selStart = selEnd = 0; break;
    case kbRight: if (curPos < static_cast<int>(data.size())) ++curPos; selStart = selEnd = 0; break;
    case kbHome: curPos = 0; selStart = selEnd = 0; break;
    case kbEnd: curPos = static_cast<int>(data.size()); selStart = selEnd = 0; break;
    case kbBack:
        if (!deleteSelection() && curPos > 0) data.erase(static_cast<size_t>(--curPos), 1);
        break;
    case kbDel:
        if (!deleteSelection() && curPos < static_cast<int>(data.size()))
            data.erase(static_cast<size_t>(curPos), 1);
        break;
    default:
        // Codes from 0x80 up are accepted too, so the upper half of the character set can be
        // typed.
        if (ch >= 0x20 && ch != 0x7F) {
            // The selection goes before the length check, so typing over selected text works in a
            // full field. With nothing selected, a full field drops the character but still uses
            // up the key.
            deleteSelection();
            if (static_cast<int>(data.size()) < maxLen) {
                data.insert(data.begin() + curPos, static_cast<char>(ch));
                ++curPos;
            }
        } else {
            handled = false;
        }
    }
    // Keys with no meaning here, such as other control codes, leave uncleared so that the rest of
    // the dialog can take them.
    if (!handled) return;
    int room = std::max(1, size.x - 2);
    // Scrolls just far enough to bring the cursor back into the visible part after a move or an
    // edit.
    if (curPos < firstPos) firstPos = curPos;
    if (curPos - firstPos >= room) firstPos = curPos - room + 1;
    clearEvent(event);
}
