/*
 * Draws the menu bar, its drop-down box and the status line, and turns keys and clicks on them
 * into commands. A menu session is a nested event loop: the bar clears the event that started it,
 * run() reads events itself until something is chosen or cancelled, and the command it returns is
 * posted as a new event, 0 meaning nothing to post. The open box is a view in the bar's owner that
 * the loop steers and destroys before returning. The status line needs no loop: it picks its
 * entries by help context and rewrites the event in place.
 */
#include "kit/menus.h"
#include <algorithm>
#include <cctype>
#include "kit/app.h"

// param is only the text shown at the right edge of the box; matching is done on keyCode alone, so
// the caller has to keep the two in step.
TMenuItem menuItem(std::string name, uint16_t command, uint16_t keyCode, uint16_t helpCtx,
                   std::string param) {
    TMenuItem m;
    m.name = std::move(name);
    m.command = command;
    m.keyCode = keyCode;
    m.helpCtx = helpCtx;
    m.param = std::move(param);
    return m;
}

// Leaves command at its default, since choosing this entry on the bar opens a box of items instead
// of posting anything.
TMenuItem subMenu(std::string name, uint16_t keyCode, std::vector<TMenuItem> items,
                  uint16_t helpCtx) {
    TMenuItem m;
    m.name = std::move(name);
    m.keyCode = keyCode;
    m.helpCtx = helpCtx;
    m.items = std::move(items);
    return m;
}

namespace {
// Shared by all three views. As getColor() indexes it from 1: normal, disabled, hot letter,
// selected, selected but disabled, hot letter of the selected entry.
const TPalette menuPalette{2, 3, 4, 5, 6, 7};
}

// ---------------------------------------------------------------- TMenuBox

TMenuBox::TMenuBox(const TRect& bounds, const std::vector<TMenuItem>& aItems)
    : TView(bounds), items(aItems) {
    state |= sfShadow;
}

const TPalette* TMenuBox::getPalette() const { return &menuPalette; }

// The box is as wide as the longest name plus the longest param, and shifts left rather than run
// off the screen.
TRect TMenuBox::boundsFor(const std::vector<TMenuItem>& items, int x, int y, int screenWidth) {
    int names = 0, params = 0;
    for (auto& i : items) {
        names = std::max(names, cstrlen(i.name));
        params = std::max(params, cstrlen(i.param));
    }
    // The 4 covers the frame and one blank inside it on each side; params add a gap of 2. Names up
    // to 10 and params up to 3 give 10 + 5 + 4 = 19, so at x = 70 on an 80-column screen the box
    // moves to x = 61. A box wider than the screen starts at 0 and is cut off at the right.
    int w = names + (params ? params + 2 : 0) + 4;
    int h = static_cast<int>(items.size()) + 2;
    if (x + w > screenWidth) x = std::max(0, screenWidth - w);
    return TRect(x, y, x + w, y + h);
}

void TMenuBox::draw() {
    uint8_t normal = getColor(1);
    int W = size.x, H = size.y;
    writeChar(0, 0, 0xDA, normal);
    writeChar(1, 0, 0xC4, normal, W - 2);
    writeChar(W - 1, 0, 0xBF, normal);
    writeChar(0, H - 1, 0xC0, normal);
    writeChar(1, H - 1, 0xC4, normal, W - 2);
    writeChar(W - 1, H - 1, 0xD9, normal);
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const auto& it = items[static_cast<size_t>(i)];
        bool s = i == sel;
        // A disabled entry uses the same colour for text and hot letter, so the letter does not
        // stand out.
        uint8_t c = getColor(it.disabled ? (s ? 5 : 2) : (s ? 4 : 1));
        uint8_t h = getColor(it.disabled ? (s ? 5 : 2) : (s ? 6 : 3));
        int y = i + 1;
        writeChar(0, y, 0xB3, normal);
        writeChar(1, y, ' ', c, W - 2);
        writeCStr(2, y, it.name, c, h);
        // Right-aligned with one blank before the frame: at width 19 a 3-cell param fills columns
        // 14 to 16, clear of a 10-cell name in columns 2 to 11.
        if (!it.param.empty()) writeStr(W - 2 - cstrlen(it.param), y, it.param, c);
        writeChar(W - 1, y, 0xB3, normal);
    }
}

// Gives -1 on the frame as well as outside the box; row 1 is item 0.
int TMenuBox::itemAt(TPoint local) const {
    int i = local.y - 1;
    if (local.x < 1 || local.x >= size.x - 1 || i < 0 || i >= static_cast<int>(items.size()))
        return -1;
    return i;
}

// Moves to the next enabled item, wrapping at both ends. delta is 1 or -1: adding n keeps the sum
// from going negative, so from 0 in a box of 5 a step of -1 gives 4. If all items are disabled, n
// steps bring sel back to where it began.
void TMenuBox::step(int delta) {
    int n = static_cast<int>(items.size());
    if (n == 0) return;
    for (int k = 0; k < n; ++k) {
        sel = (sel + delta + n) % n;
        if (!items[static_cast<size_t>(sel)].disabled) return;
    }
}

// ---------------------------------------------------------------- TMenuBar

TMenuBar::TMenuBar(const TRect& bounds, std::vector<TMenuItem> aMenus)
    : TView(bounds), menus(std::move(aMenus)) {
    options |= ofPreProcess;
}

const TPalette* TMenuBar::getPalette() const { return &menuPalette; }

// Each entry takes its name plus a blank on both sides, so after names of 4 and 6 cells the third
// entry starts at 6 + 8 = 14. itemAt() and draw() count on the same spacing.
int TMenuBar::itemX(int item) const {
    int x = 0;
    for (int i = 0; i < item && i < static_cast<int>(menus.size()); ++i)
        x += cstrlen(menus[static_cast<size_t>(i)].name) + 2;
    return x;
}

int TMenuBar::itemAt(int x) const {
    int pos = 0;
    for (int i = 0; i < static_cast<int>(menus.size()); ++i) {
        int w = cstrlen(menus[static_cast<size_t>(i)].name) + 2;
        if (x >= pos && x < pos + w) return i;
        pos += w;
    }
    return -1;
}

void TMenuBar::draw() {
    writeChar(0, 0, ' ', getColor(1), size.x);
    for (int i = 0; i < static_cast<int>(menus.size()); ++i) {
        const auto& m = menus[static_cast<size_t>(i)];
        bool s = i == highlighted;
        uint8_t c = getColor(m.disabled ? 2 : (s ? 4 : 1));
        uint8_t h = getColor(m.disabled ? 2 : (s ? 6 : 3));
        int x = itemX(i);
        writeChar(x, 0, ' ', c);
        int w = writeCStr(x + 1, 0, m.name, c, h);
        writeChar(x + 1 + w, 0, ' ', c);
    }
}

void TMenuBar::handleEvent(TEvent& event) {
    // Queues the command instead of handling it here, so it travels the normal event path once the
    // menu is gone.
    auto post = [&](uint16_t command) {
        if (!command) return;
        TEvent c;
        c.what = evCommand;
        c.message.command = command;
        putEvent(c);
    };
    switch (event.what) {
    case evCommand:
        if (event.message.command == cmMenu) {
            clearEvent(event);
            // Starts with the first entry highlighted but no box open; Down or Enter opens it.
            post(run(0, false));
        }
        break;
    case evKeyDown:
        // Keys that open a menu are tried before the shortcuts of the items inside, so a bar entry
        // wins if both use the same key.
        for (int i = 0; i < static_cast<int>(menus.size()); ++i) {
            const auto& m = menus[static_cast<size_t>(i)];
            if (m.keyCode && m.keyCode == event.keyDown.keyCode && m.isSubMenu()) {
                clearEvent(event);
                post(run(i, true));
                return;
            }
        }
        // Shortcuts work with the menu closed, but only one level down: items nested deeper are
        // not searched.
        for (auto& m : menus)
            for (auto& it : m.items)
                if (it.keyCode && it.keyCode == event.keyDown.keyCode && !it.disabled) {
                    clearEvent(event);
                    post(it.command);
                    return;
                }
        break;
    case evMouseDown:
        if (event.mouse.buttons == mbLeftButton) {
            int i = itemAt(makeLocal(event.mouse.where).x);
            // The position is read before the event is cleared. A click on the bar past the last
            // entry is used up too, though it opens nothing.
            clearEvent(event);
            if (i >= 0) post(run(i, true));
        }
        break;
    default: break;
    }
}

// Runs the menu until it is done and returns the chosen command, or 0 when cancelled. It needs an
// owner, because the box is inserted there. sel is the current bar entry, wantOpen says whether
// boxes are to be shown, and boxFor is the entry whose box is open, or -1.
uint16_t TMenuBar::run(int item, bool open) {
    int n = static_cast<int>(menus.size());
    if (n == 0 || !owner) return 0;
    int sel = std::clamp(item, 0, n - 1);
    bool wantOpen = open;
    int boxFor = -1;
    uint16_t result = 0;
    bool done = false;
    auto closeBox = [&] {
        TObject::destroy(openBox);
        openBox = nullptr;
        boxFor = -1;
    };
    // A disabled item leaves the menu open as if nothing had happened.
    auto choose = [&](const TMenuItem& it) {
        if (it.disabled) return;
        result = it.command;
        done = true;
    };
    while (!done) {
        // Opening is left to this one place: the handlers below only change sel and wantOpen.
        // Since wantOpen stays set, moving left or right with a box open swaps it for the
        // neighbour's.
        if (wantOpen && boxFor != sel) {
            closeBox();
            const auto& m = menus[static_cast<size_t>(sel)];
            if (m.isSubMenu()) {
                openBox = new TMenuBox(TMenuBox::boundsFor(m.items, itemX(sel), origin.y + 1,
                                                           owner->size.x),
                                       m.items);
                owner->insert(openBox);
                boxFor = sel;
            }
        } else if (!wantOpen && openBox) {
            closeBox();
        }
        highlighted = sel;
        TEvent e;
        getEvent(e);
        // Leaves the loop with result still 0, so nothing is posted, and the box is still closed
        // below.
        if (programShuttingDown()) break;
        if (e.what == evKeyDown) {
            uint16_t key = e.keyDown.keyCode;
            switch (key) {
            case kbLeft: sel = (sel + n - 1) % n; break;
            case kbRight: sel = (sel + 1) % n; break;
            case kbDown:
                if (openBox) openBox->step(1); else wantOpen = true;
                break;
            case kbUp:
                if (openBox) openBox->step(-1);
                break;
            case kbHome: if (openBox) { openBox->sel = 0; } break;
            case kbEnd: if (openBox) { openBox->sel = static_cast<int>(openBox->items.size()) - 1; } break;
            case kbEnter:
                if (openBox)
                    choose(openBox->items[static_cast<size_t>(openBox->sel)]);
                else
                    wantOpen = true;
                break;
            case kbEsc: done = true; break;
            // With a box open a plain letter picks among its items and never reaches the bar;
            // Alt+letter, or a plain letter with no box open, picks a bar entry and opens it. The
            // search in the box stops at the first match, even a disabled one.
            default: {
                char alt = altLetter(key);
                char plain = static_cast<char>(std::toupper(e.keyDown.charCode()));
                if (openBox && !alt && plain) {
                    for (auto& it : openBox->items)
                        if (hotKey(it.name) == plain) { choose(it); break; }
                    break;
                }
                char letter = alt ? alt : plain;
                for (int i = 0; letter && i < n; ++i)
                    if (hotKey(menus[static_cast<size_t>(i)].name) == letter) {
                        sel = i;
                        wantOpen = true;
                        break;
                    }
            }
            }
        } else if (e.what == evMouseDown || e.what == evMouseUp || e.what == evMouseMove) {
            // A press must be the left button alone and a move must have it held. A release passes
            // regardless, because its buttons field lists what is still held, not what was let go.
            bool left = e.what == evMouseDown ? e.mouse.buttons == mbLeftButton
                                              : (e.mouse.buttons & mbLeftButton) || e.what == evMouseUp;
            if (!left) continue;
            if (mouseInView(e.mouse.where)) {
                int i = itemAt(makeLocal(e.mouse.where).x);
                // A release on the bar is ignored, so the click that opened a menu does not close
                // it again when the button comes up.
                if (i >= 0 && e.what != evMouseUp) {
                    if (e.what == evMouseDown && i == sel && openBox) {
                        wantOpen = false;  // a second click on an open entry closes it
                        done = true;
                    } else {
                        sel = i;
                        wantOpen = true;
                    }
                }
            } else if (openBox && openBox->mouseInView(e.mouse.where)) {
                int k = openBox->itemAt(openBox->makeLocal(e.mouse.where));
                if (k >= 0) {
                    openBox->sel = k;
                    // Dragging only moves the selection; a press or a release chooses. That allows
                    // both click-then-click and press, drag, release.
                    if (e.what != evMouseMove) choose(openBox->items[static_cast<size_t>(k)]);
                }
            } else if (e.what == evMouseDown) {
                // A press outside the bar and the box cancels and is used up; a release there does
                // nothing.
                done = true;
            }
        } else if (e.what == evCommand) {
            // A command from elsewhere (a status line click) ends the menu and runs afterwards.
            putEvent(e);
            done = true;
        }
    }
    // All ways out of the loop pass here, so no box or highlight is left behind.
    closeBox();
    highlighted = -1;
    return result;
}

// ---------------------------------------------------------------- TStatusLine

TStatusLine::TStatusLine(const TRect& bounds, std::vector<TStatusDef> aDefs)
    : TView(bounds), defs(std::move(aDefs)) {}

const TPalette* TStatusLine::getPalette() const { return &menuPalette; }

// The first definition whose range holds the context wins, both ends included, so a narrow range
// must come before a wider one that overlaps it. Null when none fits; callers check for that.
const std::vector<TStatusItem>* TStatusLine::items() const {
    uint16_t ctx = TProgram::application ? TProgram::application->getHelpCtx() : uint16_t{hcNoContext};
    for (auto& d : defs)
        if (ctx >= d.min && ctx <= d.max) return &d.items;
    return nullptr;
}

int TStatusLine::itemAt(int x) const {
    auto list = items();
    if (!list) return -1;
    int pos = 0;
    for (int i = 0; i < static_cast<int>(list->size()); ++i) {
        const auto& it = (*list)[static_cast<size_t>(i)];
        // An entry without text takes no room and cannot be clicked, but its key still works in
        // handleEvent(). The index returned counts such entries.
        if (it.text.empty()) continue;
        int w = cstrlen(it.text) + 2;
        if (x >= pos && x < pos + w) return i;
        pos += w;
    }
    return -1;
}

void TStatusLine::draw() {
    uint8_t c = getColor(1), h = getColor(3);
    writeChar(0, 0, ' ', c, size.x);
    auto list = items();
    if (!list) return;
    int x = 0;
    for (auto& it : *list) {
        if (it.text.empty()) continue;
        // One blank, the text, one blank: the same width itemAt() reckons with.
        x += 1 + writeCStr(x + 1, 0, it.text, c, h) + 1;
    }
}

void TStatusLine::handleEvent(TEvent& event) {
    auto list = items();
    if (!list) return;
    if (event.what == evKeyDown) {
        for (auto& it : *list)
            if (it.keyCode && it.keyCode == event.keyDown.keyCode) {
                // The key event becomes the command itself and is not cleared, so whatever handles
                // the event next sees a command.
                event.what = evCommand;
                event.message.command = it.command;
                event.message.infoPtr = nullptr;
                return;
            }
    } else if (event.what == evMouseDown && event.mouse.buttons == mbLeftButton) {
        int i = itemAt(makeLocal(event.mouse.where).x);
        if (i >= 0 && (*list)[static_cast<size_t>(i)].command) {
            event.what = evCommand;
            event.message.command = (*list)[static_cast<size_t>(i)].command;
            event.message.infoPtr = nullptr;
        } else {
            // A click on empty space or on an entry without a command is used up here.
            clearEvent(event);
        }
    }
}
