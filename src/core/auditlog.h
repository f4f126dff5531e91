// The audit log: one JSON line for every attempt to program or verify a device, appended so that
// a kill or a power loss leaves whole records only, each carrying the SHA-256 of the line before
// it, so that a record changed or taken out afterwards is found.
//
// A record's fields, in this order: time (UTC, 2027-01-02T10:20:30Z), host, operator, command,
// port, adapter, file, fingerprint, steps, options {start, cycle, speed, end}, version, result
// ("ok", "different", or what failed), exit, differing_steps (verify), attempts, duration_ms,
// prev (the previous line's SHA-256; 64 zeros for the first).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/filetarget.h"
#include "core/store.h"

struct AuditRecord {
    std::string time;  // empty: now
    std::string host;  // empty: this machine's name
    std::string operatorName;
    std::string command;  // download, verify
    std::string port;
    std::string adapter;  // the USB adapter's vendor:product[:serial], empty for none
    std::string file;
    std::string fingerprint;
    int steps = 0;
    SetupOptions options;
    std::string version;
    std::string result;
    int exitStatus = 0;
    std::vector<int> differingSteps;  // 1-based
    int attempts = 1;
    long long durationMs = 0;
};

inline constexpr char firstPrevious[] =
    "0000000000000000000000000000000000000000000000000000000000000000";

// The record as its line, without the line feed; prev is the hash of the line before.
std::string auditLine(const AuditRecord& record, const std::string& prev);

// Appends the record to the log at path (made, 0644, when missing): under an exclusive lock of
// the file, so that stations and threads appending at once keep the chain, in one write with
// O_APPEND, then fsync. Never through a symbolic link. A tail without its line end, left by a
// writer killed part-way or a power loss, is cut off first: the log keeps whole records only.
// The whole line is returned in `line`.
bool appendAuditRecord(const std::string& path, const AuditRecord& record, FileError* error = nullptr,
                       std::string* line = nullptr);

// Sends the line to the system log: journald's socket with structured fields where it runs,
// syslog(3) otherwise. Nothing when KAVLINA_SYSLOG is "off".
void sendToSystemLog(const AuditRecord& record, const std::string& line);

// What `log verify` finds.
struct AuditCheck {
    bool whole = true;
    int records = 0;     // lines read
    int brokenAt = 0;    // the first line that breaks the chain or does not parse, 1-based
    std::string why;     // what is wrong there
};
AuditCheck verifyAuditLog(const std::string& path, FileError* error = nullptr);

// A record read back, its fields as text (strings decoded, numbers as written).
struct AuditEntry {
    int line = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string get(const std::string& key) const;
};
// Every line of the log that parses as a record; false when the file cannot be read.
bool readAuditLog(const std::string& path, std::vector<AuditEntry>& entries, FileError* error = nullptr);

// Now as the records write it.
std::string auditTimeNow();
