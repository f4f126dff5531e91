// The command line run in this process, its two streams caught. Free of GoogleTest so the
// benchmarks may use it too.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commandline.h"
#include "support/trace_bytes.h"

struct CliOutcome {
    int status = -1;
    std::string out, err;
};

// Runs `kavlina args...`; err may be another stream (a terminal, for the progress bar). The
// device subcommands' lines wait for the device as long as timeouts says.
inline CliOutcome runCli(std::vector<std::string> args, std::FILE* errStream = nullptr,
                         const LineTimeouts& timeouts = {}) {
    args.insert(args.begin(), "kavlina");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    char *outText = nullptr, *errText = nullptr;
    size_t outSize = 0, errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = errStream ? errStream : open_memstream(&errText, &errSize);
    CliOutcome r;
    r.status = runCommandLine(static_cast<int>(argv.size()), argv.data(), out, err, timeouts).value_or(-1);
    std::fclose(out);
    r.out.assign(outText, outSize);
    std::free(outText);
    if (!errStream) {
        std::fclose(err);
        r.err.assign(errText, errSize);
        std::free(errText);
    }
    return r;
}

