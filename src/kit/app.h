// Desktop, program and application objects.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include "kit/driver.h"
#include "kit/menus.h"
#include "kit/views.h"

class TBackground : public TView {
public:
    TBackground(const TRect& bounds, uint8_t pattern);
    uint8_t pattern;
    void draw() override;
    const TPalette* getPalette() const override;
};

// Which edge of the screen a label on the desktop keeps to when the terminal is wider than 80
// columns; a stretched one keeps to both and grows.
enum class TLabelAnchor { left, right, stretch };

class TDeskTop : public TGroup {
public:
    explicit TDeskTop(const TRect& bounds);
    TBackground* background = nullptr;
    static uint8_t defaultPattern;
    // Replaces the background view (the old one is freed).
    void setBackground(TBackground* view);

    // The labels' row, in the desktop's own rows: two rows above the status line, its last row
    // but one (row 22 of an 80x25 screen, row 21 of an 80x24 one).
    int labelRow() const { return size.y - 2; }
    // Puts a label on the labels' row: in front of the background, behind every window, so a
    // dialog covers it. Its columns are given as on an 80-column screen (its row is replaced);
    // it keeps to the labels' row, and to the chosen edge, whatever size the terminal takes.
    void insertLabel(TView* label, TLabelAnchor anchor = TLabelAnchor::left);
};

// The construction hooks a program hands to the kit.
struct TProgInit {
    TStatusLine* (*createStatusLine)(TRect);
    TMenuBar* (*createMenuBar)(TRect);
    TDeskTop* (*createDeskTop)(TRect);
};

class TProgram : public TGroup {
public:
    explicit TProgram(const TProgInit& init);
    ~TProgram() override;

    static TProgram* application;
    static TDeskTop* deskTop;
    static TMenuBar* menuBar;
    static TStatusLine* statusLine;
    static int appPalette;  // apColor, apBlackWhite or apMonochrome, from the terminal

    // The driver must be set before an application is built; setDriver(nullptr) restores the
    // terminal.
    static void setDriver(std::unique_ptr<TDriver> driver);
    static TDriver* driver();

    static TStatusLine* initStatusLine(TRect r);
    static TMenuBar* initMenuBar(TRect r);
    static TDeskTop* initDeskTop(TRect r);

    virtual void run();
    void getEvent(TEvent& event) override;
    void putEvent(const TEvent& event) override;
    void handleEvent(TEvent& event) override;
    const TPalette* getPalette() const override;

    // The view, or null when it cannot be used (it is then freed).
    TView* validView(TView* view);
    // Draws every view and brings the terminal up to date now.
    void flushScreen();
    // Draws again only where view lies (with whatever covers it) and brings just those cells
    // to the terminal: for a view that changes often while nothing else does, such as a
    // counter. Anything else changed since the last flushScreen waits for the next one.
    void flushView(TView* view);
    const TScreenBuffer& screenBuffer() const { return screen_; }

    // Ends every modal loop and run(); the event source has run dry or the program must stop.
    static void requestShutdown();
    static bool shuttingDown();
    // Called at the next safe point after a signal that ends the program (SIGTERM, SIGHUP, SIGINT
    // and the like); the default ends the program.
    virtual void terminationRequested(int signal);
    // F10 or Ctrl-C on the too-small screen, where no question can be put: the default ends the
    // program. An override saves what must survive first; when it cannot, it leaves the program
    // running and says why with setTooSmallNote.
    virtual void quitFromTooSmallScreen();
    // A line the too-small screen shows under its own (empty: none).
    void setTooSmallNote(std::string note) { tooSmallNote_ = std::move(note); }
    // Whether the terminal is smaller than the screens need.
    static bool terminalTooSmall();

    // The smallest terminal the screens fit in: every dialog, the labels' row and the help.
    static constexpr int minWidth = 80;
    static constexpr int minHeight = 24;

protected:
    // How long getEvent waits for input before it gives up with evNothing (-1: until input
    // comes); idle() is called before each wait, for a program that shows other threads' work.
    int eventTimeoutMs = -1;
    virtual void idle() {}

private:
    void adaptToScreenSize();
    void placeCursor();
    std::deque<TEvent> pending_;
    TScreenBuffer screen_;
    std::string tooSmallNote_;
};

class TApplication : public TProgram {
public:
    explicit TApplication(const TProgInit& init) : TProgram(init) {}
};
