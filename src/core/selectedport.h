// The selected port: its table address, its device path and the line the commands use.
#pragma once
#include <cstdint>
#include <string>

#include "core/serialline.h"

// I/O base of the selected COM port as the PC knew it (0x3F8, 0x2F8, 0x3E8, 0x2E8);
// 0 until a port is applied, and while it is 0 the line refuses to open.
extern uint16_t portBase;

// Sets portBase from portIndex (outside 0..3 it keeps its value) and points the line at the
// device path of that port.
void selectPort();

// The line of the selected port, shared by every transfer for the whole run.
SerialLine& deviceLine();

// Drops the modem-control outputs of the selected port's line.
void releaseLine();
