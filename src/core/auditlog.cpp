/*
 * Keeps a log of one JSON object per line in which each record carries the SHA-256 of the line
 * before it. appendAuditRecord takes a lock, finds the last line, hashes it and writes the line
 * that auditLine builds around that hash; verifyAuditLog walks the file from the top and computes
 * the same chain again. Both hash the line's bytes without the line feed and have to keep doing
 * so. readAuditLog parses the records without checking the chain, and sendToSystemLog passes a
 * copy of a record to the system's log.
 */
#include "core/auditlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/json.h"
#include "core/sha256.h"

namespace {

std::string hostName() {
    char buf[256] = {};
    // One byte less than the buffer is offered, so the last one stays zero and ends the text even
    // if the name is cut. A failure gives an empty name.
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

// The last whole line of the file open on fd, and whether the file ends with a line feed.
bool lastLine(int fd, std::string& line, bool& endsWithNewline) {
    // These values are also the answer for an empty file: no last line, and nothing cut off that
    // would need repair.
    line.clear();
    endsWithNewline = true;
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    off_t end = st.st_size;
    if (end == 0) return true;
    std::string tail;
    // Back from the end until a line feed before the last line is found; a record is short.
    for (off_t chunk = 4096; ; chunk *= 2) {
        // Each round reads again from an earlier start up to the end: in a file of 10000 bytes
        // from is 5904, then 1808, then 0.
        const off_t from = end > chunk ? end - chunk : 0;
        tail.resize(static_cast<size_t>(end - from));
        if (pread(fd, tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size())) return false;
        endsWithNewline = tail.back() == '\n';
        const size_t stop = endsWithNewline ? tail.size() - 1 : tail.size();
        // The search starts before the closing line feed, or it would find that one. For "a\nbb\n"
        // stop is 4, the search from 3 finds the feed at 1, and the line is "bb".
        const size_t nl = tail.rfind('\n', stop == 0 ? 0 : stop - 1);
        // At from == 0 a missing line feed means that the last line is also the first.
        if (nl != std::string::npos || from == 0) {
            const size_t start = nl == std::string::npos ? 0 : nl + 1;
            line = tail.substr(start, stop - start);
            return true;
        }
        // The test comes after the read, so a chunk of 16 MiB is still doubled and 32 MiB is the
        // last size tried.
        if (chunk > (1 << 24)) return false;  // no record is that long
    }
}

// write may take only part of the bytes, so the loop goes on from done. A return of 0 counts as
// failure, or the loop might never end.
bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// auditLine takes these names by index, so an entry added or moved here has to be matched there,
// or values land under the wrong key. verifyAuditLog looks for "prev" by name.
const char* const fieldOrder[] = {"time", "host", "operator", "command", "port", "adapter", "file",
                                  "fingerprint", "steps", "options", "version", "result", "exit",
                                  "differing_steps", "attempts", "duration_ms", "prev"};

}  // namespace

// The time is UTC, which the Z states, so records from hosts in different time zones can be
// compared.
std::string auditTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// An empty time or host is filled in here, at the moment of writing; the other values are taken as
// they are. The result has no line feed, which is the form that gets hashed.
std::string auditLine(const AuditRecord& r, const std::string& prev) {
    JsonObject options;
    options.add("start", static_cast<int>(r.options.start))
        .add("cycle", static_cast<int>(r.options.periodicity))
        .add("speed", static_cast<int>(r.options.speed))
        .add("end", static_cast<int>(r.options.endState));
    std::string steps = "[";
    for (size_t i = 0; i < r.differingSteps.size(); ++i) steps += (i ? "," : "") + std::to_string(r.differingSteps[i]);
    JsonObject o;
    o.add(fieldOrder[0], r.time.empty() ? auditTimeNow() : r.time)
        .add(fieldOrder[1], r.host.empty() ? hostName() : r.host)
        .add(fieldOrder[2], r.operatorName)
        .add(fieldOrder[3], r.command)
        .add(fieldOrder[4], r.port)
        .add(fieldOrder[5], r.adapter)
        .add(fieldOrder[6], r.file)
        .add(fieldOrder[7], r.fingerprint)
        .add(fieldOrder[8], r.steps)
        .add(fieldOrder[9], options)
        .add(fieldOrder[10], r.version)
        .add(fieldOrder[11], r.result)
        .add(fieldOrder[12], r.exitStatus)
        .addRaw(fieldOrder[13], steps + "]")
        .add(fieldOrder[14], r.attempts)
        .add(fieldOrder[15], r.durationMs)
        .add(fieldOrder[16], prev);
    return o.text();
}

// Returns true only when the whole line is written and fsync has succeeded. written then receives
// the line without its line feed, the same text the next record's hash is made from.
bool appendAuditRecord(const std::string& path, const AuditRecord& record, FileError* error, std::string* written) {
    auto fail = [&](int e) {
        if (error) *error = FileError::fromErrno(e);
        return false;
    };
    // Reading is needed for the last record, and O_APPEND puts the write at the end of the file
    // even after the tail has been cut. O_NOFOLLOW refuses a path that is itself a symbolic link;
    // the ELOOP from that is passed on as EMLINK.
    const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(errno == ELOOP ? EMLINK : errno);
    struct stat st {};
    // A device or a FIFO may open without an error, but it has no last line to read back.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        if (error) *error = FileError{FileError::notAFile, 0};
        return false;
    }
    // Stations and their threads append to one log: the chain holds only one writer at a time.
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) {
            // Saved first because close may change errno.
            const int e = errno;
            close(fd);
            return fail(e);
        }
    std::string last;
    bool endsWithNewline = true;
    // This has to come after the lock: two writers reading before it could find the same last
    // record and both give its hash as prev.
    if (!lastLine(fd, last, endsWithNewline)) {
        // lastLine can fail without setting errno, as on a short read, so EIO stands in when errno
        // is 0.
        const int e = errno ? errno : EIO;
        close(fd);
        return fail(e);
    }
    if (!endsWithNewline) {
        // Under the lock nobody is writing: a tail without its line end is a record whose writer
        // was killed part-way (a write can stop between pages) or lost its power. It goes, so
        // that the log holds whole records only, and the chain goes on from the last one.
        struct stat st {};
        // With 300 bytes of whole lines and a tail of 40 the size goes from 340 back to 300, and
        // the second lastLine fetches the record before the tail. If the tail was all there was,
        // last is empty and the chain starts anew.
        if (fstat(fd, &st) != 0 || ftruncate(fd, st.st_size - static_cast<off_t>(last.size())) != 0 ||
            !lastLine(fd, last, endsWithNewline)) {
            const int e = errno ? errno : EIO;
            close(fd);
            return fail(e);
        }
    }
    // An empty file has no line to hash, so its first record carries firstPrevious, the value
    // verifyAuditLog starts from.
    const std::string prev = last.empty() ? std::string(firstPrevious) : sha256Hex(last);
    const std::string line = auditLine(record, prev);
    // The line feed goes last in the same buffer, so a write that stops part-way leaves a tail
    // without one, and the next append recognises it by that.
    const std::string bytes = line + "\n";
    // fsync runs only after a full write, so errno belongs to the call that failed; it is saved
    // below before close can change it.
    const bool ok = writeAll(fd, bytes) && fsync(fd) == 0;
    const int e = errno;
    close(fd);  // also lets go of the lock
    if (!ok) return fail(e ? e : EIO);
    if (written) *written = line;
    return true;
}

// Tries the journal's socket first and syslog when that fails. Nothing is returned, so the caller
// does not learn whether the message arrived. KAVLINA_SYSLOG turns it off only with exactly "off".
void sendToSystemLog(const AuditRecord& r, const std::string& line) {
    if (const char* s = std::getenv("KAVLINA_SYSLOG"); s && std::strcmp(s, "off") == 0) return;
    const std::string message = "kavlina " + r.command + " " + r.file + " on " + r.port + ": " + r.result;
    // journald's native protocol: one datagram of KEY=value lines (no line feed in a value here).
    auto field = [](const char* key, std::string value) {
        // In this protocol a line feed ends a field, so one inside a file name would start a field
        // of its own.
        for (char& c : value)
            if (c == '\n') c = ' ';
        return std::string(key) + "=" + value + "\n";
    };
    // Priorities 6 and 4 are LOG_INFO and LOG_WARNING, the same levels the syslog call below uses.
    const std::string datagram = field("MESSAGE", message) + field("PRIORITY", r.exitStatus == 0 ? "6" : "4") +
                                 field("SYSLOG_IDENTIFIER", "kavlina") + field("KAVLINA_COMMAND", r.command) +
                                 field("KAVLINA_PORT", r.port) + field("KAVLINA_ADAPTER", r.adapter) +
                                 field("KAVLINA_FILE", r.file) + field("KAVLINA_FINGERPRINT", r.fingerprint) +
                                 field("KAVLINA_OPERATOR", r.operatorName) + field("KAVLINA_RESULT", r.result) +
                                 field("KAVLINA_EXIT", std::to_string(r.exitStatus)) + field("KAVLINA_RECORD", line);
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, "/run/systemd/journal/socket", sizeof addr.sun_path - 1);
        // A datagram is sent whole or not at all, so one that is too large for the socket falls
        // through to syslog as well. MSG_NOSIGNAL asks for an error instead of a SIGPIPE.
        const bool sent = sendto(s, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&addr), sizeof addr) ==
                          static_cast<ssize_t>(datagram.size());
        close(s);
        if (sent) return;
    }
    openlog("kavlina", LOG_PID, LOG_USER);
    // The texts are arguments and not the format, so a percent sign in a file name is printed as
    // it stands.
    syslog(r.exitStatus == 0 ? LOG_INFO : LOG_WARNING, "%s %s", message.c_str(), line.c_str());
    closelog();
}

namespace {

// Calls each(lineNumber, line) for every line; false when the file cannot be read.
template <class F> bool eachLine(const std::string& path, FileError* error, F&& each) {
    // each also gets a third argument: true for a line that ended in a line feed, false for a rest
    // at the end of the file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = FileError::fromErrno(errno);
        return false;
    }
    std::string pending;
    char buf[1 << 16];
    int number = 0;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = FileError::fromErrno(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        // The view points into pending and holds only during the call; the erase after the loop
        // moves the bytes, so each has to copy what it keeps.
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            each(++number, std::string_view(pending).substr(start, nl - start), true);
        pending.erase(0, start);
    }
    close(fd);
    if (!pending.empty()) each(++number, std::string_view(pending), false);
    return true;
}

}  // namespace

AuditCheck verifyAuditLog(const std::string& path, FileError* error) {
    AuditCheck check;
    std::string prevHash = firstPrevious;
    // Only the first break is kept, since later ones may just follow from it. Reading goes on all
    // the same, so that records counts the lines of the whole file.
    auto broken = [&](int line, std::string why) {
        if (!check.whole) return;
        check.whole = false;
        check.brokenAt = line;
        check.why = std::move(why);
    };
    const bool read = eachLine(path, error, [&](int number, std::string_view line, bool whole) {
        check.records = number;
        if (!whole) return broken(number, "the record is cut short (no line end)");
        const auto fields = jsonFields(line);
        // This return leaves prevHash as it was, which no longer matters: the check already has
        // its first break.
        if (!fields) return broken(number, "not a record: the line is not one JSON object");
        std::string prev;
        for (const auto& [k, v] : *fields)
            if (k == "prev") prev = jsonStringValue(v).value_or("");
        if (prev != prevHash)
            broken(number, number == 1 ? "the first record does not start the chain"
                                       : "the chain breaks: line " + std::to_string(number - 1) +
                                             " is not the record this one follows");
        prevHash = sha256Hex(line);
    });
    // A file that cannot be read to its end does not count as whole; error holds the cause.
    if (!read) check.whole = false;
    return check;
}

// Values are kept as JSON text, and only strings are decoded: a steps value of 12 comes back as
// "12", an array with its brackets. A missing key and an empty string both give an empty result.
std::string AuditEntry::get(const std::string& key) const {
    for (const auto& [k, v] : fields)
        if (k == key) return v.size() >= 2 && v.front() == '"' ? jsonStringValue(v).value_or(v) : v;
    return {};
}

// Cut or unparsable lines are skipped without an error, and each entry keeps its line number in
// the file, so gaps stay visible. After a read error the entries found so far remain in the list.
bool readAuditLog(const std::string& path, std::vector<AuditEntry>& entries, FileError* error) {
    entries.clear();
    return eachLine(path, error, [&](int number, std::string_view line, bool whole) {
        if (!whole) return;
        if (auto fields = jsonFields(line)) entries.push_back({number, std::move(*fields)});
    });
}
