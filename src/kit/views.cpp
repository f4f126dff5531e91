/*
 * Keeps a tree of rectangular views: draws them, maps their colours, routes events and runs modal
 * loops. A group owns its children in a vector ordered back to front, so drawing walks it forwards
 * and the search for the view under the mouse walks it backwards. Positions are relative to the
 * owner, and colour indexes, event reads and modal ends climb the owner chain. A handler consumes
 * an event by setting what to evNothing, which stops its further routing. Drawing calls take
 * effect only while drawInto has target_ set.
 */
#include "kit/views.h"
#include <algorithm>
#include <cctype>

// Each '~' is skipped, so "~F~ile" counts 4, the same as the width writeCStr returns.
int cstrlen(std::string_view text) {
    int n = 0;
    for (char c : text)
        if (c != '~') ++n;
    return n;
}

// Looks only at the character after the first '~': "E~x~it" gives 'X', while text with no '~', or
// with its first '~' at the very end, gives 0.
char hotKey(std::string_view text) {
    auto p = text.find('~');
    if (p == std::string_view::npos || p + 1 >= text.size()) return 0;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a char above 0x7F can be.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(text[p + 1])));
}

void TObject::destroy(TView* view) {
    if (!view) return;
    // The owner must let go first: its unique_ptr would otherwise free the view a second time.
    if (view->owner) view->owner->remove(view);
    delete view;
}

// ---------------------------------------------------------------- TView

TView::TView(const TRect& bounds) { changeBounds(bounds); }
TView::~TView() = default;

void TView::changeBounds(const TRect& bounds) {
    origin = bounds.a;
    size = {bounds.width(), bounds.height()};
}

void TView::draw() {
    for (int y = 0; y < size.y; ++y) writeChar(0, y, ' ', getColor(1), size.x);
}

// The click that selects is not cleared, so a derived class calling this first can still act on
// it.
void TView::handleEvent(TEvent& event) {
    if (event.what == evMouseDown && (options & ofSelectable) && !getState(sfDisabled) &&
        !isFocused())
        select();
}

// Each palette on the way up turns the index into one for the next palette above; a view without a
// palette passes it on unchanged. The number left at the top is the attribute.
uint8_t TView::getColor(uint8_t index) const {
    uint8_t i = index;
    for (const TView* v = this; v; v = v->owner) {
        const TPalette* p = v->getPalette();
        if (p && !p->empty()) {
            i = (*p)[i];
            if (i == 0) return 0xCF;  // an index the palette does not have: make it visible
        }
    }
    return i;
}

void TView::setState(uint16_t aState, bool enable) {
    if (enable)
        state |= aState;
    else
        state &= ~aState;
}

// One owner with another current child is enough to make this false. A view without an owner
// counts as focused.
bool TView::isFocused() const {
    const TView* v = this;
    while (v->owner) {
        if (v->owner->current != v) return false;
        v = v->owner;
    }
    return true;
}

void TView::select() {
    if (owner) owner->setCurrent(this);
}

void TView::getEvent(TEvent& event) {
    if (owner)
        owner->getEvent(event);
    else
        event.what = evNothing;
}

void TView::putEvent(const TEvent& event) {
    if (owner) owner->putEvent(event);
}

void TView::endModal(uint16_t command) {
    if (owner) owner->endModal(command);
}

// A plain view has no event loop, so running it modally ends at once as cancelled.
uint16_t TView::execute() { return cmCancel; }

uint16_t TView::getHelpCtx() { return helpCtx; }

// Sums the origins up to the top: (0,0) of a view at (2,1) in a window at (10,5), under a root at
// (0,0), becomes (12,6).
TPoint TView::makeGlobal(TPoint p) const {
    for (const TView* v = this; v; v = v->owner) {
        p.x += v->origin.x;
        p.y += v->origin.y;
    }
    return p;
}

TPoint TView::makeLocal(TPoint p) const {
    TPoint g = makeGlobal({0, 0});
    return {p.x - g.x, p.y - g.y};
}

bool TView::mouseInView(TPoint global) const { return getExtent().contains(makeLocal(global)); }

// Used inside a drag loop: it blocks the caller's handler and drops whatever it reads that is
// neither in mask nor a button release.
bool TView::mouseEvent(TEvent& event, uint16_t mask) {
    do {
        getEvent(event);
        // At shutdown a release may never come, so the drag ends here as if the button had been
        // let go.
        if (programShuttingDown()) return false;
    } while (!(event.what & (mask | evMouseUp)));
    return event.what != evMouseUp;
}

// Clips cell by cell, and a count of zero or less writes nothing; TFrame::draw relies on that when
// its width is under 3.
void TView::writeChar(int x, int y, uint8_t ch, uint8_t attr, int count) {
    if (!target_.screen) return;
    int gy = target_.origin.y + y;
    for (int i = 0; i < count; ++i) {
        TPoint g{target_.origin.x + x + i, gy};
        if (target_.clip.contains(g)) target_.screen->at(g.x, g.y) = TCell{ch, attr};
    }
}

void TView::writeStr(int x, int y, std::string_view text, uint8_t attr) {
    for (size_t i = 0; i < text.size(); ++i)
        writeChar(x + static_cast<int>(i), y, static_cast<uint8_t>(text[i]), attr);
}

// A '~' switches the attribute and takes no column; without a closing one, the rest stays hot. The
// returned width includes columns that were clipped away.
int TView::writeCStr(int x, int y, std::string_view text, uint8_t normal, uint8_t hot) {
    bool inHot = false;
    int col = x;
    for (char c : text) {
        if (c == '~') {
            inHot = !inHot;
            continue;
        }
        writeChar(col++, y, static_cast<uint8_t>(c), inHot ? hot : normal);
    }
    return col - x;
}

void TView::drawInto(TScreenBuffer& screen, TPoint ownerOrigin, const TRect& clip) {
    if (!(state & sfVisible)) return;
    TPoint g{ownerOrigin.x + origin.x, ownerOrigin.y + origin.y};
    TRect r(g, TPoint{g.x + size.x, g.y + size.y});
    // Clipping to the owner's area keeps a child inside every group above it: a child spanning
    // columns 15 to 25 in a clip ending at 20 draws only 15 to 19.
    TRect inside = r;
    inside.intersect(clip);
    if (!inside.empty()) {
        target_ = {&screen, g, inside};
        draw();
        // Dropping the target makes later write calls outside a draw do nothing, rather than use
        // an old screen pointer.
        target_ = {};
    }
    if (state & sfShadow) {
        // A shadow two columns to the right and one row below, drawn over what lies behind.
        auto darken = [&](int x, int y) {
            if (clip.contains({x, y}) && x < screen.width() && y < screen.height() && x >= 0 &&
                y >= 0)
                screen.at(x, y).attr = 0x08;
        };
        // Uses the owner's clip, as the shadow lies outside the view. For a view from (10,5) to
        // (20,10), ends excluded, it darkens columns 20 and 21 on rows 6 to 10, then columns 12 to
        // 19 on row 10. Only attributes change, so the text beneath stays readable.
        for (int y = r.a.y + 1; y <= r.b.y; ++y)
            for (int x = r.b.x; x < r.b.x + 2; ++x) darken(x, y);
        for (int x = r.a.x + 2; x < r.b.x; ++x) darken(x, r.b.y);
    }
}

// ---------------------------------------------------------------- TGroup

TGroup::TGroup(const TRect& bounds) : TView(bounds) {}

TGroup::~TGroup() {
    current = nullptr;
    // Front views first, as they may refer to the ones behind them.
    while (!children_.empty()) {
        // The child's destructor runs in pop_back; with no owner set it cannot reach back into a
        // group half taken apart.
        children_.back()->owner = nullptr;
        children_.pop_back();
    }
}

// Compares addresses without following them, so it may be asked about a view that has since been
// freed. handleEvent and execView depend on this.
int TGroup::indexOf(const TView* view) const {
    for (size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == view) return static_cast<int>(i);
    return -1;
}

// The view must come from new and belong to no other group, since a unique_ptr here takes it over.
// Centring uses the sizes at this moment: 20 columns in 80 start at 30.
void TGroup::insertBefore(TView* view, TView* target) {
    if (!view) return;
    view->owner = this;
    if (view->options & ofCenterX) view->origin.x = (size.x - view->size.x) / 2;
    if (view->options & ofCenterY) view->origin.y = (size.y - view->size.y) / 2;
    const int at = indexOf(target);
    // A lower index is drawn earlier, so taking the target's place puts the view right behind it;
    // no match appends it in front.
    children_.emplace(at < 0 ? children_.end() : children_.begin() + at, view);
    if ((view->options & ofSelectable) && !view->getState(sfDisabled)) setCurrent(view);
}

void TGroup::remove(TView* view) {
    int i = indexOf(view);
    if (i < 0) return;
    const bool wasCurrent = current == view;
    if (wasCurrent) {
        // Done while the view is still a child, and current is cleared so that selectNext below
        // does not touch a view that has left.
        view->setState(sfSelected, false);
        current = nullptr;
    }
    // Without release, erasing the entry would free the view; from here on the caller must free
    // it.
    children_[static_cast<size_t>(i)].release();
    children_.erase(children_.begin() + i);
    view->owner = nullptr;
    // The keyboard goes to the view in front of those left, as when a window closes.
    if (wasCurrent) selectNext(true);
}

// Null is allowed and leaves the group with no current view. The old view loses sfSelected before
// the new one gets it.
void TGroup::setCurrent(TView* view) {
    if (current == view) return;
    if (current) current->setState(sfSelected, false);
    current = view;
    if (current) current->setState(sfSelected, true);
}

void TGroup::selectNext(bool forwards) {
    std::vector<TView*> order;
    for (auto& c : children_)
        if ((c->options & ofSelectable) && (c->state & sfVisible) && !(c->state & sfDisabled))
            order.push_back(c.get());
    if (order.empty()) return;
    int n = static_cast<int>(order.size());
    // Stays -1 when the current view is null, hidden, disabled or not selectable; the choice then
    // starts from the front or back end.
    int at = -1;
    for (int i = 0; i < n; ++i)
        if (order[static_cast<size_t>(i)] == current) at = i;
    int next;
    if (at < 0)
        next = forwards ? n - 1 : 0;
    else
        next = forwards ? (at + n - 1) % n : (at + 1) % n;
    setCurrent(order[static_cast<size_t>(next)]);
}

void TGroup::changeBounds(const TRect& bounds) {
    // The differences must be taken before the base call overwrites size. A pure move stops after
    // it, as children are placed relative to the group.
    const int dx = bounds.width() - size.x, dy = bounds.height() - size.y;
    TView::changeBounds(bounds);
    if (dx == 0 && dy == 0) return;
    for (auto& c : children_) {
        if (c->growMode) {
            TRect r = c->getBounds();
            // With dx = 10, a child at columns 0 to 40 with only gfGrowHiX stretches to 0 to 50;
            // one at 30 to 38 with both X flags keeps its width and moves to 40 to 48.
            if (c->growMode & gfGrowLoX) r.a.x += dx;
            if (c->growMode & gfGrowHiX) r.b.x += dx;
            if (c->growMode & gfGrowLoY) r.a.y += dy;
            if (c->growMode & gfGrowHiY) r.b.y += dy;
            c->changeBounds(r);
        }
        if (c->options & ofCenterX) c->origin.x = (size.x - c->size.x) / 2;
        if (c->options & ofCenterY) c->origin.y = (size.y - c->size.y) / 2;
    }
}

void TGroup::draw() {
    // Later children paint over earlier ones. This needs the target set by drawInto, so a group
    // must be drawn through that.
    for (auto& c : children_) c->drawInto(*target_.screen, target_.origin, target_.clip);
}

void TGroup::handleEvent(TEvent& event) {
    TView::handleEvent(event);
    if (event.what == evNothing) return;
    // Handlers may insert or remove views: walk a snapshot and skip views that left.
    std::vector<TView*> snapshot;
    snapshot.reserve(children_.size());
    for (auto& c : children_) snapshot.push_back(c.get());
    auto alive = [&](TView* v) { return indexOf(v) >= 0; };

    // Keys and commands go to pre-process views, then the current view, then post-process views,
    // until one clears the event. A view that is current and also has such an option can see the
    // same event twice; phase tells it which pass is running.
    if (event.what & (evKeyDown | evCommand)) {
        phase = phPreProcess;
        for (TView* v : snapshot) {
            if (event.what == evNothing) break;
            if (alive(v) && (v->options & ofPreProcess) && !(v->state & sfDisabled))
                v->handleEvent(event);
        }
        phase = phFocused;
        // Reads current afresh, since a pre-process handler may have moved the focus or removed
        // the view.
        if (event.what != evNothing && current && !(current->state & sfDisabled))
            current->handleEvent(event);
        phase = phPostProcess;
        for (TView* v : snapshot) {
            if (event.what == evNothing) break;
            if (alive(v) && (v->options & ofPostProcess) && !(v->state & sfDisabled))
                v->handleEvent(event);
        }
        phase = phFocused;
    } else if (event.what & evMouse) {
        TPoint local = makeLocal(event.mouse.where);
        // Front to back, so the topmost visible view under the mouse gets the event. The search
        // stops there even if that view is disabled, so clicks do not fall through to views
        // behind.
        for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
            TView* v = *it;
            if ((v->state & sfVisible) && v->getBounds().contains(local)) {
                if (!(v->state & sfDisabled)) {
                    if (event.what == evMouseDown && (v->options & ofSelectable) && current != v)
                        v->select();
                    v->handleEvent(event);
                }
                break;
            }
        }
    } else if (event.what & evBroadcast) {
        // Broadcasts reach disabled and hidden children too, until one clears the event.
        for (TView* v : snapshot) {
            if (event.what == evNothing) break;
            if (alive(v)) v->handleEvent(event);
        }
    }
}

// The group's record is its children's records laid end to end in insertion order: sizes 2, 0 and
// 4 give offsets 0, 2 and 2 and a total of 6. Changing that order changes the layout setData and
// getData expect. The total must fit in 16 bits.
uint16_t TGroup::dataSize() {
    uint16_t n = 0;
    for (auto& c : children_) n = static_cast<uint16_t>(n + c->dataSize());
    return n;
}

void TGroup::setData(const void* rec) {
    auto p = static_cast<const uint8_t*>(rec);
    for (auto& c : children_) {
        c->setData(p);
        p += c->dataSize();
    }
}

void TGroup::getData(void* rec) {
    auto p = static_cast<uint8_t*>(rec);
    for (auto& c : children_) {
        c->getData(p);
        p += c->dataSize();
    }
}

// Stops at the first child that refuses, so those after it are not asked; an empty group accepts.
bool TGroup::valid(uint16_t command) {
    for (auto& c : children_)
        if (!c->valid(command)) return false;
    return true;
}

// The innermost current view with a context wins; each group's own helpCtx is the fallback.
uint16_t TGroup::getHelpCtx() {
    uint16_t h = current ? current->getHelpCtx() : uint16_t{hcNoContext};
    return h != hcNoContext ? h : helpCtx;
}

uint16_t TGroup::execView(TView* view) {
    if (!view) return cmCancel;
    TGroup* savedOwner = view->owner;
    TView* savedCurrent = current;
    // A view without an owner is a child only for the length of the run; afterwards it is removed
    // but not freed, so it stays the caller's.
    if (!savedOwner) insert(view);
    setCurrent(view);
    uint16_t savedState = view->state;
    view->setState(sfModal, true);
    uint16_t result = view->execute();
    // Puts back only the modal bit; other state changes made during the run are kept.
    view->state = static_cast<uint16_t>((view->state & ~sfModal) | (savedState & sfModal));
    if (!savedOwner) remove(view);
    // The view that was current may have been removed meanwhile, so it gets the focus back only if
    // it is still a child.
    if (indexOf(savedCurrent) >= 0) setCurrent(savedCurrent);
    else if (!current) selectNext(true);
    return result;
}

// The inner loop handles events until endModal sets endState; the outer one starts again if valid
// refuses that command. Zero means still running, so a command of 0 cannot end the loop. Shutdown
// ends it with cmCancel whatever valid says.
uint16_t TGroup::execute() {
    do {
        endState = 0;
        do {
            TEvent e;
            getEvent(e);
            if (programShuttingDown()) {
                endState = cmCancel;
                break;
            }
            handleEvent(e);
        } while (endState == 0);
    } while (!valid(endState) && !programShuttingDown());
    return endState;
}

// Climbs to the nearest modal group, so a control nested deep in a dialog can end it.
void TGroup::endModal(uint16_t command) {
    if (state & sfModal)
        endState = command;
    else
        TView::endModal(command);
}

// ---------------------------------------------------------------- TFrame

TFrame::TFrame(const TRect& bounds) : TView(bounds) {}

void TFrame::draw() {
    // Null when the owner is not a window; the frame is then drawn without title or close mark.
    auto* w = dynamic_cast<TWindow*>(owner);
    bool active = owner && (owner->isFocused() || owner->getState(sfModal));
    uint8_t cFrame = getColor(active ? 2 : 1);
    uint8_t cIcon = getColor(3);
    uint8_t cInside = getColor(6);
    const uint8_t* g;
    // Both tables are used by position: top left, horizontal, top right, vertical, bottom left,
    // bottom right.
    static const uint8_t doubleLine[] = {0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC};
    static const uint8_t singleLine[] = {0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9};
    g = active ? doubleLine : singleLine;
    int W = size.x, H = size.y;
    writeChar(0, 0, g[0], cFrame);
    writeChar(1, 0, g[1], cFrame, W - 2);
    writeChar(W - 1, 0, g[2], cFrame);
    for (int y = 1; y < H - 1; ++y) {
        writeChar(0, y, g[3], cFrame);
        // The frame also paints the window's background, so it has to lie behind the other
        // children.
        writeChar(1, y, ' ', cInside, W - 2);
        writeChar(W - 1, y, g[3], cFrame);
    }
    writeChar(0, H - 1, g[4], cFrame);
    writeChar(1, H - 1, g[1], cFrame, W - 2);
    writeChar(W - 1, H - 1, g[5], cFrame);
    if (w) {
        std::string t = w->title;
        // Leaves room beside the close mark. At W = 30 a title of 25 is cut to 20, becomes 22 with
        // its blanks and starts at column 4; the mark on columns 2 to 4 covers only the leading
        // blank.
        int room = W - 10;
        if (room > 0 && !t.empty()) {
            if (static_cast<int>(t.size()) > room) t.resize(static_cast<size_t>(room));
            t = " " + t + " ";
            writeStr((W - static_cast<int>(t.size())) / 2, 0, t, cFrame);
        }
        if ((w->flags & wfClose) && active) writeStr(2, 0, "[\xFE]", cIcon);
    }
}

void TFrame::handleEvent(TEvent& event) {
    auto* w = dynamic_cast<TWindow*>(owner);
    if (!w || event.what != evMouseDown || !(event.mouse.buttons & mbLeftButton)) return;
    TPoint l = makeLocal(event.mouse.where);
    if (l.y != 0) return;
    // These columns must match where draw puts the close mark.
    if ((w->flags & wfClose) && l.x >= 2 && l.x <= 4) {
        TEvent c;
        c.what = evCommand;
        c.message.command = cmClose;
        // Posted as a command rather than closed here, because closing frees the window and this
        // frame with it.
        putEvent(c);
        clearEvent(event);
        return;
    }
    if (w->flags & wfMove) {
        // mouseEvent overwrites event, so the starting point is copied. Each step adds the whole
        // distance since the press: pressed at (12,3) with the origin at (10,3), a move to (15,5)
        // gives (13,5).
        TPoint start = event.mouse.where, org = w->origin;
        while (mouseEvent(event, evMouseMove)) {
            w->origin = {org.x + event.mouse.where.x - start.x, org.y + event.mouse.where.y - start.y};
        }
        clearEvent(event);
    }
}

// ---------------------------------------------------------------- TWindow, TDialog

TWindow::TWindow(const TRect& bounds, std::string aTitle, int16_t aNumber)
    : TGroup(bounds), title(std::move(aTitle)), number(aNumber) {
    options |= ofSelectable;
    state |= sfShadow;
    // Inserted first, so it lies behind everything added later; it is not selectable and takes no
    // focus. The grow modes keep it the size of the window, and the group frees it.
    frame = new TFrame(getExtent());
    frame->growMode = gfGrowHiX | gfGrowHiY;
    insert(frame);
}

void TWindow::handleEvent(TEvent& event) {
    // Children come first, so Tab moves the focus only when no child used the key.
    TGroup::handleEvent(event);
    if (event.what == evKeyDown) {
        if (event.keyDown.keyCode == kbTab) {
            selectNext(false);
            clearEvent(event);
        } else if (event.keyDown.keyCode == kbShiftTab) {
            selectNext(true);
            clearEvent(event);
        }
    } else if (event.what == evCommand && event.message.command == cmClose) {
        if (flags & wfClose) {
            // A modal window is still inside execute, so it may only end its loop; execView's
            // caller decides when it is freed.
            if (state & sfModal)
                endModal(cmCancel);
            else
                close();
        }
        // close may have freed this window, so no member may be touched from here on. clearEvent
        // is static and writes only to the caller's event.
        clearEvent(event);
    }
}

const TPalette* TWindow::getPalette() const {
    // Static, since callers keep only a pointer. The entries are indexes into the next palette up
    // the owner chain, and an unknown palette value falls back to blue.
    static const TPalette blue{8, 9, 10, 11, 12, 13, 14, 15};
    static const TPalette cyan{16, 17, 18, 19, 20, 21, 22, 23};
    static const TPalette gray{24, 25, 26, 27, 28, 29, 30, 31};
    switch (palette) {
    case wpCyanWindow: return &cyan;
    case wpGrayWindow: return &gray;
    default: return &blue;
    }
}

void TWindow::close() {
    // The window must come from new, and the caller must not use it after this, unless valid
    // refused.
    if (valid(cmClose)) TObject::destroy(this);
}

TDialog::TDialog(const TRect& bounds, std::string aTitle) : TWindow(bounds, std::move(aTitle)) {
    palette = wpGrayWindow;
}

void TDialog::handleEvent(TEvent& event) {
    TWindow::handleEvent(event);
    if (event.what == evKeyDown) {
        if (event.keyDown.keyCode == kbEsc) {
            TEvent c;
            c.what = evCommand;
            c.message.command = cmCancel;
            // Esc goes back through the event queue as cmCancel, so it takes the same path as a
            // cancel from elsewhere.
            putEvent(c);
            clearEvent(event);
        } else if (event.keyDown.keyCode == kbEnter) {
            TEvent b;
            b.what = evBroadcast;
            b.message.command = cmDefault;
            // Sent straight to this dialog's children, so that no other window sees the broadcast.
            TGroup::handleEvent(b);
            clearEvent(event);
        }
    } else if (event.what == evCommand) {
        switch (event.message.command) {
        case cmOK:
        case cmCancel:
        case cmYes:
        case cmNo:
            // Outside a modal run the command is left uncleared for the owner to handle.
            if (state & sfModal) {
                endModal(event.message.command);
                clearEvent(event);
            }
            break;
        default: break;
        }
    }
}

const TPalette* TDialog::getPalette() const {
    // Built once on first use, holding the 32 values 32 to 63.
    static const TPalette p = [] {
        std::vector<uint8_t> v;
        for (uint8_t i = 32; i < 64; ++i) v.push_back(i);
        return TPalette(v);
    }();
    return &p;
}

// Cancel skips the children's checks, so a field with bad input cannot keep the user in the
// dialog.
bool TDialog::valid(uint16_t command) { return command == cmCancel || TGroup::valid(command); }
