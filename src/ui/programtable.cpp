#include "ui/programtable.h"
#include "ui/helpcontexts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include "core/document.h"
#include "core/listing.h"
#include "core/stepedits.h"
#include "core/steptimes.h"
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/execdialog.h"
#include "kit/msgbox.h"
#include "ui/editor.h"
#include "ui/filecommands.h"

std::vector<StepSlot> stepClipboard;

namespace {

TProgramTableWindow* openTable = nullptr;

// Colour indices of the table window's palette.
enum : uint8_t {
    cNormal = 6, cBright = 7, cDim = 8, cLampOn = 9, cCursor = 10, cSelected = 11,
    cCursorOn = 12, cCursorDim = 13, cTyping = 14,
};

constexpr uint8_t glyphOn = 0xFE;     // a square lamp; '#' where only ASCII shows
constexpr uint8_t glyphOff = 0xFA;    // a dot; '.'
constexpr uint8_t glyphBar = 0xDB;    // a full block
constexpr uint8_t glyphCursor = 0x10; // a triangle pointing right; '>'
constexpr uint8_t glyphEnd = 0x11;    // a triangle pointing left; '<'

// The last pattern searched for, offered again by the next search.
std::string lastPattern;

#pragma pack(push, 1)
struct FindDialogData {
    char pattern[17];
};
#pragma pack(pop)

TDialog* makeFindDialog() {
    TDialog* d = conventionalDialog(TRect(0, 0, 44, 11), "Find");
    d->helpCtx = hcTable;
    auto* field = new TInputLine(TRect(14, 2, 32, 3), sizeof(FindDialogData::pattern));
    d->insert(field);
    d->insert(new TLabel(TRect(3, 2, 13, 3), "~O~utputs:", field));
    d->insert(new TStaticText(TRect(3, 4, 41, 6),
                              "out 1 first: 1 on, 0 off, ? either;\nthe outputs left out are either"));
    d->insert(new TButton(TRect(7, 7, 19, 9), "O~K~", cmOK, bfDefault));
    d->insert(new TButton(TRect(24, 7, 36, 9), "~C~ancel", cmCancel, bfNormal));
    d->selectNext(false);
    return d;
}

// The file last loaded or saved, as the main screen names it.
std::string fileName(const std::string& path) {
    if (path.empty()) return "new program";
    return std::filesystem::path(path).filename().string();
}

void postCommand(uint16_t command) {
    if (!TProgram::application) return;
    TEvent e;
    e.what = evCommand;
    e.message.command = command;
    TProgram::application->putEvent(e);
}

}  // namespace

// ---------------------------------------------------------------- the view

TProgramTableView::TProgramTableView(const TRect& bounds, Document& doc) : TView(bounds), doc_(doc) {
    options |= ofSelectable | ofFirstClick;
    growMode = gfGrowHiX | gfGrowHiY;
    seenGeneration_ = doc_.history.generation();
}

int TProgramTableView::rowsShown() const { return std::max(1, size.y - 3); }
int TProgramTableView::barColumns() const { return std::max(1, size.x - 8); }

int TProgramTableView::selFirst() const {
    return anchor < 0 ? doc_.program.currentStep : std::min<int>(anchor, doc_.program.currentStep);
}
int TProgramTableView::selLast() const {
    return anchor < 0 ? doc_.program.currentStep : std::max<int>(anchor, doc_.program.currentStep);
}

int TProgramTableView::stepAtRow(int y) const {
    if (y < 2 || y >= 2 + rowsShown()) return -1;
    int step = top + y - 2;
    return step < programSteps ? step : -1;
}

// Anything that changed the program or moved the current step from outside (undo, the
// Program dialog, a load) ends the selection and the typing, and brings the step into view.
void TProgramTableView::syncWithStore() {
    if (doc_.history.generation() != seenGeneration_) {
        seenGeneration_ = doc_.history.generation();
        anchor = -1;
        typed.clear();
        seenStep_ = -1;
    }
    doc_.program.currentStep = static_cast<int16_t>(std::clamp<int>(doc_.program.currentStep, 0, programSteps - 1));
    if (doc_.program.currentStep != seenStep_) ensureVisible();
}

void TProgramTableView::ensureVisible() {
    const int step = doc_.program.currentStep;
    seenStep_ = step;
    const int rows = rowsShown();
    if (step < top) top = step;
    if (step >= top + rows) top = step - rows + 1;
    top = std::clamp(top, 0, std::max(0, programSteps - rows));

    const StepTimes times(doc_.program);
    const long z = secondsPerColumn();
    const long first = times.start(step) / z;
    const long last = std::max(first, (times.end(step) - 1) / z);
    const long width = barColumns();
    if (first < left) left = first;
    if (last >= left + width) left = std::min(first, last - width + 1);
    left = std::max(0L, left);
}

void TProgramTableView::moveTo(int step, bool extend) {
    commitTyped();
    step = std::clamp(step, 0, programSteps - 1);
    if (extend) {
        if (anchor < 0) anchor = doc_.program.currentStep;
    } else {
        anchor = -1;
    }
    doc_.program.currentStep = static_cast<int16_t>(step);
    ensureVisible();
}

template <class F> bool TProgramTableView::change(const char* label, F&& edit) {
    ProgramChange c(doc_, label);
    edit();
    const bool changed = c.commit();
    if (changed) doc_.program.modified = 1;
    seenGeneration_ = doc_.history.generation();
    return changed;
}

void TProgramTableView::toggle(int bit) {
    const bool on = !((doc_.program.slots[doc_.program.currentStep].outputs >> bit) & 1);
    const int first = selFirst(), last = selLast();
    change(on ? "Output on" : "Output off", [&] { setOutput(doc_.program, first, last, bit, on); });
}

void TProgramTableView::commitTyped() {
    if (typed.empty()) return;
    const int16_t d = readDecimal(typed.c_str());
    typed.clear();
    if (d < 1 || d > 99) {
        messageBox(delayErrorMessage, mfError | mfOKButton);
        return;
    }
    const int first = selFirst(), last = selLast();
    change("Delay", [&] { setDelay(doc_.program, first, last, d); });
}

void TProgramTableView::insertCopy() {
    const int at = doc_.program.currentStep;
    bool fits = true;
    change("Insert step", [&] { fits = insertSteps(doc_.program, at, {doc_.program.slots[at]}); });
    if (!fits) messageBox(tableFullMessage, mfError | mfOKButton);
    anchor = -1;
}

void TProgramTableView::copySelection() {
    stepClipboard = copySteps(doc_.program, selFirst(), selLast());
    note = std::to_string(stepClipboard.size()) + (stepClipboard.size() == 1 ? " step" : " steps") + " copied";
}

void TProgramTableView::removeSelection(bool cut) {
    const int first = selFirst(), last = selLast();
    if (cut) copySelection();
    change(cut ? "Cut" : "Delete", [&] {
        deleteSteps(doc_.program, first, last);
        doc_.program.currentStep = static_cast<int16_t>(first);
    });
    anchor = -1;
    ensureVisible();
    if (cut) note = std::to_string(last - first + 1) + (last == first ? " step" : " steps") + " cut";
}

void TProgramTableView::paste() {
    if (stepClipboard.empty()) {
        note = "Nothing to paste: copy steps with Ctrl+C first";
        return;
    }
    const int at = doc_.program.currentStep;
    bool fits = true;
    change("Paste", [&] { fits = insertSteps(doc_.program, at, stepClipboard); });
    if (!fits) messageBox(tableFullMessage, mfError | mfOKButton);
    anchor = -1;
}

void TProgramTableView::find() {
    FindDialogData data{};
    std::snprintf(data.pattern, sizeof data.pattern, "%s", lastPattern.c_str());
    for (;;) {
        if (executeDialog(makeFindDialog(), &data) != cmOK) return;
        if (auto p = parseOutputPattern(data.pattern)) {
            lastPattern = data.pattern;
            const int found = findSteps(doc_.program, *p, doc_.program.currentStep);
            if (found < 0) {
                note = "No step of the program has the outputs " + patternText(*p);
            } else {
                moveTo(found, false);
                note = "Outputs " + patternText(*p) + " at step " + std::to_string(found + 1);
            }
            return;
        }
        messageBox(patternErrorMessage, mfError | mfOKButton);
    }
}

void TProgramTableView::openEditor() {
    anchor = -1;
    editProgram(doc_);
    syncWithStore();
}

bool TProgramTableView::handleKey(TEvent& event) {
    const uint16_t key = event.keyDown.keyCode;
    const uint16_t mods = event.keyDown.controlKeyState;
    const bool shift = mods & kbShift;
    const bool ctrl = mods & kbCtrlShift;
    const uint8_t ch = event.keyDown.charCode();
    const int step = doc_.program.currentStep;
    const bool inTable = mode == table;

    // Digits in the delay column type a delay; the field takes two, like the Program dialog's.
    if (inTable && column == delayColumn && ch >= '0' && ch <= '9' && (key >> 8) == 0) {
        if (typed.size() < 2) typed += static_cast<char>(ch);
        if (typed.size() == 2) commitTyped();
        return true;
    }
    if (!typed.empty()) {
        if (key == kbBack) {
            typed.pop_back();
            return true;
        }
        if (key == kbEsc) {
            typed.clear();
            return true;
        }
        commitTyped();
        if (key == kbEnter) return true;
    }

    switch (key) {
    case kbUp:
        if (inTable) moveTo(step - 1, shift);
        else column = std::max(0, std::min(column, 7) - 1);
        return true;
    case kbDown:
        if (inTable) moveTo(step + 1, shift);
        else column = std::min(7, column + 1);
        return true;
    case kbLeft:
        if (inTable) column = std::max(0, column - 1);
        else moveTo(step - 1, shift);
        return true;
    case kbRight:
        if (inTable) column = std::min<int>(delayColumn, column + 1);
        else moveTo(step + 1, shift);
        return true;
    case kbPgUp:
    case kbPgDn: {
        const int dir = key == kbPgUp ? -1 : 1;
        if (inTable) {
            top = std::clamp(top + dir * rowsShown(), 0, std::max(0, programSteps - rowsShown()));
            moveTo(step + dir * rowsShown(), shift);
        } else {
            const StepTimes times(doc_.program);
            const long t = times.start(step) + dir * static_cast<long>(barColumns()) * secondsPerColumn();
            int target = times.stepAt(t);
            if (target == step) target += dir;
            moveTo(target, shift);
        }
        return true;
    }
    case kbHome:
        if (ctrl || !inTable) moveTo(0, shift);
        else column = 0;
        return true;
    case kbEnd:
        if (ctrl || !inTable) {
            // Ctrl+End goes to the last step of the program; once there, to step 500.
            const int last = programLength(doc_.program) - 1;
            moveTo(step == last ? programSteps - 1 : last, shift);
        } else {
            column = delayColumn;
        }
        return true;
    case kbTab:
        mode = inTable ? timeline : table;
        if (mode == timeline) column = std::min(column, 7);
        ensureVisible();
        return true;
    case kbEnter:
        openEditor();
        return true;
    case kbEsc:
        if (anchor >= 0)
            anchor = -1;
        else
            postCommand(cmClose);
        return true;
    case kbIns: insertCopy(); return true;
    case kbDel: removeSelection(false); return true;
    case kbCtrlC: copySelection(); return true;
    case kbCtrlX: removeSelection(true); return true;
    case kbCtrlV: paste(); return true;
    case kbSpace:
        if (column < delayColumn) toggle(column);
        return true;
    default: break;
    }
    if ((key >> 8) != 0) return false;  // Alt and function keys belong to the menus
    if (ch >= '1' && ch <= '8') {
        toggle(ch - '1');
        return true;
    }
    switch (ch) {
    case 'e': case 'E': {
        const int at = step;
        change("Set end", [&] { setProgramEnd(doc_.program, at); });
        return true;
    }
    case '/': find(); return true;
    case '+':
        if (zoom > 0) --zoom;
        ensureVisible();
        return true;
    case '-':
        if (zoom + 1 < static_cast<int>(std::size(zoomLevels))) ++zoom;
        ensureVisible();
        return true;
    default: return false;
    }
}

void TProgramTableView::handleMouse(TEvent& event) {
    const TPoint p = makeLocal(event.mouse.where);
    if (event.what == evMouseWheel) {
        const int dir = event.mouse.wheel == mwUp ? -1 : 1;
        if (mode == table)
            top = std::clamp(top + 3 * dir, 0, std::max(0, programSteps - rowsShown()));
        else
            left = std::max(0L, left + 10L * dir);
        return;
    }
    if (event.what != evMouseDown) return;
    commitTyped();
    if (mode == timeline) {
        const int barH = barHeight();
        const bool onOutput = p.y >= 3 && p.y < 3 + 8 * barH;
        if (p.x < 8) {
            if (onOutput) column = (p.y - 3) / barH;
            return;
        }
        const StepTimes times(doc_.program);
        const long t = (left + p.x - 8) * secondsPerColumn();
        if (t >= times.tableEnd()) return;
        const int target = times.stepAt(t);
        if (onOutput) column = (p.y - 3) / barH;
        moveTo(target, false);
        return;
    }
    const int row = stepAtRow(p.y);
    if (row < 0) return;
    for (int k = 0; k < 8; ++k)
        if (p.x == lampX(k)) {
            moveTo(row, false);
            column = k;
            toggle(k);
            return;
        }
    if (p.x >= delayX && p.x < delayX + delayW) column = delayColumn;
    if (event.mouse.doubleClick && row == doc_.program.currentStep) {
        openEditor();
        return;
    }
    moveTo(row, false);
    // Dragging over the rows selects them.
    const int from = row;
    while (mouseEvent(event, evMouseMove)) {
        const TPoint q = makeLocal(event.mouse.where);
        int at = top + q.y - 2;
        if (q.y < 2) {
            top = std::max(0, top - 1);
            at = top;
        } else if (q.y >= 2 + rowsShown()) {
            top = std::min(programSteps - rowsShown(), top + 1);
            at = top + rowsShown() - 1;
        }
        at = std::clamp(at, 0, programSteps - 1);
        anchor = at == from ? -1 : from;
        doc_.program.currentStep = static_cast<int16_t>(at);
        seenStep_ = at;
        if (TProgram::application) TProgram::application->flushScreen();
    }
}

void TProgramTableView::handleEvent(TEvent& event) {
    TView::handleEvent(event);
    syncWithStore();
    if (event.what == evKeyDown) {
        note.clear();
        if (handleKey(event)) clearEvent(event);
    } else if (event.what & (evMouseDown | evMouseWheel)) {
        note.clear();
        handleMouse(event);
        clearEvent(event);
    }
}

// ---------------------------------------------------------------- drawing

void TProgramTableView::draw() {
    syncWithStore();
    writeChar(0, 0, ' ', getColor(cNormal), size.x);
    for (int y = 1; y < size.y; ++y) writeChar(0, y, ' ', getColor(cNormal), size.x);
    drawHeader();
    if (mode == table)
        drawTable();
    else
        drawTimeline();
    drawFooter();
}

void TProgramTableView::drawHeader() {
    const int length = programLength(doc_.program);
    std::string right = mode == table ? "Table" : "Timeline " + std::to_string(secondsPerColumn()) + " s a column";
    std::string text = "Steps: " + std::to_string(length) + "  Run time: " + formatRunTime(StepTimes(doc_.program).runTime());
    if (doc_.options.speed == 1) text += " at Normal speed";
    text += "  " + fileName(doc_.path) + (doc_.program.modified == 1 ? " *" : "");
    const int room = size.x - 2 - static_cast<int>(right.size()) - 2;
    if (static_cast<int>(text.size()) > room) text.resize(static_cast<size_t>(std::max(0, room)));
    writeStr(1, 0, text, getColor(cBright));
    writeStr(size.x - 1 - static_cast<int>(right.size()), 0, right, getColor(cNormal));
}

void TProgramTableView::drawFooter() {
    const int y = size.y - 1;
    const int w = size.x - 2;
    std::string text = note;
    if (text.empty()) {
        // The longer hints where the window is wide enough for them.
        const bool wide = w >= 100;
        if (!typed.empty())
            text = "Delay " + typed + "_  Enter stores it, Esc drops it";
        else if (mode == table)
            text = wide ? "Spc 1-8 lamp  0-9 delay  Ins Del  ^C ^X ^V copy cut paste  E end  / find  "
                          "^Z ^Y undo redo  Tab timeline  Esc close"
                        : "Spc 1-8 lamp  Ins Del  E end  / find  ^Z undo  Tab";
        else
            text = wide ? "+ - zoom  Spc 1-8 lamp  Up Down output  E end  / find  ^Z ^Y undo redo  "
                          "Tab table  Esc close"
                        : "+ - zoom  Spc 1-8 lamp  E end  / find  ^Z undo  Tab";
    }
    if (w <= 0) return;
    if (static_cast<int>(text.size()) > w) text.resize(static_cast<size_t>(w));
    writeStr(1 + (w - static_cast<int>(text.size())) / 2, y, text, getColor(note.empty() ? cNormal : cBright));
}

void TProgramTableView::drawTable() {
    const uint8_t normal = getColor(cNormal), bright = getColor(cBright), dim = getColor(cDim),
                  lampOn = getColor(cLampOn), cursor = getColor(cCursor), selected = getColor(cSelected),
                  cursorOn = getColor(cCursorOn), cursorDim = getColor(cCursorDim),
                  typing = getColor(cTyping);
    writeStr(1, 1, "Step", bright);
    for (int k = 0; k < 8; ++k) writeChar(lampX(k), 1, static_cast<uint8_t>('1' + k), bright);
    writeStr(delayX, 1, "Delay", bright);
    writeStr(startX + startW - 5, 1, "Start", bright);

    const int length = programLength(doc_.program);
    const int cur = doc_.program.currentStep;
    const int first = anchor < 0 ? -1 : selFirst(), last = anchor < 0 ? -1 : selLast();
    const StepTimes times(doc_.program);
    char buf[32];
    for (int r = 0; r < rowsShown(); ++r) {
        const int i = top + r;
        if (i >= programSteps) break;
        const int y = 2 + r;
        const StepSlot& s = doc_.program.slots[i];
        const bool inProgram = i < length;
        const bool isSel = i >= first && i <= last;
        const uint8_t base = isSel ? selected : inProgram ? normal : dim;
        if (isSel) writeChar(0, y, ' ', selected, endX - 1);
        if (i == cur) writeChar(0, y, glyphCursor, isSel ? selected : bright);
        std::snprintf(buf, sizeof buf, "%4d", i + 1);
        writeStr(1, y, buf, i == cur && !isSel ? bright : base);
        for (int k = 0; k < 8; ++k) {
            const bool on = (s.outputs >> k) & 1;
            uint8_t a = on ? (isSel ? selected : inProgram ? lampOn : dim) : base;
            if (i == cur && column == k) a = on && inProgram ? cursorOn : inProgram ? cursor : cursorDim;
            writeChar(lampX(k), y, on ? glyphOn : glyphOff, a);
        }
        if (i == cur && !typed.empty()) {
            std::snprintf(buf, sizeof buf, "%*s", delayW, typed.c_str());
            writeStr(delayX, y, buf, typing);
        } else {
            std::snprintf(buf, sizeof buf, "%*d", delayW, s.delay);
            writeStr(delayX, y, buf, i == cur && column == delayColumn ? (inProgram ? cursor : cursorDim) : base);
        }
        std::snprintf(buf, sizeof buf, "%*s", startW, formatRunTime(times.start(i)).c_str());
        writeStr(startX, y, buf, base);
        if (i == length - 1) {
            writeChar(endX, y, glyphEnd, bright);
            writeStr(endX + 1, y, " end", bright);
        }
    }
}

void TProgramTableView::drawTimeline() {
    const uint8_t normal = getColor(cNormal), bright = getColor(cBright), dim = getColor(cDim),
                  lampOn = getColor(cLampOn), cursor = getColor(cCursor), selected = getColor(cSelected),
                  cursorOn = getColor(cCursorOn);
    constexpr int barX = 8, axisY = 1, ticksY = 2, firstOut = 3;
    const int barH = barHeight(), stepsY = firstOut + 8 * barH, detailY = stepsY + 2;
    const long z = secondsPerColumn();
    const int width = std::min(barColumns(), size.x - barX);
    const int length = programLength(doc_.program);
    const int cur = doc_.program.currentStep;
    const int first = anchor < 0 ? cur : selFirst(), last = anchor < 0 ? cur : selLast();
    const StepTimes times(doc_.program);
    const long end = times.tableEnd();

    writeStr(1, axisY, "time", bright);
    for (int k = 0; k < 8; ++k) {
        char label[8];
        std::snprintf(label, sizeof label, "out %d", k + 1);
        writeStr(1, firstOut + k * barH, label, k == column ? cursor : bright);
    }
    writeStr(1, stepsY, "step", bright);

    int labelEnd = 0;   // first column free for the next axis label
    int stepEnd = 0;    // first column free for the next step number
    int step = times.stepAt(left * z);
    for (int c = 0; c < width; ++c) {
        const long a = left + c, t0 = a * z, t1 = t0 + z;
        const int x = barX + c;
        if (t0 >= end) break;
        std::string label = a % 10 == 0 ? formatShortTime(t0) : std::string();
        if (!label.empty() && c >= labelEnd && c + static_cast<int>(label.size()) <= width) {
            writeStr(x, axisY, label, normal);
            labelEnd = c + static_cast<int>(label.size()) + 1;
        }
        writeChar(x, ticksY, a % 10 == 0 ? 0xC2 : 0xC4, normal);

        // What plays during this column: every step that overlaps it.
        while (step < programSteps && times.end(step) <= t0) ++step;
        int outputs = 0;
        bool inProgram = false, hasCursor = false, hasSel = false, startsHere = false;
        int firstHere = -1;
        for (int i = step; i < programSteps && times.start(i) < t1; ++i) {
            if (times.end(i) <= times.start(i)) continue;  // a step of no time plays no part
            outputs |= doc_.program.slots[i].outputs & 0xFF;
            inProgram |= i < length;
            hasCursor |= i == cur;
            hasSel |= i >= first && i <= last;
            if (times.start(i) >= t0 && firstHere < 0) {
                firstHere = i;
                startsHere = true;
            }
        }
        for (int k = 0; k < 8; ++k) {
            const bool on = (outputs >> k) & 1;
            uint8_t a2 = hasCursor ? (on ? cursorOn : cursor) : hasSel ? selected : on && inProgram ? lampOn
                                                                          : inProgram ? normal : dim;
            // A bar more than one row high leaves its last row as a gap to the next output.
            for (int r = 0; r < std::max(1, barH - (barH > 1)); ++r)
                writeChar(x, firstOut + k * barH + r, on ? glyphBar : glyphOff, a2);
        }
        std::string n = startsHere ? std::to_string(firstHere + 1) : std::string();
        if (startsHere && c >= stepEnd && c + static_cast<int>(n.size()) <= width) {
            writeStr(x, stepsY, n, firstHere == cur ? cursor : firstHere < length ? normal : dim);
            stepEnd = c + static_cast<int>(n.size()) + 1;
        }
    }
    const long endColumn = times.runTime() / z - left;
    if (endColumn >= 0 && endColumn < width) {
        writeChar(barX + static_cast<int>(endColumn), ticksY, glyphEnd, bright);
        writeStr(barX + static_cast<int>(endColumn) + 1, ticksY, "end", bright);
    }

    const StepSlot& s = doc_.program.slots[cur];
    std::string on;
    for (int k = 0; k < 8; ++k)
        if ((s.outputs >> k) & 1) on += (on.empty() ? "" : " ") + std::to_string(k + 1);
    std::string detail = "Step " + std::to_string(cur + 1) + ": " +
                         (on.empty() ? std::string("all outputs off") : "out " + on + " on") + ", " +
                         std::to_string(s.delay) + " s from " + formatRunTime(times.start(cur));
    if (cur >= length) detail += ", after the end";
    if (anchor >= 0) detail += "  (steps " + std::to_string(first + 1) + "-" + std::to_string(last + 1) + " selected)";
    if (static_cast<int>(detail.size()) > size.x - 2) detail.resize(static_cast<size_t>(size.x - 2));
    writeStr(1, detailY, detail, normal);
}

// F1 opens the topic of the view the keys go to.
uint16_t TProgramTableView::getHelpCtx() { return mode == timeline ? hcTimeline : hcTable; }

// ---------------------------------------------------------------- the window

TProgramTableWindow::TProgramTableWindow(const TRect& bounds, Document& doc)
    : TWindow(bounds, "Program table") {
    flags = wfClose;
    state &= static_cast<uint16_t>(~sfShadow);
    growMode = gfGrowHiX | gfGrowHiY;
    palette = wpGrayWindow;
    TRect inside = getExtent();
    inside.grow(-1, -1);
    view = new TProgramTableView(inside, doc);
    insert(view);
    openTable = this;
}

TProgramTableWindow::~TProgramTableWindow() {
    if (openTable == this) openTable = nullptr;
}

const TPalette* TProgramTableWindow::getPalette() const {
    // Frame and text as in a grey window; the lamps, the cursor and the selection borrow the
    // menu and list colours, which every palette mode has.
    static const TPalette p{24, 25, 26, 24, 24, 24, 25, 3, 4, 5, 57, 7, 6, 50};
    return &p;
}

void openProgramTable(Document& doc) {
    if (!TProgram::deskTop) return;
    if (openTable) {
        openTable->select();
        return;
    }
    TProgram::deskTop->insert(new TProgramTableWindow(TProgram::deskTop->getExtent(), doc));
}

TProgramTableWindow* programTable() { return openTable; }

void undoCommand(Document& doc) {
    const char* label = doc.history.undoLabel();
    const bool done = doc.history.undo(doc.program);
    if (openTable) openTable->view->note = done ? std::string("Undone: ") + label : "Nothing to undo";
}

void redoCommand(Document& doc) {
    const char* label = doc.history.redoLabel();
    const bool done = doc.history.redo(doc.program);
    if (openTable) openTable->view->note = done ? std::string("Redone: ") + label : "Nothing to redo";
}
