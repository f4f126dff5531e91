// The choice of serial port: the Serialport dialog, the port label, the checks at start-up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <string>

#include "core/settingsfiles.h"

class TGroup;
class TDialog;
struct PortInfo;

inline constexpr char portMissingMessage[] = "\x03KAVLINA.CFG not found !\n\x03Set COM port !";
inline constexpr char portIncorrectMessage[] =
    "\x03Incorrect COM port in KAVLINA.CFG !\n\x03Set the correct COM port !";

// Something named kavlina.cfg that cannot be read, and a choice that could not be written.
std::string portUnreadableMessage(const FileError& error);
std::string portNotKeptMessage(const FileError& error);

#pragma pack(push, 1)
struct PortDialogData {
    uint16_t port;  // index of the chosen radio button, 0..3 = COM1..COM4
};
#pragma pack(pop)
static_assert(sizeof(PortDialogData) == 2);

// readPortConfig, then applyPort(app) and 0 when ok; otherwise the error box and -10.
int16_t loadPortConfig(TGroup* app, PortChoice& ports);
// With two or more ports the Serialport dialog (OK takes its choice, Esc keeps ports.index),
// with fewer COM1; then applyPort(app) and savePortConfig() in every case, with a message when
// the choice could not be written.
void choosePort(TGroup* app, PortChoice& ports);
// Settings, Set COM port: choosePort, and with fewer than two ports a box that says which port
// is used and why there is nothing to choose.
void setComPortCommand(TGroup* app, PortChoice& ports);
// The Serialport dialog for n ports, n + 7 rows high, radio buttons n rows high, so with two or
// three ports the later items sit in a hidden second column and can still be chosen. Beside
// each item its path and, on USB, vendor:product and product name; with more than four ports
// the rows below name those left out. 22 columns wide at least, wider as the texts need.
TDialog* makePortDialog(int n);

// With more than four ports, a box at start-up naming the ones that cannot be chosen.
void reportLeftOutPorts(const std::vector<std::string>& list);

// selectPort, then shows "COM%d" (index + 1) on the labels' row of the application's desktop,
// at columns 74 to 77 of an 80-column screen and as far from the right edge on a wider one, and
// the port's path to its left: at most 29 columns, cut at its start when longer.
void applyPort(TGroup* app, int index);
// From now on the label follows the chosen port of ports being there (ports outlives the run):
// checkPortPresence, called whenever a wait ended without an event, looks at what changed in the
// port's folders (nothing is polled) and puts "unplugged" beside the path when its device went,
// "back" when it came again; an adapter that comes back under another COM number is taken there
// (kavlina.cfg and kavlina.usb written anew). True when the label changed.
void followPortPresence(TGroup* app, PortChoice& ports);
bool checkPortPresence();
// The chosen port went since it was applied, and has not come back.
bool selectedPortGone();
// Whether the chosen port is there now, looked at at once: its path, or its adapter under any
// tty name (taken at another COM number when it came back there).
bool selectedPortThere();
// Where the port label begins, in the desktop's columns; -1 while there is none.
int portLabelLeft();

// The path shortened from the left to width characters ("..." and its end).
std::string shortenPath(const std::string& path, int width);
// The dialog's line for a port, at most width characters: the path, then on USB the identity and
// the product name, which give way first.
std::string portDescription(const PortInfo& port, int width);
