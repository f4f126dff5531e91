/*
 * Holds the cursor, selection, typed delay and view positions as one shared state, and carries out
 * the edits made from them. The edits run through change(), which wraps the work in a
 * ProgramChange and then notes the history's generation, so that catchUp() can tell them from
 * changes made elsewhere. The cursor lives in the document, where other code can move it, so
 * catchUp() also holds it to the table. Views learn of a move through followCursor() and its
 * bringIntoView callback; dragTo() leaves that out.
 */
#include "ui/tablemodel.h"

#include <algorithm>
#include <iterator>

std::vector<StepSlot> stepClipboard;

TableModel::TableModel(Document& doc) : doc_(doc), seenGeneration_(doc.history.generation()) {}

int TableModel::cursorStep() const { return doc_.program.currentStep; }
int TableModel::length() const { return programLength(doc_.program); }

namespace {

constexpr int zoomCount = static_cast<int>(std::size(TableModel::zoomLevels));

}  // namespace

int TableModel::secondsPerColumn(int columns) const {
    if (!fitWhole) return zoomLevels[zoom];
    const long run = times().runTime();
    // Goes from the finest level up, rounding the run up to whole columns. A run of 100 s in 60
    // columns needs 104 at 1 s but 50 + 4 = 54 at 2 s, so the result is 2. A run too long for all
    // levels gets the coarsest.
    for (int z : zoomLevels)
        if ((run + z - 1) / z + 4 <= columns) return z;  // 4: the end marker after the last column
    return zoomLevels[zoomCount - 1];
}

void TableModel::zoomIn(int columns) {
    // Read before fitWhole is cleared, because the answer depends on it. It is an entry of
    // zoomLevels in either case, so the search below finds a valid index.
    const int shown = secondsPerColumn(columns);
    fitWhole = false;
    zoom = static_cast<int>(std::find(std::begin(zoomLevels), std::end(zoomLevels), shown) - std::begin(zoomLevels));
    if (zoom > 0) --zoom;
}

void TableModel::zoomOut(int columns) {
    const int shown = secondsPerColumn(columns);
    fitWhole = false;
    zoom = static_cast<int>(std::find(std::begin(zoomLevels), std::end(zoomLevels), shown) - std::begin(zoomLevels));
    if (zoom + 1 < zoomCount) ++zoom;
}

int TableModel::selFirst() const { return anchor < 0 ? cursorStep() : std::min(anchor, cursorStep()); }
int TableModel::selLast() const { return anchor < 0 ? cursorStep() : std::max(anchor, cursorStep()); }

void TableModel::catchUp() {
    if (doc_.history.generation() != seenGeneration_) {
        seenGeneration_ = doc_.history.generation();
        anchor = -1;
        typed.clear();
        // The clamp below leaves no step at -1, so the last test calls followCursor() even when
        // the cursor's number is unchanged.
        seenStep_ = -1;
    }
    doc_.program.currentStep = static_cast<int16_t>(std::clamp<int>(doc_.program.currentStep, 0, programSteps - 1));
    if (doc_.program.currentStep != seenStep_) followCursor();
}

void TableModel::followCursor() {
    seenStep_ = cursorStep();
    if (bringIntoView) bringIntoView();
}

void TableModel::moveCursor(int step, bool extend) {
    step = std::clamp(step, 0, programSteps - 1);
    if (extend) {
        // The anchor is taken before the cursor moves and then kept: extending from 5 to 6 and on
        // to 7 selects 5 to 7.
        if (anchor < 0) anchor = cursorStep();
    } else {
        anchor = -1;
    }
    doc_.program.currentStep = static_cast<int16_t>(step);
    followCursor();
}

void TableModel::moveToEnd(bool extend) {
    const int last = length() - 1;
    moveCursor(cursorStep() == last ? programSteps - 1 : last, extend);
}

void TableModel::dragTo(int from, int at) {
    at = std::clamp(at, 0, programSteps - 1);
    anchor = at == from ? -1 : from;
    doc_.program.currentStep = static_cast<int16_t>(at);
    // Marked as seen here, or the next catchUp() would scroll the views in the middle of the drag.
    seenStep_ = at;
}

template <class F> bool TableModel::change(const char* label, F&& edit) {
    ProgramChange c(doc_, label);
    edit();
    const bool changed = c.commit();
    if (changed) doc_.program.modified = 1;
    // Takes in the generation this edit produced; otherwise catchUp() would treat it as an outside
    // change and drop the selection.
    seenGeneration_ = doc_.history.generation();
    return changed;
}

TableModel::Typed TableModel::commitTyped() {
    if (typed.empty()) return Typed::nothing;
    const int16_t d = readDecimal(typed.c_str());
    typed.clear();
    if (d < 1 || d > 99) return Typed::refused;
    const int first = selFirst(), last = selLast();
    change("Delay", [&] { setDelay(doc_.program, first, last, d); });
    return Typed::stored;
}

void TableModel::toggle(int bit) {
    // The cursor's step decides for the whole selection, so a mixed selection ends up uniform.
    const bool on = !((doc_.program.slots[cursorStep()].outputs >> bit) & 1);
    const int first = selFirst(), last = selLast();
    change(on ? "Output on" : "Output off", [&] { setOutput(doc_.program, first, last, bit, on); });
}

bool TableModel::insertCopy() {
    const int at = cursorStep();
    bool fits = true;
    change("Insert step", [&] { fits = insertSteps(doc_.program, at, {doc_.program.slots[at]}); });
    anchor = -1;
    return fits;
}

int TableModel::copySelection() {
    stepClipboard = copySteps(doc_.program, selFirst(), selLast());
    return static_cast<int>(stepClipboard.size());
}

int TableModel::removeSelection(bool cut) {
    // Taken before the edit moves the cursor, from which both ends are derived; the count returned
    // needs the old values.
    const int first = selFirst(), last = selLast();
    if (cut) copySelection();
    change(cut ? "Cut" : "Delete", [&] {
        deleteSteps(doc_.program, first, last);
        doc_.program.currentStep = static_cast<int16_t>(first);
    });
    anchor = -1;
    followCursor();
    return last - first + 1;
}

TableModel::Pasted TableModel::paste() {
    if (stepClipboard.empty()) return Pasted::nothing;
    const int at = cursorStep();
    bool fits = true;
    change("Paste", [&] { fits = insertSteps(doc_.program, at, stepClipboard); });
    anchor = -1;
    return fits ? Pasted::done : Pasted::full;
}

void TableModel::setEnd() {
    const int at = cursorStep();
    change("Set end", [&] { setProgramEnd(doc_.program, at); });
}

int TableModel::findNext(const OutputPattern& p) const { return findSteps(doc_.program, p, cursorStep()); }
