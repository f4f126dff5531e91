// The wire trace, for diagnosis in the field: every byte sent and received on one or more lines,
// with a millisecond time stamp and what it means in the protocol (command, frame, block n,
// checksum, acknowledge), and the line being opened and released.
//
// A TraceLine sits in front of the real line and only notes each byte with its time; a writer
// thread of the TraceFile works out the meanings and writes them in batches, so a transfer never
// waits for the disk.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/serialline.h"
#include "core/textstream.h"
#include "core/wire.h"

enum class TraceKind : uint8_t { opened, openFailed, sent, received, released };

// Follows one line's exchanges event by event and says what each byte means there. Knows the
// bytes and frames of wire.h; it reads the protocol, it does not run it.
class TraceMeaning {
public:
    // The meaning of the next event: the byte sent or received, or why none came; waitedMs is
    // how long a receive waited (for a missing reply).
    std::string next(TraceKind kind, Received value, long long waitedMs = 0);

private:
    enum class Due {
        command,          // outside an exchange, or between the two parts of a download
        commandReply,
        setupFrame,
        setupReply,
        countFrame,
        countReply,
        blockData,
        blockChecksum,
        blockStatus,
        uploadStatus,
        uploadData,
        uploadChecksum,
    };
    std::string dueText() const;

    Due due_ = Due::command;
    uint8_t command_ = 0;
    int index_ = 0;       // byte within the frame or block
    int block_ = 0;
    int blocks_ = 0;      // of the download under way
    Frame blockBytes_{};  // the download's block so far
    uint8_t sum_ = 0;     // its checksum, or the upload's running sum
};

// The file at path begins as a wire trace does: one an earlier run wrote.
bool isWireTrace(const std::string& path);

class TraceFile {
public:
    TraceFile() = default;
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Creates path, writes the heading and starts the writer; false with the reason in error. An existing
    // file is emptied when replace is true, and refused (exists) when it is false.
    bool open(const std::string& path, FileError* error = nullptr, bool replace = true);
    bool isOpen() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

    // A line to be traced, by the name its lines carry (a port path); returns its number.
    int addLine(const std::string& name);
    // Notes one event of a line at ns (nowNs): the byte sent or received, or why none came;
    // sinceNs is when a receive began to wait, text the reason of a failed open.
    void note(int line, TraceKind kind, Received value, long long ns, long long sinceNs = 0,
              std::string text = {});

    // Asks the writer to write what it holds now, without waiting for it.
    void flush();
    // Writes everything, stops the writer and closes the file. False when a write failed, with
    // the reason in error (a system error): the trace is then incomplete.
    bool close(FileError* error = nullptr);

private:
    struct Event {
        int line;
        TraceKind kind;
        Received value;
        long long ns, sinceNs;
        std::string text;
    };
    void run();
    void write(const std::vector<Event>& events);

    std::FILE* file_ = nullptr;
    std::string path_;
    long long startNs_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> pending_;
    std::vector<std::string> names_;
    std::vector<std::unique_ptr<TraceMeaning>> meanings_;
    bool stop_ = false;
    bool flushNow_ = false;
    int writeError_ = 0;
    std::thread writer_;
};

// Forwards every operation to the line behind it and notes it in the trace.
class TraceLine : public SerialLine {
public:
    TraceLine(SerialLine& line, TraceFile& trace, const std::string& name);

    bool openLine() override;
    // Every byte handed over is noted, whether or not the line took it all.
    Sent sendBytes(const uint8_t* bytes, size_t n) override;
    Received receiveByte() override;
    void releaseLine() override;
    std::string errorText() const override { return line_.errorText(); }
    // The rest goes through untouched, so the line behind works as it would untraced.
    void expect(int n) override { line_.expect(n); }
    void setCancelCheck(std::function<bool()> check) override { line_.setCancelCheck(std::move(check)); }
    bool deviceGone() const override { return line_.deviceGone(); }
    void exchangeCut() override { line_.exchangeCut(); }

    // Where the line goes, noted with each open (the editor's port changes with its choice).
    std::function<std::string()> where;

private:
    SerialLine& line_;
    TraceFile& trace_;
    int id_;
};
