// Each test program keeps what kavlina notes in the state folder (recovery files, records of
// temporary files, cut exchanges) in a folder of its own, removed at its end: tests that run at
// once on ptys of the same numbers must not see each other's notes, nor the user's own.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

struct OwnStateFolder {
    std::string dir;
    pid_t owner = getpid();  // a forked child that ends normally leaves it to the parent
    OwnStateFolder() {
        char tmpl[] = "/tmp/kavlina-test-state-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        setenv("XDG_STATE_HOME", dir.c_str(), 1);
    }
    ~OwnStateFolder() {
        std::error_code ec;
        if (!dir.empty() && getpid() == owner) std::filesystem::remove_all(dir, ec);
    }
};

const OwnStateFolder ownState;

}  // namespace
