// The subcommands of kavlina. Each is one line here, X(word, arguments, what it does), and one
// file, cli/<word>.cpp, that defines `int <word>Command(const Invocation&)`; the dispatcher,
// the usage and --help are made from this list.
#pragma once
#include <string>

#include "cli/console.h"

#define KAVLINA_SUBCOMMANDS(X)                                                                      \
    X(download, "FILE [--port P]... [--verify] [--setup] [--start S] [--cycle C] [--speed V] [--end E]", \
      "send a program file to the device, to several ports at once")                               \
    X(upload, "[--port P] [-o FILE|-o -] [--steps N]", "read the device into a program file")    \
    X(verify, "FILE [--port P]...", "compare the device with a program file")                     \
    X(setup, "[--port P]... [--start power|button] [--cycle repeat|once] [--speed normal|fast] [--end last|clear]", \
      "send the four device options")                                                             \
    X(ports, "", "list the serial ports")                                                         \
    X(show, "FILE", "print a program file as a listing")                                         \
    X(export, "FILE.dat [--csv | --text] [-o OUT]", "a program file as a text listing or CSV")    \
    X(import, "FILE.csv -o FILE.dat", "a program file made from CSV")                             \
    X(diff, "A.dat B.dat [--json] [--color=auto|always|never]", "compare two program files by steps") \
    X(merge, "BASE OURS THEIRS -o OUT [--ours | --theirs]", "merge two versions of a program file")

#define KAVLINA_DECLARE_SUBCOMMAND(word, args, summary) int word##Command(const Invocation& inv);
KAVLINA_SUBCOMMANDS(KAVLINA_DECLARE_SUBCOMMAND)
#undef KAVLINA_DECLARE_SUBCOMMAND

// A word with a hyphen, which the list above cannot spell; it comes last.
#define KAVLINA_GIT_SETUP_ENTRY {"git-setup", "[--print]", "install git's diff and merge drivers for program files", &gitSetupCommand}
int gitSetupCommand(const Invocation& inv);

// "usage: kavlina WORD ARGUMENTS\n" for the subcommand being run.
std::string usageOf(const Invocation& inv);
