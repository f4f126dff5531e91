// What the program table's views share: the cursor (the program's current step), the selection
// from an anchor to the cursor, the column, the delay being typed, where each view stands, and
// the edits made through them. Every edit is one undoable change that marks the program
// modified when it changed anything. No drawing and no dialogs here: the window says what
// happened.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include "core/document.h"
#include "core/stepedits.h"
#include "core/steptimes.h"

// Steps copied or cut in the table, for pasting.
extern std::vector<StepSlot> stepClipboard;

class TableModel {
public:
    static constexpr int delayColumn = 8;  // columns 0..7 are the lamps
    static constexpr int zoomLevels[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600};

    explicit TableModel(Document& doc);

    int column = 0;         // lamp 0..7 or delayColumn; in the timeline the output row
    int anchor = -1;        // the other end of the selection, -1 for none
    std::string typed;      // delay digits typed so far
    // Where the views stand, kept here so that each view, however it is placed, comes back
    // where it was left.
    int top = 0;            // table: first step row in view
    long left = 0;          // timeline: first time column in view
    int zoom = 0;           // index into zoomLevels: the zoom chosen with + and -
    bool fitWhole = true;   // the timeline zoomed so that the whole program fits its columns
    bool afterEnd = false;  // the timeline runs on over the steps after the end

    // Set by the window: brings the cursor into the sight of every view.
    std::function<void()> bringIntoView;

    Document& document() const { return doc_; }
    const ProgramStore& program() const { return doc_.program; }
    int cursorStep() const;
    int length() const;
    StepTimes times() const { return StepTimes(program()); }
    // Seconds a timeline column of `columns` stands for: the least zoom that shows the whole
    // program and its end marker, or the chosen one.
    int secondsPerColumn(int columns) const;
    // + and -: from the zoom shown, which becomes the chosen one.
    void zoomIn(int columns);
    void zoomOut(int columns);
    // Z: between the whole program and the chosen zoom.
    void toggleFit() { fitWhole = !fitWhole; }

    // First and last step of the selection, or the cursor's step twice.
    int selFirst() const;
    int selLast() const;
    bool selecting() const { return anchor >= 0; }

    // Catches up with changes made from outside (undo, the Program dialog, a load): a changed
    // program ends the selection and the typing; a cursor moved elsewhere is brought into view.
    void catchUp();
    // Records the cursor as shown and has the views bring it into sight.
    void followCursor();
    // The cursor to step, held to the table. extend keeps the selection's anchor, or sets it
    // where the cursor was; otherwise the selection ends.
    void moveCursor(int step, bool extend);
    // To the program's last step; once there, to step 500.
    void moveToEnd(bool extend);
    // A drag over the rows that began on step from: the selection runs from there to at (none
    // when they are the same) and the cursor is at at. The view scrolls itself while dragging.
    void dragTo(int from, int at);

    enum class Typed { nothing, stored, refused };
    // Stores the typed delay (1..99) in the selection; refused digits are dropped.
    Typed commitTyped();
    // Output bit of the selection: on when the cursor's step has it off, off otherwise.
    void toggle(int bit);
    // A copy of the cursor's step before it; false when the program is full.
    bool insertCopy();
    // The selection to the clipboard; the number of steps copied.
    int copySelection();
    // Deletes the selection (cut: copies it first); the cursor goes to where it began. The
    // number of steps removed.
    int removeSelection(bool cut);
    enum class Pasted { nothing, done, full };
    Pasted paste();
    // The program ends with the cursor's step.
    void setEnd();
    // The next step of the program after the cursor with the outputs, -1 when none.
    int findNext(const OutputPattern& p) const;

private:
    template <class F> bool change(const char* label, F&& edit);

    Document& doc_;
    uint64_t seenGeneration_ = 0;
    int seenStep_ = -1;
};
