/*
 * Shows the program's steps as rows and turns keys and the mouse into changes of the cursor,
 * column, selection and scroll position. All of that state lives in the TableModel, so another
 * view over the same model sees the same place. handleKey does not call follow, which is the
 * separate step that scrolls the cursor's row back into view. Drawing reads the model afresh each
 * time and marks the steps past the program's end by dim colours.
 */
#include "ui/steptableview.h"

#include <cstdio>
#include "core/listing.h"
#include "kit/app.h"
#include "ui/tablelook.h"

TStepTableView::TStepTableView(const TRect& bounds, TableModel& model) : TView(bounds), model_(model) {
    growMode = gfGrowHiX | gfGrowHiY;
}

// The largest top that still fills the view: were programSteps 500, 20 rows would give 480. A view
// taller than the program gives 0.
int TStepTableView::lastTop() const { return std::max(0, programSteps - layout().rows); }

int TStepTableView::stepAtRow(int y) const {
    const int row = layout().rowAt(y);
    if (row < 0) return -1;
    const int step = model_.top + row;
    return step < programSteps ? step : -1;
}

void TStepTableView::follow() {
    const int step = model_.cursorStep();
    const int rows = layout().rows;
    int& top = model_.top;
    if (step < top) top = step;
    // Scrolls just far enough: with 20 rows from top 0, step 25 gives top 6, so it becomes the
    // lowest row shown.
    if (step >= top + rows) top = step - rows + 1;
    // Also pulls back a top that became too large when the view grew.
    top = std::clamp(top, 0, lastTop());
}

bool TStepTableView::handleKey(uint16_t key, bool shift, bool ctrl) {
    const int step = model_.cursorStep();
    switch (key) {
    case kbUp: model_.moveCursor(step - 1, shift); return true;
    case kbDown: model_.moveCursor(step + 1, shift); return true;
    // The lamps are columns 0 to 7 and the delay is the last one; the cursor stops at both ends
    // without wrapping.
    case kbLeft: model_.column = std::max(0, model_.column - 1); return true;
    case kbRight: model_.column = std::min(TableModel::delayColumn, model_.column + 1); return true;
    case kbPgUp:
    case kbPgDn: {
        const int dir = key == kbPgUp ? -1 : 1;
        const int rows = layout().rows;
        // The page and the cursor move by the same number of rows, so the cursor keeps its place
        // on the screen until top meets a limit.
        model_.top = std::clamp(model_.top + dir * rows, 0, lastTop());
        model_.moveCursor(step + dir * rows, shift);
        return true;
    }
    case kbHome:
        // With Ctrl the key moves through the steps and Shift can extend the selection; without it
        // the key moves along the row and Shift has no effect.
        if (ctrl) model_.moveCursor(0, shift);
        else model_.column = 0;
        return true;
    case kbEnd:
        if (ctrl) model_.moveToEnd(shift);
        else model_.column = TableModel::delayColumn;
        return true;
    default: return false;
    }
}

void TStepTableView::handleMouse(TEvent& event) {
    const StepTableLayout l = layout();
    if (event.what == evMouseWheel) {
        const int dir = event.mouse.wheel == mwUp ? -1 : 1;
        // The wheel scrolls three rows and leaves the cursor where it is, even out of view.
        model_.top = std::clamp(model_.top + 3 * dir, 0, lastTop());
        return;
    }
    if (event.what != evMouseDown) return;
    const TPoint p = makeLocal(event.mouse.where);
    const int row = stepAtRow(p.y);
    if (row < 0) return;
    const int lamp = StepTableLayout::lampAt(p.x);
    // A lamp is switched by the press itself. This comes before the double click and the drag, so
    // a press on a lamp neither opens the step nor selects rows.
    if (lamp >= 0) {
        model_.moveCursor(row, false);
        model_.column = lamp;
        model_.toggle(lamp);
        return;
    }
    if (StepTableLayout::onDelay(p.x)) model_.column = TableModel::delayColumn;
    // The first press has put the cursor on this row; a second one on another row counts as a
    // plain click.
    if (event.mouse.doubleClick && row == model_.cursorStep()) {
        if (openStep) openStep();
        return;
    }
    model_.moveCursor(row, false);
    // Dragging over the rows selects them; past the first or last row shown, the rows scroll.
    const int from = row;
    // Stays in this loop until the button is released, so the whole drag is handled within one
    // call.
    while (mouseEvent(event, evMouseMove)) {
        const TPoint q = makeLocal(event.mouse.where);
        int at = model_.top + q.y - l.firstRowY;
        if (q.y < l.firstRowY) {
            // top moves first and the selection then reaches to the new edge row: dragging above
            // the rows from top 10 gives top 9 and at 9.
            model_.top = std::max(0, model_.top - 1);
            at = model_.top;
        } else if (q.y >= l.firstRowY + l.rows) {
            model_.top = std::min(programSteps - l.rows, model_.top + 1);
            at = model_.top + l.rows - 1;
        }
        model_.dragTo(from, at);
        // The application's own loop does not run during the drag, so the screen is brought up to
        // date here.
        if (TProgram::application) TProgram::application->flushScreen();
    }
}

void TStepTableView::draw() {
    const TableColours c(*this);
    using L = StepTableLayout;
    const L l = layout();
    for (int y = 0; y < size.y; ++y) writeChar(0, y, ' ', c.normal, size.x);
    writeStr(L::stepX, L::titlesY, "Step", c.bright);
    for (int k = 0; k < 8; ++k) writeChar(L::lampX(k), L::titlesY, static_cast<uint8_t>('1' + k), c.bright);
    writeStr(L::delayX, L::titlesY, "Delay", c.bright);
    writeStr(L::startX + L::startW - 5, L::titlesY, "Start", c.bright);

    const ProgramStore& program = model_.program();
    const StepTimes times = model_.times();
    const int length = times.length();
    const int cur = model_.cursorStep();
    const int column = model_.column;
    const std::string& typed = model_.typed;
    // Without a selection both ends are -1, which no step index matches.
    const int first = model_.selecting() ? model_.selFirst() : -1;
    const int last = model_.selecting() ? model_.selLast() : -1;
    char buf[32];
    for (int r = 0; r < l.rows; ++r) {
        const int i = model_.top + r;
        if (i >= programSteps) break;
        const int y = L::firstRowY + r;
        const StepSlot& s = program.slots[i];
        const bool inProgram = i < length;
        const bool isSel = i >= first && i <= last;
        const uint8_t base = isSel ? c.selected : inProgram ? c.normal : c.dim;
        // The bar is laid down first, because the texts of the row are written over it.
        if (isSel) writeChar(0, y, ' ', c.selected, L::endX - 1);
        if (i == cur) writeChar(0, y, glyphCursor, isSel ? c.selected : c.bright);
        std::snprintf(buf, sizeof buf, "%4d", i + 1);
        writeStr(L::stepX, y, buf, i == cur && !isSel ? c.bright : base);
        for (int k = 0; k < 8; ++k) {
            const bool on = (s.outputs >> k) & 1;
            uint8_t a = on ? (isSel ? c.selected : inProgram ? c.lampOn : c.dim) : base;
            // The cursor's cell overrides the lamp and selection colours, and still tells a lit
            // lamp from a dark one inside the program.
            if (i == cur && column == k) a = on && inProgram ? c.cursorOn : inProgram ? c.cursor : c.cursorDim;
            writeChar(L::lampX(k), y, on ? glyphOn : glyphOff, a);
        }
        // Digits being typed stand in place of the stored delay, which drawing leaves unchanged.
        if (i == cur && !typed.empty()) {
            std::snprintf(buf, sizeof buf, "%*s", L::delayW, typed.c_str());
            writeStr(L::delayX, y, buf, c.typing);
        } else {
            std::snprintf(buf, sizeof buf, "%*d", L::delayW, s.delay);
            writeStr(L::delayX, y, buf,
                     i == cur && column == TableModel::delayColumn ? (inProgram ? c.cursor : c.cursorDim) : base);
        }
        // A step after the end never plays, so it has no start time.
        if (inProgram) {
            std::snprintf(buf, sizeof buf, "%*s", L::startW, formatRunTime(times.start(i)).c_str());
            writeStr(L::startX, y, buf, base);
        }
        // An empty program has length 0 and so gets no end mark, since i is never -1.
        if (i == length - 1) {
            writeChar(L::endX, y, glyphEnd, c.bright);
            writeStr(L::endX + 1, y, " end", c.bright);
        }
    }
}
