/*
 * Runs one write-and-check attempt at a time per bay, each on a thread of its own. start claims a
 * bay by moving it to writing under m_ and then launches run, which writes the program, reads it
 * back, compares, appends the audit record and settles the final state. Status changes made by run
 * go through update, which applies them under m_ and calls changed once the lock is released.
 * cancel raises a flag that each exchange polls through BayProgress, then joins the threads;
 * nothing here lowers it again, so a cancelled station starts no further attempt.
 */
#include "core/station.h"

#include <unistd.h>

#include "base/monoclock.h"
#include "core/auditlog.h"
#include "core/programcompare.h"
#include "core/portinfo.h"
#include "core/exchange.h"
#include "core/programfile.h"
#include "core/protocol.h"
#include "core/stopflag.h"

const char* bayStateKey(BayState state) {
    switch (state) {
    case BayState::waiting: return "waiting";
    case BayState::writing: return "writing";
    case BayState::verifying: return "verifying";
    case BayState::passed: return "pass";
    case BayState::failed: return "fail";
    case BayState::stopped: return "stopped";
    }
    // Reached only by a value outside the enum.
    return "waiting";
}

// status is shared with the bay's thread and guarded by m_, except port and adapter, which keep
// the values the constructor gave them. thread has no lock: start, wait and cancel touch it on the
// caller's side, so those calls must not overlap.
struct Station::Bay {
    int index = 0;
    BayStatus status;
    std::thread thread;
};

namespace {

// The progress of one exchange into the bay's status; a cancel of the station stops it.
class BayProgress : public TransferProgress {
public:
    // cancel is held by reference, so the station has to outlive the exchange; its destructor
    // joins the threads for that reason.
    BayProgress(std::function<void(int, int)> blocks, const std::atomic<bool>& cancel)
        : blocks_(std::move(blocks)), cancel_(cancel) {}
    void blocks(int done, int total) override { blocks_(done, total); }
    bool cancelRequested() override { return cancel_.load() || stopRequested(); }

private:
    std::function<void(int, int)> blocks_;
    const std::atomic<bool>& cancel_;
};

// Why an exchange failed, short enough for a tile.
std::string failureText(const char* what, const TransferOutcome& o, const TermiosLine& line) {
    // Blocks are counted from 0 inside and from 1 in the text: block 4 reads " in block 5".
    const std::string where = o.stage == TransferStage::blocks && o.block >= 0
                                  ? " in block " + std::to_string(o.block + 1)
                                  : std::string(stageAfter(o.stage, o.block));
    std::string t = std::string(what) + ": ";
    // The order matters: a port that did not open has its own error text, and a line that went
    // away is named as such before the result, which would show only a symptom like no answer.
    if (o.result == TransferResult::openFailed) return t + line.errorText();
    if (line.gone()) return t + "the line went away" + where;
    switch (o.result) {
    case TransferResult::noAnswer: return t + "no answer" + where;
    case TransferResult::refused: return t + "refused" + where;
    case TransferResult::unknownReply: return t + "unknown reply" + where;
    case TransferResult::eepromError: return t + "EEPROM error" + where;
    case TransferResult::checksumError: return t + "checksum error" + where;
    case TransferResult::tooSlow: return t + "too slow" + where;
    case TransferResult::cancelled: return t + "stopped" + where;
    default: return t + "failed" + where;
    }
}

}  // namespace

Station::Station(StationJob job, const std::vector<std::string>& ports) : job_(std::move(job)) {
    for (size_t i = 0; i < ports.size(); ++i) {
        auto b = std::make_unique<Bay>();
        b->index = static_cast<int>(i);
        b->status.port = ports[i];
        if (const PortInfo info = describePort(ports[i]); info.usb)
            b->status.adapter = info.usb->ids() + (info.usb->serial.empty() ? "" : ":" + info.usb->serial);
        bays_.push_back(std::move(b));
    }
}

// Joining here is required: destroying a std::thread that is still joinable ends the process, and
// run uses the members until it returns.
Station::~Station() { cancel(); }

bool Station::start(int index) {
    if (index < 0 || index >= bays()) return false;
    Bay& bay = *bays_[static_cast<size_t>(index)];
    {
        std::lock_guard lock(m_);
        // Check and claim share one lock, so two callers cannot both start the bay. A stopped bay
        // has to go through resume first; waiting, passed and failed ones may start at once.
        if (bay.status.busy() || bay.status.state == BayState::stopped || cancel_) return false;
        bay.status.state = BayState::writing;
        bay.status.block = 0;
        bay.status.blocks = 0;
        bay.status.reason.clear();
        bay.status.differingSteps.clear();
    }
    // The thread of the attempt before has ended (the bay was not busy); join it first.
    if (bay.thread.joinable()) bay.thread.join();
    // This call comes on the caller's thread, before the new thread exists, so a listener sees
    // writing first.
    if (changed) changed(index);
    bay.thread = std::thread([this, &bay] { run(bay); });
    return true;
}

void Station::resume(int index) {
    if (index < 0 || index >= bays()) return;
    Bay& bay = *bays_[static_cast<size_t>(index)];
    {
        std::lock_guard lock(m_);
        if (bay.status.state != BayState::stopped) return;
        bay.status.state = BayState::waiting;
        // Without this reset the next single failure would reach stopAfter again and stop the bay
        // at once.
        bay.status.failuresInRow = 0;
        bay.status.reason.clear();
    }
    if (changed) changed(index);
}

BayStatus Station::status(int index) const {
    std::lock_guard lock(m_);
    return bays_[static_cast<size_t>(index)]->status;
}

std::vector<BayStatus> Station::status() const {
    std::lock_guard lock(m_);
    std::vector<BayStatus> all;
    for (const auto& b : bays_) all.push_back(b->status);
    return all;
}

bool Station::anyBusy() const {
    std::lock_guard lock(m_);
    for (const auto& b : bays_)
        if (b->status.busy()) return true;
    return false;
}

int Station::watchPorts() {
    int started = 0;
    for (int i = 0; i < bays(); ++i) {
        Bay& bay = *bays_[static_cast<size_t>(i)];
        const bool here = access(bay.status.port.c_str(), F_OK) == 0;
        bool back = false, changedNow = false;
        {
            std::lock_guard lock(m_);
            // Only a change of presence counts. present begins as true, so a port missing at the
            // first look is just marked absent, and its first appearance then starts an attempt.
            if (here != bay.status.present) {
                back = here;
                bay.status.present = here;
                changedNow = true;
            }
        }
        if (changedNow && changed) changed(i);
        // Called after the lock is released, since start takes m_ itself and the mutex is not
        // recursive. A port that returns while its bay is busy or stopped starts nothing, and
        // later looks do not try again until it has gone and come back.
        if (back && start(i)) ++started;
    }
    return started;
}

void Station::cancel() {
    cancel_ = true;
    wait();
}

void Station::wait() {
    for (auto& b : bays_)
        if (b->thread.joinable()) b->thread.join();
}

void Station::update(Bay& bay, const std::function<void(BayStatus&)>& change) {
    {
        std::lock_guard lock(m_);
        change(bay.status);
    }
    // Outside the lock, so that the listener may call status, which locks m_.
    if (changed) changed(bay.index);
}

void Station::run(Bay& bay) {
    const long long t0 = nowMs();
    TermiosLine line(bay.status.port, job_.timeouts);
    SleepClock clock;
    BayProgress progress([&](int done, int total) { update(bay, [&](BayStatus& s) { s.block = done, s.blocks = total; }); },
                         cancel_);
    const DeviceLink link{line, clock, progress};

    std::string reason;
    // 0 is a match, 1 a difference, 4 a port that did not open, 5 any other failed exchange.
    int exitStatus = 0;
    std::vector<int> differing;
    const TransferOutcome written = downloadProgram(link, job_.options, job_.program);
    if (!written.ok()) {
        reason = failureText("write", written, line);
        exitStatus = written.result == TransferResult::openFailed ? 4 : 5;
    } else {
        // The block counts return to 0 because the read-back reports its own progress from the
        // beginning.
        update(bay, [](BayStatus& s) { s.state = BayState::verifying, s.block = 0, s.blocks = 0; });
        DeviceSteps steps;
        const TransferOutcome read = uploadProgram(link, steps);
        if (!read.ok()) {
            reason = failureText("verify", read, line);
            exitStatus = read.result == TransferResult::openFailed ? 4 : 5;
        } else {
            const ProgramComparison c = compareWithDevice(job_.program, job_.program.stepCount, steps);
            if (!c.same()) {
                exitStatus = 1;
                for (const StepDifference& d : c.differences) differing.push_back(d.step + 1);
                reason = "verify: " + std::to_string(c.differences.size()) + " of " + std::to_string(c.steps) +
                         " steps differ, the first is step " + std::to_string(c.differences.front().step + 1);
            }
        }
    }
    line.releaseLine();
    // Taken before the audit record is written, so the duration covers the exchanges and the
    // compare but not the logging.
    const long long ms = nowMs() - t0;

    std::string logProblem;
    if (!job_.logPath.empty()) {
        AuditRecord r;
        r.operatorName = job_.operatorName;
        r.command = "station";
        r.port = bay.status.port;
        r.adapter = bay.status.adapter;
        r.file = job_.file;
        r.fingerprint = job_.fingerprint;
        r.steps = job_.program.stepCount;
        r.options = job_.options;
        r.version = job_.version;
        // A difference needs no reason here, as the record carries the step numbers in
        // differingSteps.
        r.result = exitStatus == 0 ? "ok" : exitStatus == 1 ? "different" : "failed: " + reason;
        r.exitStatus = exitStatus;
        r.differingSteps = differing;
        r.attempts = 1;
        r.durationMs = ms;
        FileError error;
        std::string text;
        if (appendAuditRecord(job_.logPath, r, &error, &text)) sendToSystemLog(r, text);
        else logProblem = job_.logPath + ": the audit record cannot be written: " + fileErrorText(error);
    }

    // One update sets counters, state and reason together, so a reader never sees a final state
    // with old counts. A log problem turns a match into a failure, or is added to the reason
    // already there.
    update(bay, [&](BayStatus& s) {
        ++s.attempts;
        s.lastMs = ms;
        s.differingSteps = differing;
        // A device that cannot be accounted for does not pass.
        if (!logProblem.empty()) reason = reason.empty() ? logProblem : reason + "; " + logProblem;
        if (reason.empty()) {
            s.state = BayState::passed;
            ++s.passes;
            s.failuresInRow = 0;
            s.reason.clear();
            return;
        }
        s.state = BayState::failed;
        ++s.failures;
        ++s.failuresInRow;
        s.reason = reason;
        // With stopAfter 3, the third failure in a row replaces failed by stopped; a pass in
        // between sets the count back to 0.
        if (job_.stopAfter > 0 && s.failuresInRow >= job_.stopAfter) {
            s.state = BayState::stopped;
            s.reason = "stopped after " + std::to_string(s.failuresInRow) + " failures in a row; the last: " + reason;
        }
    });
}
