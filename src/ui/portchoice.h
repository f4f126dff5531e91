// The choice of serial port: the Serialport dialog, the port label, the checks at start-up.
#pragma once
#include <cstdint>
#include <string>

#include "core/settingsfiles.h"

class TGroup;
class TDialog;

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

// The Serialport dialog's data record, lives for the whole run.
extern PortDialogData portDialogData;

// readPortConfig, then applyPort(app) and 0 when ok; otherwise the error box and -10.
int16_t loadPortConfig(TGroup* app);
// With two or more ports the Serialport dialog (OK takes its choice, Esc keeps portIndex),
// with fewer COM1; then applyPort(app) and savePortConfig() in every case, with a message when
// the choice could not be written.
void choosePort(TGroup* app);
// The Serialport dialog for n ports: 22 x (n + 7), radio buttons n rows high, so with two or
// three ports the later items sit in a hidden second column and can still be chosen.
TDialog* makePortDialog(int n);

// selectPort, then shows "COM%d" (portIndex + 1) on the labels' row of the application's desktop,
// at columns 74 to 77 of an 80-column screen and as far from the right edge on a wider one.
void applyPort(TGroup* app);
