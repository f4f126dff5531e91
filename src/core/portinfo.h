// What the machine knows of each entry of the port list: the device behind it, its driver, the
// USB adapter it sits on, whether this user may open it and which processes hold it.
// Reads sysfs, /etc/group and, when asked, /proc; never opens a port (opening one raises DTR,
// which resets some boards).
#pragma once
#include <optional>
#include <string>
#include <vector>

struct PortHolder {
    int pid = 0;
    std::string command;  // /proc/<pid>/comm; empty when it could not be read
    std::string user;     // its user's name, or number; empty when not looked up
};

struct UsbAdapter {
    std::string vendorId, productId;            // four hex digits each, as sysfs gives them
    std::string manufacturer, product, serial;  // empty where the adapter names none
    std::string usbPath;                        // its socket: bus and port chain ("1-2.3")
    int interfaceNumber = 0;                    // the USB interface of this port (0 but on multi-port adapters)
    std::string ids() const { return vendorId + ":" + productId; }  // "0403:6001"
};

struct PortInfo {
    int com = 0;                  // 1..4 for COM1..COM4; 0 for an entry past the fourth
    std::string path;             // as the port list names it
    bool exists = false;
    std::string device;           // the path with every symlink resolved; empty when missing
    bool characterDevice = false;
    std::string ttyName;          // its name under /sys/class/tty ("ttyUSB0"), looked up even when
                                  // the node is missing (not made yet, or not in this container)
    std::string driver;           // kernel driver ("ftdi_sio", "cdc_acm", "serial"); empty if unknown
    std::optional<UsbAdapter> usb;

    // Whether this process may read and write it (access(2)), and when not, why.
    bool mayOpen = false;
    int accessError = 0;          // errno of the refusal
    std::string group;            // the group owning the device (its number when /etc/group lacks it)
    bool groupMayOpen = false;    // that group's permission bits allow reading and writing
    bool loginAgainHelps = false; // the user is in that group, but this session does not have it yet

    // Other processes with the device open; filled only when PortQuery::holders asks for it.
    bool holdersLooked = false;
    std::vector<PortHolder> holders;
    int unreadableProcesses = 0;  // processes whose open files this user may not see
};

// Where the system's tables are, so everything can be tried on a made-up tree.
struct PortRoots {
    std::string sysClassTty = "/sys/class/tty";
    std::string proc = "/proc";
    std::string groupFile = "/etc/group";
    std::string dev = "/dev";  // where the ttys' nodes are, for the adapters found by identity
};

// Where describePort looks unless told otherwise: the system's tables (tests point it elsewhere).
extern PortRoots portRoots;

struct PortQuery {
    bool holders = false;  // look through every process's open files under /proc
    PortRoots roots = portRoots;
};

struct PortReport {
    std::vector<PortInfo> ports;       // every entry of the port list, in its order
    std::vector<std::string> leftOut;  // the entries past COM4, which cannot be chosen
    bool fromEnvironment = false;      // the list is KAVLINA_PORTS, not the machine's own ports
};

// One path, as though it were COM`com`.
PortInfo describePort(const std::string& path, int com = 0, const PortQuery& query = {});

// Every entry of a list, COM numbers given in order; the /proc look-up is one pass for all.
PortReport describePorts(const std::vector<std::string>& list, const PortQuery& query = {});

// The port list of this run (KAVLINA_PORTS or the machine's scan).
PortReport describePorts(const PortQuery& query = {});

// Processes other than this one holding each device (resolved paths) open, by the links under
// <procRoot>/<pid>/fd. At most maxProcesses processes and maxFds descriptors each are looked at.
struct HolderScan {
    std::vector<std::vector<PortHolder>> holders;  // one list per device, in the given order
    int unreadableProcesses = 0;
};
inline constexpr int maxProcesses = 65536;
inline constexpr int maxFds = 4096;
HolderScan findHolders(const std::vector<std::string>& devices, const std::string& procRoot = "/proc");
