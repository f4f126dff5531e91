#include "core/portlist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

// "ttyUSB12" with prefix "ttyUSB" gives 12; anything else -1.
long unitNumber(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
    long n = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        char c = name[i];
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
        // Stops long before n could overflow, however many digits the name has.
        if (n > 1000000) return -1;
    }
    return n;
}

// A ttyS node exists for every possible 8250 slot; only those with a UART type report one.
// Read with read(2): a stream would set up the C++ locale at every start, half a MiB of pages.
bool hasUart(const std::string& sysTtyDir, const std::string& name) {
    const int fd = open((sysTtyDir + "/" + name + "/type").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // No type file: trust a bound driver instead.
        struct stat st {};
        return stat((sysTtyDir + "/" + name + "/device/driver").c_str(), &st) == 0;
    }
    char text[32];
    ssize_t n;
    do n = read(fd, text, sizeof text - 1);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text) return false;
    return value != 0;
}

}  // namespace

std::vector<std::string> splitPortList(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        // Empty entries are dropped, so "a::b" gives a and b, and b takes the second place.
        if (end > start) out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> scanSerialPorts(const std::string& devDir, const std::string& sysTtyDir) {
    const char* prefixes[] = {"ttyS", "ttyUSB", "ttyACM"};
    // Keeping the number beside the path sorts ttyUSB2 before ttyUSB10, which sorting by name
    // would not. The three groups are joined in the order of prefixes.
    std::vector<std::pair<long, std::string>> groups[3];
    // A directory that cannot be opened gives an empty list, not an error.
    if (DIR* d = opendir(devDir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            for (int g = 0; g < 3; ++g) {
                long n = unitNumber(name, prefixes[g]);
                if (n < 0) continue;
                // Only ttyS names are checked, since USB nodes appear with their adapter.
                if (g == 0 && !hasUart(sysTtyDir, name)) continue;
                groups[g].emplace_back(n, devDir + "/" + name);
            }
        }
        closedir(d);
    }
    std::vector<std::string> out;
    for (auto& group : groups) {
        std::sort(group.begin(), group.end());
        for (auto& entry : group) out.push_back(entry.second);
    }
    return out;
}

std::vector<std::string> serialPortsOf(const std::string& devDir, const std::string& sysTtyDir) {
    // A node added to or taken from the folder changes its modification time, so the last scan
    // holds until then: start-up asks for the list three times, and reads the folder once.
    struct Scan {
        std::string devDir, sysTtyDir;
        timespec changed{};
        dev_t device = 0;
        ino_t inode = 0;
        std::vector<std::string> ports;
        bool valid = false;
    };
    static std::mutex m;
    static Scan last;
    struct stat st {};
    if (stat(devDir.c_str(), &st) != 0) return {};
    std::lock_guard lock(m);
    if (last.valid && last.devDir == devDir && last.sysTtyDir == sysTtyDir && last.device == st.st_dev &&
        last.inode == st.st_ino && last.changed.tv_sec == st.st_mtim.tv_sec && last.changed.tv_nsec == st.st_mtim.tv_nsec)
        return last.ports;
    last = Scan{devDir, sysTtyDir, st.st_mtim, st.st_dev, st.st_ino, scanSerialPorts(devDir, sysTtyDir), true};
    return last.ports;
}

std::vector<std::string> findSerialPorts() {
    if (const char* env = std::getenv("KAVLINA_PORTS")) return splitPortList(env);
    return serialPortsOf("/dev", "/sys/class/tty");
}

bool portListFromEnvironment() { return std::getenv("KAVLINA_PORTS") != nullptr; }

std::vector<std::string> leftOutPorts(const std::vector<std::string>& list) {
    if (list.size() <= static_cast<size_t>(comPorts)) return {};
    return {list.begin() + comPorts, list.end()};
}

int16_t countPorts(const std::vector<std::string>& list) {
    // The cap is applied before the cast, while the value is still a size_t.
    return static_cast<int16_t>(std::min<size_t>(list.size(), maxPorts));
}

// Index 0 is the first port. An index outside the choosable range, or beyond the ports present
// now, gives an empty path.
std::string portPath(int index) {
    if (index < 0 || index >= comPorts) return {};
    std::vector<std::string> ports = findSerialPorts();
    if (static_cast<size_t>(index) >= ports.size()) return {};
    return ports[index];
}
