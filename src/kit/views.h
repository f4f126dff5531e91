// Views and groups: the bones of every screen.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "kit/event.h"
#include "kit/palette.h"
#include "kit/screen.h"

// True once the program must end (its input ran dry, or a signal asked): modal loops then give
// up rather than wait. Kept by TProgram (kit/app.h).
bool programShuttingDown();

// View state flags.
enum : uint16_t {
    sfVisible = 0x0001,
    sfCursorVis = 0x0002,
    sfShadow = 0x0008,
    sfActive = 0x0010,
    sfSelected = 0x0020,
    sfDisabled = 0x0100,
    sfModal = 0x0200,
};

// View options.
enum : uint16_t {
    ofSelectable = 0x0001,
    ofFirstClick = 0x0004,
    ofFramed = 0x0008,
    ofPreProcess = 0x0010,
    ofPostProcess = 0x0020,
    ofCenterX = 0x0100,
    ofCenterY = 0x0200,
    ofCentered = 0x0300,
};

// Grow modes: which edges of a view follow the same edge of its owner when the owner is resized.
enum : uint8_t {
    gfGrowLoX = 0x01,
    gfGrowLoY = 0x02,
    gfGrowHiX = 0x04,
    gfGrowHiY = 0x08,
    gfGrowAll = 0x0F,
};

// Window flags.
enum : uint8_t {
    wfMove = 0x01,
    wfGrow = 0x02,
    wfClose = 0x04,
    wfZoom = 0x08,
};

class TGroup;

class TObject {
public:
    virtual ~TObject() = default;
    // Takes the view out of its owner and frees it; null is ignored.
    static void destroy(class TView* view);
};

class TView : public TObject {
public:
    explicit TView(const TRect& bounds);
    ~TView() override;
    TView(const TView&) = delete;
    TView& operator=(const TView&) = delete;

    TPoint origin;   // in the owner's coordinates
    TPoint size;
    TPoint cursor;   // local cursor position, shown when sfCursorVis and focused
    uint16_t state = sfVisible;
    uint16_t options = 0;
    uint8_t growMode = 0;
    uint16_t helpCtx = hcNoContext;
    uint16_t endState = 0;
    TGroup* owner = nullptr;

    TRect getBounds() const { return TRect(origin, TPoint{origin.x + size.x, origin.y + size.y}); }
    TRect getExtent() const { return TRect(0, 0, size.x, size.y); }
    virtual void changeBounds(const TRect& bounds);
    void moveTo(int x, int y) { origin = {x, y}; }

    virtual void draw();
    virtual void handleEvent(TEvent& event);
    virtual const TPalette* getPalette() const { return nullptr; }
    // Maps a colour index of this view through the owner chain to an attribute.
    uint8_t getColor(uint8_t index) const;

    // Data records: each view copies dataSize() bytes.
    virtual uint16_t dataSize() { return 0; }
    virtual void setData(const void* /*rec*/) {}
    virtual void getData(void* /*rec*/) {}
    virtual bool valid(uint16_t /*command*/) { return true; }

    virtual void setState(uint16_t aState, bool enable);
    bool getState(uint16_t aState) const { return (state & aState) == aState; }
    // True when this view and every owner up to the top is the current one of its owner.
    bool isFocused() const;
    void select();
    void show() { setState(sfVisible, true); }
    void hide() { setState(sfVisible, false); }

    virtual void getEvent(TEvent& event);
    virtual void putEvent(const TEvent& event);
    static void clearEvent(TEvent& event) { event.what = evNothing; }
    virtual void endModal(uint16_t command);
    virtual uint16_t execute();
    virtual uint16_t getHelpCtx();

    TPoint makeGlobal(TPoint p) const;
    TPoint makeLocal(TPoint p) const;
    bool mouseInView(TPoint global) const;
    // Follows the mouse until the button is released; returns false on release.
    bool mouseEvent(TEvent& event, uint16_t mask);

    // Drawing, in local coordinates, clipped to what the view may show.
    void writeChar(int x, int y, uint8_t ch, uint8_t attr, int count = 1);
    void writeStr(int x, int y, std::string_view text, uint8_t attr);
    // Text with ~hot~ parts in the second attribute; returns the drawn width.
    int writeCStr(int x, int y, std::string_view text, uint8_t normal, uint8_t hot);
    void setCursor(int x, int y) { cursor = {x, y}; }
    void showCursor() { setState(sfCursorVis, true); }
    void hideCursor() { setState(sfCursorVis, false); }

    // Draws this view (and, for groups, its children) into the screen.
    void drawInto(TScreenBuffer& screen, TPoint ownerOrigin, const TRect& clip);

protected:
    struct DrawTarget {
        TScreenBuffer* screen = nullptr;
        TPoint origin;  // global position of this view's (0,0)
        TRect clip;     // global
    };
    DrawTarget target_;
};

class TGroup : public TView {
public:
    explicit TGroup(const TRect& bounds);
    ~TGroup() override;

    enum Phase { phFocused, phPreProcess, phPostProcess };
    Phase phase = phFocused;
    TView* current = nullptr;

    // Takes ownership; the view goes in front of the earlier ones. A selectable view becomes
    // the current one, so the last selectable view inserted holds the focus.
    void insert(TView* view) { insertBefore(view, nullptr); }
    // As insert, but straight behind target (in front of all when target is not a child).
    void insertBefore(TView* view, TView* target);
    // Gives up ownership without freeing.
    void remove(TView* view);
    const std::vector<std::unique_ptr<TView>>& children() const { return children_; }
    int indexOf(const TView* view) const;

    // Moves the focus to the next selectable view in insertion order (forwards == false) or to
    // the previous one (forwards == true), wrapping around.
    void selectNext(bool forwards);
    void setCurrent(TView* view);

    // Children follow by their grow modes; centred ones are centred again.
    void changeBounds(const TRect& bounds) override;
    void draw() override;
    void handleEvent(TEvent& event) override;
    uint16_t dataSize() override;
    void setData(const void* rec) override;
    void getData(void* rec) override;
    bool valid(uint16_t command) override;
    uint16_t getHelpCtx() override;

    // Runs a view modally inside this group and returns the command that ended it.
    uint16_t execView(TView* view);
    uint16_t execute() override;
    void endModal(uint16_t command) override;

private:
    std::vector<std::unique_ptr<TView>> children_;
};

class TFrame : public TView {
public:
    explicit TFrame(const TRect& bounds);
    void draw() override;
    void handleEvent(TEvent& event) override;
};

enum : int { wpBlueWindow = 0, wpCyanWindow = 1, wpGrayWindow = 2 };
enum : int16_t { wnNoNumber = 0 };

class TWindow : public TGroup {
public:
    TWindow(const TRect& bounds, std::string title, int16_t number = wnNoNumber);
    uint8_t flags = wfMove | wfClose;
    std::string title;
    int16_t number;
    int palette = wpBlueWindow;
    TFrame* frame = nullptr;

    void handleEvent(TEvent& event) override;
    const TPalette* getPalette() const override;
    void close();
};

class TDialog : public TWindow {
public:
    TDialog(const TRect& bounds, std::string title);
    void handleEvent(TEvent& event) override;
    const TPalette* getPalette() const override;
    bool valid(uint16_t command) override;
};

// Number of visible characters of a ~hot~ text.
int cstrlen(std::string_view text);
// The hot letter of a ~hot~ text, upper case, or 0.
char hotKey(std::string_view text);
