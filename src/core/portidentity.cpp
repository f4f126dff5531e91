/*
 * Describes a USB adapter by its ids and its serial number or socket, finds it again in a list of
 * ports, and keeps it in a small text file in the current directory. identityOf reduces a port's
 * description to these fields, sameAdapter decides whether two of them are one adapter, and
 * findAdapter and followAdapter build on that to move the port choice. parseUsbSelector and
 * matches serve the looser form typed by the user. saveAdapterFile and readAdapterFile share one
 * line format, so a change to either needs the other.
 */
#include "core/portidentity.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstdlib>

#include "base/text.h"
#include "core/portlist.h"

namespace {

bool isHexId(const std::string& s) {
    // The cast is needed because isxdigit is undefined for negative char values.
    return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// A serial number or a socket as one word of the file: printable, no blanks.
bool isWord(const std::string& s) {
    // An empty text passes, which saveAdapterFile relies on for a missing serial number or socket;
    // the reader tests for empty values itself.
    return std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

constexpr uint64_t adapterFileLimit = 4096;

}  // namespace

std::string PortIdentity::text() const {
    if (empty()) return {};
    std::string t = "usb:" + vendorId + ":" + productId;
    // The socket is shown only when there is no serial number, as sameAdapter uses it only then.
    if (!serial.empty()) t += ":" + serial;
    else if (!usbPath.empty()) t += " at " + usbPath;
    // Interface 0 is left out; 1 gives ":if01" and 12 gives ":if12".
    if (interfaceNumber != 0) t += (interfaceNumber < 10 ? ":if0" : ":if") + std::to_string(interfaceNumber);
    return t;
}

PortIdentity identityOf(const PortInfo& port) {
    PortIdentity id;
    if (!port.usb) return id;
    // Lower case here, in the selector and in the file reader lets ids be compared as plain
    // strings. The serial number keeps its case.
    id.vendorId = lowercase(port.usb->vendorId);
    id.productId = lowercase(port.usb->productId);
    id.serial = port.usb->serial;
    id.usbPath = port.usb->usbPath;
    id.interfaceNumber = port.usb->interfaceNumber;
    return id;
}

// Not symmetric: whether chosen has a serial number decides which rule applies.
bool sameAdapter(const PortIdentity& chosen, const PortIdentity& port) {
    if (chosen.empty() || port.empty()) return false;
    if (chosen.vendorId != port.vendorId || chosen.productId != port.productId) return false;
    if (chosen.interfaceNumber != port.interfaceNumber) return false;
    // With a serial number the socket is ignored, so the adapter may be plugged in elsewhere.
    // Without one, a port that has a serial number is refused even in the same socket, and two
    // unknown sockets do not count as equal.
    if (!chosen.serial.empty()) return chosen.serial == port.serial;
    // Without a serial number only the socket tells two of a kind apart.
    return port.serial.empty() && !chosen.usbPath.empty() && chosen.usbPath == port.usbPath;
}

// Has three outcomes: nullopt with why untouched, a filled selector, or an empty selector with why
// set. A caller has to look at why, since the last two both hold a value.
std::optional<UsbSelector> parseUsbSelector(const std::string& text, std::string& why) {
    if (lowercase(text.substr(0, 4)) != "usb:") return std::nullopt;
    UsbSelector s;
    const std::string rest = text.substr(4);
    const size_t colon = rest.find(':');
    s.vendorId = lowercase(rest.substr(0, colon));
    std::string tail = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    const size_t second = tail.find(':');
    s.productId = lowercase(tail.substr(0, second));
    // Takes all that is left, further colons included.
    if (second != std::string::npos) s.serial = tail.substr(second + 1);
    // "usb:0403:6001:" is refused for its empty serial number; without the last colon it means any
    // serial number.
    if (!isHexId(s.vendorId) || !isHexId(s.productId) || (second != std::string::npos && s.serial.empty())) {
        why = text + " is not usb:VID:PID or usb:VID:PID:SERIAL (VID and PID four hex digits each, as "
                     "kavlina ports shows them)";
        return UsbSelector{};
    }
    return s;
}

// The interface number is not compared, so several ports of one adapter can match.
bool matches(const UsbSelector& selector, const PortIdentity& port) {
    return !port.empty() && selector.vendorId == port.vendorId && selector.productId == port.productId &&
           (selector.serial.empty() || selector.serial == port.serial);
}

int findAdapter(const PortIdentity& adapter, const std::vector<std::string>& list, const PortRoots& roots) {
    if (adapter.empty()) return -1;
    PortQuery query;
    query.roots = roots;
    for (size_t i = 0; i < list.size(); ++i)
        if (sameAdapter(adapter, identityOf(describePort(list[i], 0, query)))) return static_cast<int>(i);
    return -1;
}

std::vector<AdapterPort> adapterPorts(const PortRoots& roots) {
    std::vector<std::string> names;
    if (DIR* d = opendir(roots.sysClassTty.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    // readdir gives no set order. This one is by bytes, so ttyUSB10 comes before ttyUSB2.
    std::sort(names.begin(), names.end());
    PortQuery query;
    query.roots = roots;
    std::vector<AdapterPort> out;
    for (const std::string& name : names) {
        const std::string path = roots.dev + "/" + name;
        PortInfo info = describePort(path, 0, query);
        if (info.usb && info.exists) out.push_back({path, identityOf(info)});
    }
    return out;
}

std::optional<AdapterChoice> readAdapterFile() {
    TextReader in;
    if (!in.open(adapterFileName, adapterFileLimit)) return std::nullopt;
    std::string text;
    for (int c; (c = in.get()) >= 0;) text += static_cast<char>(c);
    if (in.failed()) return std::nullopt;
    AdapterChoice choice;
    // Interface 0 is valid and also the default, so a flag has to tell whether the line was there.
    bool interfaceSeen = false;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // Splits at the first blank; a second one stays in the value, which isWord then refuses.
        const size_t space = line.find(' ');
        if (space == std::string::npos) return std::nullopt;
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        if (!isWord(value) || value.empty()) return std::nullopt;
        // A key given twice takes its last value.
        if (key == "com" && value.size() == 1 && value[0] >= '1' && value[0] <= '4') choice.com = value[0] - '0';
        else if (key == "vendor" && isHexId(value)) choice.identity.vendorId = lowercase(value);
        else if (key == "product" && isHexId(value)) choice.identity.productId = lowercase(value);
        else if (key == "serial") choice.identity.serial = value;
        else if (key == "socket") choice.identity.usbPath = value;
        else if (key == "interface" && value.size() <= 3 && std::all_of(value.begin(), value.end(), ::isdigit)) {
            choice.identity.interfaceNumber = std::atoi(value.c_str());
            interfaceSeen = true;
        } else {
            return std::nullopt;  // a line this copy does not know: better no identity than a wrong one
        }
    }
    if (choice.com == 0 || choice.identity.vendorId.empty() || choice.identity.productId.empty() || !interfaceSeen)
        return std::nullopt;
    // With neither of them sameAdapter could never match.
    if (choice.identity.serial.empty() && choice.identity.usbPath.empty()) return std::nullopt;
    return choice;
}

bool saveAdapterFile(const AdapterChoice& choice, FileError* error) {
    if (error) *error = {};
    const PortIdentity& id = choice.identity;
    // These are identities that readAdapterFile would refuse or that sameAdapter could not match.
    // A file that is already absent counts as success.
    if (id.empty() || !isWord(id.serial) || !isWord(id.usbPath) || (id.serial.empty() && id.usbPath.empty())) {
        // Nothing to follow: no file, so that an older choice's adapter is not followed either.
        if (std::remove(adapterFileName) == 0 || errno == ENOENT) return true;
        if (error) *error = FileError::fromErrno(errno);
        return false;
    }
    TextWriter out;
    if (!out.open(adapterFileName)) {
        if (error) *error = out.error();
        return false;
    }
    out.write("com " + std::to_string(choice.com) + "\n");
    out.write("vendor " + id.vendorId + "\nproduct " + id.productId + "\n");
    if (!id.serial.empty()) out.write("serial " + id.serial + "\n");
    if (!id.usbPath.empty()) out.write("socket " + id.usbPath + "\n");
    // Written even when 0, because the reader refuses a file without it.
    out.write("interface " + std::to_string(id.interfaceNumber) + "\n");
    const bool ok = out.commit();
    if (error) *error = out.error();
    return ok;
}

// Changes only the index in memory, and does not compare the file's COM number; both saving and
// that check are up to the caller. False covers an adapter not found as well as one already in
// place.
bool followAdapter(PortChoice& ports, const PortIdentity& adapter, const std::vector<std::string>& list,
                   const PortRoots& roots) {
    const int at = findAdapter(adapter, list, roots);
    // The list may be longer than the COM ports, and an adapter beyond them is not followed. With
    // index 0 and the adapter at entry 2, the choice moves to COM3.
    if (at < 0 || at >= comPorts || at == ports.index) return false;
    ports.index = static_cast<int16_t>(at);
    return true;
}
