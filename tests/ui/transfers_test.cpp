// What the user is told after each way a transfer can end, and what a finished upload does to the
// program in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>

#include "core/store.h"
#include "kit/msgbox.h"
#include "support/fake_device.h"
#include "support/ui_fixture.h"
#include "ui/transfers.h"

namespace {

using K = ExchangeKind;
using R = TransferResult;

// Each row goes through transferMessage twice, first without a port name and then with one, and
// the whole text is compared, so a changed word, a lost line break or an added line fails the row.
// One result can read differently by kind: eepromError is a write error for setup and download but
// a read error for upload.
TEST(TransferMessages, EveryOutcomeHasItsBox) {
    const uint16_t error = mfError | mfOKButton;
    const uint16_t confirm = mfConfirmation | mfOKButton;
    // The 0x03 that starts each line stands in a literal of its own because a hex escape takes
    // every hex digit that follows it: "\x03Check" would read the C as a digit and give 0x3C, a
    // '<', in place of 0x03 and C. Keep the split when a line is added.
    const std::string comm = "\x03" "Communication error !\n\x03" "Check the connect !";
    const std::string slow = "\x03" "Transfer too slow !\n\x03" "The device answered too slowly;\n\x03" "check the connect !";
    const std::string partial = "\n\x03" "The device may now hold\n\x03" "a partial program.";
    const std::string none;
    struct Row { K kind; R result; uint16_t options; std::string text; };
    const Row rows[] = {
        {K::setup, R::ok, confirm, "\x03" "Download OK."},
        {K::setup, R::noAnswer, error, comm},
        {K::setup, R::refused, error, comm},
        {K::setup, R::eepromError, error, "\x03" "EEPROM write error !\n"},
        {K::setup, R::unknownReply, error, comm},   // noise on the line is no success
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
        {K::setup, R::tooSlow, error, slow},
        {K::download, R::tooSlow, error, slow + partial},
        {K::upload, R::tooSlow, error, slow},
        {K::download, R::cancelled, mfInformation | mfOKButton, "\x03" "Download cancelled." + partial},
        {K::upload, R::cancelled, mfInformation | mfOKButton,
         "\x03" "Read cancelled.\n\x03" "The program in memory\n\x03" "is as it was."},
        {K::setup, R::cancelled, mfInformation | mfOKButton, "\x03" "Setup cancelled."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "kind " << int(r.kind) << ", result " << int(r.result));
        // Fields not set here keep their defaults. The no-answer rows expect the plain text from
        // them, the same one the later table gives for the command stage.
        TransferOutcome o;
        o.result = r.result;
        // A checksum error here is one that came and differs; none coming is told apart below.
        if (r.result == R::checksumError) {
            // A byte that did come is needed here: for the same result with timedOut as the reply,
            // the later table expects a device that stopped answering.
            o.stage = TransferStage::blocks;
            o.reply = Received::of(0x12);
        }
        // The third argument is the reason for a port that does not open. No row here has that
        // result, so this word must not turn up in a text.
        const TransferMessage m = transferMessage(r.kind, o, "unused");
        EXPECT_EQ(m.text, r.text);
        // An empty text means that no box is shown, so the 0 in that row is not compared.
        if (!r.text.empty()) {
            EXPECT_EQ(m.options, r.options);
        }
        // Named, every error keeps its lines and gets the port as one more; an empty last line
        // is taken by it.
        const TransferMessage named = transferMessage(r.kind, o, "unused", "COM2 /dev/ttyUSB1");
        // The port line is expected on error boxes alone; confirmations and cancellations must
        // come back unchanged. back() is reached for error rows, which all have text, and not for
        // the finished upload with its empty string. The download's "Checksum error !\n" takes the
        // port directly, while the upload's "Checksum error !" first gets a line break.
        std::string expected = r.text;
        if (r.options == error) {
            if (expected.back() != '\n') expected += '\n';
            expected += "\x03" "Port: COM2 /dev/ttyUSB1";
        }
        EXPECT_EQ(named.text, expected);
    }
    // These two are spelled out whole, so that the joining is checked against fixed text and not
    // just against the same rule repeated in the loop. One text lacks a closing line break, the
    // other has it.
    TransferOutcome noAnswer;
    noAnswer.result = R::noAnswer;
    EXPECT_EQ(transferMessage(K::download, noAnswer, "unused", "COM1 /dev/ttyS0").text,
              "\x03" "Communication error !\n\x03" "Check the connect !\n\x03" "Port: COM1 /dev/ttyS0");
    TransferOutcome eeprom;
    eeprom.result = R::eepromError;
    EXPECT_EQ(transferMessage(K::download, eeprom, "unused", "COM1 /dev/ttyS0").text,
              "\x03" "EEPROM write error !\n\x03" "Port: COM1 /dev/ttyS0");
}

TEST(TransferMessages, NewTextsSayWhatHappenedAndWhatTheDeviceMayHold) {
    // This text is held word for word, the others by the phrase that tells what the device or the
    // memory holds, so the rest of their wording can change without failing the test.
    EXPECT_EQ(tooSlowText, "\x03" "Transfer too slow !\n\x03" "The device answered too slowly;\n\x03" "check the connect !");
    EXPECT_NE(downloadTooSlowText.find("partial program"), std::string::npos);
    EXPECT_NE(downloadCancelledText.find("partial program"), std::string::npos);
    EXPECT_NE(stopDownloadQuestion.find("partial program"), std::string::npos);
    EXPECT_NE(uploadCancelledText.find("as it was"), std::string::npos);
}

// After the device took the command, a reply that never came is a hang-up (the line says the
// device is gone) or a device that stopped answering: never a checksum error.
TEST(TransferMessages, NothingComingIsALostConnectionOrASilentDeviceWithThePort) {
    using S = TransferStage;
    const std::string port = "\n\x03" "Port: COM3 /dev/ttyUSB0";
    const std::string comm = "\x03" "Communication error !\n\x03" "Check the connect !";
    // A download cut part-way may have left some blocks: the box says so and offers to write again.
    const std::string part = "\n\x03" "The device may now hold\n\x03" "a partial program.\n\x03" "Write it again when the port is back?";
    // The block counts from 0 and the text from 1, so block 4 is told as "block 5"; -1 stands
    // where the stage has no block. The first two rows differ in gone alone: a hang-up gives
    // "Connection lost !", silence gives "The device stopped answering !".
    struct Row { K kind; R result; S stage; int block; bool gone; std::string text; };
    const Row rows[] = {
        {K::download, R::checksumError, S::blocks, 4, true,
         "\x03" "Connection lost !\n\x03" "The device hung up in block 5." + part},
        {K::download, R::checksumError, S::blocks, 4, false,
         "\x03" "The device stopped answering !\n\x03" "No checksum came for block 5."},
        {K::download, R::noAnswer, S::blocks, 0, true,
         "\x03" "Connection lost !\n\x03" "The device hung up in block 1." + part},
        {K::download, R::noAnswer, S::blocks, 15, false,
         comm + "\n\x03" "The device stopped answering in block 16."},
        {K::download, R::noAnswer, S::countFrame, -1, false,
         comm + "\n\x03" "The device stopped answering after the step count."},
        {K::download, R::noAnswer, S::programsCommand, -1, true,
         "\x03" "Connection lost !\n\x03" "The device hung up after the options." + part},
        {K::setup, R::noAnswer, S::setupFrame, -1, true,
         "\x03" "Connection lost !\n\x03" "The device hung up after the options."},
        {K::upload, R::noAnswer, S::blocks, 20, true,
         "\x03" "Connection lost !\n\x03" "The device hung up in block 21."},
        {K::upload, R::checksumError, S::finalChecksum, -1, false,
         "\x03" "The device stopped answering !\n\x03" "The closing checksum did not come."},
        {K::upload, R::checksumError, S::finalChecksum, -1, true,
         "\x03" "Connection lost !\n\x03" "The device hung up before the closing checksum."},
        // A device that never took the command is not connected: the text as it always was.
        {K::download, R::noAnswer, S::command, -1, false, comm},
        {K::upload, R::noAnswer, S::command, -1, true, "\x03" "Connection lost !\n\x03" "The device hung up."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "kind " << int(r.kind) << ", result " << int(r.result) << ", stage "
                                          << int(r.stage) << ", gone " << r.gone);
        // The braces fill result, stage, block and reply by position, so this line depends on the
        // order of the fields in TransferOutcome. Whether the device hung up is not part of the
        // outcome and goes in as an argument of its own.
        const TransferOutcome o{r.result, r.stage, r.block, timedOut};
        const TransferMessage m = transferMessage(r.kind, o, "unused", "COM3 /dev/ttyUSB0", r.gone);
        // Writing again is offered for a download alone, since a cut one may leave part of a
        // program in the device. Silence, a setup or an upload gets the plain OK button.
        const bool offers = r.kind == K::download && r.gone;
        EXPECT_EQ(m.options, offers ? mfError | mfYesButton | mfNoButton : mfError | mfOKButton);
        // The port stays the last line, even below the question of a Yes/No box.
        EXPECT_EQ(m.text, r.text + port);
    }
}

// The reason comes with bare line breaks, and each of its three lines must get its own 0x03. The
// kind of transfer makes no difference to the box, and a port name that is passed in must not be
// added.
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
        EXPECT_EQ(transferMessage(kind, o, reason, "COM1 /dev/ttyUSB0").text, box) << "it names its path already";
    }
}

// The device's stream for an upload of slot s = outputs s & 0xFF, delay 1 + s % 99.
std::deque<int> uploadStream() {
    // The stream is one ack, 64 blocks of 17 replies (a status, then outputs and delay for 8
    // slots) and a closing sum: 1 + 64 * 17 + 1 = 1090 replies. The tests reckon their positions
    // from this layout, so a change here moves them.
    std::deque<int> r = {devAck};
    uint8_t sum = 0;
    for (int n = 0; n < 64; ++n) {
        r.push_back(devAck);
        // Block n holds slots 8n to 8n + 7. Slot 300, for example, is in block 37 and comes as
        // outputs 44 and delay 4.
        for (int s = 8 * n; s < 8 * n + 8; ++s) {
            r.push_back(s & 0xFF);
            r.push_back(1 + s % 99);
            // The sum runs over the data bytes and not over the acks, and the cast makes it wrap
            // at 256.
            sum = static_cast<uint8_t>(sum + (s & 0xFF) + 1 + s % 99);
        }
    }
    r.push_back(sum);
    return r;
}

// Starts each test with a program that the stream cannot produce: the outputs it sends are at most
// 255, while 0x142 is 322, so a slot that was written can be told from one that was not.
class UploadCommand : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        for (auto& slot : doc.program.slots) slot = StepSlot{0x142, 42, "42"};   // "as it was"
        // The count and both flags get known values, so that a test can see whether an upload
        // touches them.
        doc.program.stepCount = 10;
        doc.program.modified = 0;
        doc.program.fileLoaded = 1;
    }
    FakeLine line;
    // The clock is tied to this line by its address, so the two go to a transfer as a pair. Being
    // declared after the line, the clock is destroyed before it.
    FakeClock clock{&line};
};

TEST_F(UploadCommand, AGoodUploadReplacesSlots0To511AndNothingElse) {
    line.replies = uploadStream();
    EXPECT_TRUE(uploadPrograms(doc.program, line, clock));
    expectInputUsed();   // no box
    // 64 blocks of 8 slots make 512, so slot 511 is the last one written, and those from 512 on
    // must still hold 0x142.
    for (int s = 0; s < 512; ++s) {
        ASSERT_EQ(doc.program.slots[s].outputs, s & 0xFF) << s;
        ASSERT_EQ(doc.program.slots[s].delay, 1 + s % 99) << s;
    }
    // The delay is kept as text beside the number and both must agree. The text is padded to two
    // characters: 1 becomes " 1", and 99 in slot 98 fills both.
    EXPECT_STREQ(doc.program.slots[0].delayText, " 1");
    EXPECT_STREQ(doc.program.slots[98].delayText, "99");
    for (int s = 512; s < slotCount; ++s) ASSERT_EQ(doc.program.slots[s].outputs, 0x142) << s;
    EXPECT_EQ(doc.program.stepCount, 10) << "the device sends no count";
    // The flags stay as SetUp left them, although 512 slots have changed.
    EXPECT_EQ(doc.program.modified, 0);
    EXPECT_EQ(doc.program.fileLoaded, 1);
    EXPECT_FALSE(drv->contains("WAIT"));
}

TEST_F(UploadCommand, AFailedUploadLeavesTheProgramWhole) {
    // at is an index into uploadStream(). reply is the value to put there, or one of the markers
    // replyMissing and replyWrongSum, which choose how the loop spoils the stream. For the delay
    // of step 4, the ack, the status of block 0, six bytes of steps 1 to 3 and the outputs of step
    // 4 come first, which gives index 9.
    struct Row { const char* what; size_t at; int reply; const char* box; };
    // Positions in the stream: 0 ack, block n status at 1 + 17n, its bytes follow.
    const Row rows[] = {
        {"EEPROM read error at block 21", 1 + 17 * 21, devEepromError, "EEPROM read error !"},
        {"delay byte of step 4 missing", 1 + 1 + 2 * 3 + 1, replyMissing, "Communication error !"},
        {"final checksum wrong", 1 + 17 * 64, replyWrongSum, "Checksum error !"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row has a line and clock of its own, so replies left unread after one failure
        // cannot reach the next. The program is not set up again, because a failed upload must
        // leave it whole for the next row too.
        FakeLine l;
        FakeClock c{&l};
        l.replies = uploadStream();
        // A missing reply cuts the stream at that point, so nothing after it comes either. A wrong
        // sum is the right one plus 1, wrapped to a byte, and so differs from it whatever the
        // data.
        if (r.reply == replyMissing) l.replies.resize(r.at);
        else if (r.reply == replyWrongSum) l.replies[r.at] = (l.replies[r.at] + 1) & 0xFF;
        else l.replies[r.at] = r.reply;
        std::string box;
        // Queued before the call, because uploadPrograms does not return until its box is closed:
        // the step reads the screen while the box is up, then Enter closes it.
        drv->then([&] { box = drv->text(); }).key(kbEnter);
        EXPECT_FALSE(uploadPrograms(doc.program, l, c));
        expectInputUsed();
        EXPECT_NE(box.find(r.box), std::string::npos) << box;
        EXPECT_EQ(box.find("WAIT"), std::string::npos) << "the WAIT window goes before the box";
        // In the last row all 512 slots have come before the failure, so received data may go into
        // the program only after the closing checksum has been found right.
        for (int s = 0; s < slotCount; ++s) {
            ASSERT_EQ(doc.program.slots[s].outputs, 0x142) << s;
            ASSERT_EQ(doc.program.slots[s].delay, 42) << s;
            ASSERT_STREQ(doc.program.slots[s].delayText, "42") << s;
        }
    }
}

class DeviceTransfer : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // 500 is the highest step count the device takes; the download tests below answer it with
        // 64 blocks.
        doc.program.stepCount = 500;
    }
    FakeLine line;
    FakeClock clock{&line};
};

// Esc while the blocks go out: the question, then Yes; not one byte more leaves after it.
TEST_F(DeviceTransfer, EscDuringADownloadAsksAndYesStopsSending) {
    line.replies = goodDownload(64);
    std::string question, box;
    size_t sentAtQuestion = 0;
    // The keys are queued from this hook, at a known receive, so that Esc comes while blocks are
    // still going out. Esc brings up the question, y answers it and Enter closes the box that
    // follows; each text is read before the key that closes it.
    line.onReceive = [&](size_t k) {
        if (k != 5 + 2 * 10) return;   // waiting for block 10's checksum
        drv->key(kbEsc)
            .then([&] {
                question = drv->text();
                sentAtQuestion = line.sent.size();
            })
            .key('y')
            .then([&] { box = drv->text(); })
            .key(kbEnter);
    };
    downloadPrograms(doc, line, clock);
    expectInputUsed();
    EXPECT_NE(question.find("Stop the download?"), std::string::npos) << question;
    EXPECT_NE(question.find("a partial program."), std::string::npos) << question;
    EXPECT_NE(question.find("Confirm"), std::string::npos) << question;
    // 34 bytes go out before the blocks and each block is 16, so blocks 0 to 10 bring the count to
    // 34 + 176 = 210. If the question never came, the count is still 0 and this fails as well.
    EXPECT_GE(sentAtQuestion, 34 + 16 * 11u) << "block 10 had gone out";
    EXPECT_EQ(line.sent.size(), sentAtQuestion) << "nothing sent after Yes";
    EXPECT_NE(box.find("Download cancelled."), std::string::npos) << box;
    EXPECT_EQ(box.find("WAIT"), std::string::npos);
}

TEST_F(DeviceTransfer, NoGoesOnToTheEnd) {
    line.replies = goodDownload(64);
    std::string box;
    line.onReceive = [&](size_t k) {
        if (k == 5 + 2 * 20) drv->key(kbEsc).key('n').then([&] { box = drv->text(); }).key(kbEnter);
    };
    downloadPrograms(doc, line, clock);
    expectInputUsed();
    EXPECT_NE(box.find("Download OK."), std::string::npos) << box;
    // 34 + 1024 = 1058 bytes make a full download, so the question neither lost a block nor sent
    // one twice.
    EXPECT_EQ(line.sent.size(), 34 + 16 * 64u);
}

TEST_F(DeviceTransfer, EscDuringAnUploadLeavesTheProgramAsItWas) {
    for (auto& slot : doc.program.slots) slot = StepSlot{0x142, 42, "42"};
    line.replies = uploadStream();
    line.replyDelayMs = 5;   // time passes as the bytes come, so the keyboard is looked at
    std::string question, box;
    size_t readAtQuestion = 0;
    line.onReceive = [&](size_t k) {
        // 511 is one ack and thirty blocks of 17 replies, so the stop falls among the blocks, long
        // before the closing checksum.
        if (k != 1 + 17 * 30) return;
        drv->key(kbEsc)
            .then([&] {
                question = drv->text();
                readAtQuestion = line.receives;
            })
            .key('y')
            .then([&] { box = drv->text(); })
            .key(kbEnter);
    };
    // A stopped upload returns false, as a failed one does.
    EXPECT_FALSE(uploadPrograms(doc.program, line, clock));
    expectInputUsed();
    EXPECT_NE(question.find("Stop reading from the device?"), std::string::npos) << question;
    EXPECT_EQ(line.receives, readAtQuestion) << "nothing read after Yes";
    EXPECT_NE(box.find("Read cancelled."), std::string::npos) << box;
    // Some 240 slots had been received by then, and none of them may show in the program.
    for (int s = 0; s < slotCount; ++s) ASSERT_EQ(doc.program.slots[s].outputs, 0x142) << s;
}

TEST_F(DeviceTransfer, KeysTypedDuringATransferDoNotCloseItsBox) {
    // The options alone: no WAIT window, nothing looks at the keyboard until the box.
    line.replies = {devAck, devAck};
    // These three are typed before the box exists and must be thrown away. Had an early Enter
    // reached it, the box would have closed before its text was read. The Enter queued after the
    // reading step is the one that closes it, so the dropped keys number 3 and not 4.
    drv->key(kbEnter).key(kbSpace).key(kbEnter);
    std::string box;
    drv->then([&] { box = drv->text(); }).key(kbEnter);
    sendSetup(doc.options, line, clock);
    expectInputUsed();
    EXPECT_NE(box.find("Download OK."), std::string::npos) << box;
    EXPECT_EQ(drv->droppedInput(), 3);
}

TEST_F(DeviceTransfer, TheBlockCounterRedrawsOnlyItsCells) {
    line.replies = uploadStream();
    // Read from inside the transfer, because the WAIT window is gone when the call returns.
    std::string during;
    line.onReceive = [&](size_t k) {
        if (k == 1 + 17 * 40) during = drv->text();
    };
    EXPECT_TRUE(uploadPrograms(doc.program, line, clock));
    EXPECT_NE(during.find("block 39 of 64"), std::string::npos) << during;
    EXPECT_NE(during.find("Serial communication..."), std::string::npos);
    EXPECT_EQ(drv->areaFlushCount(), 65) << "0 of 64, then one for each block";
    const TRect area = drv->lastArea();
    // A step of the counter may redraw one row of 32 cells; a larger area would mean that the
    // window or the screen is drawn again for a block.
    EXPECT_EQ(area.height(), 1);
    EXPECT_EQ(area.width(), 32) << "the counter's line inside the WAIT window";
    // flushCount takes in the partial redraws, so the difference is the number of whole-screen
    // ones.
    EXPECT_LE(drv->flushCount() - drv->areaFlushCount(), 2) << "the whole screen only as the window comes and goes";
}

}  // namespace

// Holds no line or clock, unlike the two fixtures above: the tests make their own, new for each
// row where they loop.
class DeviceWriteCommand : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        doc.program.stepCount = 10;
    }
    // Runs the transfer with Enter queued for its box and returns what the box said.
    template <typename Transfer>
    std::string boxOf(Transfer transfer) {
        std::string box;
        // The transfer waits for its box to be closed, so the reading and the Enter must be queued
        // first. If no box comes to take them, expectInputUsed reports the input left over.
        drv->then([&] { box = drv->text(); }).key(kbEnter);
        transfer();
        expectInputUsed();
        return box;
    }
};

// What the device cannot hold is refused whole before the line is opened: not one byte goes
// out, not even the command, and the box names the first thing that does not fit.
TEST_F(DeviceWriteCommand, AProgramOrOptionsTheDeviceCannotHoldAreNotSent) {
    // spoil puts the fault into a document that is otherwise fit to send, line is the sentence
    // expected about it and fix the advice. Steps count from 1 and slots from 0, so slots[3] is
    // step 4. The value must be checked at full width: a delay of 256 would be 0 in one byte.
    struct Row { const char* what; std::function<void()> spoil; const char* line; const char* fix; };
    const Row rows[] = {
        {"outputs 999 in step 4", [&] { doc.program.slots[3].outputs = 999; },
         "Step 4: the outputs are 999; the device takes 0 to 255.", "correct it with F4"},
        {"delay 0 in step 1, before a worse one", [&] {
             // Two faults at once show the order of the check: step 1 is named and not step 6,
             // though 300 lies further out of range.
             doc.program.slots[0].delay = 0;
             doc.program.slots[5].delay = 300;
         }, "Step 1: the delay is 0; the device takes 1 to 99.", "correct it with F4"},
        {"delay 256 in step 10", [&] { doc.program.slots[9].delay = 256; },
         "Step 10: the delay is 256; the device takes 1 to 99.", "correct it with F4"},
        {"count -5", [&] { doc.program.stepCount = -5; },
         "The step count is -5; the device takes 1 to 500.", "correct it with F4"},
        {"count 501", [&] { doc.program.stepCount = 501; },
         "The step count is 501; the device takes 1 to 500.", "correct it with F4"},
        {"an option of 5 goes before the steps", [&] {
             // The step fault is there to show that the options are checked first.
             doc.options.speed = 5;
             doc.program.slots[0].delay = 0;
         }, "The option Speed is 5; the device takes 0 or 1.", "choose the options in Setup"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Made new before spoil runs, so that a fault from the row before cannot be named in place
        // of this one. This also drops the step count from SetUp, hence the 10 again.
        doc = Document{};
        doc.program.stepCount = 10;
        r.spoil();
        FakeLine line;
        // The line stands ready to answer a whole download, so the refusal can come from the
        // document's contents alone.
        line.replies = goodDownload(16);
        FakeClock clock{&line};
        const std::string box = boxOf([&] { downloadPrograms(doc, line, clock, "COM1 /dev/ttyS0"); });
        EXPECT_NE(box.find("Program not sent !"), std::string::npos) << box;
        EXPECT_NE(box.find(r.line), std::string::npos) << box;
        EXPECT_NE(box.find(r.fix), std::string::npos) << box;
        EXPECT_EQ(line.opens, 0);
        EXPECT_TRUE(line.sent.empty()) << line.sent.size() << " bytes went out";
        EXPECT_TRUE(clock.pauses.empty());
    }
}

TEST_F(DeviceWriteCommand, SetupRefusesAnOptionOutsideZeroAndOne) {
    doc.options.endState = -1;
    doc.program.stepCount = 0;   // the options alone go: the program is not the setup's business
    FakeLine line;
    line.replies = {devAck, devAck};
    FakeClock clock{&line};
    const std::string box = boxOf([&] { sendSetup(doc.options, line, clock, "COM1 /dev/ttyS0"); });
    EXPECT_NE(box.find("Options not sent !"), std::string::npos) << box;
    EXPECT_NE(box.find("The option End state is -1; the device takes 0 or 1."), std::string::npos) << box;
    EXPECT_EQ(line.opens, 0);
    EXPECT_TRUE(line.sent.empty());

    // The refused try read nothing, so both acks are still waiting on the same line, and sent
    // holds the 17 bytes of this try alone.
    doc.options.endState = 1;
    const std::string ok = boxOf([&] { sendSetup(doc.options, line, clock, "COM1 /dev/ttyS0"); });
    EXPECT_NE(ok.find("Download OK."), std::string::npos) << ok;
    EXPECT_EQ(line.sent.size(), 17u);
}

// A device that goes away or quiet half-way, through the command as the user runs it: the box
// says so and names the port; the WAIT window is gone first.
TEST_F(DeviceWriteCommand, AHangUpOrSilenceHalfWayIsToldAsSuch) {
    struct Row { const char* what; bool hangUp; const char* head; const char* line; };
    const Row rows[] = {
        {"hang-up before block 3's checksum", true, "Connection lost !", "The device hung up in block 3."},
        {"silence before block 3's checksum", false, "The device stopped answering !",
         "No checksum came for block 3."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FakeLine line;
        line.replies = goodDownload(16);
        // Four replies come before the blocks and two for each block, so 4 + 2 * 2 = 8 are kept.
        // Running out of replies plays the silent device; the hangUp marker behind them plays the
        // closed line.
        line.replies.resize(4 + 2 * 2);   // setup, 0xCA, count and blocks 1 and 2 answered
        if (r.hangUp) line.replies.push_back(hangUp);
        FakeClock clock{&line};
        const std::string box = boxOf([&] { downloadPrograms(doc, line, clock, "COM2 /dev/pts/7"); });
        EXPECT_NE(box.find(r.head), std::string::npos) << box;
        EXPECT_NE(box.find(r.line), std::string::npos) << box;
        EXPECT_NE(box.find("Port: COM2 /dev/pts/7"), std::string::npos) << box;
        EXPECT_EQ(box.find("Checksum error"), std::string::npos) << box;
        EXPECT_EQ(box.find("WAIT"), std::string::npos) << box;
    }
}
