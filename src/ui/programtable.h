// The program table: the whole program at a glance, one row per step, or its outputs as bars
// over time. A window over the desktop that stays open while the other commands run; it
// always shows the program in memory, and every edit made in it can be undone.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>
#include "core/document.h"
#include "kit/views.h"

inline constexpr char tableFullMessage[] = "\x03Program full: 500 steps !";
inline constexpr char patternErrorMessage[] = "\x03Use 1 on, 0 off, ? either !";

class TProgramTableView : public TView {
public:
    enum Mode { table, timeline };
    static constexpr int delayColumn = 8;  // columns 0..7 are the lamps
    static constexpr int zoomLevels[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600};

    TProgramTableView(const TRect& bounds, Document& doc);
    void draw() override;
    void handleEvent(TEvent& event) override;
    uint16_t getHelpCtx() override;

    Mode mode = table;
    int column = 0;         // lamp 0..7 or delayColumn; in the timeline the output row
    int anchor = -1;        // the other end of the selection, -1 for none
    int top = 0;            // first step row in view
    long left = 0;          // timeline: first time column in view
    int zoom = 0;           // index into zoomLevels: seconds per timeline column
    std::string typed;      // delay digits typed so far
    std::string note;       // shown in the bottom line until the next key

    int rowsShown() const;
    int barColumns() const;
    // Rows for each output in the timeline: more as the terminal grows.
    int barHeight() const { return std::clamp((size.y - 8) / 8, 1, 3); }
    int secondsPerColumn() const { return zoomLevels[zoom]; }
    // First and last step of the selection, or the cursor's step twice.
    int selFirst() const;
    int selLast() const;
    // Step row at local y (table), -1 when none.
    int stepAtRow(int y) const;
    // The screen column of lamp k, and of the delay.
    static int lampX(int k) { return 7 + 2 * k; }
    static constexpr int delayX = 24, delayW = 5, startX = 31, startW = 10, endX = 43;

private:
    void drawHeader();
    void drawFooter();
    void drawTable();
    void drawTimeline();
    void syncWithStore();
    void ensureVisible();
    void moveTo(int step, bool extend);
    bool handleKey(TEvent& event);
    void handleMouse(TEvent& event);
    // Runs an edit as one undoable change; marks the program modified when anything changed.
    template <class F> bool change(const char* label, F&& edit);
    void toggle(int bit);
    void commitTyped();
    void insertCopy();
    void removeSelection(bool cut);
    void copySelection();
    void paste();
    void find();
    void openEditor();

    uint64_t seenGeneration_ = 0;
    int seenStep_ = -1;
    Document& doc_;
};

class TProgramTableWindow : public TWindow {
public:
    TProgramTableWindow(const TRect& bounds, Document& doc);
    ~TProgramTableWindow() override;
    const TPalette* getPalette() const override;
    TProgramTableView* view = nullptr;
};

// Opens the table over the whole desktop, or brings the open one forward.
void openProgramTable(Document& doc);
// The open table window, or null.
TProgramTableWindow* programTable();

// Steps copied or cut in the table, for pasting.
extern std::vector<StepSlot> stepClipboard;

// Edit menu: undo and redo the last change to the program in memory.
void undoCommand(Document& doc);
void redoCommand(Document& doc);
