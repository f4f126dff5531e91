// A small application on the headless driver for kit tests.
#pragma once
#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/execdialog.h"
#include "kit/headless.h"
#include "kit/msgbox.h"

// Builds an application with a menu bar and a status line on a driver without a real screen, anew
// for each test, at 80 by 25 in colour by default. Events pass through the application's usual
// handling first; commands left over land in a list that the test can check. The program owns the
// driver, and the test keeps a plain pointer to it.
enum : uint16_t { cmTestSave = 200, cmTestOpen = 201, cmTestClose = 202, cmTestCut = 203 };

class KitApp : public TApplication {
public:
    static TStatusLine* statusLineHook(TRect r) {
        // Keeps the bottom row alone: a rectangle ending at y 25 now starts at y 24.
        r.a.y = r.b.y - 1;
        return new TStatusLine(r, {TStatusDef{0, 0xFFFF,
                                              {{"~F2~-Save", kbF2, cmTestSave},
                                               {"~F9~-Menu", kbF9, cmMenu},
                                               {"~F10~-Quit", kbF10, cmQuit}}}});
    }
    static TMenuBar* menuBarHook(TRect r) {
        r.b.y = r.a.y + 1;
        return new TMenuBar(r, {subMenu("~F~ile ", kbAltF,
                                        {menuItem("Open", cmTestOpen, kbNoKey),
                                         menuItem("Close", cmTestClose, kbNoKey)}),
                                subMenu("~E~dit ", kbAltE, {menuItem("Cut", cmTestCut, kbNoKey)})});
    }
    KitApp() : TApplication(TProgInit{&statusLineHook, &menuBarHook, &TProgram::initDeskTop}) {}

    std::vector<uint16_t> commands;
    void handleEvent(TEvent& e) override {
        // The base class goes first, so a command it clears is not recorded below.
        TApplication::handleEvent(e);
        if (e.what == evCommand) {
            commands.push_back(e.message.command);
            clearEvent(e);
        }
    }
};

class KitTest : public ::testing::Test {
protected:
    THeadlessDriver* drv = nullptr;
    std::unique_ptr<KitApp> app;

    void SetUp() override { start(80, 25, apColor); }
    void start(int w, int h, int mode) {
        // The old application must go before its driver is replaced. A test may call this again
        // for another size or mode, but pointers it saved earlier are then stale.
        app.reset();
        auto d = std::make_unique<THeadlessDriver>(w, h, mode);
        drv = d.get();
        TProgram::setDriver(std::move(d));
        app = std::make_unique<KitApp>();
    }
    void TearDown() override {
        app.reset();
        TProgram::setDriver(nullptr);
    }
};
