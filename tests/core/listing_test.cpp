/*
 * Checks the text and CSV listings of a program, and the way back from CSV into a program. Import
 * runs in two stages: reading fills a separate ImportedProgram with slots and a list of problems,
 * and only applyImport changes the program, so it belongs after a check of ok(). The tests build
 * programs in a shared document and use the bytes of a saved file as the measure of whether two
 * programs are equal. The delay's text counts as well as its number, because the two forms of a
 * one-digit delay are kept apart.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>
#include "core/listing.h"
#include "core/programfile.h"
#include "core/store.h"
#include "support/testfiles.h"

namespace {

const std::string header = "step,out1,out2,out3,out4,out5,out6,out7,out8,delay\n";

class Listing : public TempDirTest {
protected:
    // Number and text are set independently, so a caller must pass a matching pair unless it wants
    // them to differ. The text and its closing zero must fit in delayText.
    void setStep(int i, int16_t outputs, int16_t delay, const char* text) {
        StepSlot& s = doc.program.slots[i];
        s.outputs = outputs;
        s.delay = delay;
        // Clears the whole field first: strcpy stops after the closing zero, so a short text would
        // otherwise leave bytes of a longer one behind it.
        std::memset(s.delayText, 0, sizeof s.delayText);
        std::strcpy(s.delayText, text);
    }
    // The example program: out 1 and out 3 for 12 s, then out 8 for 5 s, made in the editor.
    void example() {
        doc = Document{};
        // Bit 0 is out 1, so 5 = 1 + 4 switches on out 1 and out 3, and 128 is bit 7, out 8.
        setStep(0, 5, 12, "12");
        setStep(1, 128, 5, " 5");
        doc.program.stepCount = 2;
    }
    // What saving the program in memory writes.
    std::string saved() {
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(writeProgramFile(doc.program, "saved.dat"));
        return readBytes("saved.dat");
    }
};

// Start is the sum of the delays before a step: step 2 starts at 12 s, and the end line shows the
// total of 12 + 5 = 17 s.
TEST_F(Listing, TextListingIsTheTableWithLengthAndRunTime) {
    example();
    EXPECT_EQ(textListing(doc.program, "example.dat", false),
              "Program  example.dat\n"
              "Steps    2\n"
              "Run time 0:00:17\n"
              "\n"
              "Step  1 2 3 4 5 6 7 8  Delay     Start\n"
              "   1  # . # . . . . .     12   0:00:00\n"
              "   2  . . . . . . . #      5   0:00:12\n"
              " End                           0:00:17\n");
    EXPECT_NE(textListing(doc.program, "", true).find("Program  (not saved)\n"), std::string::npos);
    EXPECT_NE(textListing(doc.program, "x.dat", true).find("Run time 0:00:17 at Normal speed (the Fast option is set)\n"),
              std::string::npos);
}

TEST_F(Listing, RunTimeCountsTheProgramOnly) {
    doc = Document{};
    // All 500 slots get a delay, so counting past the third step would show in the total. The
    // expected time is 99 + 0 + 99 = 198 s, or 0:03:18.
    for (int i = 0; i < programSteps; ++i) setStep(i, 0, 99, "99");
    doc.program.stepCount = 3;
    setStep(1, 0, -5, "-5");  // a damaged file's delay counts as no time
    const std::string listing = textListing(doc.program, "x.dat", false);
    EXPECT_NE(listing.find("Steps    3\nRun time 0:03:18\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" End                           0:03:18\n"), std::string::npos) << listing;
    // The longest run there can be: 500 steps of 99 s are 49500 s.
    EXPECT_EQ(formatRunTime(49500), "13:45:00");
}

TEST_F(Listing, CsvHasAHeaderAndOneRowAStep) {
    example();
    EXPECT_EQ(csvListing(doc.program), header + "1,1,0,1,0,0,0,0,0,12\n2,0,0,0,0,0,0,0,1, 5\n");
    // Slots after the end that hold something follow an end line, equal ones as one row.
    setStep(4, 3, 7, " 7");
    // These slots hold "1", while the untouched slots 2 and 3 hold " 1". The delay is equal but
    // the text is not, so they do not share a row: 3-4 and 6-500 stay apart with step 5 between
    // them.
    for (int i = 5; i < programSteps; ++i) setStep(i, 0, 1, "1");
    EXPECT_EQ(csvListing(doc.program), header +
                                "1,1,0,1,0,0,0,0,0,12\n2,0,0,0,0,0,0,0,1, 5\n"
                                "end\n3-4,0,0,0,0,0,0,0,0, 1\n5,1,1,0,0,0,0,0,0, 7\n6-500,0,0,0,0,0,0,0,0,1\n");
}

TEST_F(Listing, ExportedAndImportedAgainSavesTheSameBytes) {
    struct Case { const char* what; std::function<void()> make; };
    const Case cases[] = {
        {"made in the editor", [&] { example(); }},
        {"loaded from a file", [&] {
             doc = Document{};
             writeBytes("in.dat", fixture("example.dat"));
             // A fatal failure here leaves only the lambda; the loop below would still go on with
             // the case.
             ASSERT_EQ(readProgramFile(doc.program, "in.dat"), LoadResult::ok);
         }},
        {"shortened, steps kept after the end", [&] {
             example();
             for (int i = 2; i < 40; ++i) setStep(i, static_cast<int16_t>(i * 7 % 256), static_cast<int16_t>(1 + i % 99), i % 3 ? "5" : " 5");
             // Brings the numbers into line with the texts "5" and " 5" set above. A CSV row has a
             // single delay field, so a number that disagrees with its text could not come back
             // from it.
             for (int i = 2; i < 40; ++i) doc.program.slots[i].delay = 5;
             doc.program.stepCount = 20;
         }},
        {"500 steps", [&] {
             doc = Document{};
             for (int i = 0; i < programSteps; ++i) setStep(i, static_cast<int16_t>(i % 256), 42, "42");
             doc.program.stepCount = 500;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const std::string before = saved();
        ASSERT_TRUE(writeListingFile("program.csv", csvListing(doc.program)));
        // Starts from an empty document, so that equal bytes can only come from the import and not
        // from what was there before.
        doc = Document{};
        ImportedProgram imported;
        ASSERT_TRUE(readCsvFile("program.csv", imported));
        ASSERT_TRUE(imported.ok()) << describeProblems(imported, 5);
        applyImport(doc.program, imported);
        EXPECT_EQ(saved(), before);
    }
}

// Problems are listed in line order, one per line of text, and reading goes on after a bad row, so
// one pass can report several.
TEST_F(Listing, BadRowsAreRefusedByLineNumber) {
    struct Case { const char* what; std::string csv; std::string problems; };
    const Case cases[] = {
        {"no header", "1,0,0,0,0,0,0,0,0,5\n", "Line 1: the header step,out1,out2,out3,out4,out5,out6,out7,out8,delay is missing"},
        {"empty file", "", "Line 1: the header step,out1,out2,out3,out4,out5,out6,out7,out8,delay is missing"},
        {"header only", header, "Line 1: no steps"},
        {"delay 0 and 100", header + "1,0,0,0,0,0,0,0,0,0\n2,0,0,0,0,0,0,0,0,100\n3,0,0,0,0,0,0,0,0,x\n",
         "Line 2: delay must be 1-99\nLine 3: delay must be 1-99\nLine 4: delay must be 1-99"},
        {"an output of 2", header + "1,0,0,2,0,0,0,0,0,5\n", "Line 2: out3 must be 0 or 1"},
        {"a missing field", header + "1,0,0,0,0,0,0,0,5\n", "Line 2: 10 fields expected, 9 found"},
        {"steps out of order", header + "1,0,0,0,0,0,0,0,0,5\n3,0,0,0,0,0,0,0,0,5\n",
         "Line 3: step 2 expected here, not \"3\""},
        {"a range before the end", header + "1-2,0,0,0,0,0,0,0,0,5\n", "Line 2: step 1 expected here, not \"1-2\""},
        {"a range past 500", header + "1,0,0,0,0,0,0,0,0,5\nend\n2-501,0,0,0,0,0,0,0,0,5\n",
         "Line 4: the steps must run from 2 to at most 500"},
        {"two end lines", header + "1,0,0,0,0,0,0,0,0,5\nend\nend\n", "Line 4: a second end line"},
        {"end first", header + "end\n1,0,0,0,0,0,0,0,0,5\n", "Line 2: end before the first step"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImportedProgram p = parseCsv(c.csv);
        EXPECT_FALSE(p.ok());
        EXPECT_EQ(describeProblems(p, 10), c.problems);
    }
    std::string tooMany = header;
    for (int i = 1; i <= 502; ++i) tooMany += std::to_string(i) + ",0,0,0,0,0,0,0,0,5\n";
    EXPECT_EQ(describeProblems(parseCsv(tooMany), 10), "Line 502: more than 500 steps");
    std::string manyBad = header;
    for (int i = 1; i <= 20; ++i) manyBad += std::to_string(i) + ",0,0,0,0,0,0,0,0,0\n";
    // The limit cuts only the description: 2 of the 20 problems are written out and the other 18
    // are counted.
    EXPECT_EQ(describeProblems(parseCsv(manyBad), 2), "Line 2: delay must be 1-99\nLine 3: delay must be 1-99\n(18 more)");
}

TEST_F(Listing, WhatSpreadsheetsWriteIsRead) {
    // CR LF line ends, upper case, blanks around fields, quotes, empty rows, a short delay form.
    writeBytes("sheet.csv",
               "Step, Out1,OUT2,out3,out4,out5,out6,out7,out8, Delay\r\n"
               "1, 1 ,0,1,0,0,0,0,0,\"12\"\r\n"
               ",,,,,,,,,\r\n"
               "\r\n"
               "2,0,0,0,0,0,0,0,1,05\r\n"
               "3,0,0,0,0,0,0,0,0,7");
    ImportedProgram p;
    ASSERT_TRUE(readCsvFile("sheet.csv", p));
    ASSERT_TRUE(p.ok()) << describeProblems(p, 5);
    // Rows of commas alone and blank lines are skipped without using up a step number, so the row
    // after them is still step 2.
    EXPECT_EQ(p.stepCount, 3);
    EXPECT_EQ(p.slots[0].outputs, 5);
    EXPECT_STREQ(p.slots[0].delayText, "12");
    EXPECT_STREQ(p.slots[1].delayText, " 5");  // not a form the files hold: as the editor stores it
    EXPECT_EQ(p.slots[1].delay, 5);
    // A lone digit without a blank is kept as it is, unlike 05, which becomes a blank and a digit.
    // Steps the sheet does not mention get " 1".
    EXPECT_STREQ(p.slots[2].delayText, "7");
    EXPECT_STREQ(p.slots[3].delayText, " 1");
}

TEST_F(Listing, ARefusedImportChangesNothing) {
    example();
    const std::string before = saved();
    writeBytes("bad.csv", header + "1,1,1,1,1,1,1,1,1,9\n2,0,0,0,0,0,0,0,0,0\n");
    ImportedProgram p;
    // True means only that the file could be read; whether its rows are acceptable is told by
    // ok(). A missing file gives false.
    ASSERT_TRUE(readCsvFile("bad.csv", p));
    EXPECT_FALSE(p.ok());
    EXPECT_EQ(saved(), before);
    EXPECT_FALSE(readCsvFile("missing.csv", p));
}

// The bytes of a file as they come: a byte-order mark and CR-only line ends are read; a Ctrl-Z
// or a carriage return inside a line would lose or join data, and are refused on their line.
TEST_F(Listing, TheFileLayerTakesWhatSpreadsheetsWriteAndRefusesWhatWouldBeLost) {
    const std::string rows = "1,1,0,0,0,0,0,0,0,5\n2,0,1,0,0,0,0,0,0,12\n3,0,0,1,0,0,0,0,0,7\n";
    // Takes the text by value, so the caller's string keeps its line feeds.
    auto crOnly = [](std::string t) {
        for (char& c : t)
            if (c == '\n') c = '\r';
        return t;
    };
    struct Case { const char* what; std::string bytes; int steps; std::string problems; };
    // A CR counts as a line end where the file uses it alone throughout, but is refused inside a
    // line where line feeds end the lines. The literal after the middle Ctrl-Z is split because
    // the digit 2 following it would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"a byte-order mark", "\xEF\xBB\xBF" + header + rows, 3, ""},
        {"CR alone at each line end", crOnly(header + rows), 3, ""},
        {"CR alone, and a mark", "\xEF\xBB\xBF" + crOnly(header + rows), 3, ""},
        {"Ctrl-Z at the end, as DOS ends text", header + rows + "\x1a\x1a", 3, ""},
        {"Ctrl-Z in the middle", header + "1,1,0,0,0,0,0,0,0,5\n\x1a" "2,0,1,0,0,0,0,0,0,12\n", 0,
         "Line 3: an end-of-text byte (26) inside the file: what follows it would be lost"},
        {"a lone CR inside a field", header + "1,1,0,0,0,0,0,0,0,1\r2\n", 0,
         "Line 2: a carriage return inside the line (it would join what is on either side)"},
        {"a lone CR and a bad row", header + "1,1,0,0,0,0,0,0,0,0\n2,0,0,0\r,0,0,0,0,0,5\n", 0,
         "Line 2: delay must be 1-99\nLine 3: a carriage return inside the line (it would join what is on either side)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("in.csv", c.bytes);
        ImportedProgram p;
        ASSERT_TRUE(readCsvFile("in.csv", p));
        EXPECT_EQ(describeProblems(p, 10), c.problems);
        if (c.problems.empty()) {
            EXPECT_EQ(p.stepCount, c.steps);
            // Step 3 has only out 3 on, which is bit 2, or 4. This shows that the last row was
            // split off correctly too.
            EXPECT_EQ(p.slots[2].outputs, 4);
            EXPECT_STREQ(p.slots[1].delayText, "12");
        }
    }
}

}  // namespace
