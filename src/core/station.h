// A production station: one program written into device after device at several bays, each
// device read back and compared, every attempt appended to the audit log. No screen: the bays
// run on threads of their own, and whoever shows them (the station view, the JSON lines) reads
// their status and is told when one changes.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/store.h"
#include "core/termiosline.h"

enum class BayState { waiting, writing, verifying, passed, failed, stopped };

// "waiting", "writing", "verifying", "pass", "fail", "stopped"
const char* bayStateKey(BayState state);

struct BayStatus {
    std::string port;
    std::string adapter;  // vendor:product[:serial] of a USB adapter, empty for none
    BayState state = BayState::waiting;
    int block = 0, blocks = 0;  // of the exchange under way
    std::string reason;         // why the last attempt failed, or why the bay stopped
    std::vector<int> differingSteps;  // 1-based, of a failed compare
    int passes = 0, failures = 0;
    int failuresInRow = 0;
    int attempts = 0;
    long long lastMs = 0;  // how long the last attempt took
    bool present = true;   // the port is there (an adapter per device: plugged in)
    bool busy() const { return state == BayState::writing || state == BayState::verifying; }
};

struct StationJob {
    std::string file;
    ProgramStore program;  // read once, checked for the device before the station starts
    SetupOptions options;
    std::string fingerprint;
    std::string operatorName;
    std::string logPath;   // empty: no audit log
    std::string version;
    int stopAfter = 0;     // a bay stops after this many failures in a row; 0: never
    LineTimeouts timeouts;
};

class Station {
public:
    Station(StationJob job, const std::vector<std::string>& ports);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    const StationJob& job() const { return job_; }
    int bays() const { return static_cast<int>(bays_.size()); }
    // Starts an attempt at the bay (0-based): false when it is busy or has stopped.
    bool start(int bay);
    // A stopped bay takes devices again, its failures in a row forgotten.
    void resume(int bay);
    BayStatus status(int bay) const;
    std::vector<BayStatus> status() const;
    bool anyBusy() const;
    // Looks whether each bay's port is there: a bay whose port went away (its adapter unplugged
    // with the device) starts by itself when the port comes back. Returns how many started.
    int watchPorts();
    // Stops every attempt under way where it is (nothing more is sent) and waits for the bays.
    void cancel();
    // Waits for the attempts under way.
    void wait();
    // Called on a bay's thread after each change of its status; set it before the first start.
    std::function<void(int bay)> changed;

private:
    struct Bay;
    void run(Bay& bay);
    void update(Bay& bay, const std::function<void(BayStatus&)>& change);

    StationJob job_;
    std::vector<std::unique_ptr<Bay>> bays_;
    mutable std::mutex m_;
    std::atomic<bool> cancel_{false};
};
