// Modal message boxes.
#pragma once
#include <cstdint>
#include <string>

enum : uint16_t {
    mfWarning = 0x0000,
    mfError = 0x0001,
    mfInformation = 0x0002,
    mfConfirmation = 0x0003,
    mfYesButton = 0x0100,
    mfNoButton = 0x0200,
    mfOKButton = 0x0400,
    mfCancelButton = 0x0800,
};

// Shows the text (lines separated by line feeds; a line that begins with code 3 is centred) in a
// modal box titled by its kind, with the buttons the options ask for; returns the command that
// closed it.
uint16_t messageBox(const std::string& text, uint16_t options);
// The same with the help topic that F1 opens over the box; hcNoContext gives the topic of the
// window or dialog behind it.
uint16_t messageBox(const std::string& text, uint16_t options, uint16_t helpCtx);
uint16_t messageBox(uint16_t options, const std::string& text);
