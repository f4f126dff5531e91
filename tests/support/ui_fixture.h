// The kit's desktop on the headless driver (80 x 25, colour) in a scratch directory, for the
// UI layer's commands and dialogs without the application object. The desktop has the
// application's dark shade, so a dialog's shadow falls on what the user sees behind it.
#pragma once
#include <memory>

#include "kit/app.h"
#include "kit/headless.h"
#include "support/testfiles.h"

class UiTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        auto d = std::make_unique<THeadlessDriver>(80, 25);
        drv = d.get();
        TProgram::setDriver(std::move(d));
        newApp();
    }
    // A fresh application on the same driver, as at start-up.
    void newApp() {
        app.reset();
        app = std::make_unique<TApplication>(TProgInit{nullptr, nullptr, &TProgram::initDeskTop});
        app->deskTop->setBackground(new TBackground(app->deskTop->getExtent(), 0xB2));
    }
    void TearDown() override {
        app.reset();
        TProgram::setDriver(nullptr);
        TempDirTest::TearDown();
    }
    // Every queued step ran: the dialogs ended where the test expected them to.
    void expectInputUsed() { EXPECT_EQ(drv->pending(), 0u); }

    THeadlessDriver* drv = nullptr;
    std::unique_ptr<TApplication> app;
};
