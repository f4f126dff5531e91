// The Connect menu's commands: Write data to device and Read data from device.
#pragma once
#include "core/document.h"

class TDialog;

// "Write to device": Download / Cancel; not run.
TDialog* makeWriteDeviceDialog();
// "Read from device": Read / Cancel; not run.
TDialog* makeReadDeviceDialog();

// Asks, downloads on Download, and releases the line whatever the outcome.
void writeToDevice(Document& doc);
// Asks, uploads on Read; after a good upload the editor opens on step 1. The line is released
// before the editor opens and again at the end.
void readFromDevice(Document& doc);
