// A made-up /dev, /sys, /proc and /etc/group in a scratch directory, shaped as Linux has them
// for board UARTs, USB serial adapters and ACM devices, for the port information.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/portinfo.h"

class PortTree {
public:
    std::filesystem::path root, dev, sys, proc;

    PortTree() {
        char tmpl[] = "/tmp/kavlina-ports-XXXXXX";
        root = mkdtemp(tmpl);
        std::filesystem::permissions(root, std::filesystem::perms(0755));  // for tests run as another user
        dev = root / "dev";
        sys = root / "sys";
        proc = root / "proc";
        for (auto d : {dev / "serial/by-id", sys / "class/tty", proc}) std::filesystem::create_directories(d);
        std::ofstream(root / "group") << "root:x:0:\n";
    }
    ~PortTree() { std::filesystem::remove_all(root); }
    PortTree(const PortTree&) = delete;
    PortTree& operator=(const PortTree&) = delete;

    PortRoots roots() const {
        return {(sys / "class/tty").string(), proc.string(), (root / "group").string(), dev.string()};
    }
    std::string path(const std::string& name) const { return (dev / name).string(); }

    static void write(const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file) << text << "\n";
    }
    // Links as sysfs has them; only the last part of each target counts.
    void driver(const std::filesystem::path& dir, const char* subsystem, const char* name) const {
        std::filesystem::create_symlink(sys / "bus" / subsystem, dir / "subsystem");
        std::filesystem::create_symlink(sys / "bus" / subsystem / "drivers" / name, dir / "driver");
    }
    // The tty's class entry, its device link and its node in dev.
    void tty(const std::string& name, const std::filesystem::path& classDir, const std::filesystem::path& device) const {
        std::filesystem::create_directories(classDir);
        if (!device.empty()) std::filesystem::create_symlink(device, classDir / "device");
        std::filesystem::create_directory_symlink(classDir, sys / "class/tty" / name);
        std::ofstream(dev / name).put('\n');
    }
    // A USB device at bus port `usbPort` (e.g. "1-2") with one interface carrying the tty.
    // driver "cdc_acm" puts the tty on the interface as ACM devices do; any other driver puts
    // it under a usb-serial port device as USB serial adapters do.
    void usbSerial(const std::string& name, const std::string& usbPort, const char* driverName, const char* vid,
                   const char* pid, const char* maker, const char* product, const char* serial) const {
        auto usb = sys / "devices/pci0000:00/0000:00:14.0/usb1" / usbPort;
        auto iface = usb / (usbPort + ":1.0");
        std::filesystem::create_directories(iface);
        write(usb / "idVendor", vid);
        write(usb / "idProduct", pid);
        if (maker) write(usb / "manufacturer", maker);
        if (product) write(usb / "product", product);
        if (serial) write(usb / "serial", serial);
        driver(usb, "usb", "usb");
        driver(iface, "usb", driverName);
        if (std::string(driverName) == "cdc_acm") {
            tty(name, iface / "tty" / name, iface);
        } else {
            auto port = iface / name;
            std::filesystem::create_directories(port);
            driver(port, "usb-serial", driverName);
            tty(name, port / "tty" / name, port);
        }
    }
    // A UART on the board: the serial core's port devices stand between it and its driver.
    void uart(const std::string& name, const std::string& pnpId) const {
        auto pnp = sys / "devices/pnp0" / pnpId;
        auto ctrl = pnp / (pnpId + ":0");
        auto port = ctrl / (pnpId + ":0.0");
        std::filesystem::create_directories(port);
        driver(pnp, "pnp", "serial");
        driver(ctrl, "serial-base", "ctrl");
        driver(port, "serial-base", "port");
        tty(name, port / "tty" / name, port);
    }
    // A tty with no device behind it, as a virtual console.
    void virtualTty(const std::string& name) const { tty(name, sys / "devices/virtual/tty" / name, {}); }
};
