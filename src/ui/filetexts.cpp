#include "ui/filetexts.h"

#include <cerrno>
#include <cstring>

#include "core/programfile.h"
#include "kit/cp437.h"

std::string shownFileName(const std::string& path, size_t width) {
    std::string s = fileNameToCp437(path);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    if (s.size() <= width) return s;
    const std::string dots = "...";
    if (width <= dots.size()) return s.substr(s.size() - width);
    size_t slash = s.find_last_of('/');
    std::string base = slash == std::string::npos ? s : s.substr(slash + 1);
    if (base.size() + dots.size() + 1 <= width) {
        // Drop leading folders whole while the rest does not fit.
        size_t from = slash;
        for (size_t p = s.find('/'); p != std::string::npos && p < slash; p = s.find('/', p + 1)) {
            if (s.size() - p + dots.size() <= width) {
                from = p;
                break;
            }
        }
        return dots + s.substr(from);
    }
    // The name alone is too long: its beginning and its end (where the extension is).
    size_t room = width - dots.size();
    size_t tail = room / 2;
    size_t head = room - tail;
    return base.substr(0, head) + dots + base.substr(base.size() - tail);
}

std::string fileMessage(const std::string& headline, const std::string& path, const FileError& error) {
    // Box lines of up to 60 columns: the reason whole, the name in what is left.
    constexpr size_t lineWidth = 60;
    std::string reason = fileErrorText(error);
    size_t room = reason.size() + 2 < lineWidth - 16 ? lineWidth - reason.size() - 2 : 16;
    return "\x03" + headline + "\n\x03" + shownFileName(path, room) + ": " + reason;
}
