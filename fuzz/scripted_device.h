// The device of the protocol fuzz targets: the fuzz bytes as its replies, then silence, and a
// user interface that records what the user would have seen.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/protocol.h"

// The device's bytes, then silence.
class ScriptLine : public SerialLine {
public:
    ScriptLine(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    std::vector<uint8_t> sent;
    size_t receives = 0;
    int opens = 0, releases = 0;

    bool openLine() override {
        ++opens;
        return true;
    }
    void sendByte(int16_t value) override { sent.push_back(static_cast<uint8_t>(value & 0xFF)); }
    uint16_t receiveByte() override {
        size_t at = receives++;
        return at < size_ ? data_[at] : rxTimeout;
    }
    void releaseLine() override { ++releases; }
    std::string errorText() const override { return {}; }

private:
    const uint8_t* data_;
    size_t size_;
};

class RecordingUi : public DeviceUi {
public:
    std::vector<std::pair<uint16_t, std::string>> messages;
    int shows = 0, hides = 0;
    bool waiting = false, messageWhileWaiting = false;
    int lastDone = 0;
    bool progressBackwards = false;

    void message(uint16_t options, const std::string& text) override {
        if (waiting) messageWhileWaiting = true;
        messages.emplace_back(options, text);
    }
    void showWait() override {
        ++shows;
        waiting = true;
    }
    void progress(int done, int total) override {
        if (done < lastDone || done > total || total != maxBlocks) progressBackwards = true;
        lastDone = done;
    }
    void hideWait() override {
        ++hides;
        waiting = false;
    }
};
