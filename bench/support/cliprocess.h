// Runs the kavlina binary's subcommands as the benchmarks measure them: wall time, the CPU
// time of the process (user + system, from wait4), its exit status; and the time from the
// start of a process to the first byte it puts on a line.
#pragma once
#include <string>
#include <vector>

struct CliRun {
    double wall = 0;   // s
    double cpu = 0;    // s
    int status = -1;   // exit status, or 128 + signal
    bool ok() const { return status == 0; }
};

// kavlina ARGS in dir, standard output and error thrown away.
CliRun runKavlina(const std::vector<std::string>& args, const std::string& dir);

// Starts kavlina ARGS in dir with a pseudo-terminal's slave as the port (the word "PORT" in
// args), plays a silent device on the master, and returns the seconds from fork to the first
// byte on the line; then stops the process. A negative value when no byte came.
double secondsToFirstByte(const std::vector<std::string>& args, const std::string& dir);
