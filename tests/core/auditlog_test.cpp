// The audit log: SHA-256 and program fingerprints, records appended whole and chained, the chain
// checked, appends from many threads and kills at any moment.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/auditlog.h"
#include "core/fingerprint.h"
#include "core/json.h"
#include "core/sha256.h"
#include "support/testfiles.h"

namespace {

// getline drops the newline, so hashing a returned line covers the record's text alone, which is
// what the chain uses. A last line without a newline is returned like the others.
std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Replaces the whole file and ends each line with a newline, so a changed log differs from a real
// one only in its records and never looks cut short.
void writeLines(const std::string& path, const std::vector<std::string>& ls) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& l : ls) out << l << "\n";
}

// The number varies the port, the result and the duration, and the rest stays fixed. Multiples of
// 3 are failures with exit status 5: record(2) is "ok" with 0, record(3) failed. Tests that edit a
// result depend on this.
AuditRecord record(int n) {
    AuditRecord r;
    r.time = "2027-01-02T10:00:00Z";
    r.host = "bench";
    r.operatorName = "ana";
    r.command = "download";
    r.port = "/dev/ttyUSB" + std::to_string(n % 8);
    r.file = "crossing.dat";
    // 64 characters is the length of a SHA-256 digest in hex.
    r.fingerprint = std::string(64, 'a');
    r.steps = 12;
    r.version = "1.0.0";
    r.result = n % 3 ? "ok" : "failed: the device did not answer";
    r.exitStatus = n % 3 ? 0 : 5;
    r.durationMs = 1000 + n;
    return r;
}

class AuditLog : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        setenv("KAVLINA_SYSLOG", "off", 1);
    }
    std::string log() const { return path("audit.jsonl"); }
};

}  // namespace

// The lengths cover the padding of 64-byte blocks. The empty text is padding alone. The third has
// 56 bytes, and with the marker byte and the 8-byte length that makes 65, so it spills into a
// second block. A million bytes fill exactly 15625 blocks, and the padding gets one of its own.
TEST(Sha256, KnownDigests) {
    struct { std::string in, out; } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha256Hex(c.in), c.out) << c.in.size();
    // Fed in pieces of every size, the same digest.
    const std::string text = cases[2].in;
    // The sizes are 1, 8, 15 and so on up to 50. substr shortens the last piece: with size 50 the
    // second one has 6 bytes.
    for (size_t piece = 1; piece < text.size(); piece += 7) {
        Sha256 h;
        for (size_t at = 0; at < text.size(); at += piece) h.update(std::string_view(text).substr(at, piece));
        const auto d = h.digest();
        // The first and last bytes of the expected digest, 24... and ...c1, stand for the whole of
        // it.
        EXPECT_EQ(d[0], 0x24) << piece;
        EXPECT_EQ(d[31], 0xc1) << piece;
    }
}

TEST(Fingerprint, TheStepsAloneCount) {
    ProgramStore a;
    a.stepCount = 3;
    for (int s = 0; s < 3; ++s) a.slots[s] = StepSlot{static_cast<int16_t>(s + 1), 5, " 5"};
    ProgramStore b = a;
    std::snprintf(b.slots[1].delayText, sizeof b.slots[1].delayText, "5");  // written another way
    b.slots[7] = StepSlot{0xFF, 99, "99"};                                    // past the end
    b.modified = 1;
    // The fingerprint rests on this text: the step count, then outputs and delay as plain numbers
    // for each counted step. The blank in " 5", slot 7 beyond the three steps and the modified
    // mark do not appear in it, so a and b agree.
    EXPECT_EQ(normalisedProgram(a), "steps 3\n1 5\n2 5\n3 5\n");
    EXPECT_EQ(programFingerprint(a), programFingerprint(b));
    ProgramStore c = a;
    c.slots[2].delay = 6;
    EXPECT_NE(programFingerprint(a), programFingerprint(c));
    ProgramStore d = a;
    d.stepCount = 4;
    EXPECT_NE(programFingerprint(a), programFingerprint(d)) << "the length is part of the program";
}

TEST_F(AuditLog, RecordsAreChainedAndTheChainFindsEveryChange) {
    std::string first;
    // The last argument receives the line as written, without its newline, so it can be compared
    // with the line read back.
    ASSERT_TRUE(appendAuditRecord(log(), record(1), nullptr, &first));
    for (int n = 2; n <= 4; ++n) ASSERT_TRUE(appendAuditRecord(log(), record(n)));
    std::vector<std::string> ls = lines(log());
    ASSERT_EQ(ls.size(), 4u);
    EXPECT_EQ(ls[0], first);
    EXPECT_EQ(ls[0].rfind("{\"time\":\"2027-01-02T10:00:00Z\",\"host\":\"bench\",\"operator\":\"ana\"", 0), 0u) << ls[0];
    // The first record has no predecessor to hash, so its prev holds a fixed starting value.
    EXPECT_NE(ls[0].find("\"prev\":\"" + std::string(firstPrevious) + "\""), std::string::npos);
    // Each later prev is the digest of the whole previous line as text, so changing one byte of a
    // record breaks the link in the one after it.
    EXPECT_NE(ls[1].find("\"prev\":\"" + sha256Hex(ls[0]) + "\""), std::string::npos);
    for (const std::string& l : ls) EXPECT_TRUE(jsonFields(l).has_value()) << l;
    AuditCheck whole = verifyAuditLog(log());
    EXPECT_TRUE(whole.whole) << whole.why;
    EXPECT_EQ(whole.records, 4);

    struct Case {
        const char* what;
        std::vector<std::string> changed;
        int brokenAt;
    } cases[] = {
        {"a result edited", {ls[0], [&] {
                                 // ls[1] comes from record(2), which has exit status 0, so the
                                 // text is found. Had it been missing, replace would throw on the
                                 // position find returns.
                                 std::string l = ls[1];
                                 l.replace(l.find("\"exit\":0"), 8, "\"exit\":1");
                                 return l;
                             }(),
                             ls[2], ls[3]},
         3},
        {"a record taken out", {ls[0], ls[2], ls[3]}, 2},
        {"two swapped", {ls[0], ls[2], ls[1], ls[3]}, 2},
        {"a line that is no record", {ls[0], "garbage", ls[2], ls[3]}, 2},
        {"the first one gone", {ls[1], ls[2], ls[3]}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeLines(log(), c.changed);
        const AuditCheck check = verifyAuditLog(log());
        EXPECT_FALSE(check.whole);
        EXPECT_EQ(check.brokenAt, c.brokenAt) << check.why;
    }
}

// A record cut short (a writer killed between two pages of its write, a power loss) is found by
// verify; the next append cuts it off and goes on from the last whole record.
TEST_F(AuditLog, ACutShortRecordIsFoundAndTheNextAppendCutsItOff) {
    ASSERT_TRUE(appendAuditRecord(log(), record(1)));
    {
        // The inner block closes the stream, so the partial bytes are in the file before verify
        // reads it. They carry no newline.
        std::ofstream out(log(), std::ios::binary | std::ios::app);
        out << "{\"time\":\"2027-01-02T10:0";
    }
    AuditCheck cut = verifyAuditLog(log());
    EXPECT_FALSE(cut.whole);
    EXPECT_EQ(cut.brokenAt, 2);
    EXPECT_NE(cut.why.find("cut short"), std::string::npos) << cut.why;
    ASSERT_TRUE(appendAuditRecord(log(), record(2)));
    const std::vector<std::string> ls = lines(log());
    // Two lines, not three: the partial text was removed rather than closed with a newline and
    // kept.
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_NE(ls[1].find("\"prev\":\"" + sha256Hex(ls[0]) + "\""), std::string::npos) << "chained to the whole one";
    const AuditCheck after = verifyAuditLog(log());
    EXPECT_TRUE(after.whole) << after.why;
}

// If two writers read the same last record before either appended, both would carry the same prev
// and the chain would break. The total of 8 × 25 = 200 also shows that no append was lost or
// overwritten.
TEST_F(AuditLog, ManyWritersAtOnceKeepOneChain) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            for (int n = 0; n < 25; ++n) EXPECT_TRUE(appendAuditRecord(log(), record(t * 100 + n)));
        });
    for (auto& w : writers) w.join();
    const AuditCheck check = verifyAuditLog(log());
    EXPECT_TRUE(check.whole) << check.brokenAt << ": " << check.why;
    EXPECT_EQ(check.records, 200);
}

// Killed at any moment, a writer leaves whole records only.
TEST_F(AuditLog, AKillLeavesWholeRecords) {
    // A fixed seed gives the same series of delays in each run of the test.
    std::mt19937 random(7);
    // One record at least, however slow the children are to start on a loaded machine.
    ASSERT_TRUE(appendAuditRecord(log(), record(0)));
    for (int run = 0; run < 60; ++run) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The child has no way out of this loop, so it never returns into the test framework
            // as a second copy of the test. Only the SIGKILL below ends it.
            for (int n = 0;; ++n) appendAuditRecord(log(), record(n));
        }
        // Waiting between 0.1 and 3 ms spreads the kills over different moments: before the first
        // append, within one or between two.
        usleep(std::uniform_int_distribution<int>(100, 3000)(random));
        kill(pid, SIGKILL);
        // Waiting for the child makes sure it is gone before the next one starts or the log is
        // checked. All 60 children append to the same log, so each has to go on from what the
        // killed one left.
        waitpid(pid, nullptr, 0);
    }
    const AuditCheck check = verifyAuditLog(log());
    EXPECT_TRUE(check.whole) << check.brokenAt << ": " << check.why;
    EXPECT_GT(check.records, 0);
    std::vector<AuditEntry> entries;
    ASSERT_TRUE(readAuditLog(log(), entries));
    // Reading and verifying have to agree on the number of records.
    EXPECT_EQ(static_cast<int>(entries.size()), check.records);
}

TEST_F(AuditLog, NeverThroughALinkNorIntoSomethingElse) {
    writeBytes(path("mine.dat"), "kept");
    // The log's own name is the link here. The append has to fail, and the four bytes of the file
    // it leads to must stay as they were.
    ASSERT_EQ(symlink(path("mine.dat").c_str(), log().c_str()), 0);
    FileError e;
    EXPECT_FALSE(appendAuditRecord(log(), record(1), &e));
    EXPECT_EQ(readBytes(path("mine.dat")), "kept");
    EXPECT_FALSE(appendAuditRecord(path(""), record(1), &e)) << "a folder";
}

TEST(JsonReader, FieldsOfOneObject) {
    auto f = jsonFields(R"( {"a":"x\"y\u00e9","b":-12,"c":[1,2,{"d":null}],"e":true} )");
    ASSERT_TRUE(f.has_value());
    ASSERT_EQ(f->size(), 4u);
    EXPECT_EQ(jsonStringValue((*f)[0].second).value_or("?"), "x\"y\xC3\xA9");
    EXPECT_EQ((*f)[1].second, "-12");
    EXPECT_EQ((*f)[2].second, R"([1,2,{"d":null}])");
    EXPECT_EQ((*f)[3].second, "true");
    // Near misses that must be refused whole: a field without a value, a comma before the closing
    // brace, an array at the top, text after the object and a misspelt literal.
    for (const char* bad : {"", "{", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "[1]", "{\"a\":1} x", "{\"a\":tru}"})
        EXPECT_FALSE(jsonFields(bad).has_value()) << bad;
    // The g is no hex digit, so the escape is refused rather than read as far as it goes.
    EXPECT_FALSE(jsonStringValue("\"\\u12g4\"").has_value());
}
