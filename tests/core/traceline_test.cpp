// The wire trace: a TraceLine passes everything through and the trace names what each byte is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cerrno>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/programfile.h"
#include "core/protocol.h"
#include "core/traceline.h"
#include "support/trace_bytes.h"
#include "support/fake_device.h"
#include "support/testfiles.h"

namespace {

// Gives each test a traced exchange: the code under test talks to a TraceLine wrapped round the
// scripted device's line, while clock and progress come straight from the device.
class Trace : public TempDirTest {
protected:
    // Runs an exchange on a scripted device through a traced line; returns the trace's text.
    template <class Exchange>
    std::string traced(FakeDevice& dev, Exchange exchange) {
        TraceFile file;
        EXPECT_TRUE(file.open("t.txt"));
        TraceLine line(dev.line, file, "dev");
        exchange(DeviceLink{line, dev.clock, dev.progress});
        // The release comes before the close so that it still gets its own record, and the file is
        // closed before it is read back, so that buffered text and write errors are not missed.
        line.releaseLine();
        EXPECT_TRUE(file.close());
        return readBytes("t.txt");
    }
};

// Step 1 has outputs 5, which is bits 0 and 2, so the trace shows it as 1.3..... and its delay of
// 12 as byte 0C. Step 2 keeps the store's defaults.
ProgramStore smallProgram() {
    ProgramStore p;
    p.stepCount = 2;
    p.slots[0].outputs = 5;
    p.slots[0].delay = 12;
    return p;
}

TEST_F(Trace, ADownloadHasEveryByteAndItsMeaning) {
    FakeDevice dev;
    dev.line.replies = goodDownload(16);
    const ProgramStore program = smallProgram();
    const std::string t = traced(dev, [&](const DeviceLink& link) {
        EXPECT_TRUE(downloadProgram(link, {1, 0, 1, 1}, program).ok());
    });
    // The bytes the line saw, in order, both ways: exactly what the trace holds.
    const std::vector<TraceByte> bytes = traceBytes(t);
    // Counts the sent bytes found in the trace and is also the index of the matching byte in what
    // the fake line recorded, so order is checked along with value.
    size_t out = 0;
    for (const TraceByte& b : bytes) {
        if (b.dir != '>') continue;
        EXPECT_EQ(b.byte, dev.line.sent[out++]);
    }
    // The loop alone would pass if the trace stopped early; this count rules that out. The total
    // below then accounts for the received bytes, one for each successful receive.
    EXPECT_EQ(out, dev.line.sent.size());
    EXPECT_EQ(bytes.size(), dev.line.sent.size() + dev.line.receives);
    for (const char* line : {"dev line opened", "dev -> C9  command: write options", "dev <- 37  ack to 0xC9",
                             "dev -> 0D  setup frame byte 0: options 0x0D (button, repeat, fast, clear)",
                             "dev -> CA  command: write program", "dev -> 02  count frame byte 1: count, low byte (2 steps, 16 blocks)",
                             "dev <- 37  ack: count stored", "dev -> 05  block 0, step 1 outputs 1.3.....",
                             "dev -> 0C  block 0, step 1 delay 12 s", "dev <- 18  block 0 checksum 0x18, matches ours",
                             "dev <- 37  block 15 status: ack, stored; the download is complete", "dev line released"})
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
}

TEST_F(Trace, FailuresAreNamedWhereTheyHappen) {
    {
        // A wrong checksum for block 1.
        FakeDevice dev;
        dev.line.replies = {devAck, devAck, devAck, devAck, replySum, devAck, replyWrongSum};
        const ProgramStore program = smallProgram();
        const std::string t = traced(dev, [&](const DeviceLink& link) {
            EXPECT_EQ(downloadProgram(link, {}, program).result, TransferResult::checksumError);
        });
        EXPECT_NE(t.find("dev <- 09  block 1 checksum 0x09, ours is 0x08: MISMATCH"), std::string::npos) << t;
    }
    {
        // Silence where the count frame's reply belongs.
        FakeDevice dev;
        dev.line.replies = {devAck, devAck, devAck};
        const std::string t = traced(dev, [&](const DeviceLink& link) {
            EXPECT_EQ(downloadProgram(link, {}, smallProgram()).result, TransferResult::noAnswer);
        });
        EXPECT_NE(t.find("dev <- --  no byte within 0 ms (due: the reply to the count frame)"), std::string::npos) << t;
    }
    {
        // The device goes away there instead: the trace tells it as a byte that did not come.
        FakeDevice dev;
        dev.line.replies = {devAck, devAck, devAck, hangUp};
        const std::string t = traced(dev, [&](const DeviceLink& link) {
            EXPECT_EQ(downloadProgram(link, {}, smallProgram()).result, TransferResult::noAnswer);
        });
        const size_t at = t.find("dev <- --  no byte within ");
        ASSERT_NE(at, std::string::npos) << t;
        EXPECT_NE(t.find(" ms (due: the reply to the count frame)", at), std::string::npos) << t;
    }
    {
        // An upload whose first status byte does not come goes on; the trace follows it.
        std::deque<int> r = {devAck, replyMissing};
        for (int i = 0; i < 16; ++i) r.push_back(i % 2 ? 150 : 0);
        r.push_back(devEepromError);
        FakeDevice dev;
        dev.line.replies = r;
        const std::string t = traced(dev, [&](const DeviceLink& link) {
            DeviceSteps steps;
            EXPECT_EQ(uploadProgram(link, steps).result, TransferResult::eepromError);
        });
        for (const char* line : {"dev -> CB  command: read program", "(due: the status byte of block 0)",
                                 "dev <- 00  block 0, step 1 outputs ........", "dev <- 96  block 0, step 1 delay 150 s (kept as 99 s)",
                                 "dev <- 6E  block 1 status: EEPROM read error"})
            EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
    }
    {
        // A line that would not open says why, and nothing else happens.
        FakeDevice dev;
        dev.line.failOpen = true;
        dev.line.failText = "Cannot open /dev/x\nNo such device:\nis the adapter plugged in?";
        const std::string t = traced(dev, [&](const DeviceLink& link) {
            EXPECT_EQ(sendOptions(link, {}).result, TransferResult::openFailed);
        });
        EXPECT_NE(t.find("dev line could not be opened: Cannot open /dev/x No such device: is the adapter plugged in?"),
                  std::string::npos)
            << t;
        EXPECT_TRUE(traceBytes(t).empty());
    }
}

// A name that is not a regular file is refused at once: a pipe would hold the open for ever.
TEST_F(Trace, ANameThatIsNotARegularFileIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo("pipe", 0666), 0);
    ASSERT_EQ(mkdir("folder", 0777), 0);
    struct Case { const char* path; const char* why; } cases[] = {
        {"no/such/dir/t.txt", "No such file or directory"},
        {"pipe", "It is a named pipe, not a file"},
        {"folder", "It is a directory, not a file"},
        {"/dev/full", "It is a device, not a file"},
        {"/dev/null", "It is a device, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TraceFile file;
        FileError error;
        EXPECT_FALSE(file.open(c.path, &error));
        EXPECT_EQ(fileErrorText(error), c.why);
    }
}

// Writes that fail show at the end: here the file-size limit, in a child of its own.
TEST_F(Trace, AWriteThatFailsShowsWhenTheTraceCloses) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit small{200, 200};
        setrlimit(RLIMIT_FSIZE, &small);
        TraceFile file;
        if (!file.open("t.txt")) _exit(2);
        FakeLine line;
        TraceLine traced(line, file, "dev");
        traced.openLine();
        for (int i = 0; i < 50; ++i) traced.sendByte(0xC9);
        FileError error;
        _exit(!file.close(&error) && error.kind == FileError::system && error.code == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
