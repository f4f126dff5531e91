/*
 * Makes and removes the temporary directory a benchmark runs in, fills large folders with empty
 * files, and formats bytes and counts for output. The directory lives as long as its ScratchDir
 * object. A crowded folder stays on disk and is rebuilt when its entry count or first file does
 * not match.
 */
#include "support/scratch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include <filesystem>
#include <fstream>

ScratchDir::ScratchDir() {
    // A writable array, since mkdtemp puts the chosen name in place of the X's.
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
    for (unsigned char c : bytes) {
        // Tested first, as escape is below 0x20 too and would come out as ^[. Carriage return
        // gives 13 + 64 = 77, so ^M.
        if (c == 0x1B)
            out += "\\e";
        else if (c < 0x20)
            out += "^" + std::string(1, static_cast<char>(c + 64));
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string crowdedFolder(int n) {
    namespace fs = std::filesystem;
    std::string dir = buildPath("bench/folders/" + std::to_string(n));
    std::error_code ec;
    size_t have = 0;
    if (fs::is_directory(dir, ec))
        for (auto it = fs::directory_iterator(dir, ec); it != fs::directory_iterator(); it.increment(ec)) ++have;
    if (have == static_cast<size_t>(n) && access((dir + "/step-000000.dat").c_str(), F_OK) == 0) return dir;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    // The fixed seed repeats the same creation order when a folder is rebuilt.
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    for (int i : order) {
        char name[32];
        std::snprintf(name, sizeof name, "/step-%06d.dat", i);
        int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    }
    return dir;
}

std::string thousands(int n) {
    // Appended digit by digit: GCC 12 warns falsely (-Wrestrict) about string::insert here.
    const std::string digits = std::to_string(n);
    std::string s;
    for (size_t i = 0; i < digits.size(); ++i) {
        // The sign check keeps "-123" from becoming "-,123"; "-1234" gives "-1,234".
        if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) s += ',';
        s += digits[i];
    }
    return s;
}
