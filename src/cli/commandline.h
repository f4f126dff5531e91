// The command line of kavlina, read before anything else: what it can answer without the screen
// (--help, --version, the subcommands of cli/subcommands.h) it answers here; what it does not
// know it refuses.
#pragma once
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/termiosline.h"

struct Subcommand;  // cli/subcommand.h

// Exit status of a command line that is not understood.
inline constexpr int usageExitStatus = 2;

// Handles the command line. Returns the exit status when it was handled here (help, version and
// the subcommands' output on `out`, errors on `err`), or nothing when the editor is to start:
// with no arguments, or with a program file alone, whose name then goes to fileToEdit (a name
// ending in .dat, which need not exist yet, or any file that exists).
// Plain stdio streams: iostreams would cost the editor's start-up their initialisation. The
// device subcommands' lines wait for the device as long as timeouts says (tests shorten it).
// --plain (first, before the file) asks for the editor line by line; plain is then set.
// extra: subcommands the application adds (those with a screen), listed and run with the others.
std::optional<int> runCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                                  const LineTimeouts& timeouts = {}, std::string* fileToEdit = nullptr,
                                  bool* plain = nullptr, const std::vector<const Subcommand*>& extra = {});
