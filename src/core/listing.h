// Listings of the program in memory: a text listing to read or print, and CSV to exchange
// with a spreadsheet, and the CSV read back.
//
// CSV, one header line and one line per step:
//   step,out1,out2,out3,out4,out5,out6,out7,out8,delay
//   1,1,0,1,0,0,0,0,0,12
//   2,0,0,0,0,0,0,0,1, 5
// The outputs are 0 or 1; the delay is the step's delay text as the program file holds it (a
// one-digit delay made in the editor has a blank before it), so that a program exported and
// imported again saves to the same bytes. The program is as long as its rows. When the slots
// after the end hold anything but the default, a line "end" follows the last step and the
// rest of the table comes after it, kept but not run; there a run of equal steps is one row
// whose step is "first-last" ("3-500,0,0,0,0,0,0,0,0,1"). Slots not listed take the default.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "core/store.h"
#include "core/textstream.h"

// Seconds as h:mm:ss.
std::string formatRunTime(long seconds);
// Seconds as m:ss below an hour, else h:mm:ss: for an axis or a clock that is mostly short.
std::string formatShortTime(long seconds);

// The text listing: name, length, run time, then the table of the program's steps.
// fastNote: the Fast speed option is set, and the listing says its times are at Normal speed.
std::string textListing(const ProgramStore& program, const std::string& name, bool fastNote);
std::string csvListing(const ProgramStore& program);

struct ImportProblem {
    int line;
    std::string text;
};
struct ImportedProgram {
    StepSlot slots[programSteps];
    int16_t stepCount = 0;
    std::vector<ImportProblem> problems;  // in line order; the first few hundred are kept
    int problemCount = 0;
    bool ok() const { return problemCount == 0; }
};

// Parses CSV text (line feeds, carriage returns already dropped). The program is taken only
// when no line is refused.
ImportedProgram parseCsv(const std::string& text);
// Parses the bytes of a CSV file: a UTF-8 byte-order mark is skipped, lines end in LF, CR LF, or
// CR alone where the file has no LF; a carriage return inside a line and an end-of-text byte
// (26) before the end are refused (they would join fields or lose lines), each on its line.
ImportedProgram parseCsvFile(const std::string& bytes);
// Reads a CSV file as parseCsvFile; false when it cannot be opened or read (error says why).
bool readCsvFile(const std::string& path, ImportedProgram& out, FileError* error = nullptr);
// Replaces steps 1 to 500 and the step count with an imported program; currentStep 0.
void applyImport(ProgramStore& program, const ImportedProgram& imported);
// "Line 7: delay must be 1-99", one line per problem, at most max of them and a count of
// the rest.
std::string describeProblems(const ImportedProgram& program, int max);

// Writes text to path in text mode (line feeds as CR LF), replacing a file only when every
// byte is written.
bool writeListingFile(const std::string& path, const std::string& text, FileError* error = nullptr);
