// libFuzzer entry: any bytes as kavlina.stp and kavlina.cfg. The first byte says how many of
// the following bytes form kavlina.stp (0..7); the rest is kavlina.cfg.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/settingsfiles.h"
#include "core/store.h"

namespace {

bool writeAll(const char* path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The files are opened by plain name: each run works in a directory of our own and goes back
// afterwards, so that libFuzzer's relative corpus paths keep working.
class ScratchDirectory {
public:
    ScratchDirectory() {
        static const std::string dir = [] {
            // In memory where the machine offers it: the writers fsync every file.
            std::string d = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                            "/kavlina-fuzz-config-" + std::to_string(getpid());
            mkdir(d.c_str(), 0700);
            return d;
        }();
        home_ = open(".", O_RDONLY | O_DIRECTORY);
        if (home_ < 0 || chdir(dir.c_str()) != 0) std::abort();
    }
    ~ScratchDirectory() {
        if (fchdir(home_) != 0) std::abort();
        close(home_);
    }

private:
    int home_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScratchDirectory scratch;
    if (size == 0) return 0;
    size_t stp = std::min<size_t>(data[0] % 8, size - 1);
    SetupOptions options;
    PortChoice choice;
    if (!writeAll(setupFileName, data + 1, stp) ||
        !writeAll(portFileName, data + 1 + stp, size - 1 - stp))
        return 0;

    if (!loadSetupFile(options)) __builtin_trap();
    int16_t read[] = {options.start, options.periodicity, options.speed,
                      options.endState};
    for (int16_t v : read)
        if (v < -1 || v > 255 || v == 13 || v == 26) __builtin_trap();
    if (!saveSetupFile(options)) __builtin_trap();
    options = SetupOptions{};
    if (!loadSetupFile(options)) __builtin_trap();
    int16_t again[] = {options.start, options.periodicity, options.speed,
                       options.endState};
    for (int i = 0; i < 4; ++i)
        if (read[i] >= 0 && again[i] != read[i]) __builtin_trap();

    for (int16_t ports = 0; ports <= 7; ports += 2) {
        choice.count = ports;
        choice.index = 0;
        PortConfig r = readPortConfig(choice);
        if (choice.index < 0 || choice.index > 3) __builtin_trap();
        if (r == PortConfig::missing) __builtin_trap();
        if (r == PortConfig::ok && choice.index + 1 > choice.count) __builtin_trap();
    }
    int16_t chosen = choice.index;
    if (!savePortConfig(choice)) __builtin_trap();
    choice.count = 4;
    choice.index = 0;
    if (readPortConfig(choice) != PortConfig::ok || choice.index != chosen) __builtin_trap();
    return 0;
}
