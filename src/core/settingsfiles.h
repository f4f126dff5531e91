// The two small settings files in the current directory and the choice of serial port.
//   kavlina.stp  4 bytes: start, periodicity, speed, endState (low byte of each), no line end
//   kavlina.cfg  16 bytes: "Serialport: COM" and the port digit 1..4, no line end; only the
//                digit (offset 15) is read
//   kavlina.usb  the USB adapter of that port, so the choice follows it (core/portidentity.h)
// Both go through the DOS text streams: only regular files are read or written, and writers
// replace the file whole or not at all.
#pragma once
#include <cstdint>
#include "core/portinfo.h"
#include "core/portlist.h"
#include "core/store.h"
#include "core/textstream.h"

inline constexpr char setupFileName[] = "kavlina.stp";
inline constexpr char portFileName[] = "kavlina.cfg";
inline constexpr char portFilePrefix[] = "Serialport: COM";

// What loadSetupFile found.
struct SetupFileReport {
    FileError error;        // the file could not be read (missing() when there is none)
    int badOption = -1;     // 0..3: the first option that is not 0 or 1 (start, periodicity,
                            // speed, endState); -1 when all are
    int16_t badValue = 0;   // its value; -1 when the file ended before it
};

// Reads the options; each option past the end of the file becomes -1. No range check is made:
// the values are kept as read and the report names the first one outside 0..1. False
// (options unchanged) when the file cannot be opened.
bool loadSetupFile(SetupOptions& options, SetupFileReport* report = nullptr);
// Writes the options; false when the file could not be written (the options stay in memory).
bool saveSetupFile(const SetupOptions& options, FileError* error = nullptr);

enum class PortConfig { ok, missing, unreadable, incorrect };
// The pure part of loadPortConfig: a digit 1..4 at offset 15 sets ports.index (even one beyond
// ports.count, so that the dialog preselects it); ok only when that port exists. unreadable:
// there is something named kavlina.cfg that cannot be read (error says why).
PortConfig readPortConfig(PortChoice& ports, FileError* error = nullptr);
// Writes "Serialport: COM" and ports.index + 1; false when it could not be written.
bool savePortConfig(const PortChoice& ports, FileError* error = nullptr);

// readPortConfig, then kavlina.usb: when it names the adapter of that COM number, ports.adapter
// holds it, and when the adapter now sits at another entry of list among COM1..COM4 (it was
// plugged in elsewhere, or other ports came or went) ports.index moves there and, with rewrite,
// both files are written anew (quietly: should that fail, the next start follows it again).
// list is the port list whose length ports.count holds.
PortConfig readPortChoice(PortChoice& ports, const std::vector<std::string>& list, FileError* error = nullptr,
                          bool rewrite = true, const PortRoots& roots = portRoots);
// savePortConfig, and kavlina.usb for ports.adapter (removed when it is empty). adapterError is
// set when only kavlina.usb could not be written.
bool savePortChoice(const PortChoice& ports, FileError* error = nullptr, FileError* adapterError = nullptr);
