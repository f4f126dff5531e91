// The program table: the whole program at a glance, one row per step, or its outputs as bars
// over time. A window over the desktop that stays open while the other commands run; it
// always shows the program in memory, and every edit made in it can be undone.
#pragma once
#include <string>
#include "kit/views.h"
#include "ui/steptableview.h"
#include "ui/tablemodel.h"
#include "ui/timelineview.h"

inline constexpr char tableFullMessage[] = "\x03Program full: 500 steps !";
inline constexpr char patternErrorMessage[] = "\x03Use 1 on, 0 off, ? either !";

// The window's inside: a header line, the table or the timeline over one model, and a line of
// hints. It takes the keys and the mouse and hands the moves to the view shown.
class TProgramTableView : public TGroup, public TableModel {
public:
    enum Mode { table, timeline };

    // A window of 120 columns and more has room for the timeline beside the table.
    static constexpr int sideBySideWidth = 120 - 2;

    TProgramTableView(const TRect& bounds, Document& doc);
    void draw() override;
    void handleEvent(TEvent& event) override;
    uint16_t getHelpCtx() override;
    void changeBounds(const TRect& bounds) override;

    Mode mode = table;
    std::string note;       // shown in the bottom line until the next key

    int rowsShown() const { return rows_->layout().rows; }
    bool sideBySide() const { return size.x >= sideBySideWidth; }
    // The screen column of lamp k, as the table view places it.
    static constexpr int lampX(int k) { return StepTableLayout::lampX(k); }

private:
    void placeViews();
    void drawHeader();
    void drawFooter();
    bool handleKey(TEvent& event);
    void commitTyped();
    void insertCopy();
    void removeSelection(bool cut);
    void copySelection();
    void paste();
    void find();
    void openEditor();

    TStepTableView* rows_ = nullptr;
    TTimelineView* bars_ = nullptr;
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

// Edit menu: undo and redo the last change to the program in memory.
void undoCommand(Document& doc);
void redoCommand(Document& doc);
