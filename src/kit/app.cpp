#include "kit/app.h"
#include <algorithm>
#include "kit/toosmall.h"

namespace {
std::unique_ptr<TDriver> theDriver;
bool shutdownRequested = false;
}  // namespace

bool programShuttingDown() { return shutdownRequested; }

// ---------------------------------------------------------------- TBackground, TDeskTop

TBackground::TBackground(const TRect& bounds, uint8_t aPattern) : TView(bounds), pattern(aPattern) {
    growMode = gfGrowHiX | gfGrowHiY;
}

void TBackground::draw() {
    uint8_t c = getColor(1);
    for (int y = 0; y < size.y; ++y) writeChar(0, y, pattern, c, size.x);
}

// Maps the view's colour 1 to entry 1 of its owner's palette; static, so the returned pointer
// stays valid.
const TPalette* TBackground::getPalette() const {
    static const TPalette p{1};
    return &p;
}

// Read when a desktop is built; a later change does not reach an existing one.
uint8_t TDeskTop::defaultPattern = 0xB0;

TDeskTop::TDeskTop(const TRect& bounds) : TGroup(bounds) {
    options |= ofSelectable;
    background = new TBackground(getExtent(), defaultPattern);
    insert(background);
}

// Null is ignored and keeps the present background. The old one is destroyed first, so the front
// of the child list is then the rearmost view left.
void TDeskTop::setBackground(TBackground* view) {
    if (!view) return;
    TObject::destroy(background);
    background = view;
    // The background stays behind every other view of the desktop.
    insertBefore(background, children().empty() ? nullptr : children().front().get());
}

void TDeskTop::insertLabel(TView* label, TLabelAnchor anchor) {
    if (!label) return;
    // Columns count from the screen's edge, the desktop's from its own origin; what the screen
    // has beyond 80 columns goes before a right-hand label, or into a stretched one.
    const int extra = size.x - TProgram::minWidth;
    TRect r = label->getBounds();
    r.move(-origin.x, 0);
    // On a screen of 100 columns extra is 20: a right-hand label at columns 70 to 80 moves to 90
    // to 100, while a stretched one keeps its left edge and grows by 20.
    if (anchor == TLabelAnchor::right) r.move(extra, 0);
    if (anchor == TLabelAnchor::stretch) r.b.x += extra;
    // The row comes from labelRow() alone; the label's own vertical position is disregarded.
    r.a.y = labelRow();
    r.b.y = labelRow() + 1;
    label->changeBounds(r);
    // Later resizes follow the same rule: both vertical edges move with the desktop's bottom, a
    // right-hand label moves both side edges, a stretched one only its right edge.
    label->growMode = gfGrowLoY | gfGrowHiY;
    if (anchor == TLabelAnchor::right) label->growMode |= gfGrowLoX | gfGrowHiX;
    if (anchor == TLabelAnchor::stretch) label->growMode |= gfGrowHiX;
    // Straight in front of the background: every window stays in front of the labels.
    const auto& all = children();
    const size_t next = static_cast<size_t>(indexOf(background) + 1);
    insertBefore(label, next < all.size() ? all[next].get() : nullptr);
}

// ---------------------------------------------------------------- TProgram

TProgram* TProgram::application = nullptr;
// These three stay null when the init function is absent or returns nothing, so the code below
// tests them before use.
TDeskTop* TProgram::deskTop = nullptr;
TMenuBar* TProgram::menuBar = nullptr;
TStatusLine* TProgram::statusLine = nullptr;
int TProgram::appPalette = apColor;

// The old driver is shut down before the assignment destroys it. A null driver is allowed:
// getEvent() then requests shutdown.
void TProgram::setDriver(std::unique_ptr<TDriver> driver) {
    if (theDriver) theDriver->shutdown();
    theDriver = std::move(driver);
}

TDriver* TProgram::driver() { return theDriver.get(); }

void TProgram::requestShutdown() { shutdownRequested = true; }
bool TProgram::shuttingDown() { return shutdownRequested; }

// Without a driver the size counts as sufficient.
bool TProgram::terminalTooSmall() {
    if (!theDriver) return false;
    const TPoint s = theDriver->size();
    return s.x < minWidth || s.y < minHeight;
}

// Never smaller than the minimum: a terminal 70 columns wide still gives a layout of 80, and
// flushScreen() shows the notice in its place.
static TRect screenRect() {
    TPoint s = theDriver ? theDriver->size() : TPoint{TProgram::minWidth, TProgram::minHeight};
    return TRect(0, 0, std::max(s.x, TProgram::minWidth), std::max(s.y, TProgram::minHeight));
}

TProgram::TProgram(const TProgInit& init) : TGroup(screenRect()) {
    // A request left from an earlier program object would end this one at once.
    shutdownRequested = false;
    // Set, like the palette below, before the init functions run, so views can rely on both while
    // being built.
    application = this;
    appPalette = theDriver ? theDriver->colorMode() : apColor;
    screen_.resize(size.x, size.y);
    // The desktop goes in first and so lies behind the status line and the menu bar.
    if (init.createDeskTop && (deskTop = init.createDeskTop(getExtent())) != nullptr)
        insert(deskTop);
    if (init.createStatusLine && (statusLine = init.createStatusLine(getExtent())) != nullptr)
        insert(statusLine);
    if (init.createMenuBar && (menuBar = init.createMenuBar(getExtent())) != nullptr)
        insert(menuBar);
    // The desktop starts with the focus, whichever view was inserted last.
    if (deskTop) setCurrent(deskTop);
}

// The base class destructor runs after this body, so anything it calls already finds these
// pointers null.
TProgram::~TProgram() {
    application = nullptr;
    deskTop = nullptr;
    menuBar = nullptr;
    statusLine = nullptr;
}

TStatusLine* TProgram::initStatusLine(TRect r) {
    r.a.y = r.b.y - 1;
    return new TStatusLine(r, {TStatusDef{0, 0xFFFF, {TStatusItem{"~Alt-X~ Exit", 0x2D00, cmQuit}}}});
}

TMenuBar* TProgram::initMenuBar(TRect r) {
    r.b.y = r.a.y + 1;
    return new TMenuBar(r, {});
}

// Leaves out the menu's top row and the status line's bottom row: of 25 rows, the desktop gets
// rows 1 to 23. adaptToScreenSize() must keep the same split.
TDeskTop* TProgram::initDeskTop(TRect r) {
    r.a.y++;
    r.b.y--;
    return new TDeskTop(r);
}

void TProgram::run() {
    setState(sfModal, true);
    execute();
    setState(sfModal, false);
}

// Compares the clamped size, so changes below the minimum cause no new layout. The buffer is
// resized with the view, since drawing and clipping go by its dimensions.
void TProgram::adaptToScreenSize() {
    TRect r = screenRect();
    if (r.width() == size.x && r.height() == size.y) return;
    changeBounds(r);
    screen_.resize(size.x, size.y);
    if (deskTop) deskTop->changeBounds(TRect(0, 1, size.x, size.y - 1));
    if (menuBar) menuBar->changeBounds(TRect(0, 0, size.x, 1));
    if (statusLine) statusLine->changeBounds(TRect(0, size.y - 1, size.x, size.y));
}

void TProgram::flushScreen() {
    if (!theDriver) return;
    if (terminalTooSmall()) {
        // Too small to show the screens faithfully: say so and wait for a bigger terminal.
        const TPoint real = theDriver->size();
        // A separate buffer of the terminal's real size; screen_ keeps its contents and its larger
        // layout.
        TScreenBuffer small(real.x, real.y);
        drawTooSmall(small, minWidth, minHeight,
                     "F10 or Ctrl-C quits" + (tooSmallNote_.empty() ? "" : "\n" + tooSmallNote_));
        theDriver->flush(small);
        return;
    }
    // The extra note lasts only until the terminal is large enough again.
    tooSmallNote_.clear();
    // Blanked first, or cells that no view covers would still show the last picture.
    screen_.fill(TCell{' ', 0x07});
    drawInto(screen_, TPoint{0, 0}, TRect(0, 0, screen_.width(), screen_.height()));
    placeCursor();
    theDriver->flush(screen_);
}

void TProgram::placeCursor() {
    // The cursor belongs to the innermost focused view, if it shows one.
    TView* v = this;
    while (auto* g = dynamic_cast<TGroup*>(v)) {
        if (!g->current) break;
        v = g->current;
    }
    // With nothing focused v is still the program itself, and the cursor is hidden.
    screen_.cursorVisible = v != this && (v->state & sfCursorVis) && (v->state & sfVisible);
    if (screen_.cursorVisible) screen_.cursor = v->makeGlobal(v->cursor);
}

void TProgram::flushView(TView* view) {
    if (!theDriver || !view) return;
    if (terminalTooSmall()) {
        flushScreen();
        return;
    }
    // The view's cells as far as its owners show them, drawn again with everything that lies
    // over them; the rest of the screen is as the last flush left it.
    TPoint g = view->makeGlobal({0, 0});
    TRect area(g, TPoint{g.x + view->size.x, g.y + view->size.y});
    // Walks up to the root, narrowing the area to each owner's rectangle. One hidden view on the
    // way means nothing is on show, so nothing is drawn.
    for (const TView* v = view; v; v = v->owner) {
        if (!(v->state & sfVisible)) return;
        if (!v->owner) {
            if (v != this) return;  // not on this screen
            break;
        }
        const TPoint o = v->owner->makeGlobal({0, 0});
        area.intersect(TRect(o, TPoint{o.x + v->owner->size.x, o.y + v->owner->size.y}));
    }
    // Keeps the loops below within the buffer.
    area.intersect(TRect(0, 0, screen_.width(), screen_.height()));
    if (area.empty()) return;
    for (int y = area.a.y; y < area.b.y; ++y)
        for (int x = area.a.x; x < area.b.x; ++x) screen_.at(x, y) = TCell{' ', 0x07};
    drawInto(screen_, TPoint{0, 0}, area);
    placeCursor();
    theDriver->flushArea(screen_, area);
}

void TProgram::terminationRequested(int /*signal*/) { requestShutdown(); }

void TProgram::quitFromTooSmallScreen() { requestShutdown(); }

void TProgram::getEvent(TEvent& event) {
    event = TEvent{};
    if (!pending_.empty()) {
        event = pending_.front();
        pending_.pop_front();
    } else if (theDriver) {
        idle();
        flushScreen();
        if (!theDriver->getEvent(event, eventTimeoutMs)) {
            event.what = evNothing;
            if (theDriver->exhausted()) requestShutdown();
        }
        adaptToScreenSize();
        if (terminalTooSmall() && (event.what & (evMouse | evKeyDown))) {
            // Nothing of the program can be seen, so nothing of it can be worked: only the way
            // out is open.
            const bool quit = event.what == evKeyDown &&
                              (event.keyDown.keyCode == kbF10 || event.keyDown.keyCode == kbCtrlC);
            event.what = evNothing;
            if (quit) quitFromTooSmallScreen();
        }
    } else {
        requestShutdown();
    }
    if (terminationSignal && !shutdownRequested) {
        int sig = terminationSignal;
        terminationRequested(sig);
    }
    if (statusLine && (event.what == evKeyDown ||
                       (event.what == evMouseDown && statusLine->mouseInView(event.mouse.where))))
        statusLine->handleEvent(event);
}

void TProgram::putEvent(const TEvent& event) { pending_.push_back(event); }

// The views come first and may use up the command; a cmQuit that is left ends the modal loop begun
// in run().
void TProgram::handleEvent(TEvent& event) {
    TGroup::handleEvent(event);
    if (event.what == evCommand && event.message.command == cmQuit) {
        endModal(cmQuit);
        clearEvent(event);
    }
}

const TPalette* TProgram::getPalette() const { return &standardPalette(appPalette); }

// Takes over a view that fails its check and destroys it, so the caller must go on with the
// returned pointer and drop the one passed in.
TView* TProgram::validView(TView* view) {
    if (!view) return nullptr;
    if (!view->valid(cmValid)) {
        TObject::destroy(view);
        return nullptr;
    }
    return view;
}
