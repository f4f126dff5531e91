// Desktop, program and application objects.
#pragma once
#include <deque>
#include <memory>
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

class TDeskTop : public TGroup {
public:
    explicit TDeskTop(const TRect& bounds);
    TBackground* background = nullptr;
    static uint8_t defaultPattern;
    // Replaces the background view (the old one is freed).
    void setBackground(TBackground* view);
    void changeBounds(const TRect& bounds) override;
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
    const TScreenBuffer& screenBuffer() const { return screen_; }

    // Ends every modal loop and run(); the event source has run dry or the program must stop.
    static void requestShutdown();
    static bool shuttingDown();
    // Called at the next safe point after SIGTERM or SIGHUP; the default ends the program.
    virtual void terminationRequested(int signal);

    static constexpr int minWidth = 80;
    static constexpr int minHeight = 25;

private:
    void adaptToScreenSize();
    std::deque<TEvent> pending_;
    TScreenBuffer screen_;
};

class TApplication : public TProgram {
public:
    explicit TApplication(const TProgInit& init) : TProgram(init) {}
};
