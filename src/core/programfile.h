// Program files (*.dat): the step program on disk.
//
// Format (DOS text, CR LF line ends, no line end after the last field):
//   BrantolexKavlina
//   <outputs> <delayText>        500 lines, slots 0..499, outputs in decimal
//   <stepCount>                  no line end follows
// The reader does not look at lines: it takes 1002 white-space separated tokens (signature,
// 500 pairs, count) and ignores whatever follows. Numbers are read with readDecimal.
//
// Tokens longer than their fields:
// - The signature must be exactly "BrantolexKavlina"; a longer token is not the signature.
// - Outputs and count tokens of any length are converted whole, as 16-bit values (wrapping),
//   and the writer writes any 16-bit value in full, sign included.
// - A delay token of up to 6 characters is kept as it is in delayText (delay = its value);
//   a longer one (or one holding a NUL byte) is stored as the decimal text of its 16-bit value.
//   So delay is always the number written in delayText, and load then save round trips.
// A file that ends early after a valid signature still loads: every field whose token is
// missing keeps its previous value (stepCount too), with a warning. A read error loads nothing.
// Reading is streaming and bounded (programFileLimit): binary and NUL bytes, no line ends are
// safe.
#pragma once
#include <cstdint>
#include <string>
#include "core/store.h"
#include "core/textstream.h"

inline constexpr char programSignature[] = "BrantolexKavlina";
constexpr int numberTextSize = 7;  // "-32768" and the terminator

// The most a program file may hold. The longest file the system writes is about 7.5 KB (500
// steps of "-32768 -32768", the signature and the count); 64 KiB leaves ample room for files
// edited by hand, and keeps a device, a link to /dev/zero or a huge file from holding the
// editor: nothing beyond it is read.
inline constexpr uint64_t programFileLimit = 64 * 1024;

enum class LoadResult { ok, openError, readError, badSignature, tooLarge };

// What a file that loaded holds that the device cannot take, or that the format reads in a
// way its writer probably did not mean. The file loads as the format says all the same.
enum class LoadWarning {
    none,
    outputsRange,        // outputs outside 0..255
    delayRange,          // delay outside 1..99
    countRange,          // step count outside 1..500
    endsEarly,           // the file ends before the step count; missing fields keep their values
    loneCarriageReturn,  // a carriage return inside a token, which the format drops ("12\r128")
};

struct LoadDetails {
    FileError error;        // openError, readError, tooLarge: what went wrong
    // The first warning in the file, and where it is.
    LoadWarning warning = LoadWarning::none;
    int line = 0;           // 1 is the signature line
    int step = 0;           // 1..500 for a step's field; 0 for the signature and the count
    int16_t value = 0;      // the value read (range warnings)
    std::string token;      // the token as written, its first 16 bytes
    int warnings = 0;       // how many there are in all
};

// Loads path into program. On ok: slots 0..499 and stepCount from the file, modified = 0,
// currentStep = 0, fileLoaded = 1. On any other result program is unchanged. Only regular
// files of at most programFileLimit bytes are read.
LoadResult readProgramFile(ProgramStore& program, const std::string& path,
                           LoadDetails* details = nullptr);
// The most formatProgramFile writes: the signature, 500 lines of "-32768 -32768" and a count.
inline constexpr size_t programFileMaxBytes = 17 + programSteps * 14 + 6;
// The program file of store as the writers write it, but with plain line feeds (the text writer
// makes each one CR LF). Returns its length, or 0 when cap is below programFileMaxBytes. It
// allocates nothing and calls nothing that is not async-signal-safe: a crash handler may use it.
size_t formatProgramFile(const ProgramStore& store, char* out, size_t cap);
// Writes program to path, replacing an existing file only when every byte is on disk.
// On success currentStep = 0 and modified = 0; on failure program and the old file are
// unchanged, and error (when given) says why.
bool writeProgramFile(ProgramStore& program, const std::string& path, FileError* error = nullptr);
// The bytes writeProgramFile would write for a program (for standard output).
std::string programFileText(const ProgramStore& program);

// The reason a file could not be used, in words: the system's text for an errno, or what the
// name stands for when it is not a file ("It is a directory, not a file").
std::string fileErrorText(const FileError& error);
