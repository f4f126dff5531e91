// What the device subcommands take in before anything goes on the line: the program file, the
// options, the ports. Everything the device cannot hold is refused here, so nothing of it is
// ever sent.
#pragma once
#include <string>
#include <vector>

#include "cli/console.h"
#include "core/portidentity.h"
#include "core/programfile.h"
#include "core/store.h"

// Reads a program file into program (replaced whole); false with the reason
// when it cannot be read or is not a program file. d tells what it holds that is doubtful.
bool readProgram(const std::string& path, ProgramStore& program, LoadDetails& d, std::string& why);
// The first doubtful thing a file holds, in words ("line 7: step 6 has the delay 0, ...").
std::string loadWarningText(const LoadDetails& d);

// Reads a program file for the device: a file that cannot be read, is not a program file, holds
// a doubtful value (ends early, a lone carriage return) or a step the device cannot hold, is
// refused with the reason in why (exit status exitFile).
bool readProgramForDevice(const std::string& path, ProgramStore& program, std::string& why);

// The options to send: those of kavlina.stp in the current directory (all 0 when there is
// none, as in the editor), changed by --start, --cycle, --speed and --end. With strict (the
// options are what the user means to set: setup, download --setup) a missing kavlina.stp is
// refused unless all four are given. Returns exitOk, exitUsage (a bad value) or exitFile, with
// the reason in why.
inline constexpr OptionSpec optionFlags[] = {
    {"--start", "", true}, {"--cycle", "", true}, {"--speed", "", true}, {"--end", "", true}};
int chooseOptions(const ParsedArgs& args, bool strict, SetupOptions& options, std::string& why);
// The options kept beside a program file: kavlina.stp in its folder, all 0 when there is none
// (a file in a temporary folder, as git hands them over).
SetupOptions optionsBesideFile(const std::string& file);
// --log FILE and --operator NAME of download and verify.
inline constexpr OptionSpec auditFlags[] = {{"--log", "", true, false, "a file name"},
                                            {"--operator", "", true, false, "a name"}};
// "button, repeat, fast, clear"
std::string optionsText(const SetupOptions& options);

struct Port {
    std::string path;
    int com = 0;  // 1..4 when it is one of COM1..COM4 of the port list
    PortIdentity adapter;  // named by its identity, or the adapter of kavlina.usb: looked for at each attempt
    // "COM1 (/dev/ttyUSB0)", or the path alone.
    std::string label() const;
};

// The ports of --port (paths, or COM1..COM4 of the port list), or, when none is given, the port
// kavlina.cfg in the current directory chooses, or the only port there is. Returns exitOk;
// exitUsage when none is given and the machine has several for kavlina.cfg not to choose from
// (the reason lists them); exitPort when the port named is not there. The reason in why.
int choosePorts(const std::vector<std::string>& given, std::vector<Port>& ports, std::string& why);
