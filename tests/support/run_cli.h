// Runs the command line in this process, with its standard output and error caught as text.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/commandline.h"

struct CliOutcome {
    std::optional<int> status;  // empty: the editor would have started
    std::string out, err;
};

// args without the program name.
inline CliOutcome runCli(std::vector<const char*> args) {
    args.insert(args.begin(), "kavlina");
    char *outText = nullptr, *errText = nullptr;
    size_t outSize = 0, errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    CliOutcome r;
    r.status = runCommandLine(static_cast<int>(args.size()), args.data(), out, err);
    std::fclose(out);
    std::fclose(err);
    r.out.assign(outText, outSize);
    r.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return r;
}
