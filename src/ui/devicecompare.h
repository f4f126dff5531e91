// The Connect menu's Compare with device: reads the device into a copy and compares it with
// the program in memory, which it never changes. The exchange is the upload's.
#pragma once

#include <string>

#include "core/programcompare.h"

class TDialog;

inline constexpr char deviceHoldsProgramText[] = "\x03" "The device holds this program.";

// "Compare with device": Compare / Cancel; not run.
TDialog* makeCompareDeviceDialog();
// The differing steps: step, in memory, on the device, in a list; under it shift (when not
// empty), the steps inserted or removed that explain them; OK. Not run.
TDialog* makeDifferencesDialog(const ProgramComparison& comparison, const std::string& shift = {});

// Asks, reads the device with the WAIT window up, releases the line, then says that the device
// holds the program or lists the steps that differ; a failed read shows the upload's box.
void compareWithDeviceCommand(const ProgramStore& program);
// The same on a line and clock of the caller's (tests).
void compareWithDeviceCommand(const ProgramStore& program, SerialLine& line, Clock& clock);
