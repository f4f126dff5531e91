/*
 * Checks how program files are read into a ProgramStore and written back, byte by byte and field
 * by field. A file is the signature, 500 pairs of outputs and delay, and the step count, all as
 * tokens split by white space. The tests put bytes on disk, load them into doc.program and compare
 * its slots and flags, often after scribble has filled the store so that a kept value can be told
 * from a loaded one. Saves that must fail and reads that might hang run in a child process, so
 * that limits, dropped privileges and alarms end with it.
 */
#include "core/programfile.h"

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <gmock/gmock.h>

#include "support/testfiles.h"

namespace {

// A copy of one slot with its text as a std::string, so that comparing goes by the characters and
// not by the address of an array.
struct Loaded {
    int16_t outputs, delay;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Loaded. A failed IsSlot then shows the three fields.
void PrintTo(const Loaded& l, std::ostream* os) {
    *os << "{" << l.outputs << ", " << l.delay << ", " << testing::PrintToString(l.text) << "}";
}

// Slots 0..499 and the count alike, field by field; the editor's leading blank in a delay
// text does not survive a file (" 1" reads back as "1"), all else does.
bool sameProgram(const ProgramStore& a, const ProgramStore& b) {
    // Skips blanks only. A leading tab or any other difference in the text still counts.
    auto text = [](const StepSlot& s) { return s.delayText + std::strspn(s.delayText, " "); };
    for (int i = 0; i < programSteps; ++i) {
        const StepSlot &x = a.slots[i], &y = b.slots[i];
        if (x.outputs != y.outputs || x.delay != y.delay || std::strcmp(text(x), text(y)) != 0)
            return false;
    }
    // The flags modified, currentStep and fileLoaded are left out, as are the slots past
    // programSteps, which a file does not hold.
    return a.stepCount == b.stepCount;
}

// Slots are counted from 0 here, while the load warnings count steps from 1: slot 0 is step 1.
class ProgramFile : public TempDirTest {
protected:
    void setStep(int i, int16_t outputs, int16_t delay) {
        StepSlot& s = doc.program.slots[i];
        s.outputs = outputs;
        s.delay = delay;
        // The width of 2 puts a blank before a single digit: 5 becomes " 5", 12 stays "12". Saving
        // writes this text as it is, so the blank shows in the file.
        std::snprintf(s.delayText, delayTextSize, "%2d", delay);  // as the step editor writes it
    }

    // The store of the worked example: step 1 out 1 + out 3 for 12 s, step 2 out 8 for 5 s, 2 steps.
    void makeExampleStore() {
        // Brings the other slots to outputs 0 and delay 1 first; the example file expects these
        // for steps 3 to 500.
        doc.clearSlots();
        // Output n is bit n-1: outputs 1 and 3 give 1 + 4 = 5, and output 8 gives 128.
        setStep(0, 5, 12);
        setStep(1, 128, 5);
        doc.program.stepCount = 2;
        // Both flags are set away from 0, so that a good save is seen to clear them and a failed
        // one to keep them.
        doc.program.modified = 1;
        doc.program.currentStep = 1;
    }

    // A store filled with values no file would normally hold, to see a load really replaces it.
    void scribble() {
        // Runs over slotCount and not programSteps, so the slots no file reaches are marked too.
        for (int i = 0; i < slotCount; ++i) {
            StepSlot& s = doc.program.slots[i];
            // Differs from slot to slot, so a value in the wrong place is noticed: slot 3 holds
            // -10, slot 500 holds -507.
            s.outputs = static_cast<int16_t>(-7 - i);
            s.delay = 77;
            std::strcpy(s.delayText, "77");
        }
        doc.program.stepCount = 321;
    }

    Loaded slot(int i) {
        const StepSlot& s = doc.program.slots[i];
        return {s.outputs, s.delay, std::string(s.delayText)};
    }
};

MATCHER_P3(IsSlot, outputs, delay, text, "") {
    return arg.outputs == outputs && arg.delay == delay && arg.text == text;
}

// field goes between the two tokens of a step, line after the signature and after each step, and
// tail after the count. With " ", "\r\n" and "" the result is what saving gives after a load. It
// is one byte shorter than the example file, which has "128  5" with the editor's blank.
std::string exampleWithSeparators(const std::string& field, const std::string& line,
                                  const std::string& tail) {
    std::string s = std::string(programSignature) + line + "5" + field + "12" + line + "128" +
                    field + "5" + line;
    for (int i = 2; i < programSteps; ++i) s += "0" + field + "1" + line;
    return s + "2" + tail;
}

TEST_F(ProgramFile, SaveWritesTheExampleByteForByte) {
    makeExampleStore();
    ASSERT_TRUE(writeProgramFile(doc.program, path("example.dat")));
    std::string bytes = readBytes(path("example.dat"));
    // 18 for the signature and its line end, 6 for "5 12", 8 for "128  5", 6 for each of the 498
    // default steps with their two blanks, and 1 for the count, which has no line end: 3021 bytes.
    EXPECT_EQ(bytes.size(), 18u + 6 + 8 + 498 * 6 + 1);
    EXPECT_EQ(bytes, fixture("example.dat"));
    EXPECT_EQ(doc.program.modified, 0);
    EXPECT_EQ(doc.program.currentStep, 0);
    EXPECT_EQ(doc.program.fileLoaded, 0);  // saving is not loading
}

// Uses the store just as it is constructed, so the initial slots and the count must already make a
// valid file.
TEST_F(ProgramFile, SaveRightAfterStartUpWritesTheStartUpFile) {
    ASSERT_TRUE(writeProgramFile(doc.program, path("startup.dat")));
    std::string bytes = readBytes(path("startup.dat"));
    EXPECT_EQ(bytes.size(), 18u + 500 * 6 + 1);
    EXPECT_EQ(bytes, fixture("startup.dat"));
}

TEST_F(ProgramFile, LoadsTheExampleAndSetsTheFlags) {
    writeBytes("example.dat", fixture("example.dat"));
    // The scribbled slots and the raised flags make sure that what is checked below was set by the
    // load and was not there before.
    scribble();
    doc.program.modified = 1;
    doc.program.currentStep = 9;
    ASSERT_EQ(readProgramFile(doc.program, "example.dat"), LoadResult::ok);
    EXPECT_THAT(slot(0), IsSlot(5, 12, "12"));
    EXPECT_THAT(slot(1), IsSlot(128, 5, "5"));  // the token, without the editor's blank
    EXPECT_THAT(slot(2), IsSlot(0, 1, "1"));
    EXPECT_THAT(slot(499), IsSlot(0, 1, "1"));
    EXPECT_THAT(slot(500), IsSlot(-507, 77, "77"));  // beyond the program: untouched
    EXPECT_EQ(doc.program.stepCount, 2);
    EXPECT_EQ(doc.program.modified, 0);
    EXPECT_EQ(doc.program.currentStep, 0);
    EXPECT_EQ(doc.program.fileLoaded, 1);
}

TEST_F(ProgramFile, OtherSpacingAndLineEndsLoadTheSameStore) {
    // Only the tokens matter. Reading stops at the count, so the "99" in the text after it is not
    // taken for a value.
    struct Case { const char* name; std::string bytes; } cases[] = {
        {"as written", fixture("example.dat")},
        {"single blanks, CR LF", exampleWithSeparators(" ", "\r\n", "")},
        {"extra blanks", exampleWithSeparators("    ", "  \r\n   ", "")},
        {"tabs", exampleWithSeparators("\t", "\t\r\n\t", "")},
        {"LF only", exampleWithSeparators(" ", "\n", "")},
        {"line end after the count", exampleWithSeparators(" ", "\r\n", "\r\n")},
        {"LF after the count", exampleWithSeparators("  ", "\n", "\n")},
        {"all on one line", exampleWithSeparators(" ", " ", "")},
        {"vertical tab and form feed", exampleWithSeparators("\v", "\f", "")},
        {"text after the count", exampleWithSeparators(" ", "\n", "\nanything 99 more")},
        {"Ctrl-Z after the count", exampleWithSeparators(" ", "\r\n", "\x1a" "junk")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes("in.dat", c.bytes);
        scribble();
        ASSERT_EQ(readProgramFile(doc.program, "in.dat"), LoadResult::ok);
        EXPECT_THAT(slot(0), IsSlot(5, 12, "12"));
        EXPECT_THAT(slot(1), IsSlot(128, 5, "5"));
        for (int i = 2; i < programSteps; ++i) ASSERT_THAT(slot(i), IsSlot(0, 1, "1")) << i;
        EXPECT_EQ(doc.program.stepCount, 2);
        // ... and saving gives the canonical bytes of a saved-after-load file back.
        ASSERT_TRUE(writeProgramFile(doc.program, "out.dat"));
        // The store keeps tokens and no spacing, so each variant is saved as the same bytes and
        // the text after the count is gone.
        EXPECT_EQ(readBytes("out.dat"), exampleWithSeparators(" ", "\r\n", ""));
    }
}

TEST_F(ProgramFile, FilesWithoutTheSignatureAreRefusedAndChangeNothing) {
    // Drops the 16 bytes of the signature but keeps the line end after it, so each case can put
    // its own first token there.
    const std::string body = exampleWithSeparators(" ", "\r\n", "").substr(16);
    // The signature has to match as a whole token, in case and in length. The strings with a NUL
    // are given their length, or they would end at it. Ctrl-Z at the front ends the data before
    // the signature, which makes the file as good as empty.
    struct Case { const char* name; std::string bytes; } cases[] = {
        {"lower case", "brantolexkavlina" + body},
        {"empty", ""},
        {"only white space", " \r\n\t\n"},
        {"longer token", "BrantolexKavlina2" + body},
        {"much longer token", "BrantolexKavlinaBrantolexKavlina" + body},
        {"shorter token", "BrantolexKavlin" + body},
        {"NUL inside", std::string("Brantolex\0avlina", 16) + body},
        {"Ctrl-Z first", "\x1a" + std::string(programSignature) + body},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes("bad.dat", c.bytes);
        // A refused file must leave the store alone, so slots, count and flags get values that a
        // partial load or a reset would change.
        scribble();
        doc.program.modified = 1;
        doc.program.currentStep = 4;
        EXPECT_EQ(readProgramFile(doc.program, "bad.dat"), LoadResult::badSignature);
        EXPECT_THAT(slot(0), IsSlot(-7, 77, "77"));
        EXPECT_EQ(doc.program.stepCount, 321);
        EXPECT_EQ(doc.program.modified, 1);
        EXPECT_EQ(doc.program.currentStep, 4);
        EXPECT_EQ(doc.program.fileLoaded, 0);
    }
}

TEST_F(ProgramFile, UnreadableFilesAreLoadErrors) {
    EXPECT_EQ(readProgramFile(doc.program, "missing.dat"), LoadResult::openError);
    // On Linux a directory can be opened for reading and fails only when read, yet it has to be
    // reported as an open error too.
    std::filesystem::create_directory("dir.dat");
    EXPECT_EQ(readProgramFile(doc.program, "dir.dat"), LoadResult::openError);
    EXPECT_EQ(readProgramFile(doc.program, ""), LoadResult::openError);
    EXPECT_EQ(doc.program.fileLoaded, 0);
}

TEST_F(ProgramFile, SignatureMayShareItsLineAndStepLinesMayShareTokens) {
    // "BrantolexKavlina 5" then "12 128": the reader does not look at lines.
    std::string s = "BrantolexKavlina 5\r\n12 128\r\n5\r\n";
    for (int i = 2; i < programSteps; ++i) s += "0 1\r\n";
    writeBytes("in.dat", s + "2");
    ASSERT_EQ(readProgramFile(doc.program, "in.dat"), LoadResult::ok);
    EXPECT_THAT(slot(0), IsSlot(5, 12, "12"));
    EXPECT_THAT(slot(1), IsSlot(128, 5, "5"));
    EXPECT_EQ(doc.program.stepCount, 2);
}

TEST_F(ProgramFile, ValuesAreStoredAsReadWithoutRangeChecks) {
    // Values wrap to 16 bits: 123456 - 131072 = -7616. A delay text of up to six characters is
    // kept as it stands; a longer one is replaced by the text of its wrapped value, so "1234567"
    // becomes "-10617". That always fits, as "-32768" is the longest a 16-bit value needs.
    struct Case { const char* outputs; const char* delay; int16_t o, d; const char* text; } cases[] = {
        {"0", "0", 0, 0, "0"},              // delay 0: no message, text "0"
        {"300", "150", 300, 150, "150"},
        {"-1", "-5", -1, -5, "-5"},
        {"+7", "+9", 7, 9, "+9"},
        {"007", "05", 7, 5, "05"},
        {"12abc", "3x", 12, 3, "3x"},       // digits then letters: the digits' value
        {"abc", "x", 0, 0, "x"},            // no digits: 0
        {"-", "+", 0, 0, "+"},
        {"--5", "+-5", 0, 0, "+-5"},
        {"32767", "-32768", 32767, -32768, "-32768"},
        {"32768", "65536", -32768, 0, "65536"},        // 16-bit wrap
        {"99999999999", "123456", -6145, -7616, "123456"},  // six characters are kept
        {"1", "1234567", 1, -10617, "-10617"},          // longer: its value's text
        {"1", "00000000000000000042", 1, 42, "42"},
        {"1", "-99999999", 1, 7937, "7937"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.outputs) + " " + c.delay);
        std::string s = std::string(programSignature) + "\r\n" + c.outputs + " " + c.delay + "\r\n";
        for (int i = 1; i < programSteps; ++i) s += "0 1\r\n";
        writeBytes("in.dat", s + "0");
        ASSERT_EQ(readProgramFile(doc.program, "in.dat"), LoadResult::ok);
        EXPECT_THAT(slot(0), IsSlot(c.o, c.d, c.text));
        // The rule for a loaded slot: reading the text again gives the stored delay, also where
        // the value wrapped or the text was replaced.
        EXPECT_EQ(doc.program.slots[0].delay, readDecimal(doc.program.slots[0].delayText));
        EXPECT_EQ(doc.program.stepCount, 0);
    }
}

TEST_F(ProgramFile, LongTokensRoundTripThroughSave) {
    // Outputs have no text of their own and are written from the number, so 65535 comes back as
    // -1. The delay keeps its text, so "+12" keeps its sign.
    std::string s = std::string(programSignature) + "\r\n-32768 -32768\r\n255 99\r\n65535 +12\r\n";
    for (int i = 3; i < programSteps; ++i) s += "0 1\r\n";
    writeBytes("in.dat", s + "-700");
    ASSERT_EQ(readProgramFile(doc.program, "in.dat"), LoadResult::ok);
    EXPECT_EQ(doc.program.slots[2].outputs, -1);
    ASSERT_TRUE(writeProgramFile(doc.program, "out.dat"));
    std::string expected = "BrantolexKavlina\r\n-32768 -32768\r\n255 99\r\n-1 +12\r\n";
    for (int i = 3; i < programSteps; ++i) expected += "0 1\r\n";
    EXPECT_EQ(readBytes("out.dat"), expected + "-700");
    // And the written file loads back to the same store.
    ProgramStore before = doc.program;
    scribble();
    ASSERT_EQ(readProgramFile(doc.program, "out.dat"), LoadResult::ok);
    EXPECT_TRUE(sameProgram(before, doc.program));
}

TEST_F(ProgramFile, ShortFileKeepsPreviousValuesForMissingFields) {
    scribble();
    // Signature, two full steps, then only the outputs of the third.
    writeBytes("short.dat", "BrantolexKavlina\r\n1 2\r\n3 4\r\n5");
    ASSERT_EQ(readProgramFile(doc.program, "short.dat"), LoadResult::ok);
    EXPECT_THAT(slot(0), IsSlot(1, 2, "2"));
    EXPECT_THAT(slot(1), IsSlot(3, 4, "4"));
    EXPECT_THAT(slot(2), IsSlot(5, 77, "77"));  // delay missing: kept
    EXPECT_THAT(slot(3), IsSlot(-10, 77, "77"));
    EXPECT_THAT(slot(499), IsSlot(-506, 77, "77"));
    EXPECT_EQ(doc.program.stepCount, 321);     // count missing: kept
    EXPECT_EQ(doc.program.fileLoaded, 1);
    EXPECT_EQ(doc.program.modified, 0);

    scribble();
    // The signature alone is a valid file that changes no slot and no count.
    writeBytes("sig.dat", "BrantolexKavlina");
    ASSERT_EQ(readProgramFile(doc.program, "sig.dat"), LoadResult::ok);
    EXPECT_THAT(slot(0), IsSlot(-7, 77, "77"));
    EXPECT_EQ(doc.program.stepCount, 321);
}

TEST_F(ProgramFile, CtrlZEndsTheData) {
    scribble();
    // Ctrl-Z also ends the token before it, so "4" is complete. The lines behind it are not read,
    // and slot 2 keeps its scribbled -7 - 2 = -9.
    writeBytes("z.dat", "BrantolexKavlina\r\n1 2\r\n3 4\x1a\r\n5 6\r\n7 8\r\n");
    ASSERT_EQ(readProgramFile(doc.program, "z.dat"), LoadResult::ok);
    EXPECT_THAT(slot(1), IsSlot(3, 4, "4"));
    EXPECT_THAT(slot(2), IsSlot(-9, 77, "77"));
    EXPECT_EQ(doc.program.stepCount, 321);
}

TEST_F(ProgramFile, CarriageReturnsInsideTokensAreDropped) {
    // A CR neither ends a token nor becomes part of it: "1\r2" is read as 12 and "3\r\r4" as 34.
    std::string s = "BrantolexKav\rlina\r\n1\r2 3\r\r4\r\n";
    for (int i = 1; i < programSteps; ++i) s += "0 1\r\n";
    writeBytes("cr.dat", s + "2");
    ASSERT_EQ(readProgramFile(doc.program, "cr.dat"), LoadResult::ok);
    EXPECT_THAT(slot(0), IsSlot(12, 34, "34"));
}

TEST_F(ProgramFile, NulBytesNeverLeaveAnUnreadableDelayText) {
    // The length 9 is given because the literal contains NULs. Each token counts up to its NUL, so
    // "1\0" followed by 9 gives outputs 1, and "7\0" followed by x gives delay 7 with the text
    // "7".
    std::string s = std::string(programSignature) + "\r\n" + std::string("1\0" "9 7\0" "x\r\n", 9);
    for (int i = 1; i < programSteps; ++i) s += "0 1\r\n";
    writeBytes("nul.dat", s + "2");
    ASSERT_EQ(readProgramFile(doc.program, "nul.dat"), LoadResult::ok);
    EXPECT_THAT(slot(0), IsSlot(1, 7, "7"));
    ASSERT_TRUE(writeProgramFile(doc.program, "out.dat"));
    std::string out = readBytes("out.dat");
    EXPECT_EQ(out.substr(0, 24), "BrantolexKavlina\r\n1 7\r\n0");
    ASSERT_EQ(readProgramFile(doc.program, "out.dat"), LoadResult::ok);
    EXPECT_EQ(doc.program.stepCount, 2);
}

// A text that would not read back as one token is replaced by the delay's number. An empty one
// would drop a token and "1 2" would add one, and either would shift every value after it. " 7" is
// kept, since a leading blank is skipped on reading.
TEST_F(ProgramFile, DamagedDelayTextsAreWrittenAsTheirValue) {
    struct Case { const char* text; int16_t delay; const char* written; } cases[] = {
        {"", 5, "5"}, {"  ", 6, "6"}, {"1 2", 12, "12"}, {"\t3", 3, "3"}, {" 7", 7, " 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        doc.clearSlots();
        // Clears the whole array first, so nothing of the former text is left behind the new one's
        // end.
        std::memset(doc.program.slots[0].delayText, 0, delayTextSize);
        std::strcpy(doc.program.slots[0].delayText, c.text);
        doc.program.slots[0].delay = c.delay;
        ASSERT_TRUE(writeProgramFile(doc.program, "out.dat"));
        // Starts after the 18 bytes of the signature line and takes "0 ", the delay and the line
        // end, so an extra character after the delay would show.
        EXPECT_EQ(readBytes("out.dat").substr(18, 2 + std::strlen(c.written) + 2),
                  std::string("0 ") + c.written + "\r\n");
        ASSERT_EQ(readProgramFile(doc.program, "out.dat"), LoadResult::ok);
        EXPECT_EQ(doc.program.slots[0].delay, c.delay);
        // The count is the last token; it would be another value if a token had been lost or added
        // before it.
        EXPECT_EQ(doc.program.stepCount, 1);
    }
}

TEST_F(ProgramFile, LongTokensAndBinaryInputAreSafe) {
    // A single token of sixty thousand digits after the signature: read as it streams by.
    std::string digits(60'000, '9');
    writeBytes("long.dat", std::string(programSignature) + "\n" + digits);
    ASSERT_EQ(readProgramFile(doc.program, "long.dat"), LoadResult::ok);
    // The stored value must equal what readDecimal makes of the same sixty thousand digits, so
    // both have to wrap alike.
    EXPECT_EQ(doc.program.slots[0].outputs, readDecimal(digits.c_str()));

    // Random bytes after the signature, with and without white space in them.
    std::mt19937 rng(1234);
    for (int round = 0; round < 20; ++round) {
        std::string bytes = std::string(programSignature) + " ";
        // A 0x1A among the bytes ends the data, so slots beyond it keep what an earlier load left.
        // The checks below have to hold for those as well.
        for (int i = 0; i < 20000; ++i) bytes.push_back(static_cast<char>(rng() & 0xFF));
        writeBytes("rnd.dat", bytes);
        LoadResult r = readProgramFile(doc.program, "rnd.dat");
        EXPECT_EQ(r, LoadResult::ok);
        for (int i = 0; i < programSteps; ++i) {
            const StepSlot& s = doc.program.slots[i];
            // Comes before readDecimal, which would run past the array if the text had no end.
            ASSERT_NE(std::memchr(s.delayText, 0, delayTextSize), nullptr);
            ASSERT_EQ(s.delay, readDecimal(s.delayText));
        }
        ASSERT_TRUE(writeProgramFile(doc.program, "rnd-out.dat"));
        ProgramStore before = doc.program;
        ASSERT_EQ(readProgramFile(doc.program, "rnd-out.dat"), LoadResult::ok);
        // Even texts made of random bytes must survive a save and a load, so whatever was stored
        // is written as exactly one token.
        EXPECT_TRUE(sameProgram(before, doc.program));
    }
}

// A valid file with the given step lines (from step 1) and count; the rest "0 1".
std::string programWith(const std::vector<std::string>& steps, const std::string& count = "2") {
    std::string s = std::string(programSignature) + "\r\n";
    for (const auto& l : steps) s += l + "\r\n";
    for (size_t i = steps.size(); i < programSteps; ++i) s += "0 1\r\n";
    return s + count;
}

// Blank lines before step 2, whose delay is 444 on line 5.
std::string lfOnlyWithBlankLines() {
    std::string s = "BrantolexKavlina\n1 2\n\n\n3 444\n";
    for (int i = 2; i < programSteps; ++i) s += "0 1\n";
    return s + "2";
}

TEST_F(ProgramFile, DoubtfulValuesLoadAsReadWithTheFirstOneNamed) {
    struct Case {
        const char* name;
        std::string bytes;
        LoadWarning warning;
        int line, step;
        // The value as stored, after wrapping. 65536 is stored as 0, which is in range, but is
        // still reported, and token shows what the file said.
        int16_t value;
        const char* token;
        int warnings;
    } cases[] = {
        {"clean", programWith({"5 12"}), LoadWarning::none, 0, 0, 0, "", 0},
        {"outputs 999", programWith({"5 12", "999 200"}), LoadWarning::outputsRange, 3, 2, 999, "999", 2},
        {"outputs -1", programWith({"-1 5"}), LoadWarning::outputsRange, 2, 1, -1, "-1", 1},
        {"outputs 65536 wraps to 0", programWith({"65536 5"}), LoadWarning::outputsRange, 2, 1, 0, "65536", 1},
        {"delay 0", programWith({"1 1", "1 1", "1 0"}), LoadWarning::delayRange, 4, 3, 0, "0", 1},
        {"delay 100", programWith({"1 100"}), LoadWarning::delayRange, 2, 1, 100, "100", 1},
        {"delay without digits", programWith({"1 x"}), LoadWarning::delayRange, 2, 1, 0, "x", 1},
        {"count -5", programWith({}, "-5"), LoadWarning::countRange, 502, 0, -5, "-5", 1},
        {"count 0", programWith({}, "0"), LoadWarning::countRange, 502, 0, 0, "0", 1},
        {"count 501", programWith({}, "501"), LoadWarning::countRange, 502, 0, 501, "501", 1},
        {"count 500 is fine", programWith({}, "500"), LoadWarning::none, 0, 0, 0, "", 0},
        {"lone CR joins two numbers", programWith({"12\r128 5"}), LoadWarning::loneCarriageReturn, 2, 1, 12128, "12128", 2},
        {"lone CR in the signature", "BrantolexKav\rlina\r\n" + programWith({}).substr(18),
         LoadWarning::loneCarriageReturn, 1, 0, 0, "BrantolexKavlina", 1},
        {"ends after step 2", "BrantolexKavlina\r\n1 2\r\n3 4\r\n", LoadWarning::endsEarly, 3, 3, 0, "", 1},
        {"ends inside step 3", "BrantolexKavlina\n1 2\n3 4\n5", LoadWarning::endsEarly, 4, 3, 0, "", 1},
        {"ends before the count", programWith({}, ""), LoadWarning::endsEarly, 501, 0, 0, "", 1},
        {"LF only, lines still counted", lfOnlyWithBlankLines(),
         LoadWarning::delayRange, 5, 2, 444, "444", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes("in.dat", c.bytes);
        scribble();
        LoadDetails d;
        ASSERT_EQ(readProgramFile(doc.program, "in.dat", &d), LoadResult::ok);
        EXPECT_EQ(d.warning, c.warning);
        EXPECT_EQ(d.line, c.line);
        EXPECT_EQ(d.step, c.step);
        // An early end has no value or token to name, so the table's entries for these two are
        // only fillers.
        if (c.warning != LoadWarning::endsEarly) {
            EXPECT_EQ(d.value, c.value);
            EXPECT_EQ(d.token, c.token);
        }
        EXPECT_EQ(d.warnings, c.warnings);
        EXPECT_EQ(doc.program.fileLoaded, 1);
    }
    // Loaded as the format says, warning or not.
    writeBytes("in.dat", programWith({"999 200", "12\r128 5"}, "-5"));
    // Leaves out the details argument, which is optional and does not change what is loaded.
    ASSERT_EQ(readProgramFile(doc.program, "in.dat"), LoadResult::ok);
    EXPECT_THAT(slot(0), IsSlot(999, 200, "200"));
    EXPECT_THAT(slot(1), IsSlot(12128, 5, "5"));
    EXPECT_EQ(doc.program.stepCount, -5);
}

TEST_F(ProgramFile, NothingBeyondTheLimitIsRead) {
    struct Case { const char* name; std::function<void()> make; LoadResult result; FileError::Kind kind; } cases[] = {
        {"link to /dev/zero", [] { std::filesystem::create_symlink("/dev/zero", "in.dat"); },
         LoadResult::openError, FileError::device},
        {"4 GiB sparse file", [] {
             writeBytes("in.dat", programWith({}));
             // The file starts with a valid program and grows without taking up disk space, so
             // nothing but its size can be the reason to refuse it.
             std::filesystem::resize_file("in.dat", uintmax_t{4} << 30);
         }, LoadResult::tooLarge, FileError::tooLarge},
        {"one byte over", [] {
             std::string s = programWith({});
             // Blanks after the count would do no harm in themselves, so this case tests the limit
             // alone.
             writeBytes("in.dat", s + std::string(programFileLimit + 1 - s.size(), ' '));
         }, LoadResult::tooLarge, FileError::tooLarge},
        {"a named pipe", [] { mkfifo("in.dat", 0666); }, LoadResult::openError, FileError::namedPipe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name must be free for the next case: writeBytes would follow the link to /dev/zero,
        // and mkfifo fails on an existing file.
        std::filesystem::remove("in.dat");
        c.make();
        scribble();
        int rc = inChild([&] {
            alarm(5);  // a reader that waits or reads on would be ended here
            LoadDetails d;
            if (readProgramFile(doc.program, "in.dat", &d) != c.result) return 1;
            if (d.error.kind != c.kind) return 2;
            // The store has to be checked inside the child, since the child changes only its own
            // copy of doc.
            return doc.program.stepCount == 321 && doc.program.fileLoaded == 0 ? 0 : 3;
        });
        EXPECT_EQ(rc, 0) << "1: another result, 2: another reason, 3: the store changed, -1: it hung";
    }
    // Right at the limit the file is a program file.
    std::filesystem::remove("in.dat");
    std::string s = programWith({});
    writeBytes("in.dat", s + std::string(programFileLimit - s.size(), ' '));
    EXPECT_EQ(readProgramFile(doc.program, "in.dat"), LoadResult::ok);
}

TEST_F(ProgramFile, LongestLegalNameSaves) {
    // 255 bytes is the longest file name common Linux file systems take. A temporary file named by
    // adding something to the target's name would be refused, so saving must manage without one.
    std::string name = std::string(251, 'p') + ".dat";  // 255 bytes
    makeExampleStore();
    FileError error;
    ASSERT_TRUE(writeProgramFile(doc.program, name, &error)) << error.code;
    EXPECT_EQ(readBytes(name), fixture("example.dat"));
    EXPECT_EQ(entries(dir_), (std::set<std::string>{name}));
}

TEST_F(ProgramFile, SavingOverAnExistingFileReplacesIt) {
    // Longer than the 3021 bytes of the new file, so remains of the old content would show at the
    // end.
    writeBytes("prog.dat", std::string(10000, 'x'));
    makeExampleStore();
    ASSERT_TRUE(writeProgramFile(doc.program, "prog.dat"));
    EXPECT_EQ(readBytes("prog.dat"), fixture("example.dat"));
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"prog.dat"}));
}

// Every failing save: false, modified and currentStep kept, old file byte for byte, no
// temporary left behind.
class FailingSave : public ProgramFile {
protected:
    // The base class goes first, as the fixture depends on its set-up. The old file is the
    // start-up program while the store holds the example, so even a partly written save would
    // show.
    void SetUp() override {
        ProgramFile::SetUp();
        old_bytes_ = fixture("startup.dat");
        makeExampleStore();
    }
    // Runs the save in a child prepared by setup; the child reports what it saw.
    void expectSaveFails(const std::string& target, const std::function<bool()>& setup) {
        // Limits and dropped privileges cannot all be taken back, so they are set in the child
        // only. The files it touches are shared and are checked by the tests afterwards.
        int rc = inChild([&] {
            if (!setup()) return 10;
            if (writeProgramFile(doc.program, target)) return 11;
            // makeExampleStore set both to 1. A failed save must not mark the program as saved.
            if (doc.program.modified != 1 || doc.program.currentStep != 1) return 12;
            return 0;
        });
        EXPECT_EQ(rc, 0) << "10: setup failed, 11: save reported success, 12: flags changed";
    }
    std::string old_bytes_;
};

TEST_F(FailingSave, FileSizeLimitReached) {
    writeBytes("prog.dat", old_bytes_);
    expectSaveFails(path("prog.dat"), [] {
        // The signal's default action ends the process. Ignored, it lets the write past the limit
        // fail with an error that the save can report.
        signal(SIGXFSZ, SIG_IGN);
        // Fewer than the 3021 bytes needed, so the save fails in the middle of writing and not at
        // the start.
        rlimit lim{1000, 1000};
        return setrlimit(RLIMIT_FSIZE, &lim) == 0;
    });
    EXPECT_EQ(readBytes("prog.dat"), old_bytes_);
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"prog.dat"}));
}

TEST_F(FailingSave, ReadOnlyDirectoryTakesNoNewFile) {
    std::filesystem::create_directory("ro");
    chmod("ro", 0555);
    // Root is not held back by permission bits, so the child has to give up its privileges for the
    // read-only folder to matter. If it cannot, the code is 10.
    expectSaveFails(path("ro/new.dat"), dropPrivileges);
    chmod("ro", 0755);
    EXPECT_TRUE(entries(path("ro")).empty());
}

TEST_F(FailingSave, WritableFileInReadOnlyDirectorySavesInPlace) {
    std::filesystem::create_directory("ro");
    writeBytes("ro/prog.dat", old_bytes_);
    // Writable for everyone, so the child can still write the file after dropping its privileges,
    // though it can create nothing beside it. The save therefore has to go into the existing file.
    chmod("ro/prog.dat", 0666);
    chmod("ro", 0555);
    int rc = inChild([&] {
        if (!dropPrivileges()) return 10;
        FileError error;
        if (!writeProgramFile(doc.program, path("ro/prog.dat"), &error)) return 11;
        return doc.program.modified == 0 ? 0 : 12;
    });
    // Write permission is given back before the checks, so that the folder's content can be
    // removed afterwards even without root.
    chmod("ro", 0755);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readBytes("ro/prog.dat"), fixture("example.dat"));
    EXPECT_EQ(entries(path("ro")), (std::set<std::string>{"prog.dat"}));
}

TEST_F(FailingSave, ReadOnlyFileInWritableDirectory) {
    // Everyone may create and rename files here, and on Linux that is enough to replace a
    // read-only file. The save has to respect the file's own mode and refuse.
    chmod(dir_.c_str(), 0777);
    writeBytes("prog.dat", old_bytes_);
    chmod("prog.dat", 0444);
    expectSaveFails(path("prog.dat"), dropPrivileges);
    EXPECT_EQ(readBytes("prog.dat"), old_bytes_);
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"prog.dat"}));
}

TEST_F(FailingSave, DeviceOrPipeUnderTheName) {
    // Every write to /dev/full fails as if the disk were full. Where the device is absent or not
    // writable this half is skipped.
    if (access("/dev/full", W_OK) == 0) expectSaveFails("/dev/full", [] { return true; });
    ASSERT_EQ(mkfifo("pipe.dat", 0666), 0);
    expectSaveFails(path("pipe.dat"), [] { return true; });  // would block for a reader
}

TEST_F(FailingSave, MissingDirectory) {
    // The folder is not created on the way: the save fails and the directory stays empty.
    expectSaveFails(path("nowhere/prog.dat"), [] { return true; });
    EXPECT_TRUE(entries(dir_).empty());
}

}  // namespace
