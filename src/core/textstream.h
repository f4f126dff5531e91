// DOS text-mode file streams, used for every file the system reads or writes.
// Writing turns each line feed into CR LF; reading drops carriage returns and stops at a
// byte 26 (Ctrl-Z), as the files exchanged with DOS machines expect.
//
// Only regular files are read or written. A named pipe, a device or a directory under a file's
// name is refused without waiting (opening a pipe or a terminal could block for ever).
#pragma once
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

// Why a file could not be used: a system error (errno in code), something that is not a
// regular file, or more data than the reader takes.
struct FileError {
    enum Kind : uint8_t {
        none, system, directory, namedPipe, device, socket, notAFile, tooLarge,
        untrustedLink,  // a symbolic link another user made in a shared folder (see filetarget.h)
        sameFile,       // a file the same command reads, or writes for another purpose
        exists,         // a file that is not replaced without being asked
    };
    Kind kind = none;
    int code = 0;  // errno, for system

    explicit operator bool() const { return kind != none; }
    static FileError fromErrno(int e) { return {system, e}; }
    bool missing() const { return kind == system && code == ENOENT; }
};

// The kind of error for a file of this mode that is not a regular file; none for a regular one.
FileError::Kind kindOfMode(mode_t mode);

class TextReader {
public:
    TextReader() = default;
    ~TextReader() { close(); }
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // False when the file cannot be opened or is not a regular file (error() tells why).
    // With a limit, a file larger than that many bytes is refused at once (tooLarge), and
    // reading ends with a tooLarge failure once that many bytes went by (a file still growing).
    bool open(const std::string& path, uint64_t limit = 0);
    bool isOpen() const { return file_ != nullptr; }
    void close();

    // Next data byte (0..255), or -1 at the end of the data: end of file, a byte 26, or a
    // read error (see failed()).
    int get();
    // Next byte as it is in the file (no carriage return dropped, a byte 26 is data), or -1 at the
    // end or on a read error.
    int getRaw();
    // Moves to a raw byte offset from the start; the data may continue past an earlier Ctrl-Z.
    bool seek(long offset);
    // A read error happened (as opposed to a plain end of file).
    bool failed() const { return failed_; }
    const FileError& error() const { return error_; }
    // The byte get() returned last came right after carriage returns that ended no line (an
    // old Macintosh line end, or a stray byte): the format drops them, joining what was on
    // either side.
    bool afterLoneCarriageReturn() const { return loneCr_; }

private:
    std::FILE* file_ = nullptr;
    uint64_t limit_ = 0;
    uint64_t consumed_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    bool loneCr_ = false;
    FileError error_;
};

// Writes a file so that the target is either replaced completely or left as it was.
// What is written is kept in memory until commit(), which writes it to a temporary file in
// the target's directory, flushes it to disk and renames it over the target. Where the
// directory takes no new file but the target itself may be written (a folder owned by someone
// else, or a sticky shared folder), commit() writes the target in place instead: it reserves
// the space first, keeps the old bytes in a rollback journal (journal.h), overwrites, cuts the
// file to length and syncs; should that fail part way, the old bytes are put back at once, and
// should the program be killed part way, at its next start. A file that may be written but
// not read is not written in place (its old bytes could not be kept).
class TextWriter {
public:
    TextWriter() = default;
    ~TextWriter() { discard(); }
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // False when the target can be seen not to be writable: it is not a regular file, or an
    // existing file that may not be written. error() tells why.
    bool open(const std::string& path);
    bool isOpen() const { return open_; }

    void put(char c);               // '\n' goes out as CR LF
    void write(const std::string& text);
    void write(const char* text);

    // Puts the file in place. False when any step failed; the previous file is then as it
    // was and no temporary file is left.
    bool commit();
    // Drops everything written; the previous file stays as it was.
    void discard();

    const FileError& error() const { return error_; }
    // The last commit wrote the target in place rather than by a rename.
    bool wroteInPlace() const { return inPlace_; }

private:
    bool fail(FileError e);
    bool commitByRename(bool& tryInPlace);
    bool commitInPlace();

    bool open_ = false;
    bool exists_ = false;
    std::string target_;            // what is replaced on commit
    std::string data_;
    FileError error_;
    bool inPlace_ = false;
};

// Gives the file from the name to, unless something already has that name: 0, or the errno
// (EEXIST when the name is taken). Where the file system has no way to do that in one step
// (no hard links, no exclusive rename), the name is looked at first and then renamed. System
// calls only: a signal's handler may use it.
int renameWithoutReplacing(const char* from, const char* to);
inline int renameWithoutReplacing(const std::string& from, const std::string& to) {
    return renameWithoutReplacing(from.c_str(), to.c_str());
}
