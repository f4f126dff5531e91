// The fingerprint of a program: SHA-256 of its steps written one way, so that the same steps give
// the same fingerprint whatever the file's blanks, line ends or the slots past the end hold.
#pragma once
#include <string>

#include "core/store.h"

// "steps N" and then, for each of the N steps, its outputs and delay in decimal, one line each.
// A count outside 1..500 is cut into it, as the device would take it.
std::string normalisedProgram(const ProgramStore& program);
// 64 hex digits.
std::string programFingerprint(const ProgramStore& program);
// The first 12 of them, for a screen or a listing.
inline std::string shortFingerprint(const std::string& fingerprint) { return fingerprint.substr(0, 12); }
