// Time to describe the port list: what the Serialport dialog asks for when it opens (sysfs and
// access for each port, no /proc) and what a full look adds (every process's open files, once
// for all ports), on a made-up sysfs with seven USB adapters and on this machine's own list.
#include <dirent.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/portinfo.h"
#include "support/port_tree.h"
#include "support/report.h"

namespace {

// Milliseconds per call, one sample per run of `calls` calls.
template <class F>
std::vector<double> sample(int runs, int calls, F&& f) {
    std::vector<double> out;
    for (int r = 0; r <= runs; ++r) {  // the first is a warm-up
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) f();
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (r > 0) out.push_back(took.count() / calls);
    }
    return out;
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

int main(int argc, char** argv) {
    const int runs = intArg(argc, argv, "runs", 5);
    Report report("port information");
    PortTree tree;
    std::vector<std::string> list;
    for (int i = 0; i < 7; ++i) {  // the most the port list counts, behind a hub
        std::string name = "ttyUSB" + std::to_string(i), port = "1-" + std::to_string(i + 1) + ".4.2";
        tree.usbSerial(name, port, "ftdi_sio", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
        list.push_back(tree.path(name));
    }
    PortQuery dialog;
    dialog.roots = tree.roots();
    PortQuery full = dialog;
    full.roots.proc = "/proc";
    full.holders = true;

    report.add("7 USB ports, sysfs and access", "ms", sample(runs, 200, [&] { describePorts(list, dialog); }));
    report.add("7 USB ports, with /proc", "ms", sample(runs, 10, [&] { describePorts(list, full); }), "", "",
               std::to_string(countProcesses()) + " processes");
    PortQuery own;
    own.holders = true;
    report.add("this machine's list, with /proc", "ms", sample(runs, 10, [&] { describePorts(own); }), "", "",
               std::to_string(describePorts().ports.size()) + " ports");
    report.info(std::to_string(runs) + " runs each after a warm-up; a made-up sysfs in /tmp, the real /proc");
    report.print();
    report.writeJson(jsonPathArg(argc, argv));
    return 0;
}
