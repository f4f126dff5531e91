// The transfers as the commands run them: the selected port's line, real pauses, and the
// WAIT window and message boxes of the kit.
#pragma once
#include <cstdint>
#include <string>

#include "core/protocol.h"

class TDialog;
class TStaticText;

// The WAIT window on the desktop while a transfer runs, with a block counter under its text.
class TWaitUi : public DeviceUi {
public:
    ~TWaitUi() override;
    void message(uint16_t options, const std::string& text) override;
    void showWait() override;
    void progress(int blocksDone, int blocksTotal) override;
    void hideWait() override;

private:
    void redraw();
    TDialog* wait_ = nullptr;
    TStaticText* counter_ = nullptr;
};

void sendSetup();
void downloadPrograms();
uint16_t uploadPrograms();
