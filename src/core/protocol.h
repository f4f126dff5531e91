// The byte protocol with the sequence controller: setup transfer, download and upload.
#pragma once
#include <cstdint>
#include <string>

#include "core/serialline.h"
#include "core/wire.h"

// Message-box kinds: the kit's mfError|mfOKButton and mfConfirmation|mfOKButton.
constexpr uint16_t errorBox = 0x0401;
constexpr uint16_t confirmBox = 0x0403;

// Results of uploadPrograms: the kit's cmYes and cmCancel.
constexpr uint16_t uploadOk = 12;
constexpr uint16_t uploadFailed = 11;

// Message texts; every line starts with the centring code 3.
extern const std::string communicationErrorText;
extern const std::string eepromWriteErrorText;
extern const std::string downloadChecksumErrorText;
extern const std::string downloadOkText;
extern const std::string eepromReadErrorText;
extern const std::string uploadChecksumErrorText;

// What the transfers show the user.
class DeviceUi {
public:
    virtual ~DeviceUi() = default;
    virtual void message(uint16_t options, const std::string& text) = 0;
    // The WAIT window: shown, advanced block by block, taken away.
    virtual void showWait() = 0;
    virtual void progress(int blocksDone, int blocksTotal) = 0;
    virtual void hideWait() = 0;
};

struct DeviceLink {
    SerialLine& line;
    Clock& clock;
    DeviceUi& ui;
};

// The 8-bit running sum shared by the download's block checks and the upload's total.
extern uint8_t transferChecksum;

// The message box for a line that would not open: each line of the reason centred.
std::string openFailureMessage(const std::string& reason);

// Sends the four options. The line stays open afterwards.
void sendSetup(DeviceLink& link);
// Sends options, step count and the step blocks the count needs.
void downloadPrograms(DeviceLink& link);
// Reads 64 blocks into slots 0..511; uploadOk when the total checksum matched.
uint16_t uploadPrograms(DeviceLink& link);
