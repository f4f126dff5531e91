// A scripted device behind a fake line, a fake clock that records the pauses, and a progress
// sink that records what a transfer told: the protocol's unit tests and its fuzz targets share
// them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/protocol.h"

// Script entries beyond a byte (0..255).
constexpr int replySum = -1;        // the 8-bit sum of the last 16 bytes sent
constexpr int replyWrongSum = -2;   // that sum plus one
constexpr int hangUp = -3;          // the device goes away: nothing more ever arrives
constexpr int replyMissing = -4;    // one reply that does not come in time
constexpr int waitCut = -5;         // the line ends the wait itself (a termination), unasked

// What a receive brings that brings no byte.
constexpr Received timedOut = Received::none(LineStatus::timedOut);
constexpr Received lineLost = Received::none(LineStatus::lost);
constexpr Received cancelledWait = Received::none(LineStatus::cancelled);

class FakeLine : public SerialLine {
public:
    FakeLine() = default;
    // The device's bytes as they come, then silence.
    FakeLine(const uint8_t* data, size_t size) : replies(data, data + size) {}

    std::deque<int> replies;   // taken by receiveByte; once empty the device is silent
    std::vector<uint8_t> sent;
    std::vector<size_t> writes;   // bytes handed over by each send
    std::vector<int> expects;     // what expect() was told, in order
    int opens = 0, releases = 0;
    size_t receives = 0;
    bool failOpen = false;
    std::string failText;
    bool gone = false;         // hung up: every receive finds nothing
    // A slow device: every reply comes this long after it is asked for (time on the FakeClock).
    int replyDelayMs = 0;
    long long waitedMs = 0;
    // Runs as each receive begins, with the count of receives so far (this one included): a
    // test can make the user press a key in the middle of a transfer.
    std::function<void(size_t)> onReceive;
    // The cancel check, asked at every receive as a real line asks it while it waits; when it
    // says stop the reply stays unread.
    std::function<bool()> cancelCheck;
    size_t cancelChecks = 0;

    bool openLine() override {
        ++opens;
        return !failOpen;
    }
    Sent sendBytes(const uint8_t* bytes, size_t n) override {
        if (gone) return {0, LineStatus::lost};
        sent.insert(sent.end(), bytes, bytes + n);
        writes.push_back(n);
        return {n, LineStatus::ok};
    }
    void expect(int n) override { expects.push_back(n); }
    void setCancelCheck(std::function<bool()> check) override { cancelCheck = std::move(check); }
    Received receiveByte() override {
        ++receives;
        if (onReceive) onReceive(receives);
        if (cancelCheck) {
            ++cancelChecks;
            if (cancelCheck()) return cancelledWait;
        }
        waitedMs += replyDelayMs;
        if (gone) return lineLost;
        if (replies.empty()) return timedOut;
        const int r = replies.front();
        replies.pop_front();
        if (r == hangUp) {
            gone = true;
            replies.clear();
            return lineLost;
        }
        if (r == replyMissing) return timedOut;
        if (r == waitCut) return cancelledWait;
        if (r == replySum || r == replyWrongSum) {
            uint8_t sum = 0;
            for (size_t i = sent.size() >= 16 ? sent.size() - 16 : 0; i < sent.size(); ++i) sum += sent[i];
            return Received::of(r == replySum ? sum : static_cast<uint8_t>(sum + 1));
        }
        return Received::of(static_cast<uint8_t>(r));
    }
    void releaseLine() override { ++releases; }
    std::string errorText() const override { return failText; }
    bool deviceGone() const override { return gone; }
};

// Pauses with the number of bytes sent before each, so their order and length can be checked.
// Time moves only by the pauses and by the line's slow replies.
class FakeClock : public Clock {
public:
    explicit FakeClock(const FakeLine* line = nullptr) : line_(line) {}
    std::vector<std::pair<size_t, int>> pauses;
    long long elapsedMs = 0;

    void delayMs(int ms) override {
        pauses.emplace_back(line_ ? line_->sent.size() : 0, ms);
        elapsedMs += ms;
    }
    long long nowMs() const override { return elapsedMs + (line_ ? line_->waitedMs : 0); }

private:
    const FakeLine* line_;
};

class RecordingProgress : public TransferProgress {
public:
    std::vector<TransferStage> stages;
    int lastDone = -1, lastTotal = -1;
    int blockReports = 0;
    bool countedBackwards = false;   // done fell, passed total, or total changed

    void stage(TransferStage s) override { stages.push_back(s); }
    void blocks(int done, int total) override {
        if (blockReports > 0 && (done < lastDone || total != lastTotal)) countedBackwards = true;
        if (done < 0 || done > total) countedBackwards = true;
        ++blockReports;
        lastDone = done;
        lastTotal = total;
    }
    // Says stop once this many blocks are through (-1: never), or from when stop is set; counts
    // how often it was asked.
    int cancelAfterBlocks = -1;
    bool stop = false;
    int cancelAsks = 0;
    bool cancelRequested() override {
        ++cancelAsks;
        return stop || (cancelAfterBlocks >= 0 && lastDone >= cancelAfterBlocks);
    }

    // The long part began: the editor's WAIT window would be up.
    bool waited() const {
        for (TransferStage s : stages)
            if (s != TransferStage::open && s != TransferStage::command) return true;
        return false;
    }
};

// A line, a clock and a sink wired together as one device link.
struct FakeDevice {
    FakeLine line;
    FakeClock clock{&line};
    RecordingProgress progress;
    DeviceLink link{line, clock, progress};

    FakeDevice() = default;
    FakeDevice(const uint8_t* data, size_t size) : line(data, size) {}
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;
};

// A good device's replies to a download of the given number of blocks.
inline std::deque<int> goodDownload(int blocks) {
    std::deque<int> r = {devAck, devAck, devAck, devAck};
    for (int i = 0; i < blocks; ++i) {
        r.push_back(replySum);
        r.push_back(devAck);
    }
    return r;
}
