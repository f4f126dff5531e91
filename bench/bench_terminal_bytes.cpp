// Bytes the terminal driver sends for a full first frame and for ticking one check box in a
// dialog: the cost of a screen update over a slow line (ssh, a serial console).
#include <benchmark/benchmark.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/terminal.h"

namespace {

// A pseudo-terminal whose master side counts what arrives.
class CountingPty {
public:
    CountingPty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
        struct winsize ws {};
        ws.ws_col = 80;
        ws.ws_row = 25;
        ioctl(master_, TIOCSWINSZ, &ws);
        in = fdopen(slave, "r");
        out = fdopen(dup(slave), "w");
        slave_ = slave;
        reader_ = std::thread([this] {
            char buf[4096];
            while (!stop_) {
                struct pollfd p = {master_, POLLIN, 0};
                if (poll(&p, 1, 10) <= 0) continue;
                ssize_t n = read(master_, buf, sizeof buf);
                if (n > 0) count_ += static_cast<size_t>(n);
            }
        });
    }
    ~CountingPty() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (in) fclose(in);
        if (out) fclose(out);
        if (master_ >= 0) close(master_);
    }
    // Bytes that reached the master since the last call; waits for the line to drain.
    size_t take() {
        int pending = 1;
        for (int i = 0; i < 1000 && pending > 0; ++i) {
            if (ioctl(slave_, TIOCOUTQ, &pending) != 0) pending = 0;
            if (pending > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The reader may still hold a chunk: wait until it has gone quiet.
        size_t last;
        do {
            last = count_;
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        } while (count_ != last);
        size_t n = count_ - taken_;
        taken_ = count_;
        return n;
    }
    FILE* in = nullptr;
    FILE* out = nullptr;

private:
    int master_ = -1, slave_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> count_{0};
    size_t taken_ = 0;
};

TSItem* outputs() {
    TSItem* items = nullptr;
    for (int i = 8; i >= 1; --i) items = new TSItem("Output ~" + std::to_string(i) + "~", items);
    return items;
}

void BM_ToggleOneCheckBox(benchmark::State& state, const char* term) {
    setenv("LC_ALL", "C.UTF-8", 1);
    CountingPty pty;
    auto driver = std::make_unique<TTerminalDriver>(pty.out, pty.in, term);
    if (!driver->ok()) {
        state.SkipWithError(driver->error().c_str());
        return;
    }
    TProgram::setDriver(std::move(driver));
    {
        TApplication app(TProgInit{TProgram::initStatusLine, TProgram::initMenuBar, TProgram::initDeskTop});
        auto* dialog = new TDialog(TRect(20, 4, 60, 18), "Program");
        auto* boxes = new TCheckBoxes(TRect(3, 2, 20, 10), outputs());
        dialog->insert(boxes);
        TProgram::deskTop->insert(dialog);
        app.flushScreen();
        const size_t first = pty.take();
        size_t toggles = 0, bytes = 0;
        for (auto _ : state) {
            boxes->value ^= 1;
            app.flushScreen();
            state.PauseTiming();
            bytes += pty.take();
            ++toggles;
            state.ResumeTiming();
        }
        state.counters["first_frame_bytes"] = static_cast<double>(first);
        state.counters["bytes_per_toggle"] = toggles ? static_cast<double>(bytes) / toggles : 0;
    }
    TProgram::setDriver(nullptr);
}

BENCHMARK_CAPTURE(BM_ToggleOneCheckBox, xterm, "xterm-256color")->Iterations(50);
BENCHMARK_CAPTURE(BM_ToggleOneCheckBox, tmux, "tmux-256color")->Iterations(50);
BENCHMARK_CAPTURE(BM_ToggleOneCheckBox, linux_console, "linux")->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
