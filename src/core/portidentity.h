// Which USB adapter a port is, so that the choice follows the adapter when it comes back under
// another tty name: vendor:product and serial number, or, for adapters without a serial number,
// the socket it is plugged into (bus and port chain), as /dev/serial/by-id and by-path name them.
// Kept in kavlina.usb beside kavlina.cfg, whose 16 bytes stay as older copies read them.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/portinfo.h"
#include "core/textstream.h"

struct PortChoice;

inline constexpr char adapterFileName[] = "kavlina.usb";

struct PortIdentity {
    std::string vendorId, productId;  // four hex digits each, lower case
    std::string serial;               // empty when the adapter has none
    std::string usbPath;              // bus and port chain, "1-2.3"; empty when not known
    int interfaceNumber = 0;          // which of a multi-port adapter's ports ("if01")

    bool empty() const { return vendorId.empty(); }
    // "usb:0403:6001:A50285BI", "usb:1a86:7523 at 1-2.3", ":if01" after either for a later port.
    std::string text() const;
    bool operator==(const PortIdentity&) const = default;
};

// The identity of a described port; empty when it is not on a USB adapter.
PortIdentity identityOf(const PortInfo& port);

// Whether a port is the adapter: the same vendor, product and serial number, or, without a
// serial number, the same vendor, product and socket. The interface numbers have to agree too.
bool sameAdapter(const PortIdentity& chosen, const PortIdentity& port);

// --port usb:VID:PID[:SERIAL] (hex ids in any case). nullopt when text does not start with
// "usb:"; why names what is wrong when it does but is not of that form.
struct UsbSelector {
    std::string vendorId, productId, serial;  // serial empty: any
};
std::optional<UsbSelector> parseUsbSelector(const std::string& text, std::string& why);
bool matches(const UsbSelector& selector, const PortIdentity& port);

// Where an adapter is in a port list: the index of the entry it sits behind, or -1.
// Two entries for one adapter cannot both match a complete identity; the first is taken.
int findAdapter(const PortIdentity& adapter, const std::vector<std::string>& list, const PortRoots& roots = portRoots);

// The ttys of the machine behind a USB adapter (every /sys/class/tty entry with one), as paths
// under roots.dev, each with its identity; in name order.
struct AdapterPort {
    std::string path;
    PortIdentity identity;
};
std::vector<AdapterPort> adapterPorts(const PortRoots& roots = portRoots);

// kavlina.usb in the current directory: the COM number it belongs to and the identity. A file
// naming another COM number than kavlina.cfg (written by an older copy since) is not used.
struct AdapterChoice {
    int com = 0;  // 1..4
    PortIdentity identity;
};
// nullopt when there is none or it cannot be read or understood (a damaged one is written anew
// at the next choice).
std::optional<AdapterChoice> readAdapterFile();
// Writes it; with an empty identity (a board UART, a port of KAVLINA_PORTS off USB) the file is
// removed, so that no other adapter is followed.
bool saveAdapterFile(const AdapterChoice& choice, FileError* error = nullptr);

// The port choice follows its adapter: when kavlina.usb names the adapter of COM(index+1) and it
// is at another entry among COM1..COM4 of list, index moves there. True when index changed.
bool followAdapter(PortChoice& ports, const PortIdentity& adapter, const std::vector<std::string>& list,
                   const PortRoots& roots = portRoots);
