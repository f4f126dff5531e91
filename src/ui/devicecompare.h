// The Connect menu's Compare with device: reads the device into a copy and compares it with
// the program in memory. The exchange is the upload's. Memory changes only where the user takes
// the device's value for a step in the list of differences.
#pragma once

#include "core/programcompare.h"

class TDialog;
struct Document;

// The list of differences: Enter on a row (or Go to step) closes it and shows that step in the
// program table; Take device's step copies the device's value of the highlighted step into memory.
enum : uint16_t { cmGoToDifference = 130, cmTakeDeviceStep = 131 };

inline constexpr char deviceHoldsProgramText[] = "\x03" "The device holds this program.";

// "Compare with device": Compare / Cancel; not run.
TDialog* makeCompareDeviceDialog();

// Asks, reads the device with the WAIT window up, releases the line, then says that the device
// holds the program or lists the steps that differ; a failed read shows the upload's box.
void compareWithDeviceCommand(Document& doc);
// The same on a line and clock of the caller's (tests).
void compareWithDeviceCommand(Document& doc, SerialLine& line, Clock& clock);
