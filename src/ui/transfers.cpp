#include "ui/transfers.h"

#include <cstdio>

#include "kit/app.h"
#include "kit/controls.h"
#include "kit/msgbox.h"
#include "core/selectedport.h"

TWaitUi::~TWaitUi() { hideWait(); }

void TWaitUi::redraw() {
    if (TProgram::application) TProgram::application->flushScreen();
}

void TWaitUi::message(uint16_t options, const std::string& text) {
    hideWait();
    messageBox(options, text);
}

void TWaitUi::showWait() {
    hideWait();
    if (!TProgram::deskTop) return;
    auto* d = new TDialog(TRect(20, 5, 60, 10), "WAIT");
    d->flags &= static_cast<uint8_t>(~(wfMove | wfClose));
    d->options |= ofCentered;
    TProgram::deskTop->insert(d);
    d->insert(new TStaticText(TRect(4, 2, 36, 4), "\x03   Serial communication..."));
    counter_ = new TStaticText(TRect(4, 3, 36, 4), "");
    d->insert(counter_);
    wait_ = d;
    redraw();
}

void TWaitUi::progress(int blocksDone, int blocksTotal) {
    if (!counter_) return;
    char text[48];
    std::snprintf(text, sizeof text, "\x03" "block %d of %d", blocksDone, blocksTotal);
    counter_->text = text;
    redraw();
}

void TWaitUi::hideWait() {
    if (!wait_) return;
    TObject::destroy(wait_);
    wait_ = nullptr;
    counter_ = nullptr;
    redraw();
}

void sendSetup() {
    TWaitUi ui;
    SleepClock clock;
    DeviceLink link{deviceLine(), clock, ui};
    sendSetup(link);
}

void downloadPrograms() {
    TWaitUi ui;
    SleepClock clock;
    DeviceLink link{deviceLine(), clock, ui};
    downloadPrograms(link);
}

uint16_t uploadPrograms() {
    TWaitUi ui;
    SleepClock clock;
    DeviceLink link{deviceLine(), clock, ui};
    return uploadPrograms(link);
}
