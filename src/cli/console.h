// What every subcommand shares: how it is called, its exit statuses, and the console it speaks on:
// result lines on standard output, errors on standard error, JSON Lines with --json, a progress
// bar on a terminal, nothing but errors with -q. Safe to use from the threads of several ports.
#pragma once
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "core/exchange.h"
#include "core/json.h"

// The exit statuses, stable for scripts.
enum ExitStatus : int {
    exitOk = 0,          // done
    exitDifferent = 1,   // verify: the device holds something else
    exitUsage = 2,       // the command line is wrong
    exitFile = 3,        // a file could not be read or written, or holds what the device cannot take
    exitPort = 4,        // the port could not be opened: missing, busy, no permission
    exitDevice = 5,      // the device failed: no answer, EEPROM error, checksum error, line lost
};

struct Subcommand;

// A subcommand as it is called: its entry, its words parsed against the entry's options, and the
// two streams.
struct Invocation {
    const Subcommand* command = nullptr;
    std::string name;
    std::vector<std::string> words;  // as given, after the subcommand's word
    ParsedArgs args;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};


class Console {
public:
    // bar: draw the progress bar (stderr is a terminal and neither quiet nor json).
    Console(std::FILE* out, std::FILE* err, bool quiet, bool json, bool bar);
    ~Console();

    bool quiet() const { return quiet_; }
    bool json() const { return json_; }

    // A result line on standard output (not with -q or --json).
    void result(const std::string& line);
    // Result lines go to standard error instead (standard output carries data).
    void resultsToError() { results_ = err_; }
    // "kavlina: " and the text on standard error, unless -q.
    void note(const std::string& text);
    // "kavlina: " and the text on standard error, always.
    void error(const std::string& text);
    // An event on standard output, with --json only.
    void event(const JsonObject& object);

    // The progress bar: one line on standard error, redrawn in place, for one or more tasks (a
    // task is one port's work). The bar shows the least advanced task.
    struct Part {
        ExchangeKind kind;
        int blocks = 0;  // of a download
    };
    int addTask(std::string command, std::vector<Part> parts);
    // Task t entered part p at a stage with done of total blocks.
    void progress(int task, int part, TransferStage stage, int done, int total);
    void taskDone(int task);
    // Takes the bar off the screen (before the last words).
    void endBar();

    // Whether standard output took everything (checked at the end).
    bool outputFailed();

private:
    struct Task {
        std::string command;
        std::vector<Part> parts;
        int part = 0;
        TransferStage stage = TransferStage::open;
        int done = 0, total = 0;
        double position = 0;    // seconds into the model of the whole task
        long long at = 0;       // when position was last set (ns)
        bool finished = false;
    };
    double modelTotal(const Task& t) const;
    double modelPosition(const Task& t) const;
    std::string headText(const Task& t, int part) const;
    size_t labelWidth() const;
    void drawBar(bool force);
    void clearBar();

    std::FILE* out_;
    std::FILE* err_;
    std::FILE* results_;
    bool quiet_, json_, bar_;
    std::mutex m_;
    std::vector<Task> tasks_;
    long long startNs_ = 0;
    long long lastDrawNs_ = 0;
    bool barShown_ = false;
};

// Seconds as "m:ss" (or "h:mm:ss").
std::string clockText(double seconds);

struct FileError;
// Why a file (`what`: "trace", "listing", "program file") is not written to path, in one line
// without the "kavlina: " head: checkTarget's refusals say how to go ahead.
std::string targetRefusal(const std::string& path, const std::string& what, const FileError& error);
