/*
 * Shows a help topic as scrollable text with links, and builds search results as a topic of the
 * same kind, so they share the code for layout, drawing and following. Topic changes go through
 * show(), which resolves the context and forces a new layout. Line numbers, link indexes and spans
 * refer to the current layout, so draw() and handleEvent() refresh it before using them. The
 * window owns the help file, the viewer borrows it. Input reaches the window first, which takes
 * scroll bar clicks and Esc and hands typed words and Tab straight to the viewer.
 */
#include "kit/helpwindow.h"

#include <algorithm>
#include "kit/app.h"

// ---------------------------------------------------------------- THelpViewer

THelpViewer::THelpViewer(const TRect& bounds, const THelpFile* file, uint16_t context)
    : TView(bounds), file_(file) {
    options |= ofSelectable;
    switchToTopic(context);
}

// The layout depends on the topic and the width, so it is cached by width; show() sets
// laidOutWidth_ to -1 to force a new one. Link indexes follow reading order, so a selection
// survives a change of width, while top_ may now lie past the end and is clamped.
void THelpViewer::relayoutIfNeeded() {
    if (laidOutWidth_ == textWidth()) return;
    laidOutWidth_ = textWidth();
    layout_ = topic_ ? layoutHelpTopic(*topic_, std::max(1, laidOutWidth_)) : THelpLayout{};
    if (selected_ >= static_cast<int>(layout_.links.size())) selected_ = -1;
    top_ = std::clamp(top_, 0, maxTop());
}

// With 40 lines in 18 rows the last useful top line is 22; a topic that fits gives 0.
int THelpViewer::maxTop() const { return std::max(0, lineCount() - size.y); }

// Before the first search even searchContext is looked up in the file. The pointer returned refers
// into results_ or into the file, so neither may go away while topic_ holds it.
const THelpTopic* THelpViewer::topicFor(uint16_t context) const {
    if (context == searchContext && haveResults_) return &results_;
    return file_ ? file_->topic(context) : nullptr;
}

void THelpViewer::show(uint16_t context, int top, int selected) {
    topic_ = topicFor(context);
    if (!topic_ && file_) topic_ = file_->topic(0);
    // Taken from the topic found, not from the argument: after a fallback to the index, the
    // history must record what is really on screen.
    context_ = topic_ ? topic_->context : 0;
    laidOutWidth_ = -1;
    // Position and selection are set before the layout is made, because relayoutIfNeeded() brings
    // both into range for the new topic.
    top_ = top;
    left_ = 0;
    selected_ = selected;
    relayoutIfNeeded();
}

void THelpViewer::switchToTopic(uint16_t context) {
    show(context, 0, -1);
    // Needs the layout and top_ that show() has just set. goBack() calls show() directly instead,
    // so that the stored selection is kept.
    selected_ = firstVisibleLink();
}

bool THelpViewer::followSelected() {
    if (selected_ < 0 || selected_ >= static_cast<int>(layout_.links.size())) return false;
    // At 64 places the oldest is dropped, so Backspace can go back 64 steps at most.
    if (history_.size() == maxHistory) history_.erase(history_.begin());
    // Saved before the switch, which overwrites these three members. The target is passed by
    // value, so it outlives the layout it is read from.
    history_.push_back({context_, top_, selected_});
    switchToTopic(layout_.links[static_cast<size_t>(selected_)].target);
    return true;
}

bool THelpViewer::goBack() {
    if (history_.empty()) return false;
    Place p = history_.back();
    history_.pop_back();
    show(p.context, p.top, p.selected);
    return true;
}

namespace {

// Folds ASCII letters only; accented letters of code page 437 have to match exactly.
char folded(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares the word at each position in turn and returns the byte offset of the first match. An
// empty word matches nothing.
size_t findFolded(std::string_view text, std::string_view word) {
    if (word.empty() || word.size() > text.size()) return std::string_view::npos;
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < word.size() && folded(text[i + k]) == folded(word[k])) ++k;
        if (k == word.size()) return i;
    }
    return std::string_view::npos;
}

// The words around position `at` of a paragraph, on one line: at most `width` bytes, cut at
// blanks where it can be.
std::string excerpt(const std::string& text, size_t at, size_t width) {
    // A third of the width goes before the match: with width 54, a match at 100 starts the cut at
    // 82, and the loop moves it forward to a word start, or to the match itself if no blank comes
    // first. A match within the first 18 bytes starts at 0 and gets no leading dots.
    size_t from = at > width / 3 ? at - width / 3 : 0;
    while (from > 0 && from < at && text[from - 1] != ' ' && text[from - 1] != '\n') ++from;
    size_t to = std::min(text.size(), from + width);
    std::string out = text.substr(from, to - from);
    // The excerpt goes into a preformatted paragraph, where a line break would split it.
    for (char& c : out)
        if (c == '\n') c = ' ';
    return (from > 0 ? "..." : "") + out + (to < text.size() ? "..." : "");
}

}  // namespace

bool THelpViewer::search(const std::string& text) {
    if (text.empty() || !file_) return false;
    THelpTopic r;
    r.context = searchContext;
    r.title = "Search: " + text;
    THelpParagraph list;
    // Preformatted text keeps the indents and line breaks written below. Link offsets are byte
    // positions in this text.
    list.preformatted = true;
    int found = 0;
    for (const THelpTopic& t : file_->topics()) {
        size_t at = std::string_view::npos;
        const std::string* where = nullptr;
        for (const THelpParagraph& p : t.paragraphs)
            if ((at = findFolded(p.text, text)) != std::string_view::npos) {
                where = &p.text;
                break;
            }
        // A topic found by its title alone leaves `where` null and gets no excerpt line; `at` has
        // a meaning only when `where` is set.
        if (!where && findFolded(t.title, text) == std::string_view::npos) continue;
        ++found;
        if (!list.text.empty()) list.text += "\n";
        list.text += "  ";
        THelpLink link;
        // Taken after the indent and before the title is appended, so that the link covers exactly
        // the title. An empty title is written as one blank, which matches the least length of 1.
        link.start = static_cast<uint16_t>(list.text.size());
        link.length = static_cast<uint16_t>(std::max<size_t>(1, t.title.size()));
        link.target = t.context;
        list.text += t.title.empty() ? std::string(" ") : t.title;
        list.links.push_back(link);
        if (where) list.text += "\n      " + excerpt(*where, at, 54);
        // Checked after each hit, so the next link starts at 60003 at most (a line break and two
        // blanks further) and its offset fits in 16 bits.
        if (list.text.size() > 60000) break;  // a paragraph holds at most 65535 bytes
    }
    THelpParagraph head;
    head.text = found == 0   ? "No topic holds \"" + text + "\"."
                : found == 1 ? "One topic holds \"" + text + "\":"
                             : std::to_string(found) + " topics hold \"" + text + "\":";
    r.paragraphs.push_back(std::move(head));
    if (found > 0) r.paragraphs.push_back(std::move(list));
    if (history_.size() == maxHistory) history_.erase(history_.begin());
    // The place is saved before results_ is replaced. If it was itself a page of results, the
    // erase below removes it again, and Backspace leads to the topic before the searches.
    if (topic_) history_.push_back({context_, top_, selected_});
    // topic_ may still point at results_, and layout_ still describes the old text;
    // switchToTopic() below renews both.
    results_ = std::move(r);
    haveResults_ = true;
    // Earlier results are gone: going back skips where they stood.
    std::erase_if(history_, [](const Place& p) { return p.context == searchContext; });
    switchToTopic(searchContext);
    return found > 0;
}

// The bottom line while a word is typed: printable characters, Backspace, Enter runs, Esc leaves.
bool THelpViewer::searchKey(TEvent& event) {
    const uint16_t key = event.keyDown.keyCode;
    const uint8_t ch = event.keyDown.charCode();
    if (key == kbEsc) {
        searching_ = false;
    } else if (key == kbEnter) {
        searching_ = false;
        search(query_);
    } else if (key == kbBack) {
        // Counts as handled even when the word is already empty.
        if (!query_.empty()) query_.pop_back();
    } else if (ch >= 0x20 && ch != 0x7F && query_.size() < 40) {
        // Bytes from 0x80 up are accepted too, being code page 437 characters. The word stops
        // growing at 40 bytes.
        query_.push_back(static_cast<char>(ch));
    } else {
        return false;
    }
    return true;
}

bool THelpViewer::linkVisible(int index) const {
    const THelpSpan& s = layout_.links[static_cast<size_t>(index)].spans.front();
    return s.line >= top_ && s.line < top_ + size.y;
}

int THelpViewer::firstVisibleLink() const {
    for (int i = 0; i < static_cast<int>(layout_.links.size()); ++i)
        if (linkVisible(i)) return i;
    return -1;
}

void THelpViewer::scrollTo(int line) {
    top_ = std::clamp(line, 0, maxTop());
    // The selection follows the page, so Enter never follows a link out of sight.
    if (selected_ < 0 || !linkVisible(selected_)) selected_ = firstVisibleLink();
}

void THelpViewer::selectLink(int index) {
    if (index < 0 || index >= static_cast<int>(layout_.links.size())) {
        selected_ = -1;
        return;
    }
    selected_ = index;
    const THelpPlacedLink& l = layout_.links[static_cast<size_t>(index)];
    int first = l.spans.front().line, last = l.spans.back().line;
    if (first < top_)
        top_ = first;
    else if (last >= top_ + size.y)
        top_ = std::min(first, last - size.y + 1);
    top_ = std::clamp(top_, 0, maxTop());
}

// Takes layout coordinates, not view ones, and tries every span, so a click on the continued part
// of a broken link counts as well.
int THelpViewer::linkAt(int line, int col) const {
    for (int i = 0; i < static_cast<int>(layout_.links.size()); ++i)
        for (const THelpSpan& s : layout_.links[static_cast<size_t>(i)].spans)
            if (s.line == line && col >= s.col && col < s.col + s.length) return i;
    return -1;
}

void THelpViewer::draw() {
    relayoutIfNeeded();
    // These are the text entries of THelpWindow's palette; the viewer declares none of its own.
    const uint8_t normal = getColor(6), link = getColor(7), selected = getColor(8);
    for (int y = 0; y < size.y; ++y) {
        writeChar(0, y, ' ', normal, size.x);
        int line = top_ + y;
        if (line >= lineCount()) continue;
        const std::string& text = layout_.lines[static_cast<size_t>(line)];
        if (left_ < static_cast<int>(text.size()))
            writeStr(1, y, std::string_view(text).substr(static_cast<size_t>(left_)), normal);
    }
    // Links are painted over the text already written, one cell at a time, so parts scrolled off
    // can be left out.
    for (int i = 0; i < static_cast<int>(layout_.links.size()); ++i) {
        uint8_t attr = i == selected_ ? selected : link;
        for (const THelpSpan& s : layout_.links[static_cast<size_t>(i)].spans) {
            int y = s.line - top_;
            if (y < 0 || y >= size.y) continue;
            const std::string& text = layout_.lines[static_cast<size_t>(s.line)];
            for (int k = 0; k < s.length; ++k) {
                // Text starts in column 1: a link at column 10 with left_ 4 begins at x 7. Cells
                // below 1 would land in the blank margin.
                int x = 1 + s.col + k - left_;
                if (x >= 1) writeChar(x, y, static_cast<uint8_t>(text[static_cast<size_t>(s.col + k)]), attr);
            }
        }
    }
    if (searching_ && size.y > 0) {
        const std::string line = "Search: " + query_ + "_";
        writeChar(0, size.y - 1, ' ', selected, size.x);
        // Shows the tail of a long line, so the typing position stays in view: 49 characters in a
        // view 30 wide start at 21.
        const int from = std::max(0, static_cast<int>(line.size()) - (size.x - 2));
        writeStr(1, size.y - 1, std::string_view(line).substr(static_cast<size_t>(from)), selected);
    }
}

void THelpViewer::handleEvent(TEvent& event) {
    TView::handleEvent(event);
    relayoutIfNeeded();
    const int links = static_cast<int>(layout_.links.size());
    // While a word is typed no key gets past this point, not even one searchKey() refuses, so
    // Backspace cannot go back and `/` is an ordinary character. Mouse presses still go on.
    if (event.what == evKeyDown && searching_) {
        if (searchKey(event)) clearEvent(event);
        return;
    }
    if (event.what == evKeyDown && event.keyDown.charCode() == '/') {
        searching_ = true;
        query_.clear();
        clearEvent(event);
        return;
    }
    if (event.what == evKeyDown) {
        int widest = 0;
        for (const std::string& l : layout_.lines) widest = std::max(widest, static_cast<int>(l.size()));
        // One byte is one column, so a longest line of 100 bytes in 66 columns allows scrolling 34
        // to the right.
        const int maxLeft = std::max(0, widest - textWidth());
        switch (event.keyDown.keyCode) {
        case kbTab:
            if (links > 0) {
                int next = selected_ < 0 ? 0 : (selected_ + 1) % links;
                if (selected_ < 0)
                    while (next < links - 1 && layout_.links[static_cast<size_t>(next)].spans.front().line < top_)
                        ++next;
                selectLink(next);
            }
            break;
        case kbShiftTab:
            // Covers both no selection (-1) and the first link; either wraps to the last.
            if (links > 0) selectLink(selected_ <= 0 ? links - 1 : selected_ - 1);
            break;
        case kbEnter: followSelected(); break;
        case kbBack: goBack(); break;
        case kbUp: scrollBy(-1); break;
        case kbDown: scrollBy(1); break;
        case kbPgUp: scrollBy(-std::max(1, size.y - 1)); break;
        case kbPgDn: scrollBy(std::max(1, size.y - 1)); break;
        case kbHome: scrollTo(0); break;
        case kbEnd: scrollTo(maxTop()); break;
        case kbLeft: left_ = std::max(0, left_ - 1); break;
        case kbRight: left_ = std::min(maxLeft, left_ + 1); break;
        // An unknown key is left uncleared, so others can still handle it.
        default: return;
        }
        clearEvent(event);
    } else if (event.what == evMouseDown && (event.mouse.buttons & mbLeftButton)) {
        TPoint p = makeLocal(event.mouse.where);
        // The reverse of the sum in draw(): x 7 with left_ 4 is column 10.
        int hit = linkAt(top_ + p.y, p.x - 1 + left_);
        if (hit >= 0) {
            // Selected first because followSelected() works on the selection; going back then
            // finds the clicked link selected.
            selected_ = hit;
            followSelected();
        }
        clearEvent(event);
    }
}

// ---------------------------------------------------------------- THelpWindow

TRect THelpWindow::defaultBounds() {
    int w = 80, h = 25;
    if (TProgram::application) {
        w = TProgram::application->size.x;
        h = TProgram::application->size.y;
    }
    // 70 by 20 on an 80x25 screen; a larger one gives the text all of that room and more.
    const int width = std::max(std::clamp(w - 4, 20, 70), w - 10), height = std::max(6, h - 5);
    // A 132 by 50 screen gives 122 by 45, and one of 60 columns gives a width of 56. The size
    // never falls below 20 by 6, even on a smaller screen.
    return TRect(0, 0, width, height);
}

THelpWindow::THelpWindow(std::unique_ptr<THelpFile> file, uint16_t context)
    : THelpWindow(defaultBounds(), std::move(file), context) {
    options |= ofCentered;
}

THelpWindow::THelpWindow(const TRect& bounds, std::unique_ptr<THelpFile> file, uint16_t context)
    : TWindow(bounds, "Help"), file_(std::move(file)) {
    flags = wfMove | wfClose;
    TRect inside = getExtent();
    inside.grow(-1, -1);
    // The viewer keeps plain pointers into the file, so file_ must be set before this and not
    // replaced while the viewer is in use.
    viewer_ = new THelpViewer(inside, file_.get(), context);
    insert(viewer_);
}

const TPalette* THelpWindow::getPalette() const {
    static const TPalette p{64, 65, 66, 67, 68, 69, 70, 71};
    return &p;
}

void THelpWindow::draw() {
    TWindow::draw();
    const int rows = size.y - 2;
    if (!viewer_ || rows < 2 || viewer_->lineCount() <= viewer_->size.y) return;
    // The scroll indicator on the right edge: arrows at the ends, the thumb on the track.
    const uint8_t page = getColor(4), controls = getColor(5);
    const int x = size.x - 1;
    writeChar(x, 1, 0x1E, controls);
    writeChar(x, size.y - 2, 0x1F, controls);
    for (int y = 2; y < size.y - 2; ++y) writeChar(x, y, 0xB1, page);
    const int track = rows - 2;
    if (track > 0) {
        int thumb = viewer_->maxTop() > 0 ? viewer_->topLine() * (track - 1) / viewer_->maxTop() : 0;
        writeChar(x, 2 + thumb, 0xFE, controls);
    }
}

// True means the click belonged to the bar and is used up, even on the thumb, where nothing
// scrolls. When the text fits, no bar is drawn and the click is left to the window.
bool THelpWindow::scrollBarClick(TPoint p) {
    if (p.x != size.x - 1 || p.y < 1 || p.y > size.y - 2) return false;
    if (viewer_->lineCount() <= viewer_->size.y) return false;
    const int track = size.y - 4;
    const int pageStep = std::max(1, viewer_->size.y - 1);
    if (p.y == 1) {
        viewer_->scrollBy(-1);
    } else if (p.y == size.y - 2) {
        viewer_->scrollBy(1);
    } else if (track > 0) {
        // Must stay the same sum as in draw(), or clicks would be judged against a thumb that is
        // not where the user sees it. It is taken before scrolling, so at most one of the two
        // tests below holds.
        int thumb = 2 + (viewer_->maxTop() > 0 ? viewer_->topLine() * (track - 1) / viewer_->maxTop() : 0);
        if (p.y < thumb) viewer_->scrollBy(-pageStep);
        if (p.y > thumb) viewer_->scrollBy(pageStep);
    }
    return true;
}

void THelpWindow::handleEvent(TEvent& event) {
    // Tested before TWindow sees the press, because the bar lies on the window's frame.
    if (event.what == evMouseDown && (event.mouse.buttons & mbLeftButton) &&
        scrollBarClick(makeLocal(event.mouse.where))) {
        clearEvent(event);
        return;
    }
    // While a word is typed, Esc and Enter are the word's.
    if (event.what == evKeyDown && viewer_ && viewer_->searching()) {
        viewer_->handleEvent(event);
        return;
    }
    // Comes after the test for a typed word, so the first Esc leaves the word and the next one
    // closes the window.
    if (event.what == evKeyDown && event.keyDown.keyCode == kbEsc) {
        if (state & sfModal)
            endModal(cmCancel);
        else
            close();
        clearEvent(event);
        return;
    }
    // Tab belongs to the links, not to moving between the window's views.
    if (event.what == evKeyDown && viewer_ &&
        (event.keyDown.keyCode == kbTab || event.keyDown.keyCode == kbShiftTab)) {
        viewer_->handleEvent(event);
        return;
    }
    TWindow::handleEvent(event);
}
