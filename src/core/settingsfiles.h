// The two small settings files in the current directory and the choice of serial port.
//   kavlina.stp  4 bytes: start, periodicity, speed, endState (low byte of each), no line end
//   kavlina.cfg  16 bytes: "Serialport: COM" and the port digit 1..4, no line end; only the
//                digit (offset 15) is read
// Both go through the DOS text streams. Writers replace the file whole or not at all.
#pragma once
#include <cstdint>
#include "core/store.h"

inline constexpr char setupFileName[] = "kavlina.stp";
inline constexpr char portFileName[] = "kavlina.cfg";
inline constexpr char portFilePrefix[] = "Serialport: COM";

// Reads the options; each option past the end of the file becomes -1. False (options
// unchanged) when the file cannot be opened.
bool loadSetupFile();
// Writes the options; false when the file could not be written (no message: the options
// stay in memory).
bool saveSetupFile();

enum class PortConfig { ok, missing, incorrect };
// The pure part of loadPortConfig: a digit 1..4 at offset 15 sets portIndex (even one beyond
// portCount, so that the dialog preselects it); ok only when that port exists.
PortConfig readPortConfig();
// Writes "Serialport: COM" and portIndex + 1; false when it could not be written.
bool savePortConfig();
