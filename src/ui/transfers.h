// The transfers as the commands run them: the selected port's line, real pauses, the WAIT
// window while the device works, and the message box that tells the outcome.
#pragma once
#include <cstdint>
#include <string>

#include "core/document.h"
#include "core/protocol.h"

class TDialog;
class TStaticText;

// The WAIT window as the progress of a download or an upload: it comes up with the first stage
// after the device has accepted the command, counts the blocks under its text (drawing only the
// counter's cells), and goes with hideWait or with the object.
//
// While it is up, Esc asks whether to stop; Yes cancels the transfer. Other keys and clicks made
// meanwhile are dropped. The keyboard is looked at no more often than every pollEveryMs on the
// transfer's clock, so a transfer that waits in short slices does not poll it for every byte.
class TWaitUi : public TransferProgress {
public:
    TWaitUi(const Clock& clock, ExchangeKind kind) : clock_(clock), kind_(kind) {}
    ~TWaitUi() override;
    void stage(TransferStage stage) override;
    void blocks(int done, int total) override;
    bool cancelRequested() override;
    void showWait();
    void hideWait();

    static constexpr int pollEveryMs = 50;

private:
    bool askToStop();
    const Clock& clock_;
    ExchangeKind kind_;
    TDialog* wait_ = nullptr;
    TStaticText* counter_ = nullptr;
    bool cancelled_ = false;
    bool polled_ = false;
    long long lastPollMs_ = 0;
};

// The texts of the transfer boxes; every line starts with the centring code 3.
extern const std::string communicationErrorText;
extern const std::string eepromWriteErrorText;
extern const std::string downloadChecksumErrorText;
extern const std::string downloadOkText;
extern const std::string eepromReadErrorText;
extern const std::string uploadChecksumErrorText;
extern const std::string tooSlowText;
extern const std::string downloadTooSlowText;
extern const std::string downloadCancelledText;
extern const std::string uploadCancelledText;
extern const std::string setupCancelledText;
// The questions Esc asks while the WAIT window is up.
extern const std::string stopDownloadQuestion;
extern const std::string stopUploadQuestion;

// The box for a line that would not open: each line of the line's reason centred.
std::string openFailureMessage(const std::string& reason);

// The message box a transfer ends with: its kind (mfError or mfConfirmation, with mfOKButton)
// and text. An empty text means no box: a good upload.
struct TransferMessage {
    uint16_t options = 0;
    std::string text;
};
// Every error but the line's own refusal (which names its path) ends with a line naming the
// port, when one is given. Where no reply came after the device had taken the command, the box
// says the connection was lost (deviceGone: the line saw a hang-up) or the device stopped
// answering, rather than a checksum error.
TransferMessage transferMessage(ExchangeKind kind, const TransferOutcome& outcome, const std::string& openError,
                                const std::string& port = {}, bool deviceGone = false);

// The box that refuses a setup transfer (the options) or a download (the options, then the
// program) the device cannot hold, naming the first thing that does not fit; empty when all fits.
std::string refusalMessage(ExchangeKind kind, const SetupOptions& options, const ProgramStore& program);

// The applied port as the boxes name it: "COM1 /dev/ttyUSB0".
std::string selectedPortName();

// The clock the commands' transfers pause with: real sleeps, unless another was put in (a test
// against the simulator, which needs no pauses); null puts the real one back.
void setTransferClock(Clock* clock);
Clock& transferClock();

// The commands' transfers, each on the selected port's line with the clock above, or on a line
// and clock of the caller's (and the name its boxes give it). Input typed ahead during a transfer
// is dropped before its box (or the editor) comes, so a key pressed while it waited does not
// close the box unread.
//
// Each refuses, with its box and before the line is opened, options or a program the device
// cannot hold.
//
// Sends the options; the line stays open.
void sendSetup(const SetupOptions& options);
void sendSetup(const SetupOptions& options, SerialLine& line, Clock& clock, const std::string& port = {});
// Sends options, count and steps with the WAIT window up, then shows how it went.
void downloadPrograms(const Document& doc);
// A download is under way, or the last one was cut short after the count: the device may hold
// part of a program.
bool downloadMayBePartial();
void downloadPrograms(const Document& doc, SerialLine& line, Clock& clock, const std::string& port = {});
// Reads the device's steps with the WAIT window up. True when they all came and matched: they are
// then in slots 0..511 of program. After a failure its box has been shown and the program is
// as it was.
bool uploadPrograms(ProgramStore& program);
bool uploadPrograms(ProgramStore& program, SerialLine& line, Clock& clock, const std::string& port = {});
// The same exchange, into steps only: the program in memory is not touched. True when all
// steps came and matched; after a failure its box has been shown.
bool readDeviceSteps(DeviceSteps& steps);
bool readDeviceSteps(SerialLine& line, Clock& clock, const std::string& port, DeviceSteps& steps);
