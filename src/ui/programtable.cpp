/*
 * Shows the program in a desktop window as a step table and a timeline, and turns keys and mouse
 * into edits of its steps. The view is both the group holding the two panes and the TableModel
 * they work on, so they share one cursor and one document. Events pass through catchUp first, then
 * a key goes to delay typing, to the pane that has the keys, and last to the shared commands.
 * Model operations report their outcome, which the view turns into a message box or a note on the
 * bottom line. The undo and redo commands work on the document directly and reach the window only
 * through openTable.
 */
#include "ui/programtable.h"
#include "base/paths.h"
#include "ui/helpcontexts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include "core/document.h"
#include "core/listing.h"
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/execdialog.h"
#include "kit/msgbox.h"
#include "ui/editor.h"
#include "ui/filecommands.h"
#include "ui/tablelook.h"

namespace {

// Does not own the window: the constructor sets it and the destructor clears it, so it is null
// whenever no table is open and users must test it.
TProgramTableWindow* openTable = nullptr;

// The last pattern searched for, offered again by the next search.
std::string lastPattern;

#pragma pack(push, 1)
// The input line takes its length from this array, so the two change together. find fills it with
// at most 16 characters and the terminating zero.
struct FindDialogData {
    char pattern[17];
};
#pragma pack(pop)

// The input line is the only control here that carries data. Another data control would need its
// own field in FindDialogData, in the order of insertion.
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

// The file last loaded or saved, or where a program with no file came from.
std::string fileName(const Document& doc) {
    if (!doc.path.empty()) return fileNameOf(doc.path);
    if (!doc.origin.empty()) return "from " + fileNameOf(doc.origin);
    return "new program";
}

// Queues the command instead of running it, so that a close asked for by Esc happens after the key
// handler has returned and not while the view is still in use.
void postCommand(uint16_t command) {
    if (!TProgram::application) return;
    TEvent e;
    e.what = evCommand;
    e.message.command = command;
    TProgram::application->putEvent(e);
}

}  // namespace

// ---------------------------------------------------------------- the view

TProgramTableView::TProgramTableView(const TRect& bounds, Document& doc) : TGroup(bounds), TableModel(doc) {
    options |= ofSelectable | ofFirstClick;
    // The panes have growMode 0 because placeViews sets their bounds; growing with the group as
    // well would move them twice.
    growMode = gfGrowHiX | gfGrowHiY;
    rows_ = new TStepTableView(getExtent(), *this);
    rows_->openStep = [this] { openEditor(); };
    rows_->growMode = 0;
    insert(rows_);
    bars_ = new TTimelineView(getExtent(), *this);
    bars_->growMode = 0;
    insert(bars_);
    placeViews();
    // Set once both panes exist, since the callback uses both pointers. The hidden pane is
    // scrolled too, so it already shows the cursor when Tab brings it up.
    bringIntoView = [this] {
        rows_->follow();
        bars_->follow();
    };
}

// The group is resized first because placeViews reads the new size; the cursor is followed last,
// as a smaller pane may no longer show it.
void TProgramTableView::changeBounds(const TRect& bounds) {
    TGroup::changeBounds(bounds);
    placeViews();
    followCursor();
}

void TProgramTableView::placeViews() {
    // The views lie between the header and the hints: one over the other, or where there is
    // room the table on the left and the timeline beside it, a column apart.
    TRect inside = getExtent();
    inside.a.y = 1;
    // Row 0 is the header and the last row the hints: a view 21 rows high leaves rows 1 to 19. The
    // max gives an empty rectangle, not an inverted one, when the height is 0 or 1.
    inside.b.y = std::max(inside.a.y, size.y - 1);
    TRect left = inside, right = inside;
    if (sideBySide()) {
        left.b.x = StepTableLayout::width;
        right.a.x = StepTableLayout::width + 1;
    }
    rows_->changeBounds(left);
    bars_->changeBounds(right);
    rows_->setState(sfVisible, sideBySide() || mode == table);
    bars_->setState(sfVisible, sideBySide() || mode == timeline);
}

// Hides the model's function of the same name, as do the four methods below: calls made on the
// view bring up the box or note, while the model's own internal calls do not.
void TProgramTableView::commitTyped() {
    if (TableModel::commitTyped() == Typed::refused) messageBox(delayErrorMessage, mfError | mfOKButton);
}

void TProgramTableView::insertCopy() {
    if (!TableModel::insertCopy()) messageBox(tableFullMessage, mfError | mfOKButton);
}

// The note takes the place of the hints until the next key, click or wheel turn clears it.
void TProgramTableView::copySelection() {
    const int n = TableModel::copySelection();
    note = std::to_string(n) + (n == 1 ? " step" : " steps") + " copied";
}

// Only a cut leaves a note; a plain delete is silent.
void TProgramTableView::removeSelection(bool cut) {
    const int n = TableModel::removeSelection(cut);
    if (cut) note = std::to_string(n) + (n == 1 ? " step" : " steps") + " cut";
}

void TProgramTableView::paste() {
    switch (TableModel::paste()) {
    case Pasted::nothing: note = "Nothing to paste: copy steps with Ctrl+C first"; break;
    case Pasted::full: messageBox(tableFullMessage, mfError | mfOKButton); break;
    case Pasted::done: break;
    }
}

// Asks until the pattern can be parsed or the dialog is cancelled. The data record lives outside
// the loop, so a refused pattern is offered again for correction. Only a pattern that parses
// becomes lastPattern, even when no step matches it.
void TProgramTableView::find() {
    FindDialogData data{};
    std::snprintf(data.pattern, sizeof data.pattern, "%s", lastPattern.c_str());
    for (;;) {
        if (executeDialog(makeFindDialog(), &data) != cmOK) return;
        if (auto p = parseOutputPattern(data.pattern)) {
            lastPattern = data.pattern;
            const int found = findNext(*p);
            if (found < 0) {
                note = "No step of the program has the outputs " + patternText(*p);
            } else {
                moveCursor(found, false);
                // Steps count from 0 in the model and from 1 on the screen: found 4 is reported as
                // step 5.
                note = "Outputs " + patternText(*p) + " at step " + std::to_string(found + 1);
            }
            return;
        }
        messageBox(patternErrorMessage, mfError | mfOKButton);
    }
}

// Drops the selection before the dialog, since the steps it spans may change there, and catches up
// afterwards with what the dialog did to the document.
void TProgramTableView::openEditor() {
    anchor = -1;
    editProgram(document());
    catchUp();
}

// Returns true when the key was used; on false the event stays uncleared for others to handle. The
// order of the tests matters, since digits mean a delay in the delay column and a lamp elsewhere.
bool TProgramTableView::handleKey(TEvent& event) {
    const uint16_t key = event.keyDown.keyCode;
    const uint16_t mods = event.keyDown.controlKeyState;
    const bool shift = mods & kbShift;
    const bool ctrl = mods & kbCtrlShift;
    const uint8_t ch = event.keyDown.charCode();
    const bool inTable = mode == table;
    const bool timelineShown = !inTable || sideBySide();

    // Digits in the delay column type a delay; the field takes two, like the Program dialog's,
    // and keeps them until Enter or a move stores them or Esc drops them.
    if (inTable && column == delayColumn && ch >= '0' && ch <= '9' && (key >> 8) == 0) {
        // A third digit is dropped but still counts as used; otherwise 1 to 8 would go on to
        // switch a lamp.
        if (typed.size() < 2) typed += static_cast<char>(ch);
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
        // Any other key stores the delay and then does its own work as well. Enter stops here,
        // because further down it would open the editor.
        commitTyped();
        if (key == kbEnter) return true;
    }
    if (inTable ? rows_->handleKey(key, shift, ctrl) : bars_->handleKey(key, shift)) return true;

    switch (key) {
    case kbTab:
        mode = inTable ? timeline : table;
        // The timeline has only the eight outputs, columns 0 to 7, so a cursor further right, on
        // the delay, is brought back to 7.
        if (mode == timeline) column = std::min(column, 7);
        followCursor();
        return true;
    case kbEnter:
        openEditor();
        return true;
    case kbEsc:
        // With a selection the first Esc only drops it, and the next one closes the window.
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
    case 'e': case 'E': setEnd(); return true;
    case 'a': case 'A':
        // Without a visible timeline the key is left unused, so no unseen setting changes.
        if (!timelineShown) return false;
        afterEnd = !afterEnd;
        followCursor();
        return true;
    case 'z': case 'Z':
        if (!timelineShown) return false;
        toggleFit();
        followCursor();
        return true;
    case '/': find(); return true;
    case '+':
        zoomIn(bars_->layout().columns);
        followCursor();
        return true;
    case '-':
        zoomOut(bars_->layout().columns);
        followCursor();
        return true;
    default: return false;
    }
}

// Calls TView's handler and not TGroup's, so the panes get no events through the group; keys and
// mouse reach them only by the calls made here.
void TProgramTableView::handleEvent(TEvent& event) {
    TView::handleEvent(event);
    catchUp();
    if (event.what == evKeyDown) {
        note.clear();
        if (handleKey(event)) clearEvent(event);
    } else if (event.what & (evMouseDown | evMouseWheel)) {
        note.clear();
        if (event.what == evMouseDown) commitTyped();
        // The view shown takes the mouse on the header and hint lines as well; side by side,
        // the one under it, which then takes the keys.
        Mode under = mode;
        // The free column between the panes lies left of bars_, so it counts as the table's.
        if (sideBySide()) under = makeLocal(event.mouse.where).x < bars_->origin.x ? table : timeline;
        // Only a click moves the keys to the other pane; the wheel acts on the pane under the
        // pointer and leaves mode alone.
        if (event.what == evMouseDown && under != mode) {
            mode = under;
            if (mode == timeline) column = std::min(column, 7);
        }
        if (under == table)
            rows_->handleMouse(event);
        else
            bars_->handleMouse(event);
        clearEvent(event);
    }
}

// ---------------------------------------------------------------- drawing

void TProgramTableView::draw() {
    // Undo and redo change the document without an event passing through this view, so drawing
    // catches up too.
    catchUp();
    writeChar(0, 0, ' ', getColor(cTableNormal), size.x);
    for (int y = 1; y < size.y; ++y) writeChar(0, y, ' ', getColor(cTableNormal), size.x);
    drawHeader();
    // Tab and clicks change only mode; the visibility that follows from it is set here.
    rows_->setState(sfVisible, sideBySide() || mode == table);
    bars_->setState(sfVisible, sideBySide() || mode == timeline);
    TGroup::draw();
    drawFooter();
}

void TProgramTableView::drawHeader() {
    const StepTimes times = this->times();
    std::string right = mode == table ? "Table" : "Timeline " + std::to_string(bars_->secondsPerColumn()) + " s a column";
    std::string text = "Steps: " + std::to_string(times.length()) + "  Run time: " + formatRunTime(times.runTime());
    if (document().options.speed == 1) text += " at Normal speed";
    text += "  " + fileName(document()) + (program().modified == 1 ? " *" : "");
    // With 78 columns and "Table" at the right, 69 remain for the text, which leaves two blank
    // columns between them. The text is cut at its end, so the file name and its star go first.
    const int room = size.x - 2 - static_cast<int>(right.size()) - 2;
    if (static_cast<int>(text.size()) > room) text.resize(static_cast<size_t>(std::max(0, room)));
    writeStr(1, 0, text, getColor(cTableBright));
    writeStr(size.x - 1 - static_cast<int>(right.size()), 0, right, getColor(cTableNormal));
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
            text = wide ? "+ - zoom  Z whole/zoom  A after end  Spc 1-8 lamp  Up Down output  E end  "
                          "/ find  ^Z ^Y undo redo  Tab table  Esc close"
                        : "+ - Z zoom  A after end  Spc 1-8 lamp  E end  / find  ^Z undo  Tab";
    }
    // Must come before the cut: a negative width turned into size_t would be a huge length.
    if (w <= 0) return;
    if (static_cast<int>(text.size()) > w) text.resize(static_cast<size_t>(w));
    writeStr(1 + (w - static_cast<int>(text.size())) / 2, y, text, getColor(note.empty() ? cTableNormal : cTableBright));
}

// F1 opens the topic of the view the keys go to.
uint16_t TProgramTableView::getHelpCtx() { return mode == timeline ? hcTimeline : hcTable; }

// ---------------------------------------------------------------- the window

TProgramTableWindow::TProgramTableWindow(const TRect& bounds, Document& doc)
    : TWindow(bounds, "Program table") {
    // Close is the only frame action; the window cannot be moved, resized or zoomed by hand and
    // follows the desktop through growMode.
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

// Keeps to one table window: a second call brings the open one forward, and without a desktop
// nothing happens.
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
    // Read before the undo, which moves the history on, so that the note names the change just
    // undone. With no table open the undo still takes place, without a note.
    const char* label = doc.history.undoLabel();
    const bool done = doc.history.undo(doc.program);
    if (openTable) openTable->view->note = done ? std::string("Undone: ") + label : "Nothing to undo";
}

void redoCommand(Document& doc) {
    const char* label = doc.history.redoLabel();
    const bool done = doc.history.redo(doc.program);
    if (openTable) openTable->view->note = done ? std::string("Redone: ") + label : "Nothing to redo";
}
