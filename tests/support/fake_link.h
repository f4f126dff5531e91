// A scripted line, a recording clock and a recording UI for the protocol tests.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/protocol.h"

// Script entries beyond a byte or rxTimeout.
constexpr int replySum = -1;        // the 8-bit sum of the last 16 bytes sent
constexpr int replyWrongSum = -2;   // that sum plus one

class FakeLine : public SerialLine {
public:
    std::deque<int> replies;              // consumed by receiveByte; empty means silence
    std::vector<uint8_t> sent;
    int opens = 0, releases = 0, receives = 0;
    bool failOpen = false;
    std::string failText;

    bool openLine() override {
        ++opens;
        return !failOpen;
    }
    void sendByte(int16_t value) override { sent.push_back(static_cast<uint8_t>(value & 0xFF)); }
    uint16_t receiveByte() override {
        ++receives;
        if (replies.empty()) return rxTimeout;
        int r = replies.front();
        replies.pop_front();
        if (r == replySum || r == replyWrongSum) {
            uint8_t sum = 0;
            for (size_t i = sent.size() >= 16 ? sent.size() - 16 : 0; i < sent.size(); ++i) sum += sent[i];
            return static_cast<uint16_t>(r == replySum ? sum : static_cast<uint8_t>(sum + 1));
        }
        return static_cast<uint16_t>(r);
    }
    void releaseLine() override { ++releases; }
    std::string errorText() const override { return failText; }
};

// Pauses with the number of bytes sent before each, so order and length can be checked.
class FakeClock : public Clock {
public:
    explicit FakeClock(const FakeLine& line) : line_(line) {}
    std::vector<std::pair<size_t, int>> pauses;
    void delayMs(int ms) override { pauses.emplace_back(line_.sent.size(), ms); }

private:
    const FakeLine& line_;
};

class FakeUi : public DeviceUi {
public:
    std::vector<std::pair<uint16_t, std::string>> messages;
    std::vector<std::string> trace;   // "show", "hide", "msg", "progress n/N"
    bool waitShown = false;
    bool messageWhileWaiting = false;
    int lastDone = -1, lastTotal = -1;

    void message(uint16_t options, const std::string& text) override {
        if (waitShown) messageWhileWaiting = true;
        messages.emplace_back(options, text);
        trace.push_back("msg");
    }
    void showWait() override {
        waitShown = true;
        trace.push_back("show");
    }
    void progress(int done, int total) override {
        lastDone = done;
        lastTotal = total;
    }
    void hideWait() override {
        waitShown = false;
        trace.push_back("hide");
    }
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
