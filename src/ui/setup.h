// The Setup command: the four device options in one dialog, saved and sent on OK.
#pragma once
#include <cstdint>
#include <string>

#include "core/settingsfiles.h"

class TDialog;

#pragma pack(push, 1)
struct SetupDialogData {
    uint16_t start;         // 0 power on, 1 button
    uint16_t periodicity;   // 0 repeat, 1 one time
    uint16_t speed;         // 0 normal, 1 fast
    uint16_t endState;      // 0 last state, 1 clear
};
#pragma pack(pop)
static_assert(sizeof(SetupDialogData) == 8);

extern SetupDialogData setupDialogData;

// The Setup dialog; not run.
TDialog* makeSetupDialog();
// Shows the options; OK stores them, writes kavlina.stp and sends them to the device. When the
// file cannot be written a message says so; the options are sent all the same.
void runSetup(SetupOptions& options);
// Reads kavlina.stp at start-up. Says so when something of that name cannot be read, or when it
// holds an option other than 0 or 1 (which is kept as read: Setup then shows it unmarked).
void loadSetupOptions(SetupOptions& options);

// The texts of those messages.
std::string setupFileMessage(const SetupFileReport& report);
std::string setupNotKeptMessage(const FileError& error);
