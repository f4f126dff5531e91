/*
 * Records the traffic of serial lines into a text file and says what each byte means in the
 * exchange. A TraceLine stands in front of a SerialLine, passes each call on and notes the outcome
 * with its time in a TraceFile. The noting thread just queues the event; a writer thread swaps the
 * queue out in batches, formats it and writes it. The meaning comes from one TraceMeaning per
 * line, a state machine whose due_ holds what the protocol expects next, so events must reach it
 * in the order they happened. TraceFile::open must succeed before events are kept; close drains
 * the queue and joins the writer.
 */
#include "core/traceline.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "base/monoclock.h"
#include "core/exchange.h"
#include "core/filetarget.h"
#include "core/programcompare.h"
#include "core/version.h"
#include "core/wire.h"

namespace {

std::string hex(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}

// Spells out the low four bits of the options byte and flags the upper four without decoding them.
// For 0x05, bits 0 and 2 are set, giving "0x05 (button, repeat, fast, last state)".
std::string optionsText(uint8_t b) {
    std::string t = hex(b) + " (";
    t += b & 1 ? "button" : "power on";
    t += b & 2 ? ", one time" : ", repeat";
    t += b & 4 ? ", fast" : ", normal";
    t += b & 8 ? ", clear" : ", last state";
    if (b & 0xF0) t += ", high bits set";
    return t + ")";
}

std::string replyText(uint8_t v) {
    if (v == devAck) return "ack";
    if (v == devEepromError) return "EEPROM error";
    return "reply " + hex(v);
}

// Null for a byte that is no known command; next() relies on that to tell the start of an exchange
// from a stray byte.
const char* commandName(uint8_t b) {
    switch (b) {
    case devWriteSetup: return "write options";
    case devWritePrograms: return "write program";
    case devReadPrograms: return "read program";
    default: return nullptr;
    }
}

}  // namespace

// Names what due_ is waiting for, for the texts about a timeout or a byte that came out of turn.
// Block numbers count from 0, as in the other trace texts.
std::string TraceMeaning::dueText() const {
    switch (due_) {
    case Due::command: return "a command";
    case Due::commandReply: return std::string("the ack of ") + hex(command_);
    case Due::setupFrame: return "the setup frame";
    case Due::setupReply: return "the reply to the setup frame";
    case Due::countFrame: return "the count frame";
    case Due::countReply: return "the reply to the count frame";
    case Due::blockData: return "block " + std::to_string(block_);
    case Due::blockChecksum: return "the checksum of block " + std::to_string(block_);
    case Due::blockStatus: return "the status of block " + std::to_string(block_);
    case Due::uploadStatus: return "the status byte of block " + std::to_string(block_);
    case Due::uploadData: return "the data of block " + std::to_string(block_);
    case Due::uploadChecksum: return "the final checksum";
    }
    return {};
}

// Takes one event, returns its text and moves due_ on to what must follow. A write-options
// exchange runs command, commandReply, setupFrame, setupReply and back to command; a download goes
// through the count frame and then data, checksum and status per block; an upload takes status and
// data per block, then one final checksum. waitedMs matters just for a receive that brought no
// byte.
std::string TraceMeaning::next(TraceKind kind, Received value, long long waitedMs) {
    const uint8_t b = value.byte;
    switch (kind) {
    case TraceKind::opened:
        due_ = Due::command;
        return "line opened (2400 8N1, DTR on)";
    case TraceKind::openFailed:
        due_ = Due::command;
        return "line could not be opened";
    case TraceKind::released:
        due_ = Due::command;
        return "line released (DTR off)";
    case TraceKind::sent:
        break;
    case TraceKind::received:
        if (!value.ok()) {
            // The text is built before due_ changes, since dueText() must name what was missing
            // and not what comes next.
            std::string t = "no byte within " + std::to_string(waitedMs) + " ms (due: " + dueText() + ")";
            // The upload takes a missing status byte and goes on; anything else ends the exchange.
            if (due_ == Due::uploadStatus) {
                due_ = Due::uploadData;
                index_ = 0;
            } else {
                due_ = Due::command;
            }
            return t;
        }
        break;
    }

    // From here on there is a real byte, sent or received; the other events have returned above.
    if (kind == TraceKind::sent) {
        switch (due_) {
        case Due::command:
            if (const char* name = commandName(b)) {
                command_ = b;
                due_ = Due::commandReply;
                return std::string("command: ") + name;
            }
            // due_ stays at command, so the next known command byte still starts an exchange.
            return "sent outside an exchange";
        case Due::setupFrame: {
            std::string t = "setup frame byte " + std::to_string(index_);
            if (index_ == 0) t += ": options " + optionsText(b);
            if (++index_ == frameSize) due_ = Due::setupReply;
            return t;
        }
        case Due::countFrame: {
            std::string t = "count frame byte " + std::to_string(index_);
            if (index_ == 0) {
                blocks_ = b;  // the high byte, until the low one comes
                t += ": count, high byte";
            } else if (index_ == 1) {
                // The two bytes form a signed 16-bit count, high byte first: 0x01 then 0x2C gives
                // 300, while 0xFF 0xFF gives -1. blocks_ held the high byte up to here and takes
                // its real meaning on the next line.
                const int count = static_cast<int16_t>((blocks_ << 8) | b);
                blocks_ = downloadBlocks(count);
                t += ": count, low byte (" + std::to_string(count) + " steps, " + std::to_string(blocks_) + " blocks)";
            }
            if (++index_ == frameSize) due_ = Due::countReply;
            return t;
        }
        case Due::blockData: {
            // Two bytes make a step, outputs first and then delay, and steps are numbered from 1
            // across blocks. In block 0, index 4 is the outputs of step 3 and index 5 its delay.
            const int step = block_ * stepsPerBlock + index_ / 2 + 1;
            std::string t = "block " + std::to_string(block_) + ", step " + std::to_string(step);
            t += index_ % 2 == 0 ? " outputs " + outputsText(b) : " delay " + std::to_string(b) + " s";
            blockBytes_[index_] = b;
            if (++index_ == frameSize) {
                // Our own sum can be formed once the whole block is known, and is kept to compare
                // with the checksum the device sends back.
                sum_ = blockChecksum(blockBytes_);
                due_ = Due::blockChecksum;
            }
            return t;
        }
        default:
            // due_ is left alone, so a byte sent out of turn does not lose the place in the
            // exchange.
            return "sent while " + dueText() + " was due";
        }
    }

    // A byte from the device.
    switch (due_) {
    case Due::command:
        return "from the device outside an exchange";
    case Due::commandReply: {
        const std::string t = replyText(b) + " to " + hex(command_);
        if (b != devAck) {
            due_ = Due::command;
            return t + ": the command is refused";
        }
        // The ack opens the next phase, and which one depends on the command remembered when it
        // was sent. index_ starts at 0 for whichever frame follows.
        index_ = 0;
        if (command_ == devWriteSetup) due_ = Due::setupFrame;
        else if (command_ == devWritePrograms) due_ = Due::countFrame;
        else {
            due_ = Due::uploadStatus;
            block_ = 0;
            // The upload has one checksum over all its blocks, so the sum is cleared here and not
            // at each block.
            sum_ = 0;
        }
        return t;
    }
    case Due::setupReply:
        due_ = Due::command;
        if (b == devAck) return "ack: options stored";
        if (b == devEepromError) return "EEPROM error: options not stored";
        return replyText(b) + " to the setup frame: options not taken";
    case Due::countReply:
        if (b == devEepromError) {
            due_ = Due::command;
            return "EEPROM error: count not stored";
        }
        if (b != devAck) {
            due_ = Due::command;
            return replyText(b) + " to the count frame: count not taken";
        }
        due_ = Due::blockData;
        block_ = 0;
        index_ = 0;
        return "ack: count stored";
    case Due::blockChecksum: {
        const bool match = b == sum_;
        std::string t = "block " + std::to_string(block_) + " checksum " + hex(b) + (match ? ", matches ours" : ", ours is " + hex(sum_) + ": MISMATCH");
        // A mismatch ends the exchange for the trace, so whatever follows is read as a new command
        // or as a stray byte.
        due_ = match ? Due::blockStatus : Due::command;
        return t;
    }
    case Due::blockStatus: {
        std::string t = "block " + std::to_string(block_) + " status: ";
        if (b == devAck) {
            t += "ack, stored";
            // block_ counts from 0: with 3 blocks, the ack of block 2 raises it to 3 and the
            // download is complete.
            if (++block_ < blocks_) {
                due_ = Due::blockData;
                index_ = 0;
            } else {
                due_ = Due::command;
                t += "; the download is complete";
            }
            return t;
        }
        due_ = Due::command;
        return t + (b == devEepromError ? "EEPROM error" : replyText(b) + ", which means nothing here");
    }
    case Due::uploadStatus:
        if (b == devEepromError) {
            due_ = Due::command;
            return "block " + std::to_string(block_) + " status: EEPROM read error";
        }
        // Apart from the EEPROM error, any status value is accepted and shown as it came.
        due_ = Due::uploadData;
        index_ = 0;
        return "block " + std::to_string(block_) + " status " + hex(b);
    case Due::uploadData: {
        const int step = block_ * stepsPerBlock + index_ / 2 + 1;
        std::string t = "block " + std::to_string(block_) + ", step " + std::to_string(step);
        if (index_ % 2 == 0) {
            t += " outputs " + outputsText(b);
        } else {
            t += " delay " + std::to_string(b) + " s";
            if (b == 0) t += " (kept as 1 s)";
            if (b > 99) t += " (kept as 99 s)";
        }
        // The raw byte is summed, not the delay as kept: a delay of 120 is shown as kept at 99 but
        // adds 120.
        sum_ = addToChecksum(sum_, b);
        if (++index_ == frameSize) {
            index_ = 0;
            due_ = ++block_ < maxBlocks ? Due::uploadStatus : Due::uploadChecksum;
        }
        return t;
    }
    case Due::uploadChecksum:
        due_ = Due::command;
        return b == sum_ ? "final checksum " + hex(b) + ", matches ours; the upload is complete"
                         : "final checksum " + hex(b) + ", ours is " + hex(sum_) + ": MISMATCH";
    default:
        return "from the device while " + dueText() + " was due";
    }
}

// Tells a trace from other files by the first line that TraceFile::open writes, so the two texts
// must change together.
bool isWireTrace(const std::string& path) {
    TextReader in;
    if (!in.open(path)) return false;
    const std::string head = "# kavlina ";
    // A file shorter than the prefix fails here too, as get() returns -1 and no unsigned char
    // equals that. The cast keeps bytes above 127 from comparing as negative numbers.
    for (char want : head)
        if (in.get() != static_cast<unsigned char>(want)) return false;
    std::string rest;
    // At most 80 more bytes are read, so a large file without line ends costs little. The size is
    // tested before get(), and the version has to fit in front of the searched words within those
    // 80.
    for (int c; rest.size() < 80 && (c = in.get()) >= 0 && c != '\n';) rest += static_cast<char>(c);
    return rest.find(" wire trace, begun ") != std::string::npos;
}

// The writer must be joined before its std::thread member is destroyed, or the program would be
// terminated. An error from this close is not reported.
TraceFile::~TraceFile() { close(); }

// Closes a trace already open, checks the target, writes the heading and starts the writer. On
// refusal it returns false, fills error if given, and no trace is open.
bool TraceFile::open(const std::string& path, FileError* error, bool replace) {
    close();
    // Only a regular file: a pipe would hold the open (or the writer) for ever, a device or a
    // terminal would get the trace. Looked at before the open, and again on what was opened.
    auto refuse = [&](FileError e) {
        if (error) *error = e;
        return false;
    };
    if (FileError e = untrustedLinkOn(path)) return refuse(e);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (FileError::Kind k = kindOfMode(st.st_mode)) return refuse({k, 0});
    } else if (errno != ENOENT) {
        return refuse(FileError::fromErrno(errno));
    }
    // There is no O_TRUNC, because the file must not be emptied before fstat has shown what was
    // opened. O_NONBLOCK makes a pipe without a reader fail with ENXIO instead of waiting, and
    // O_EXCL leaves an existing file alone unless replace is set.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (replace ? 0 : O_EXCL),
                          0666);
    if (fd < 0) {
        if (errno == EEXIST) return refuse({FileError::exists, 0});
        return refuse(errno == ENXIO ? FileError{FileError::namedPipe, 0} : FileError::fromErrno(errno));
    }
    FileError e;
    // The name may have come to mean another file between stat and open; fstat looks at the
    // descriptor itself. Truncation comes last, when the file is known to be regular.
    if (fstat(fd, &st) != 0) e = FileError::fromErrno(errno);
    else if (FileError::Kind k = kindOfMode(st.st_mode)) e = {k, 0};
    else if (ftruncate(fd, 0) != 0) e = FileError::fromErrno(errno);
    if (e) {
        ::close(fd);
        return refuse(e);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "w");
    if (!f) {
        // errno is saved first, since closing the descriptor may change it.
        const int e = errno;
        ::close(fd);
        return refuse(FileError::fromErrno(e));
    }
    file_ = f;
    path_ = path;
    stop_ = false;
    writeError_ = 0;
    startNs_ = nowNs();
    char when[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &local);
    // Written before the writer thread exists, so the heading comes ahead of every event.
    std::fprintf(file_,
                 "# kavlina " KAVLINA_VERSION " wire trace, begun %s\n"
                 "# ms since then, the line, -> to the device or <- from it, the byte, what it means\n",
                 when);
    // The writer takes no signals: they belong to the threads that handle them.
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits the signal mask of its creator, so all signals are blocked around the
    // creation and the caller's mask is put back afterwards.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    writer_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

// The returned id indexes both names_ and meanings_, which must grow together. Each line gets its
// own state, so exchanges running on several lines at once do not mix.
int TraceFile::addLine(const std::string& name) {
    std::lock_guard lock(m_);
    names_.push_back(name);
    meanings_.push_back(std::make_unique<TraceMeaning>());
    return static_cast<int>(names_.size()) - 1;
}

// Called on the thread doing the transfer, so it just queues the event and leaves formatting and
// file access to the writer. Without an open file the event is dropped.
void TraceFile::note(int line, TraceKind kind, Received value, long long ns, long long sinceNs, std::string text) {
    std::lock_guard lock(m_);
    if (!file_) return;
    // Waking the writer is needed when the queue goes from empty to filled; for later events it is
    // already due to take the batch.
    const bool first = pending_.empty();
    pending_.push_back(Event{line, kind, value, ns, sinceNs, std::move(text)});
    if (first) cv_.notify_one();
}

void TraceFile::flush() {
    std::lock_guard lock(m_);
    flushNow_ = true;
    cv_.notify_one();
}

void TraceFile::run() {
    std::vector<Event> batch;
    std::unique_lock lock(m_);
    for (;;) {
        // Sleeps until there is something; then lets a batch gather for a while, so that a
        // transfer costs a few writes a second and not one per byte.
        cv_.wait(lock, [&] { return stop_ || flushNow_ || !pending_.empty(); });
        // New events do not end this wait, just a stop or a flush does; otherwise the first event
        // would be written alone.
        if (!stop_ && !flushNow_)
            cv_.wait_for(lock, std::chrono::milliseconds(250), [&] { return stop_ || flushNow_; });
        flushNow_ = false;
        // The swap takes all queued events at once, and the lock is released before writing, so
        // note() does not wait for the disk.
        batch.swap(pending_);
        const bool stopping = stop_;
        lock.unlock();
        write(batch);
        batch.clear();
        lock.lock();
        // Events may have been queued during the write, so a stop ends the loop only once the
        // queue is empty again.
        if (stopping && pending_.empty()) return;
    }
}

void TraceFile::write(const std::vector<Event>& events) {
    std::string out;
    for (const Event& e : events) {
        std::string name;
        TraceMeaning* meaning;
        {
            // addLine may grow the vectors meanwhile, so the name is copied under the lock. The
            // TraceMeaning sits behind a unique_ptr and keeps its address when the vector moves,
            // so it can be used after unlocking; it is advanced on the writer thread.
            std::lock_guard lock(m_);
            name = names_[e.line];
            meaning = meanings_[e.line].get();
        }
        char head[48];
        // Nanoseconds since the start become milliseconds with three decimals: 1234567 ns is shown
        // as 1.235, padded to 12 places so the columns line up.
        std::snprintf(head, sizeof head, "%12.3f ", (e.ns - startNs_) / 1e6);
        out += head;
        out += name;
        if (e.kind == TraceKind::sent || e.kind == TraceKind::received) {
            out += e.kind == TraceKind::sent ? " -> " : " <- ";
            if (!e.value.ok()) {
                out += "--";
            } else {
                char b[4];
                std::snprintf(b, sizeof b, "%02X", e.value.byte);
                out += b;
            }
            out += "  ";
        } else {
            out += " ";
        }
        out += meaning->next(e.kind, e.value, (e.ns - e.sinceNs) / 1000000);
        if (!e.text.empty()) {
            // Line feeds in the added text become spaces, keeping one event to one line of the
            // file.
            std::string text = e.text;
            for (char& c : text)
                if (c == '\n') c = ' ';
            out += ": " + text;
        }
        out += '\n';
    }
    // A flush or a stop can wake the writer with nothing queued.
    if (out.empty()) return;
    if (std::fwrite(out.data(), 1, out.size(), file_) != out.size() || std::fflush(file_) != 0) {
        std::lock_guard lock(m_);
        // The first error is kept for close() to report, with EIO standing in when errno is 0.
        // Later batches are still tried.
        if (!writeError_) writeError_ = errno ? errno : EIO;
    }
}

// Returns true when no file is open, so calling it again does no harm. The result covers errors of
// earlier batches as well as that of fclose, which is where a last write failure can show up.
bool TraceFile::close(FileError* error) {
    if (!file_) return true;
    {
        std::lock_guard lock(m_);
        stop_ = true;
        cv_.notify_one();
    }
    // Joined without holding m_, which the writer needs to drain the queue and finish. file_ is
    // cleared after that, as the writer still uses it until then.
    if (writer_.joinable()) writer_.join();
    std::FILE* f = nullptr;
    {
        std::lock_guard lock(m_);
        f = file_;
        file_ = nullptr;
    }
    int err = writeError_;
    if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
    if (err && error) *error = FileError::fromErrno(err);
    return err == 0;
}

TraceLine::TraceLine(SerialLine& line, TraceFile& trace, const std::string& name)
    : line_(line), trace_(trace), id_(trace.addLine(name)) {}

bool TraceLine::openLine() {
    const bool ok = line_.openLine();
    if (ok) trace_.note(id_, TraceKind::opened, {}, nowNs(), 0, where ? where() : std::string());
    else trace_.note(id_, TraceKind::openFailed, {}, nowNs(), 0, (where ? where() + ": " : std::string()) + line_.errorText());
    return ok;
}

// The bytes go to the line first and are noted after the call returns, so they share one time
// stamp and tracing does not delay the sending.
Sent TraceLine::sendBytes(const uint8_t* bytes, size_t n) {
    const Sent sent = line_.sendBytes(bytes, n);
    const long long t = nowNs();
    for (size_t i = 0; i < n; ++i) trace_.note(id_, TraceKind::sent, Received::of(bytes[i]), t);
    return sent;
}

Received TraceLine::receiveByte() {
    // The time before the call is passed along so that a timeout can state how long was waited:
    // 1500000000 ns between the two becomes "1500 ms".
    const long long since = nowNs();
    const Received r = line_.receiveByte();
    trace_.note(id_, TraceKind::received, r, nowNs(), since);
    return r;
}

void TraceLine::releaseLine() {
    line_.releaseLine();
    trace_.note(id_, TraceKind::released, {}, nowNs());
    // The exchange is over, so the writer is woken to write it out now instead of letting the
    // batch gather.
    trace_.flush();
}
