// DOS text-mode file streams, used for every file the system reads or writes.
// Writing turns each line feed into CR LF; reading drops carriage returns and stops at a
// byte 26 (Ctrl-Z), as the files exchanged with DOS machines expect.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

class TextReader {
public:
    TextReader() = default;
    ~TextReader() { close(); }
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // False when the file cannot be opened (errno tells why).
    bool open(const std::string& path);
    bool isOpen() const { return file_ != nullptr; }
    void close();

    // Next data byte (0..255), or -1 at the end of the data: end of file, a byte 26, or a
    // read error (see failed()).
    int get();
    // Moves to a raw byte offset from the start; the data may continue past an earlier Ctrl-Z.
    bool seek(long offset);
    // A read error happened (as opposed to a plain end of file).
    bool failed() const { return failed_; }

private:
    std::FILE* file_ = nullptr;
    bool ended_ = false;
    bool failed_ = false;
};

// Writes a file so that the target is either replaced completely or left as it was.
// Regular files (and new ones) are written to a temporary file in the same directory, flushed
// to disk and renamed over the target only by commit(); anything that is not a regular file
// (a device such as /dev/full) is written in place, and any write error still fails commit().
class TextWriter {
public:
    TextWriter() = default;
    ~TextWriter() { discard(); }
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // False when the file cannot be created (also when an existing target is not writable).
    bool open(const std::string& path);
    bool isOpen() const { return file_ != nullptr; }

    void put(char c);               // '\n' goes out as CR LF
    void write(const std::string& text);
    void write(const char* text);

    // Flushes, syncs, closes and puts the file in place. False when any step failed; the
    // previous file is then untouched and the temporary file removed.
    bool commit();
    // Drops everything written; the previous file stays as it was.
    void discard();

private:
    std::FILE* file_ = nullptr;
    std::string target_;            // what is replaced on commit
    std::string temp_;              // empty when writing in place
    bool failed_ = false;
};
