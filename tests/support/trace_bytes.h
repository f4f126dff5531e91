// The bytes of a wire trace, and JSON Lines checked by a real JSON parser. Free of GoogleTest
// and of the command line, so every test layer and the benchmarks may use it.
#pragma once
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

// One byte of a trace: '>' sent to the device, '<' received from it.
struct TraceByte {
    char dir;
    uint8_t byte;
    bool operator==(const TraceByte&) const = default;
};

// The bytes of a wire trace in order, of every line or of the line named `line`; a missing
// reply ("--") is no byte.
inline std::vector<TraceByte> traceBytes(const std::string& text, const std::string& line = {}) {
    std::vector<TraceByte> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l.empty() || l[0] == '#') continue;
        for (const char* arrow : {" -> ", " <- "}) {
            const size_t at = l.find(arrow);
            if (at == std::string::npos) continue;
            if (!line.empty() && l.find(" " + line + arrow) == std::string::npos) continue;
            const std::string hex = l.substr(at + 4, 2);
            if (hex == "--") continue;
            out.push_back({arrow[1] == '-' ? '>' : '<', static_cast<uint8_t>(std::stoul(hex, nullptr, 16))});
        }
    }
    return out;
}

inline std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every line of text through Python's json.loads, each required to be an object; empty when
// all parse, else what Python said. nullopt when there is no python3 here.
inline std::optional<std::string> jsonLinesProblem(const std::string& text) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) return std::nullopt;
    char tmpl[] = "/tmp/kavlina-json-XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) return std::string("no scratch file");
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    const std::string command =
        std::string("python3 -c 'import json,sys\n"
                    "for n, l in enumerate(open(sys.argv[1], \"rb\"), 1):\n"
                    "    o = json.loads(l)\n"
                    "    assert isinstance(o, dict), \"line %d is not an object\" % n\n' ") +
        tmpl + " 2>&1";
    std::string said;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) said.append(buf, n);
        const int st = pclose(p);
        if (st != 0 && said.empty()) said = "python3 failed";
    }
    unlink(tmpl);
    if (!written) return std::string("cannot write the scratch file");
    return said;
}

// The bytes of each exchange of a trace: a new one begins where the line is opened.
inline std::vector<std::vector<TraceByte>> traceExchanges(const std::string& text) {
    std::vector<std::vector<TraceByte>> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l.find(" line opened") != std::string::npos) {
            out.emplace_back();
            continue;
        }
        const std::vector<TraceByte> b = traceBytes(l + "\n");
        if (!b.empty() && !out.empty()) out.back().push_back(b[0]);
    }
    return out;
}
