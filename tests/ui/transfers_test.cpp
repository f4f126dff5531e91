// What the user is told after each way a transfer can end: kind of box and text, to the byte.
#include <gtest/gtest.h>

#include <string>

#include "kit/msgbox.h"
#include "ui/transfers.h"

namespace {

using K = TransferKind;
using R = TransferResult;

TEST(TransferMessages, EveryOutcomeHasItsBox) {
    const uint16_t error = mfError | mfOKButton;
    const uint16_t confirm = mfConfirmation | mfOKButton;
    const std::string comm = "\x03" "Communication error !\n\x03" "Check the connect !";
    const std::string none;
    struct Row { K kind; R result; uint16_t options; std::string text; };
    const Row rows[] = {
        {K::setup, R::ok, confirm, "\x03" "Download OK."},
        {K::setup, R::noAnswer, error, comm},
        {K::setup, R::refused, error, comm},
        {K::setup, R::eepromError, error, "\x03" "EEPROM write error !\n"},
        {K::setup, R::unknownReply, 0, none},   // a frame answered oddly: nothing to tell
        {K::download, R::ok, confirm, "\x03" "Download OK."},
        {K::download, R::noAnswer, error, comm},
        {K::download, R::refused, error, comm},
        {K::download, R::unknownReply, error, comm},
        {K::download, R::eepromError, error, "\x03" "EEPROM write error !\n"},
        {K::download, R::checksumError, error, "\x03" "Checksum error !\n"},
        {K::upload, R::ok, 0, none},            // the editor opens instead
        {K::upload, R::noAnswer, error, comm},
        {K::upload, R::refused, error, comm},
        {K::upload, R::eepromError, error, "\x03" "EEPROM read error !"},
        {K::upload, R::checksumError, error, "\x03" "Checksum error !"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "kind " << int(r.kind) << ", result " << int(r.result));
        TransferOutcome o;
        o.result = r.result;
        const TransferMessage m = transferMessage(r.kind, o, "unused");
        EXPECT_EQ(m.text, r.text);
        if (!r.text.empty()) {
            EXPECT_EQ(m.options, r.options);
        }
    }
}

TEST(TransferMessages, APortThatWillNotOpenIsNamedWithItsReasonLineByLine) {
    const std::string reason = "Cannot open /dev/ttyUSB0\nPermission denied:\nis the user in the dialout group?";
    const std::string box = "\x03" "Cannot open /dev/ttyUSB0\n\x03" "Permission denied:\n\x03"
                            "is the user in the dialout group?";
    TransferOutcome o;
    o.result = R::openFailed;
    for (K kind : {K::setup, K::download, K::upload}) {
        const TransferMessage m = transferMessage(kind, o, reason);
        EXPECT_EQ(m.options, mfError | mfOKButton);
        EXPECT_EQ(m.text, box);
    }
}

}  // namespace
