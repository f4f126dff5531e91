// The step editor: one step at a time in the Program dialog, with Goto and End.
#pragma once
#include <cstdint>

#include "core/document.h"

class TDialog;

#pragma pack(push, 1)
struct StepDialogData {
    uint16_t outputs;    // bit k ticks the (k+1)-th box; bits 8..15 pass through
    char delayText[3];   // at most two characters and the terminator
};
struct GotoDialogData {
    char stepText[4];    // at most three characters and the terminator
};
#pragma pack(pop)
static_assert(sizeof(StepDialogData) == 5);
static_assert(sizeof(GotoDialogData) == 4);

extern StepDialogData stepDialogData;
extern GotoDialogData gotoDialogData;

inline constexpr char delayErrorMessage[] = "\x03" "Delay value 1-99 !";
inline constexpr char stepErrorMessage[] = "\x03" "Step value 1-500 !";

// Runs the editing loop from doc's current step until End stores a step or a dialog is
// left with Esc.
void editProgram(Document& doc);
// The Program dialog for step (0-based), titled "Step n"; not run.
TDialog* makeProgramDialog(int step);
// The GOTO dialog; not run.
TDialog* makeGotoDialog();
