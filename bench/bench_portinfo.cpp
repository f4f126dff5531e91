// Time taken to describe the port list: what the Serialport dialog asks for when it opens
// (sysfs and access, no /proc) and what a full look adds (every process's open files).
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/portinfo.h"
#include "support/port_tree.h"

namespace {

template <class F>
double microsecondsPerRun(int runs, F&& f) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) f();
    std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    return took.count() / runs;
}

int countProcesses() {
    int n = 0;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] >= '0' && e->d_name[0] <= '9';
        closedir(d);
    }
    return n;
}

}  // namespace

int main() {
    // Seven USB adapters, the most the port list counts, behind hubs as deep as sysfs has them.
    PortTree tree;
    std::vector<std::string> list;
    for (int i = 0; i < 7; ++i) {
        std::string name = "ttyUSB" + std::to_string(i), port = "1-" + std::to_string(i + 1) + ".4.2";
        tree.usbSerial(name, port, "ftdi_sio", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
        list.push_back(tree.path(name));
    }
    PortQuery dialog;
    dialog.roots = tree.roots();
    PortQuery full = dialog;
    full.roots.proc = "/proc";
    full.holders = true;

    std::printf("port information, 7 USB adapters on a made-up sysfs\n");
    std::printf("  sysfs and access (Serialport dialog): %8.1f us per list\n",
                microsecondsPerRun(2000, [&] { describePorts(list, dialog); }));
    std::printf("  with the /proc look-up (%d processes): %8.1f us per list\n", countProcesses(),
                microsecondsPerRun(50, [&] { describePorts(list, full); }));
    std::printf("this machine's own port list (%zu ports), with /proc: %8.1f us\n", describePorts().ports.size(),
                microsecondsPerRun(50, [] { describePorts(PortQuery{true}); }));
    return 0;
}
