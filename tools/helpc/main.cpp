// kavlina-helpc SOURCE OUTPUT [HEADER]: compiles the UTF-8 help text into the binary help file and,
// when asked, the header that names each topic's context for the program.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "helpc/helpcompiler.h"

namespace {

bool readAll(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return !in.bad();
}

// Written aside and renamed, so a failed run never leaves half a file behind.
bool writeAll(const std::string& path, const std::string& bytes) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::cerr << "kavlina-helpc: cannot write " << tmp << "\n";
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::cerr << "kavlina-helpc: cannot write " << path << ": " << std::strerror(errno) << "\n";
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: kavlina-helpc SOURCE OUTPUT [HEADER]\n";
        return 2;
    }
    const std::string source = argv[1], output = argv[2];
    std::string text;
    if (!readAll(source, text)) {
        std::cerr << "kavlina-helpc: cannot read " << source << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    THelpCompileResult compiled = compileHelpSource(text, source);
    for (const std::string& e : compiled.errors) std::cerr << e << "\n";
    if (!compiled.errors.empty()) return 1;

    std::string bytes, error;
    if (!writeHelpFile(compiled.topics, bytes, error)) {
        std::cerr << "kavlina-helpc: " << error << "\n";
        return 1;
    }
    // The reader must accept what we wrote; anything else is a bug here, not in the text.
    THelpLoadResult check = THelpFile::fromBuffer(bytes);
    if (!check.file || check.file->topics() != compiled.topics) {
        std::cerr << "kavlina-helpc: internal error, the file does not read back: " << check.error << "\n";
        return 1;
    }

    if (!writeAll(output, bytes)) return 1;
    if (argc == 4) {
        // Left alone when unchanged, so that a change of wording rebuilds nothing.
        const std::string header = helpContextHeader(compiled, source);
        std::string old;
        if ((!readAll(argv[3], old) || old != header) && !writeAll(argv[3], header)) return 1;
    }
    return 0;
}
