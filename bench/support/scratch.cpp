/*
 * Makes a temporary directory that holds a port configuration and is deleted with its object, and
 * turns control bytes into readable text.
 */
#include "support/scratch.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

ScratchDir::ScratchDir() {
    // mkdtemp() fills in the X's in place, so this must be a writable array.
    char tmpl[] = "/tmp/kavlina-bench-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
    write("kavlina.cfg", "Serialport: COM1");
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
}

std::string printable(const std::string& bytes) {
    std::string out;
    // Unsigned keeps UTF-8 bytes out of the control range; 0x0D plus 64 is 'M', so it shows as ^M.
    for (unsigned char c : bytes) {
        if (c == 0x1B)
            out += "\\e";
        else if (c < 0x20)
            out += "^" + std::string(1, static_cast<char>(c + 64));
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}
