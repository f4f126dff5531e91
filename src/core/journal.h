// Rollback journals for a file that can only be written in place (its folder takes no new file,
// so no temporary file can be renamed over it). Before the first byte of the file is
// overwritten, its old bytes are kept in a journal, synced to disk, in the state directory (or
// /tmp when there is none); once the new bytes are synced the journal goes. A journal still there
// at the next start means the write was cut short: where the file is neither its old bytes nor
// its new ones, the old ones are put back.
//
// A journal is held under an exclusive flock while its write runs, so another kavlina starting
// meanwhile leaves it alone.
#pragma once
#include <string>
#include <vector>

#include "core/textstream.h"

inline constexpr char journalPrefix[] = "kavlina-journal-";

// Where journals are made and looked for: the state directory (made when missing), then /tmp.
std::vector<std::string> journalPlaces();

// A journal being held for one in-place write.
class RollbackJournal {
public:
    RollbackJournal() = default;
    ~RollbackJournal() { close(); }
    RollbackJournal(const RollbackJournal&) = delete;
    RollbackJournal& operator=(const RollbackJournal&) = delete;

    // Keeps the old bytes of target (open as fd) and what the new bytes will be, durably, in the
    // first of places that takes it. False with the reason.
    bool begin(int fd, const std::string& target, const std::string& oldBytes, const std::string& newBytes,
               const std::vector<std::string>& places, FileError& error);
    // The new bytes are on disk: the journal goes.
    void finish();
    // Lets the journal go without removing it (as a kill would; for tests).
    void close();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

struct JournalRepair {
    std::string target;
    bool restored = false;   // the file held a mix and has its old bytes again
    FileError error;         // the old bytes could not be put back (the journal is kept)
};

// Looks at the journals of this user in dirs that no running write holds: each one whose file
// holds a mix of old and new bytes has its old bytes put back. Journals whose file is whole
// (old or new), gone or replaced by another file, and journals cut short before their file was
// touched, are removed. Returns what was put back, or could not be.
std::vector<JournalRepair> repairJournals(const std::vector<std::string>& dirs = journalPlaces());
