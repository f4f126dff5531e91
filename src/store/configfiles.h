// The two small settings files in the current directory and the choice of serial port.
//   kavlina.stp  4 bytes: start, periodicity, speed, endState (low byte of each), no line end
//   kavlina.cfg  16 bytes: "Serialport: COM" and the port digit 1..4, no line end; only the
//                digit (offset 15) is read
// Both go through the DOS text streams. Writers replace the file whole or not at all.
#pragma once
#include <cstdint>
#include "store.h"

class TGroup;
class TDialog;

inline constexpr char setupFileName[] = "kavlina.stp";
inline constexpr char portFileName[] = "kavlina.cfg";
inline constexpr char portFilePrefix[] = "Serialport: COM";

inline constexpr char portMissingMessage[] = "\x03KAVLINA.CFG not found !\n\x03Set COM port !";
inline constexpr char portIncorrectMessage[] =
    "\x03Incorrect COM port in KAVLINA.CFG !\n\x03Set the correct COM port !";

#pragma pack(push, 1)
struct PortDialogData {
    uint16_t port;  // index of the chosen radio button, 0..3 = COM1..COM4
};
#pragma pack(pop)
static_assert(sizeof(PortDialogData) == 2);

// The Serialport dialog's data record, lives for the whole run.
extern PortDialogData portDialogData;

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
// readPortConfig, then applyPort(app) and 0 when ok; otherwise the error box and -10.
int16_t loadPortConfig(TGroup* app);
// Writes "Serialport: COM" and portIndex + 1; false when it could not be written.
bool savePortConfig();
// With two or more ports the Serialport dialog (OK takes its choice, Esc keeps portIndex),
// with fewer COM1; then applyPort(app) and savePortConfig() in every case.
void choosePort(TGroup* app);
// The Serialport dialog for n ports: 22 x (n + 7), radio buttons n rows high, so with two or
// three ports the later items sit in a hidden second column and can still be chosen.
TDialog* makePortDialog(int n);

// Shows the port in use; provided by the serial line module.
void applyPort(TGroup* app);
