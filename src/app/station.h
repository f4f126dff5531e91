// `kavlina station`: the station screen on the terminal, or its JSON lines without one. Here
// because it joins the command line's inputs to the kit's screen.
#pragma once
#include "cli/subcommand.h"

extern const Subcommand stationSubcommand;
