// libFuzzer entry: any bytes as a program file. Whatever loads must keep every slot sound
// (delay is the number in delayText, texts terminated) and must save and load back unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/programfile.h"
#include "core/store.h"

namespace {

// In memory where the machine offers it: every run saves with fsync, which a disk makes slow.
std::string scratch(const char* what) {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/kavlina-fuzz-" + std::to_string(getpid()) + "-" + what + ".dat";
}

bool writeAll(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The editor's leading blank does not survive a file (" 1" reads back as "1").
const char* core(const StepSlot& s) { return s.delayText + std::strspn(s.delayText, " "); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string in = scratch("in"), out = scratch("out");
    ProgramStore program;
    if (!writeAll(in, data, size)) return 0;
    LoadResult r = readProgramFile(program, in);
    if (r == LoadResult::openError || r == LoadResult::readError) __builtin_trap();
    if ((r == LoadResult::tooLarge) != (size > programFileLimit)) __builtin_trap();
    if (r == LoadResult::tooLarge) return 0;
    bool signature = size >= 16 && std::memcmp(data, programSignature, 16) == 0;
    if (signature && (size == 16 || std::memchr(" \t\n\v\f\x1a", data[16], 6)) && r != LoadResult::ok)
        __builtin_trap();
    if (r != LoadResult::ok) {
        if (program.fileLoaded != 0) __builtin_trap();
        return 0;
    }
    for (int i = 0; i < programSteps; ++i) {
        const StepSlot& s = program.slots[i];
        if (!std::memchr(s.delayText, 0, delayTextSize)) __builtin_trap();
        if (s.delay != readDecimal(s.delayText)) __builtin_trap();
    }
    ProgramStore loaded = program;
    if (!writeProgramFile(program, out)) __builtin_trap();
    program = ProgramStore{};
    if (readProgramFile(program, out) != LoadResult::ok) __builtin_trap();
    for (int i = 0; i < programSteps; ++i) {
        const StepSlot &a = loaded.slots[i], &b = program.slots[i];
        if (a.outputs != b.outputs || a.delay != b.delay || std::strcmp(core(a), core(b)) != 0)
            __builtin_trap();
    }
    if (loaded.stepCount != program.stepCount) __builtin_trap();
    return 0;
}
