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
// missing keeps its previous value (stepCount too). A read error loads nothing.
// Reading is streaming and bounded: huge files, binary and NUL bytes, no line ends are safe.
#pragma once
#include <string>
#include "core/store.h"

inline constexpr char programSignature[] = "BrantolexKavlina";
constexpr int numberTextSize = 7;  // "-32768" and the terminator

// Full path of the file chosen in the last file dialog; any length.
extern std::string programPath;
// Decimal texts of each slot's outputs and of the step count on their way to or from a file.
extern char outputsText[programSteps][numberTextSize];
extern char countText[numberTextSize];

enum class LoadResult { ok, openError, readError, badSignature };

// Loads path into the store. On ok: slots 0..499 and stepCount from the file, modified = 0,
// currentStep = 0, fileLoaded = 1. On any other result the store is unchanged.
LoadResult readProgramFile(const std::string& path);
// Writes the store to path, replacing an existing file only when every byte is on disk.
// On success currentStep = 0 and modified = 0; on failure the store and the old file are
// unchanged.
bool writeProgramFile(const std::string& path);
