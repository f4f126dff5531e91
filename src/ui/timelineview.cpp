/*
 * Draws the steps as bars over time and turns keys and clicks on them into cursor moves in the
 * shared TableModel. Time maps to columns in one way throughout: column c of the view covers the
 * seconds from (left + c) * z up to the next column, z being secondsPerColumn(). Drawing,
 * scrolling and the mouse have to agree on this. Each of them builds its StepTimes and layout
 * afresh, so nothing here goes stale after an edit or a resize.
 */
#include "ui/timelineview.h"

#include <cstdio>
#include <string>
#include "core/listing.h"
#include "ui/tablelook.h"

TTimelineView::TTimelineView(const TRect& bounds, TableModel& model) : TView(bounds), model_(model) {
    growMode = gfGrowHiX | gfGrowHiY;
}

int TTimelineView::stepsShown(const StepTimes& times) const {
    if (model_.afterEnd) return programSteps;
    // With a program of 12 steps and the cursor on index 19, 20 steps are shown, so the axis
    // reaches the cursor's step.
    return std::max(times.length(), model_.cursorStep() + 1);
}

void TTimelineView::follow() {
    const StepTimes times = model_.times();
    const int step = model_.cursorStep();
    const long z = secondsPerColumn();
    const long first = times.start(step) / z;
    // The end is exclusive, hence the - 1: at 5 s a column, a step from 40 to 62 s fills columns 8
    // to 12. A step of no time would give a last column before its first, which max() prevents.
    const long last = std::max(first, (times.end(step) - 1) / z);
    const long width = layout().columns;
    long& left = model_.left;
    if (first < left) left = first;
    // With 10 columns and left at 0, the step in columns 8 to 12 moves left to 3, just enough to
    // show its end. A step wider than the view gets left = first, so its start stays visible and
    // its end is cut off.
    if (last >= left + width) left = std::min(first, last - width + 1);
    left = std::max(0L, left);
}

bool TTimelineView::handleKey(uint16_t key, bool shift) {
    const int step = model_.cursorStep();
    int& column = model_.column;
    switch (key) {
    // The column is shared with the table, where it can be delayColumn (8). That counts as the
    // last output here, so Up goes to 6.
    case kbUp: column = std::max(0, std::min(column, 7) - 1); return true;
    case kbDown: column = std::min(7, column + 1); return true;
    case kbLeft: model_.moveCursor(step - 1, shift); return true;
    case kbRight: model_.moveCursor(step + 1, shift); return true;
    case kbPgUp:
    case kbPgDn: {
        // A screen of time further, and at least one step.
        const int dir = key == kbPgUp ? -1 : 1;
        const StepTimes times = model_.times();
        const long t = times.start(step) + dir * static_cast<long>(layout().columns) * secondsPerColumn();
        int target = times.stepAt(t);
        // A long step can cover the whole jump, and the key would then do nothing. moveCursor()
        // holds the target to the table, so going one past either end is harmless.
        if (target == step) target += dir;
        model_.moveCursor(target, shift);
        return true;
    }
    case kbHome: model_.moveCursor(0, shift); return true;
    case kbEnd: model_.moveToEnd(shift); return true;
    default: return false;
    }
}

void TTimelineView::handleMouse(TEvent& event) {
    if (event.what == evMouseWheel) {
        const int dir = event.mouse.wheel == mwUp ? -1 : 1;
        // Only the view moves, by ten columns, the distance between two axis labels; the cursor
        // stays where it is.
        model_.left = std::max(0L, model_.left + 10L * dir);
        return;
    }
    if (event.what != evMouseDown) return;
    const TimelineLayout l = layout();
    const TPoint p = makeLocal(event.mouse.where);
    const int output = l.outputAt(p.y);
    if (p.x < TimelineLayout::barX) {
        if (output >= 0) model_.column = output;
        return;
    }
    const StepTimes times = model_.times();
    // With left 20, a click at x = 18 and 5 s a column, the time is (20 + 10) * 5 = 150 s.
    const long t = (model_.left + p.x - TimelineLayout::barX) * secondsPerColumn();
    // Tested before the column is set, so a click to the right of the axis changes neither the
    // output nor the cursor.
    if (t >= times.start(stepsShown(times))) return;
    if (output >= 0) model_.column = output;
    model_.moveCursor(times.stepAt(t), false);
}

void TTimelineView::draw() {
    const TableColours c(*this);
    using L = TimelineLayout;
    const L l = layout();
    for (int y = 0; y < size.y; ++y) writeChar(0, y, ' ', c.normal, size.x);
    const long z = secondsPerColumn();
    const long left = model_.left;
    const int width = l.columns;
    const ProgramStore& program = model_.program();
    const StepTimes times = model_.times();
    const int length = times.length();
    const int cur = model_.cursorStep();
    const int first = model_.selFirst(), last = model_.selLast();
    const int shown = stepsShown(times);
    const long end = times.start(shown);  // where the axis stops

    writeStr(L::labelX, L::axisY, "time", c.bright);
    // When the shared column is the table's delay column, k never equals it and no output is
    // marked.
    for (int k = 0; k < 8; ++k) {
        char label[8];
        std::snprintf(label, sizeof label, "out %d", k + 1);
        writeStr(L::labelX, l.outputY(k), label, k == model_.column ? c.cursor : c.bright);
    }
    writeStr(L::labelX, l.stepsY, "step", c.bright);

    int labelEnd = 0;   // first column free for the next axis label
    int stepEnd = 0;    // first column free for the next step number
    int step = times.stepAt(left * z);
    for (int col = 0; col < width; ++col) {
        const long a = left + col, t0 = a * z, t1 = t0 + z;
        const int x = L::barX + col;
        if (t0 >= end) break;
        std::string label = a % 10 == 0 ? formatShortTime(t0) : std::string();
        // A label that would touch the previous one or cross the right edge is left out whole, not
        // cut.
        if (!label.empty() && col >= labelEnd && col + static_cast<int>(label.size()) <= width) {
            writeStr(x, L::axisY, label, c.normal);
            labelEnd = col + static_cast<int>(label.size()) + 1;
        }
        writeChar(x, L::ticksY, a % 10 == 0 ? 0xC2 : 0xC4, c.normal);

        // What plays during this column: every step that overlaps it.
        while (step < programSteps && times.end(step) <= t0) ++step;
        // Several short steps can share a column, so their outputs are combined: at 10 s a column,
        // three steps of 3 s may all light the same cell. step itself stays put here, since a long
        // step plays on in the following columns.
        int outputs = 0;
        bool inProgram = false, hasCursor = false, hasSel = false, startsHere = false;
        int firstHere = -1;
        for (int i = step; i < shown && times.start(i) < t1; ++i) {
            if (times.end(i) <= times.start(i)) continue;  // a step of no time plays no part
            outputs |= program.slots[i].outputs & 0xFF;
            inProgram |= i < length;
            hasCursor |= i == cur;
            hasSel |= i >= first && i <= last;
            if (times.start(i) >= t0 && firstHere < 0) {
                firstHere = i;
                startsHere = true;
            }
        }
        // The cursor's colour wins over the selection's, and both over the lamp colour. Bars after
        // the program's end are drawn dim.
        for (int k = 0; k < 8; ++k) {
            const bool on = (outputs >> k) & 1;
            uint8_t a2 = hasCursor ? (on ? c.cursorOn : c.cursor) : hasSel ? c.selected : on && inProgram ? c.lampOn
                                                                          : inProgram ? c.normal : c.dim;
            // A bar more than one row high leaves its last row as a gap to the next output.
            for (int r = 0; r < std::max(1, l.barH - (l.barH > 1)); ++r)
                writeChar(x, l.outputY(k) + r, on ? glyphBar : glyphOff, a2);
        }
        std::string n = startsHere ? std::to_string(firstHere + 1) : std::string();
        if (startsHere && col >= stepEnd && col + static_cast<int>(n.size()) <= width) {
            writeStr(x, l.stepsY, n, firstHere == cur ? c.cursor : firstHere < length ? c.normal : c.dim);
            // Keeps one blank between numbers: "12" at column 5 leaves column 8 as the next free
            // one.
            stepEnd = col + static_cast<int>(n.size()) + 1;
        }
    }
    // The end marker points at the first column after the program. Where the axis goes on it
    // keeps clear of the ticks: past one on the end's column, its word on the free side.
    const auto tick = [&](long col) {
        return col >= 0 && col < width && (left + col) % 10 == 0 && (left + col) * z < end;
    };
    // Rounded up to the first column that starts at or after the end: 61 s at 5 s a column gives
    // 13. It is negative when the view is scrolled past the end, and no marker is drawn then.
    long m = (times.runTime() + z - 1) / z - left;
    // One column is enough, because ticks are ten columns apart.
    if (tick(m)) ++m;
    if (m >= 0 && m < width) {
        const int x = L::barX + static_cast<int>(m);
        writeChar(x, L::ticksY, glyphEnd, c.bright);
        if (m + 3 < width && !tick(m + 1) && !tick(m + 2) && !tick(m + 3))
            writeStr(x + 1, L::ticksY, "end", c.bright);
        else if (m >= 3 && !tick(m - 1) && !tick(m - 2) && !tick(m - 3))
            writeStr(x - 3, L::ticksY, "end", c.bright);
    }

    const auto fitted = [&](std::string text, int x) {
        // Leaves the view's last column free: at x = 1 in 80 columns, 78 characters remain. max()
        // keeps a narrow view from turning a negative length into a huge size_t.
        if (static_cast<int>(text.size()) > size.x - 1 - x) text.resize(static_cast<size_t>(std::max(0, size.x - 1 - x)));
        return text;
    };
    std::string detail = stepText(program, times, cur);
    if (model_.selecting())
        detail += "  (steps " + std::to_string(first + 1) + "-" + std::to_string(last + 1) + " selected)";
    writeStr(L::labelX, l.detailY, fitted(detail, L::labelX), c.normal);

    // The rows left below: the steps around the cursor, one a row, the cursor's marked.
    const int rows = size.y - l.listY();
    // Taller bars can use up the list's space: a view 21 rows high has bars of one row and 7 rows
    // left, while at 22 the bars take two and none is left.
    if (rows <= 0) return;
    // Keeps the cursor near the middle, except at the ends of the table: with 9 rows and cur at 20
    // the list starts at 16, with cur at 2 it starts at 0.
    const int top = std::clamp(cur - rows / 2, 0, std::max(0, programSteps - rows));
    for (int r = 0; r < rows && top + r < programSteps; ++r) {
        const int i = top + r, y = l.listY() + r;
        const uint8_t a = i == cur ? c.bright : i < length ? c.normal : c.dim;
        if (i == cur) writeChar(0, y, glyphCursor, c.bright);
        writeStr(L::labelX + 1, y, fitted(stepText(program, times, i), L::labelX + 1), a);
    }
}

std::string TTimelineView::stepText(const ProgramStore& program, const StepTimes& times, int i) {
    const StepSlot& s = program.slots[i];
    // Bit 0 is output 1, so outputs of 0x0C read "3 4".
    std::string on;
    for (int k = 0; k < 8; ++k)
        if ((s.outputs >> k) & 1) on += (on.empty() ? "" : " ") + std::to_string(k + 1);
    return "Step " + std::to_string(i + 1) + ": " + (on.empty() ? std::string("all outputs off") : "out " + on + " on") +
           ", " + std::to_string(s.delay) + " s" +
           (i < times.length() ? " from " + formatRunTime(times.start(i)) : std::string(", after the end"));
}
