// The port list: COM1 to COM4 are its first four entries.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/portidentity.h"

constexpr int maxPorts = 7;   // PortChoice::count never exceeds what three BIOS bits could say
constexpr int comPorts = 4;   // COM1 to COM4 can be chosen; later entries of the list cannot

// How many ports there are (0..maxPorts) and which one is chosen: index 0..3 is COM1..COM4,
// and which adapter it is, so that the choice follows it to another tty name.
// The application holds the editor's; the command line makes its own.
struct PortChoice {
    int16_t count = 0;
    int16_t index = 0;
    PortIdentity adapter;  // the USB adapter the chosen port was on when it was chosen; empty if none
};

// KAVLINA_PORTS (device paths separated by colons, empty entries skipped) when it is set;
// otherwise the serial ports of this machine: /dev/ttyS* with a UART behind it, then
// /dev/ttyUSB*, then /dev/ttyACM*, each group in numeric order.
std::vector<std::string> findSerialPorts();

// The same scan over other roots, so it can be tried on a made-up tree.
std::vector<std::string> scanSerialPorts(const std::string& devDir, const std::string& sysTtyDir);
// scanSerialPorts, done again only when a node has been added to devDir or taken from it since
// the last scan; findSerialPorts' list of the machine's ports.
std::vector<std::string> serialPortsOf(const std::string& devDir, const std::string& sysTtyDir);

// The colon-separated form of KAVLINA_PORTS.
std::vector<std::string> splitPortList(const std::string& list);

// True when the list comes from KAVLINA_PORTS rather than from the machine.
bool portListFromEnvironment();

// The entries of a list past COM4.
std::vector<std::string> leftOutPorts(const std::vector<std::string>& list);

// Length of a port list as PortChoice::count holds it: at most maxPorts.
int16_t countPorts(const std::vector<std::string>& list);

// Device path for COM(index+1), index 0..3; empty when the list has no such entry.
std::string portPath(int index);
