/*
 * Converts the options, step count and step arrays to a fixed-size byte image and back, and moves
 * that image between memory and one file. load checks the size before it touches the fields, and
 * falls back on save when the file does not exist; save gets its bytes from image. With an empty
 * file name both succeed without touching the disk.
 */
#include "sim/eeprom.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

std::vector<uint8_t> Eeprom::image() const {
    std::vector<uint8_t> b(eepromImageSize);
    b[0] = options;
    b[1] = static_cast<uint8_t>((static_cast<uint16_t>(stepCount) >> 8) & 0xFF);
    b[2] = static_cast<uint8_t>(static_cast<uint16_t>(stepCount) & 0xFF);
    for (int i = 0; i < eepromSteps; ++i) {
        b[3 + 2 * i] = outputs[i];
        b[4 + 2 * i] = delay[i];
    }
    return b;
}

bool Eeprom::load(std::string& why) {
    if (file.empty()) return true;
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return save(why);
        why = file + ": " + std::strerror(errno);
        return false;
    }
    // One byte more than an image, so a file that is too long gives a different count and is
    // refused like a short one.
    std::vector<uint8_t> b(eepromImageSize + 1);
    ssize_t n = read(fd, b.data(), b.size());
    close(fd);
    if (n != static_cast<ssize_t>(eepromImageSize)) {
        why = file + ": not an EEPROM image (" + std::to_string(eepromImageSize) + " bytes expected)";
        return false;
    }
    options = b[0];
    stepCount = static_cast<int16_t>((b[1] << 8) | b[2]);
    for (int i = 0; i < eepromSteps; ++i) {
        outputs[i] = b[3 + 2 * i];
        delay[i] = b[4 + 2 * i];
    }
    return true;
}

bool Eeprom::save(std::string& why) const {
    if (file.empty()) return true;
    std::string tmp = file + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = tmp + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> b = image();
    bool ok = write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
    // close stands first in the expression so that it runs even after a failed write.
    ok = (close(fd) == 0) && ok;
    if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
        why = file + ": " + std::strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace sim
