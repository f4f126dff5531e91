// libFuzzer entry: any bytes through the help file reader, and whatever it accepts through the
// layout and back through the writer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "helpc/helpcompiler.h"
#include "kit/helpfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    THelpLoadResult r = THelpFile::fromBuffer(bytes);
    if (!r.file) {
        if (r.error.empty() || r.status != THelpStatus::damaged) __builtin_trap();
        return 0;
    }
    // The format has one encoding per content, so what was accepted writes back byte for byte.
    std::string again, error;
    if (!writeHelpFile(r.file->topics(), again, error) || again != bytes) __builtin_trap();

    const int widths[] = {1, 2, 13, 66, 1 + static_cast<int>(size % 97)};
    for (const THelpTopic& t : r.file->topics()) {
        for (int w : widths) {
            THelpLayout l = layoutHelpTopic(t, w);
            for (const THelpPlacedLink& k : l.links) {
                if (k.spans.empty() || !r.file->topic(k.target)) __builtin_trap();
                for (const THelpSpan& s : k.spans) {
                    if (s.line < 0 || s.line >= static_cast<int>(l.lines.size()) || s.col < 0 ||
                        s.length <= 0 ||
                        s.col + s.length > static_cast<int>(l.lines[static_cast<size_t>(s.line)].size()))
                        __builtin_trap();
                }
            }
        }
    }
    return 0;
}
