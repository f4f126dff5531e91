// The editor's port: the device path of the chosen COM port and the line the commands use,
// which names the editor's way out when no port is chosen or the machine has none for it.
#pragma once
#include <functional>
#include <string>

#include "core/portidentity.h"

#include "core/serialline.h"
#include "core/textstream.h"

// Points the line at the device path of COM(index + 1). With index outside 0..3 the port applied
// before stays; until one has been applied the line refuses to open.
void selectPort(int index);
// The COM number (1..4) of the applied port; 0 before any.
int selectedCom();
// The device path its line opens; empty before any port, or when the list has none for it.
std::string selectedPath();
// Back to the start-up state: no port applied, no adapter followed (tests).
void clearSelectedPort();
// From now on every open looks for this USB adapter first: it opens the adapter's tty, wherever
// it is now, and refuses while the adapter is not connected. When it sits at another entry among
// COM1..COM4 the selection moves there and followed gets the new index. An empty identity: the
// COM number's entry of the port list, whatever is there.
void followSelectedAdapter(PortIdentity adapter, std::function<void(int)> followed = nullptr);

// The line of the selected port, shared by every transfer for the whole run.
SerialLine& deviceLine();

// Drops the modem-control outputs of the selected port's line.
void releaseLine();

// From now on every byte of the selected port's line goes into a wire trace at path as well
// (KAVLINA_TRACE); false with the reason when the file cannot be made.
bool traceDeviceLine(const std::string& path, FileError* error = nullptr);
// Writes out the rest of the trace and closes it; the line goes on untraced.
void endDeviceTrace();
