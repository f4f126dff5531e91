// The help window: a topic of a help file laid out to the window, with links to follow and a way
// back.
//
// Keys: Tab / Shift+Tab select the next / previous link (scrolling to it), Enter follows the
// selected link, Backspace goes back to the topic before, Up/Down, PgUp/PgDn, Home/End scroll,
// Left/Right scroll sideways when a preformatted line is wider than the window, Esc closes (a modal
// run ends with cmCancel). A left click on a link follows it; a click on the arrows or the track
// at the right edge scrolls. `/` asks for a word on the bottom line and shows, as a topic of its
// own, every topic whose title or text holds it (letters in either case), each a link with the
// line where it is found; Backspace returns from there as from any link.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "kit/helpfile.h"
#include "kit/views.h"

class THelpViewer : public TView {
public:
    THelpViewer(const TRect& bounds, const THelpFile* file, uint16_t context);

    void draw() override;
    void handleEvent(TEvent& event) override;

    // Shows a topic; a context the file lacks shows the index (context 0).
    void switchToTopic(uint16_t context);
    // Follows the selected link, remembering where we were; false when none is selected.
    bool followSelected();
    // Back to the topic shown before the last followed link; false when there is none.
    bool goBack();
    void scrollTo(int line);
    void scrollBy(int lines) { scrollTo(top_ + lines); }
    void selectLink(int index);  // -1: none; scrolls the link into view

    // Every topic that holds the text, as a topic of links shown like any other (Backspace
    // returns); an empty text does nothing. False when nothing holds it (the topic says so).
    bool search(const std::string& text);
    // The context the viewer gives the topic of search results; no help file uses it.
    static constexpr uint16_t searchContext = 0xFFFF;
    bool searching() const { return searching_; }
    const std::string& searchText() const { return query_; }

    uint16_t context() const { return context_; }
    int topLine() const { return top_; }
    int leftColumn() const { return left_; }
    int lineCount() const { return static_cast<int>(layout_.lines.size()); }
    int maxTop() const;
    int selectedLink() const { return selected_; }
    const THelpLayout& layout() const { return layout_; }
    size_t historyDepth() const { return history_.size(); }

    static constexpr size_t maxHistory = 64;

private:
    struct Place {
        uint16_t context;
        int top, selected;
    };
    int textWidth() const { return size.x - 2; }  // one blank column each side
    void relayoutIfNeeded();
    bool linkVisible(int index) const;
    int firstVisibleLink() const;
    int linkAt(int line, int col) const;
    void show(uint16_t context, int top, int selected);
    const THelpTopic* topicFor(uint16_t context) const;
    bool searchKey(TEvent& event);

    const THelpFile* file_;
    THelpTopic results_;
    bool haveResults_ = false;
    bool searching_ = false;  // the bottom line is taking the word
    std::string query_;
    uint16_t context_ = 0;
    const THelpTopic* topic_ = nullptr;
    THelpLayout layout_;
    int laidOutWidth_ = -1;
    int top_ = 0, left_ = 0;
    int selected_ = -1;
    std::vector<Place> history_;
};

class THelpWindow : public TWindow {
public:
    // Owns the file. Centred when inserted; the size suits the screen the program has.
    THelpWindow(std::unique_ptr<THelpFile> file, uint16_t context);
    THelpWindow(const TRect& bounds, std::unique_ptr<THelpFile> file, uint16_t context);

    // The room the screen has, less a margin: 70 by 20 cells on an 80x25 screen, and as many
    // columns and rows more as a larger screen has.
    static TRect defaultBounds();

    void draw() override;
    void handleEvent(TEvent& event) override;
    // Eight entries, mapped to the application palette's 64..71: frame passive, frame active,
    // frame icon, scroll bar page, scroll bar controls, normal text, link, selected link.
    const TPalette* getPalette() const override;

    THelpViewer* viewer() const { return viewer_; }

private:
    bool scrollBarClick(TPoint local);
    std::unique_ptr<THelpFile> file_;
    THelpViewer* viewer_ = nullptr;
};
