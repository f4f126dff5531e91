/*
 * Turns a device path into a PortInfo by following names through the kernel's tables. The path is
 * resolved to its device node, the node's file name selects a tty directory in sysfs, and from
 * that tty's device directory two climbs towards the root find the driver and the USB adapter.
 * Access is judged separately, from the node's owner and mode, the group file, the user's account
 * and the groups this process runs with. A whole list goes through the same per-port steps with
 * the holder search switched off, then one walk over the process table serves every port at once,
 * matched by position in the list. Lookups that fail leave their fields at the defaults rather
 * than stopping the report.
 */
#include "core/portinfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/paths.h"
#include "core/portlist.h"

namespace {

// How far up sysfs a driver or a USB device is looked for; a USB serial port sits three to
// five levels under its USB device, behind hubs a few more.
constexpr int maxSysfsLevels = 10;
constexpr size_t maxTextLength = 128;

// A sysfs attribute or a comm file as one printable line: its first line, trailing blanks cut,
// control bytes (a USB descriptor may hold anything) shown as '?'.
std::string readLine(const std::string& file) {
    // O_NONBLOCK keeps the open from waiting should the path lead to a FIFO, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[maxTextLength + 1];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
    }
    close(fd);
    std::string line(buf, n > 0 ? static_cast<size_t>(n) : 0);
    line = line.substr(0, line.find('\n'));
    if (line.size() > maxTextLength) line.resize(maxTextLength);
    // Runs before the control bytes are replaced, so a trailing tab or carriage return disappears
    // instead of turning into '?'.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.pop_back();
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return line;
}

std::string linkName(const std::string& link) {
    return fileNameOf(linkTarget(link));
}

// The driver bound to the tty's device or the nearest device above it. The serial core's own
// port devices ("serial-base") stand between a UART and the driver that found it: pass over them.
std::string findDriver(std::string dir) {
    for (int level = 0; level < maxSysfsLevels && !dir.empty(); ++level) {
        if (linkName(joinPath(dir, "subsystem")) != "serial-base") {
            std::string driver = linkName(joinPath(dir, "driver"));
            if (!driver.empty()) return driver;
        }
        // Tested after the directory itself has been looked at. The climb ends at sysfs's
        // "devices" directory, or where parentOf gives the same path back, as nothing above can
        // differ.
        if (fileNameOf(dir) == "devices" || dir == parentOf(dir)) break;
        dir = parentOf(dir);
    }
    return {};
}

// "1-2.3:1.2" (bus-ports:configuration.interface) gives 2; anything else 0.
int interfaceFromName(const std::string& name) {
    const size_t colon = name.find(':'), dot = name.rfind('.');
    // The last dot has to come after the colon: in "1-2.3:1" it belongs to the port chain, so the
    // result is 0 and not 3.
    if (colon == std::string::npos || dot == std::string::npos || dot < colon || dot + 1 == name.size()) return 0;
    int n = 0;
    for (size_t i = dot + 1; i < name.size(); ++i) {
        // The bound is tested before the multiplication, so n never passes 2559 and cannot
        // overflow, however many digits follow.
        if (name[i] < '0' || name[i] > '9' || n > 255) return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// The USB device above the tty: the first directory up with both ids. Its name is the socket
// ("1-2.3"); the directory just below it is the interface the port belongs to ("1-2.3:1.0").
std::optional<UsbAdapter> findUsbAdapter(std::string dir) {
    std::string below;
    for (int level = 0; level < maxSysfsLevels && !dir.empty(); ++level) {
        if (pathExists(joinPath(dir, "idVendor")) && pathExists(joinPath(dir, "idProduct"))) {
            UsbAdapter usb;
            usb.vendorId = readLine(joinPath(dir, "idVendor"));
            usb.productId = readLine(joinPath(dir, "idProduct"));
            usb.manufacturer = readLine(joinPath(dir, "manufacturer"));
            usb.product = readLine(joinPath(dir, "product"));
            usb.serial = readLine(joinPath(dir, "serial"));
            usb.usbPath = fileNameOf(dir);
            // Empty when the climb started at the USB device itself; the interface number then
            // stays 0.
            if (!below.empty()) {
                const std::string number = readLine(joinPath(below, "bInterfaceNumber"));
                // The attribute is hexadecimal while the directory name is decimal: interface ten
                // reads "0a" here and ends in ".10" there, hence the two conversions.
                usb.interfaceNumber = number.empty() ? interfaceFromName(fileNameOf(below))
                                                     : static_cast<int>(std::strtol(number.c_str(), nullptr, 16));
            }
            return usb;
        }
        if (fileNameOf(dir) == "devices" || dir == parentOf(dir)) break;
        // Has to be saved before dir moves up, so that it names the child through which the USB
        // device is reached.
        below = dir;
        dir = parentOf(dir);
    }
    return std::nullopt;
}

struct GroupEntry {
    bool found = false;
    std::string name;
    std::vector<std::string> members;
};

// Parses the group file directly, which lets another root supply it. The first line with the
// wanted gid wins; without one, found stays false and the caller shows the number.
GroupEntry readGroup(const std::string& groupFile, gid_t gid) {
    GroupEntry entry;
    std::string text;
    if (const int fd = open(groupFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); fd >= 0) {
        char buf[8192];
        // A failed read also enters the body, where an interrupted one is repeated and any other
        // ends the loop with the text so far. The size test stops the growth at about 16 MiB.
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0 && text.size() < (1u << 24);) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        close(fd);
    }
    for (size_t at = 0, stop; at < text.size(); at = stop + 1) {
        stop = text.find('\n', at);
        if (stop == std::string::npos) stop = text.size();
        const std::string line = text.substr(at, stop - at);
        std::vector<std::string> fields;
        size_t start = 0;
        // Takes the three fields that end in a colon and leaves start at the member list:
        // "dialout:x:20:ann,bob" gives "dialout", "x", "20", with start at "ann,bob".
        for (int i = 0; i < 3; ++i) {
            size_t colon = line.find(':', start);
            if (colon == std::string::npos) break;
            fields.push_back(line.substr(start, colon - start));
            start = colon + 1;
        }
        if (fields.size() < 3) continue;
        char* end = nullptr;
        unsigned long value = std::strtoul(fields[2].c_str(), &end, 10);
        if (fields[2].empty() || *end != '\0' || value != gid) continue;
        entry.found = true;
        entry.name = fields[0];
        std::string members = line.substr(start);
        // An empty list makes one harmless round: comma equals from, so nothing is added. Doubled
        // commas are skipped the same way.
        for (size_t from = 0; from <= members.size();) {
            size_t comma = members.find(',', from);
            if (comma == std::string::npos) comma = members.size();
            if (comma > from) entry.members.push_back(members.substr(from, comma - from));
            from = comma + 1;
        }
        break;
    }
    return entry;
}

// The user of this process and the group its account names as its own.
bool accountOf(std::string& name, gid_t& primary) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 for "no fixed limit"; 16384 bytes are used then. The strings in pw
    // point into this buffer, so the name is copied out before returning.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{}, *found = nullptr;
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    name = pw.pw_name;
    primary = pw.pw_gid;
    return true;
}

// Asks what the running process holds, not what the group file grants. The effective group is
// tested by itself because getgroups need not include it.
bool sessionHasGroup(gid_t gid) {
    if (getegid() == gid || getgid() == gid) return true;
    int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    n = getgroups(n, groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// Expects info.path to be set and st to come from a successful stat of it.
void describeAccess(PortInfo& info, const struct stat& st, const std::string& groupFile) {
    if (access(info.path.c_str(), R_OK | W_OK) == 0) {
        info.mayOpen = true;
    } else {
        // Taken at once, since the file reads in readGroup may overwrite errno.
        info.accessError = errno;
    }
    GroupEntry group = readGroup(groupFile, st.st_gid);
    info.group = group.found ? group.name : std::to_string(st.st_gid);
    // Both bits are required: mode 0660 passes, 0640 does not.
    info.groupMayOpen = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    // Group membership can only cure a refusal by permission bits, so any other errno leaves
    // loginAgainHelps false.
    if (info.mayOpen || !info.groupMayOpen || info.accessError != EACCES) return;
    std::string user;
    gid_t primary = 0;
    if (!accountOf(user, primary)) return;
    bool member = primary == st.st_gid ||
                  std::find(group.members.begin(), group.members.end(), user) != group.members.end();
    // True when the account files list the user but the process lacks the group, as after being
    // added to it while logged in: groups are handed out at login.
    info.loginAgainHelps = member && !sessionHasGroup(st.st_gid);
}

bool isNumber(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

// Copied into each PortQuery as it is built, so a change here reaches later queries, not existing
// ones.
PortRoots portRoots;

PortInfo describePort(const std::string& path, int com, const PortQuery& query) {
    PortInfo info;
    info.com = com;
    info.path = path;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        info.accessError = errno;
    } else {
        info.exists = true;
        info.characterDevice = S_ISCHR(st.st_mode);
        const std::string device = resolvedPath(path);
        info.device = device.empty() ? path : device;
        describeAccess(info, st, query.roots.groupFile);
    }
    // For an existing port the resolved name counts, so a link such as /dev/modem pointing to
    // ttyUSB0 is looked up as "ttyUSB0". A missing one has only the name in its path.
    std::string name = fileNameOf(info.exists ? info.device : path);
    const std::string sys = joinPath(query.roots.sysClassTty, name);
    // An empty name, "." or ".." would lead to the class directory or its parent, which exist but
    // are no tty.
    if (!name.empty() && name != "." && name != ".." && pathExists(sys)) {
        info.ttyName = name;
        // Resolved first because the climbs go up by shortening the path; through an unresolved
        // link they would reach the wrong parents.
        const std::string deviceDir = resolvedPath(joinPath(sys, "device"));
        if (!deviceDir.empty()) {
            info.driver = findDriver(deviceDir);
            info.usb = findUsbAdapter(deviceDir);
        }
    }
    if (query.holders && info.exists) {
        HolderScan scan = findHolders({info.device}, query.roots.proc);
        info.holdersLooked = true;
        // Index 0 is there even when the process table could not be opened: findHolders sizes its
        // result to the device list before anything else.
        info.holders = std::move(scan.holders[0]);
        info.unreadableProcesses = scan.unreadableProcesses;
    }
    return info;
}

PortReport describePorts(const std::vector<std::string>& list, const PortQuery& query) {
    PortReport report;
    report.leftOut = leftOutPorts(list);
    PortQuery single = query;
    single.holders = false;  // one pass over /proc for all of them, below
    for (size_t i = 0; i < list.size(); ++i) {
        // Indexes 0 to 3 become COM1 to COM4; index 4 and later get 0.
        int com = i < static_cast<size_t>(comPorts) ? static_cast<int>(i) + 1 : 0;
        report.ports.push_back(describePort(list[i], com, single));
    }
    if (query.holders) {
        std::vector<std::string> devices;
        // A missing port keeps its place as an empty string, which findHolders never matches, so
        // scan.holders[i] still belongs to report.ports[i].
        for (const PortInfo& p : report.ports) devices.push_back(p.exists ? p.device : std::string());
        HolderScan scan = findHolders(devices, query.roots.proc);
        for (size_t i = 0; i < report.ports.size(); ++i) {
            PortInfo& p = report.ports[i];
            if (!p.exists) continue;
            p.holdersLooked = true;
            p.holders = std::move(scan.holders[i]);
            p.unreadableProcesses = scan.unreadableProcesses;
        }
    }
    return report;
}

PortReport describePorts(const PortQuery& query) {
    PortReport report = describePorts(findSerialPorts(), query);
    report.fromEnvironment = portListFromEnvironment();
    return report;
}

HolderScan findHolders(const std::vector<std::string>& devices, const std::string& procRoot) {
    HolderScan scan;
    scan.holders.resize(devices.size());
    if (std::none_of(devices.begin(), devices.end(), [](const std::string& d) { return !d.empty(); }))
        return scan;
    DIR* proc = opendir(procRoot.c_str());
    if (!proc) return scan;
    const std::string self = std::to_string(getpid());
    int processes = 0;
    char target[4096];
    while (dirent* e = readdir(proc)) {
        if (!isNumber(e->d_name) || self == e->d_name) continue;
        if (++processes > maxProcesses) break;
        std::string fdDir = procRoot + "/" + e->d_name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (!fds) {
            if (errno == EACCES || errno == EPERM) ++scan.unreadableProcesses;
            continue;  // otherwise the process has ended meanwhile
        }
        // One flag per device, so a process with several descriptors on the same port is listed
        // once for it.
        std::vector<bool> holds(devices.size(), false);
        int seen = 0;
        while (dirent* fd = readdir(fds)) {
            if (!isNumber(fd->d_name)) continue;
            if (++seen > maxFds) break;
            // readlink adds no terminator; the byte held back leaves room for the one written
            // below.
            ssize_t n = readlink((fdDir + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            for (size_t i = 0; i < devices.size(); ++i)
                if (!devices[i].empty() && devices[i] == target) holds[i] = true;
        }
        closedir(fds);
        if (std::find(holds.begin(), holds.end(), true) == holds.end()) continue;
        PortHolder holder{std::atoi(e->d_name), readLine(procRoot + "/" + e->d_name + "/comm"), {}};
        for (size_t i = 0; i < devices.size(); ++i)
            if (holds[i]) scan.holders[i].push_back(holder);
    }
    closedir(proc);
    // Directory order is not relied on: ascending PIDs make the first holder the lowest one.
    for (auto& list : scan.holders)
        std::sort(list.begin(), list.end(), [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
    return scan;
}
