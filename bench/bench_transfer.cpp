// Wall time and CPU time of a full download and a full upload against the paced simulator,
// beside the floor the wire itself sets (bytes at 2400 baud plus the protocol's pauses).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fake_link.h"
#include "support/sim_process.h"
#include "core/protocol.h"
#include "core/store.h"
#include "core/termiosline.h"

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string simPath(int argc, char** argv) {
    if (argc > 1) return argv[1];
    if (const char* env = std::getenv("KAVLINA_SIM")) return env;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "kavlina-sim";
    std::string dir(self, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../kavlina-sim";   // bench/ sits in the build directory
}

struct Figures {
    double wall, cpu, floor;
};

void print(const char* name, const Figures& f, long bytes) {
    std::printf("%-9s wall %6.3f s  wire floor %6.3f s  ratio %5.3f  cpu %6.4f s (%.2f%% of wall)  %ld bytes\n",
                name, f.wall, f.floor, f.wall / f.floor, f.cpu, 100.0 * f.cpu / f.wall, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    const double byteSeconds = 10.0 / 2400;
    SimProcess sim({}, simPath(argc, argv));
    if (sim.path().empty()) {
        std::fprintf(stderr, "bench_transfer: the simulator did not start (%s)\n", sim.errors().c_str());
        return 1;
    }
    resetStore();
    programStore.stepCount = 500;
    for (int s = 0; s < 512; ++s) {
        programStore.slots[s].outputs = static_cast<int16_t>(s & 0xFF);
        programStore.slots[s].delay = static_cast<int16_t>(1 + s % 99);
    }
    TermiosLine line(sim.path());
    SleepClock clock;
    FakeUi ui;
    DeviceLink link{line, clock, ui};

    // Download: 0xC9, setup frame, 0xCA, count frame, 64 blocks; replies 4 + 64 x 2.
    const long downBytes = 1 + 16 + 1 + 16 + 64 * 16 + 4 + 64 * 2;
    const double downPauses = (100 + 1000 + 100 + 100 + 64 * 20) / 1000.0;
    auto t0 = std::chrono::steady_clock::now();
    double c0 = cpuSeconds();
    downloadPrograms(link);
    Figures down{std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                 cpuSeconds() - c0, downBytes * byteSeconds + downPauses};
    line.releaseLine();
    bool downOk = ui.messages.size() == 1 && ui.messages[0].second == downloadOkText;

    // Upload: 0xCB; ack, 64 x (status + 16), checksum.
    const long upBytes = 1 + 1 + 64 * 17 + 1;
    resetSlots();
    t0 = std::chrono::steady_clock::now();
    c0 = cpuSeconds();
    uint16_t up = uploadPrograms(link);
    Figures upload{std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                   cpuSeconds() - c0, upBytes * byteSeconds};
    line.releaseLine();
    sim.stop();
    rusage child{};
    getrusage(RUSAGE_CHILDREN, &child);

    std::printf("transfers against kavlina-sim at 2400 baud (one character = %.3f ms)\n", byteSeconds * 1000);
    print("download", down, downBytes);
    print("upload", upload, upBytes);
    std::printf("simulator cpu for both: %.4f s\n",
                child.ru_utime.tv_sec + child.ru_stime.tv_sec + (child.ru_utime.tv_usec + child.ru_stime.tv_usec) / 1e6);
    if (!downOk || up != uploadOk) {
        std::fprintf(stderr, "bench_transfer: a transfer failed (download %s, upload %u)\n",
                     downOk ? "ok" : "failed", up);
        return 1;
    }
    return 0;
}
