// The subcommands of kavlina, in the order of the usage and --help. Each is one entry,
// `const Subcommand <word>Subcommand` (cli/subcommand.h), defined in its own file; the dispatcher
// runs them on the one frame.
#pragma once
#include "cli/subcommand.h"

#define KAVLINA_SUBCOMMANDS(X) X(download) X(upload) X(verify) X(identify) X(setup) X(ports) X(show) X(export) X(import) X(diff) X(merge) X(gitSetup) X(log)

#define KAVLINA_DECLARE_SUBCOMMAND(word) extern const Subcommand word##Subcommand;
KAVLINA_SUBCOMMANDS(KAVLINA_DECLARE_SUBCOMMAND)
#undef KAVLINA_DECLARE_SUBCOMMAND
