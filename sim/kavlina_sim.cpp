// kavlina-sim: plays the eight-output sequence controller at the far end of a serial line.
//
// It answers the setup (0xC9), program write (0xCA) and program read (0xCB) exchanges, keeps
// its EEPROM (options, step count, 512 steps) in memory or in a file, paces what it sends at
// the line's baud rate, checks the line settings the editor made, misbehaves on request and
// can show the stored program playing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "core/protocol.h"

namespace {

// ---------------------------------------------------------------- time

using Nanos = long long;

// Monotonic time does not jump when the wall clock is set, so schedules built from it stay in
// order.
Nanos monoNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<Nanos>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

constexpr Nanos msNs = 1000000LL;

// ---------------------------------------------------------------- signals

volatile sig_atomic_t stopRequested = 0;

// Only sets a flag, which is all a signal handler can do without risk to the interrupted code; the
// main loop tests it on each round and then cleans up.
void onStopSignal(int) { stopRequested = 1; }

// ---------------------------------------------------------------- EEPROM

constexpr int eepromSteps = 512;
constexpr size_t eepromSize = 3 + eepromSteps * 2;  // options, count high, count low, steps

// The device's persistent state, shared by reference: Device changes it during exchanges and View
// reads it while playing. A step is one index into both arrays, outputs holding its eight output
// bits and delay its length.
struct Eeprom {
    uint8_t options = 0;
    int16_t stepCount = 1;
    uint8_t outputs[eepromSteps] = {};
    uint8_t delay[eepromSteps] = {};
    std::string file;  // empty: memory only

    // A blank EEPROM has one step with all outputs off and a delay of 1.
    Eeprom() { std::fill(std::begin(delay), std::end(delay), uint8_t{1}); }

    // The count goes through uint16_t so that a negative value is stored as its bit pattern, high
    // byte first: 300 is 0x012C and gives 0x01, 0x2C. Steps follow as pairs from byte 3, so step 1
    // sits in bytes 5 and 6.
    std::vector<uint8_t> image() const {
        std::vector<uint8_t> b(eepromSize);
        b[0] = options;
        b[1] = static_cast<uint8_t>((static_cast<uint16_t>(stepCount) >> 8) & 0xFF);
        b[2] = static_cast<uint8_t>(static_cast<uint16_t>(stepCount) & 0xFF);
        for (int i = 0; i < eepromSteps; ++i) {
            b[3 + 2 * i] = outputs[i];
            b[4 + 2 * i] = delay[i];
        }
        return b;
    }

    // A missing file starts blank and is created; a file of the wrong size is refused.
    bool load(std::string& why) {
        // Without a file name nothing is read and the defaults stand.
        if (file.empty()) return true;
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // Creating the file straight away also shows at start-up, not in the middle of an
            // exchange, that the path cannot be written.
            if (errno == ENOENT) return save(why);
            why = file + ": " + std::strerror(errno);
            return false;
        }
        // The image is 1027 bytes and the buffer 1028. A 2000-byte file therefore reads as 1028
        // and is refused, while a buffer of 1027 would let it pass as an image. The fields are
        // untouched until the size has been checked.
        std::vector<uint8_t> b(eepromSize + 1);
        ssize_t n = read(fd, b.data(), b.size());
        close(fd);
        if (n != static_cast<ssize_t>(eepromSize)) {
            why = file + ": not an EEPROM image (" + std::to_string(eepromSize) + " bytes expected)";
            return false;
        }
        options = b[0];
        // The reverse of image: bytes 0xFF, 0xFE join to 0xFFFE and become -2 as a signed 16-bit
        // count.
        stepCount = static_cast<int16_t>((b[1] << 8) | b[2]);
        for (int i = 0; i < eepromSteps; ++i) {
            outputs[i] = b[3 + 2 * i];
            delay[i] = b[4 + 2 * i];
        }
        return true;
    }

    // Written whole to a temporary file and renamed, so a crash never leaves half an image.
    bool save(std::string& why) const {
        if (file.empty()) return true;
        // The temporary file lies in the same directory as the target, because rename cannot move
        // a file between file systems.
        std::string tmp = file + ".tmp";
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            why = tmp + ": " + std::strerror(errno);
            return false;
        }
        std::vector<uint8_t> b = image();
        bool ok = write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
        // close is called before ok is looked at, so the descriptor is released even after a short
        // write, and an error reported by close also counts as failure.
        ok = (close(fd) == 0) && ok;
        // rename is tried only when the temporary file was written in full. On failure the
        // previous image stays in place and the temporary file is removed.
        if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
            why = file + ": " + std::strerror(errno);
            unlink(tmp.c_str());
            return false;
        }
        return true;
    }
};

// ---------------------------------------------------------------- faults

enum class FaultKind { Silent, Eeprom, Checksum, Status, Garbage, Hangup };

// One requested misbehaviour. For a status fault the stage has its "=VALUE" part cut off, so that
// it compares equal to the name Device builds.
struct Fault {
    FaultKind kind;
    std::string stage;  // "block:3", "setup-cmd", ...; for hangup the byte count
    long value = 0;     // status byte, or bytes before hang-up
};

// Accepts the fixed stage names and the numbered ones with a block number from 0 to 63. The names
// must match those that Device passes to fault, since a fault is found by comparing strings.
bool validStage(const std::string& stage) {
    static const char* plain[] = {"setup-cmd", "setup-frame", "prog-cmd", "count-frame",
                                  "upload-cmd", "upload-checksum"};
    for (const char* p : plain)
        if (stage == p) return true;
    static const char* numbered[] = {"block:", "upload-status:", "upload-data:"};
    for (const char* p : numbered) {
        size_t len = std::strlen(p);
        // A prefix with nothing after it is skipped here and so ends as an unknown stage.
        if (stage.compare(0, len, p) != 0 || stage.size() == len) continue;
        std::string digits = stage.substr(len);
        // At most two digits also keeps std::stoi from throwing on a huge number. block:63 passes,
        // block:64 fails on the next line and block:100 fails here.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 2) return false;
        return std::stoi(digits) < 64;
    }
    return false;
}

// Splits the text at the first '@' into kind and stage. f is filled in only on success; on failure
// why holds a message for the user.
bool parseFault(const std::string& text, Fault& f, std::string& why) {
    size_t at = text.find('@');
    if (at == std::string::npos) {
        why = "fault needs KIND@STAGE: " + text;
        return false;
    }
    std::string kind = text.substr(0, at);
    std::string stage = text.substr(at + 1);
    if (kind == "hangup") {
        // Comparing six characters is fine on a shorter stage too: compare stops at the end of the
        // string and reports a difference.
        if (stage.compare(0, 6, "bytes:") != 0 || stage.size() == 6 ||
            stage.find_first_not_of("0123456789", 6) != std::string::npos) {
            why = "hangup needs bytes:N: " + text;
            return false;
        }
        // For hangup@bytes:40 the stage stays "bytes:40" and value becomes 40, the number after
        // the six-character prefix.
        f = {FaultKind::Hangup, stage, std::atol(stage.c_str() + 6)};
        return true;
    }
    if (kind == "status") {
        size_t eq = stage.find('=');
        if (eq == std::string::npos) {
            why = "status needs STAGE=VALUE: " + text;
            return false;
        }
        char* end = nullptr;
        // Base 0 takes decimal as well as 0x notation. In status@block:3=0x6E the '=' is at index
        // 7 of the stage, v becomes 110 and the stage is cut to block:3.
        long v = std::strtol(stage.c_str() + eq + 1, &end, 0);
        // end equal to the start means there were no digits at all, and a character left at end
        // means trailing text such as 12x. The range check makes the later cast to a byte
        // lossless.
        if (*end != 0 || end == stage.c_str() + eq + 1 || v < 0 || v > 255) {
            why = "status value must be 0..255: " + text;
            return false;
        }
        stage = stage.substr(0, eq);
        if (stage.compare(0, 6, "block:") != 0 && stage.compare(0, 14, "upload-status:") != 0) {
            why = "status applies to block:N or upload-status:N: " + text;
            return false;
        }
        // Checked after the value has been cut off, since validStage would refuse the "=VALUE"
        // part.
        if (!validStage(stage)) {
            why = "unknown stage: " + stage;
            return false;
        }
        f = {FaultKind::Status, stage, v};
        return true;
    }
    FaultKind k;
    if (kind == "silent") k = FaultKind::Silent;
    else if (kind == "eeprom") k = FaultKind::Eeprom;
    else if (kind == "checksum") k = FaultKind::Checksum;
    else if (kind == "garbage") k = FaultKind::Garbage;
    else {
        why = "unknown fault kind: " + kind;
        return false;
    }
    if (!validStage(stage)) {
        why = "unknown stage: " + stage;
        return false;
    }
    // These are the two places where Device sends a checksum that this kind can spoil.
    if (k == FaultKind::Checksum && stage.compare(0, 6, "block:") != 0 && stage != "upload-checksum") {
        why = "checksum applies to block:N or upload-checksum: " + text;
        return false;
    }
    f = {k, stage, 0};
    return true;
}

// ---------------------------------------------------------------- options

struct Options {
    // For the strings, empty means the option was not given: no link, a pseudo-terminal in place
    // of a device, and an EEPROM in memory.
    std::string link;
    std::string device;
    std::string eepromFile;
    std::vector<Fault> faults;
    bool view = false;
    // Sets the pacing only; the speed of a real port is set in main.
    long baud = 2400;
};

// The stage names and the range 0..63 repeat what validStage accepts, so both must change
// together.
const char* helpText =
    "usage: kavlina-sim [options]\n"
    "Plays the sequence controller on a new pseudo-terminal (its path is printed on the\n"
    "first line of standard output) or on a real serial device.\n"
    "\n"
    "  --link PATH       also make a symbolic link PATH to the pseudo-terminal (removed at exit)\n"
    "  --device PATH     use a real serial device instead of a pseudo-terminal\n"
    "  --eeprom FILE     keep the EEPROM in FILE (created when missing); default: in memory\n"
    "  --baud N          pace replies as a line of N baud (default 2400; 0 = no pacing)\n"
    "  --view            show the stored program playing on this terminal\n"
    "  --fault F         misbehave (may be given more than once):\n"
    "                      silent@STAGE        send nothing for that reply and drop the exchange\n"
    "                      eeprom@STAGE        answer 0x6E where an acknowledge belongs\n"
    "                      checksum@block:N    answer block N with a wrong checksum\n"
    "                      checksum@upload-checksum   send a wrong final checksum\n"
    "                      status@block:N=V    answer block N with status byte V\n"
    "                      status@upload-status:N=V   send status byte V before block N\n"
    "                      garbage@STAGE       send bytes that mean nothing instead of the reply\n"
    "                      hangup@bytes:N      hang up after N bytes on the wire (both ways)\n"
    "                    STAGE: setup-cmd, setup-frame, prog-cmd, count-frame, block:N,\n"
    "                    upload-cmd, upload-status:N, upload-data:N, upload-checksum (N 0..63)\n"
    "  --help            this text\n"
    "\n"
    "Point the editor at it with KAVLINA_PORTS=PATH.\n";

// Reads the arguments from left to right. A repeated option overrides its earlier value, except
// --fault, which adds to the list. On failure why is set and o may be partly filled; --help prints
// the text and ends the process with status 0.
bool parseArgs(int argc, char** argv, Options& o, std::string& why) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the value and moves i past it, so the loop does not read the
        // value as an option.
        auto need = [&](std::string& into) {
            if (i + 1 >= argc) {
                why = a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::fputs(helpText, stdout);
            std::exit(0);
        } else if (a == "--link") {
            if (!need(o.link)) return false;
        } else if (a == "--device") {
            if (!need(o.device)) return false;
        } else if (a == "--eeprom") {
            if (!need(o.eepromFile)) return false;
        } else if (a == "--view") {
            o.view = true;
        } else if (a == "--baud") {
            if (!need(v)) return false;
            char* end = nullptr;
            o.baud = std::strtol(v.c_str(), &end, 10);
            // An empty value leaves end at the terminating zero, so it needs its own test. A
            // number too large for long comes back as LONG_MAX and fails the upper limit.
            if (*end != 0 || v.empty() || o.baud < 0 || o.baud > 1000000) {
                why = "bad baud rate: " + v;
                return false;
            }
        } else if (a == "--fault") {
            if (!need(v)) return false;
            Fault f{};
            if (!parseFault(v, f, why)) return false;
            o.faults.push_back(f);
        } else {
            why = "unknown option: " + a + " (see --help)";
            return false;
        }
    }
    // Checked after the loop so that the order of the two options does not matter.
    if (!o.link.empty() && !o.device.empty()) {
        why = "--link is for the pseudo-terminal; it cannot go with --device";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- the device

std::string hex(unsigned v) {
    // Eight characters are ample: the mask limits the text to four characters and the terminating
    // zero.
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
    return b;
}

// The simulated controller. main reads the line and hands bytes to received; run interprets them
// in handle and writes due replies to lineFd itself. Input and output wait in queues stamped with
// times, which is how a pseudo-terminal is made to behave like a slow line. The class neither
// opens nor closes lineFd, and it holds the options and EEPROM by reference, so both must outlive
// it.
class Device {
public:
    Device(Options& opt, Eeprom& ee) : opt_(opt), ee_(ee) {
        // Ten bit times per byte: start bit, eight data bits, stop bit. At 2400 baud that is
        // 4166666 ns; 0 means no spacing at all.
        byteNs_ = opt.baud > 0 ? 10LL * 1000000000LL / opt.baud : 0;
    }

    int lineFd = -1;       // master of the pty, or the real device
    // Set for the pseudo-terminal only, where the settings read from the master are those of the
    // editor's side. A real port would just show what rawLine set on this end.
    bool checkSettings = false;
    std::string lastExchange = "none yet";
    // Stays empty until the first command byte has made checkLine run, which the view shows as
    // "not seen yet".
    std::string settingsNote;
    bool hungUp = false;
    int programVersion = 0;  // bumped when a download or setup changes what plays

    // Bytes just read from the line at time t.
    void received(const uint8_t* b, size_t n, Nanos t) {
        // Only the pseudo-terminal needs spacing, as a real port has already taken that time. At
        // 2400 baud, three bytes read together on an idle line get t + 4.2, t + 8.3 and t + 12.5
        // ms. A further read before then queues behind the last of them.
        for (size_t i = 0; i < n; ++i) {
            // A real line delivers a byte one character time after the previous one.
            Nanos arrival = std::max(t, lastArrival_) + (opt_.device.empty() ? byteNs_ : 0);
            lastArrival_ = arrival;
            input_.push_back({b[i], arrival});
        }
    }

    // Handles input that has arrived by now and writes output that is due.
    void run(Nanos now) {
        // Bytes are handled one at a time with their own arrival time, so a reply is scheduled
        // from when its request arrived and not from when the loop woke up.
        while (!hungUp && !input_.empty() && input_.front().at <= now) {
            In in = input_.front();
            input_.pop_front();
            countWire();
            // The byte that reaches the hang-up count is not handled, and replies still queued are
            // not written.
            if (hungUp) return;
            handle(in.b, in.at);
        }
        // Only a half-finished exchange times out, and only when no input is queued, because a
        // paced byte may still be on its way. The clock starts at the last byte's arrival.
        if (state_ != State::Idle && !hungUp && input_.empty() && now - lastArrival_ > 2000 * msNs) {
            lastExchange = "exchange dropped: the editor stopped sending";
            state_ = State::Idle;
        }
        // Comes after the input so that with no pacing a reply goes out in the same call as its
        // request.
        flushOutput(now);
    }

    // When the next thing is due, or -1.
    Nanos nextDue() const {
        // Both queues are filled in time order, so their front entries are the earliest. -1 stands
        // for nothing due, and take keeps the smallest time offered.
        Nanos due = -1;
        auto take = [&](Nanos t) { if (due < 0 || t < due) due = t; };
        if (!input_.empty()) take(input_.front().at);
        if (!output_.empty()) take(output_.front().at);
        // One millisecond past the limit, because run tests for strictly more than 2000 ms and a
        // wake-up at exactly the limit would not drop the exchange.
        if (state_ != State::Idle) take(lastArrival_ + 2000 * msNs + msNs);
        return due;
    }

    // While this is true, main also asks poll for room to write on the line.
    bool outputBlocked() const { return blocked_; }

private:
    // Idle expects a command byte; the other states collect frames. A setup goes from SetupFrame
    // back to Idle, and a download goes through CountFrame to Block and stays there until its last
    // block. A program read needs no state, since upload queues everything in one call.
    enum class State { Idle, SetupFrame, CountFrame, Block };
    struct In { uint8_t b; Nanos at; };
    struct Out { uint8_t b; Nanos at; };

    // The first fault given for a stage wins. Hang-ups are left out because countWire handles them
    // by byte count. The pointer goes into the options' vector, which must not change while it is
    // in use.
    const Fault* fault(const std::string& stage) const {
        for (const Fault& f : opt_.faults)
            if (f.kind != FaultKind::Hangup && f.stage == stage) return &f;
        return nullptr;
    }

    // Counts bytes in both directions. With hangup@bytes:5, a fifth byte that comes in is not
    // handled, while a fifth byte that goes out has already been written when the line is declared
    // dead.
    void countWire() {
        ++wireBytes_;
        for (const Fault& f : opt_.faults)
            if (f.kind == FaultKind::Hangup && wireBytes_ >= f.value) {
                hungUp = true;
                lastExchange = "hung up after " + std::to_string(wireBytes_) + " bytes";
            }
    }

    // For a request that arrived at 100 ms on a quiet 2400 baud line, two replies are due at about
    // 104.2 and 108.3 ms: the second starts from lastSend_ although after is the same.
    void send(uint8_t b, Nanos after) {
        // One character time after the later of "now" and the previous byte: an exact schedule.
        Nanos at = std::max(after, lastSend_) + byteNs_;
        lastSend_ = at;
        output_.push_back({b, at});
    }

    void flushOutput(Nanos now) {
        blocked_ = false;
        while (!hungUp && !output_.empty() && output_.front().at <= now) {
            uint8_t b = output_.front().b;
            ssize_t n = write(lineFd, &b, 1);
            if (n == 1) {
                // Taken off the queue only once written, so a byte that did not fit is tried again
                // in its place.
                output_.pop_front();
                countWire();
                continue;
            }
            // A signal interrupted the call before anything was written, so the same byte is tried
            // again.
            if (n < 0 && errno == EINTR) continue;
            blocked_ = true;  // full buffer: wait for POLLOUT
            break;
        }
    }

    // An acknowledge-type reply; false when the exchange ends here.
    bool ack(const std::string& stage, Nanos t) {
        // Queues the acknowledge or what the fault puts in its place. When it returns false it has
        // set lastExchange, so callers must not overwrite that text.
        const Fault* f = fault(stage);
        if (!f) {
            send(devAck, t);
            return true;
        }
        switch (f->kind) {
        case FaultKind::Silent:
            lastExchange = "fault: silent at " + stage;
            return false;
        case FaultKind::Eeprom:
            send(devEepromError, t);
            lastExchange = "fault: EEPROM error at " + stage;
            return false;
        case FaultKind::Garbage:
            send(0xFF, t);
            lastExchange = "fault: garbage at " + stage;
            return false;
        // The remaining kinds have no effect on a plain acknowledge.
        default:
            send(devAck, t);
            return true;
        }
    }

    // Compares the line's current settings with raw 2400 8N1 and collects each difference in one
    // text. It runs when a command byte arrives, because by then the editor has opened and
    // configured its side.
    void checkLine() {
        if (!checkSettings) return;
        termios t{};
        if (tcgetattr(lineFd, &t) < 0) return;
        std::string bad;
        // main starts the pseudo-terminal at 9600, so an editor that never sets the speed is
        // caught here.
        if (cfgetospeed(&t) != B2400 || cfgetispeed(&t) != B2400) bad += " speed not 2400;";
        if ((t.c_cflag & CSIZE) != CS8) bad += " not 8 data bits;";
        if (t.c_cflag & PARENB) bad += " parity on;";
        if (t.c_cflag & CSTOPB) bad += " 2 stop bits;";
        if (t.c_cflag & CRTSCTS) bad += " RTS/CTS flow control on;";
        if (t.c_iflag & (IXON | IXOFF)) bad += " XON/XOFF on;";
        if (t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | INPCK)) bad += " input not raw;";
        if (t.c_oflag & OPOST) bad += " output processing on;";
        if (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) bad += " line discipline not raw;";
        std::string note = bad.empty() ? "2400 8N1 raw: as expected" : "MISMATCH:" + bad;
        // Compared with the previous note so that the same mismatch is printed once and not at
        // each command.
        if (note != settingsNote && !bad.empty()) std::fprintf(stderr, "kavlina-sim: line settings%s\n", bad.c_str());
        settingsNote = note;
    }

    // A failed write is reported but does not change the reply: the values stay in memory and the
    // exchange goes on.
    void save() {
        std::string why;
        if (!ee_.save(why)) std::fprintf(stderr, "kavlina-sim: cannot write EEPROM: %s\n", why.c_str());
    }

    // In Idle a byte is a command; otherwise it is added to the frame, and nothing more happens
    // until the frame is full. The full frame is then processed according to the state that was
    // collecting it.
    void handle(uint8_t b, Nanos t) {
        switch (state_) {
        case State::Idle:
            if (b == devWriteSetup) {
                checkLine();
                lastExchange = "setup command";
                // A faulted acknowledge leaves the state Idle, so whatever the editor sends next
                // is read as commands or stray bytes.
                if (ack("setup-cmd", t)) begin(State::SetupFrame);
            } else if (b == devWritePrograms) {
                checkLine();
                lastExchange = "program write command";
                if (ack("prog-cmd", t)) begin(State::CountFrame);
            } else if (b == devReadPrograms) {
                checkLine();
                lastExchange = "program read command";
                if (ack("upload-cmd", t)) upload(t);
            } else {
                // A stray byte gets no reply and changes nothing but the message.
                lastExchange = "ignored stray byte " + hex(b);
            }
            return;
        default:
            frame_[have_++] = b;
            if (have_ < frameSize) return;
            // Reset before the frame is processed, so the next block of a download starts at index
            // 0 and have_ never runs past frame_.
            have_ = 0;
            break;
        }
        if (state_ == State::SetupFrame) {
            state_ = State::Idle;
            const Fault* f = fault("setup-frame");
            // With a garbage or silent fault the device did its work and only the reply is lost,
            // so the options are stored. With an EEPROM fault nothing is stored and the view is
            // not restarted.
            if (!f || f->kind == FaultKind::Garbage || f->kind == FaultKind::Silent) {
                ee_.options = frame_[0];
                save();
                ++programVersion;
            }
            if (ack("setup-frame", t)) lastExchange = "options " + hex(frame_[0]) + " stored";
        } else if (state_ == State::CountFrame) {
            const Fault* f = fault("count-frame");
            // High byte first, as in the EEPROM image: 0x01, 0x2C gives 300.
            int16_t count = static_cast<int16_t>((frame_[0] << 8) | frame_[1]);
            // As with the options, only an EEPROM fault prevents storing; a silent or garbage
            // fault ends the exchange below with the new count already kept.
            if (!f || f->kind != FaultKind::Eeprom) {
                ee_.stepCount = count;
                save();
            }
            if (!ack("count-frame", t)) {
                state_ = State::Idle;
                return;
            }
            // The count fixes how many block frames follow; no end marker is read from the line.
            blocks_ = downloadBlocks(count);
            block_ = 0;
            lastExchange = "step count " + std::to_string(count) + " stored";
            state_ = State::Block;
        } else if (state_ == State::Block) {
            blockReply(t);
        }
    }

    // have_ is cleared here because the time-out in run returns to Idle without touching it, and a
    // leftover count would shift the next frame.
    void begin(State s) {
        state_ = s;
        have_ = 0;
    }

    // Stores one block and answers with two bytes, the frame's checksum and a status. Silent,
    // EEPROM, status and garbage faults end the download; a wrong checksum does not.
    void blockReply(Nanos t) {
        std::string stage = "block:" + std::to_string(block_);
        const Fault* f = fault(stage);
        uint8_t sum = 0;
        // The sum keeps its low eight bits: 0xF0 + 0x20 is 0x110 and leaves 0x10.
        for (uint8_t b : frame_) sum = static_cast<uint8_t>(sum + b);
        if (!f || f->kind != FaultKind::Eeprom) {
            for (int j = 0; j < stepsPerBlock; ++j) {
                // The frame alternates outputs and delay, so step j of the block is the pair at 2j
                // and 2j + 1, and block_ gives the offset into the whole program.
                ee_.outputs[block_ * stepsPerBlock + j] = frame_[2 * j];
                ee_.delay[block_ * stepsPerBlock + j] = frame_[2 * j + 1];
            }
            // Written before the reply is queued, so a block is not acknowledged until the save
            // has been tried.
            save();
        }
        if (f) {
            switch (f->kind) {
            case FaultKind::Silent:
                lastExchange = "fault: silent at " + stage;
                state_ = State::Idle;
                return;
            case FaultKind::Eeprom:
                send(sum, t);
                send(devEepromError, t);
                lastExchange = "fault: EEPROM error at " + stage;
                state_ = State::Idle;
                return;
            case FaultKind::Checksum:
                // One more than the real sum, wrapping from 0xFF to 0x00, so it differs for each
                // possible sum.
                send(static_cast<uint8_t>(sum + 1), t);
                send(devAck, t);
                lastExchange = "fault: wrong checksum at " + stage;
                // Leaves the switch without returning, so block_ still moves on and the next frame
                // is taken as the next block.
                break;
            case FaultKind::Status:
                send(sum, t);
                send(static_cast<uint8_t>(f->value), t);
                lastExchange = "fault: status " + hex(static_cast<unsigned>(f->value)) + " at " + stage;
                state_ = State::Idle;
                return;
            case FaultKind::Garbage:
                send(static_cast<uint8_t>(sum ^ 0xFF), t);
                send(0xFF, t);
                lastExchange = "fault: garbage at " + stage;
                state_ = State::Idle;
                return;
            default:
                break;
            }
        } else {
            send(sum, t);
            send(devAck, t);
        }
        // With three blocks, block_ runs 0, 1, 2 and the third frame brings it to 3 and ends the
        // download. Only then does programVersion change, so the view restarts once per download
        // and not at each block.
        if (++block_ >= blocks_) {
            state_ = State::Idle;
            ++programVersion;
            if (!f) lastExchange = "download: " + std::to_string(ee_.stepCount) + " steps, " +
                                   std::to_string(blocks_) + " blocks stored";
        }
    }

    void upload(Nanos t) {
        // Covers the step data of all blocks and leaves out the status bytes sent before them.
        uint8_t sum = 0;
        for (int n = 0; n < maxBlocks; ++n) {
            std::string st = "upload-status:" + std::to_string(n);
            const Fault* f = fault(st);
            uint8_t status = devAck;
            if (f) {
                if (f->kind == FaultKind::Silent) {
                    lastExchange = "fault: silent at " + st;
                    // Returning early withholds the rest, but the blocks queued so far still go
                    // out on schedule. The state is still Idle, so there is nothing to reset.
                    return;
                }
                if (f->kind == FaultKind::Eeprom) {
                    send(devEepromError, t);
                    lastExchange = "fault: EEPROM read error at " + st;
                    return;
                }
                if (f->kind == FaultKind::Status) status = static_cast<uint8_t>(f->value);
                if (f->kind == FaultKind::Garbage) status = 0xFF;
            }
            send(status, t);
            std::string sd = "upload-data:" + std::to_string(n);
            const Fault* g = fault(sd);
            if (g && g->kind == FaultKind::Silent) {
                lastExchange = "fault: silent at " + sd;
                return;
            }
            for (int j = 0; j < stepsPerBlock; ++j) {
                int s = n * stepsPerBlock + j;
                uint8_t o = ee_.outputs[s], d = ee_.delay[s];
                sum = static_cast<uint8_t>(sum + o + d);
                // Garbled on the way: the device's sum still covers what it meant to send.
                if (g && g->kind == FaultKind::Garbage) {
                    o ^= 0xFF;
                    d ^= 0xFF;
                }
                send(o, t);
                send(d, t);
            }
        }
        const Fault* f = fault("upload-checksum");
        if (f && f->kind == FaultKind::Silent) {
            lastExchange = "fault: silent at upload-checksum";
            return;
        }
        // XOR with a non-zero constant changes any sum, so the editor cannot see a matching
        // checksum by chance.
        if (f && (f->kind == FaultKind::Checksum || f->kind == FaultKind::Garbage)) sum ^= 0x5A;
        if (f && f->kind == FaultKind::Eeprom) sum = devEepromError;
        send(sum, t);
        lastExchange = f ? "fault at upload-checksum" : "upload: 64 blocks sent";
        bool anyFault = false;
        // Looks through the per-block stages again so that a fault there shows in the message even
        // when the final checksum was normal.
        for (int n = 0; n < maxBlocks && !anyFault; ++n)
            anyFault = fault("upload-status:" + std::to_string(n)) || fault("upload-data:" + std::to_string(n));
        if (anyFault) lastExchange = "upload with a fault on the way";
    }

    Options& opt_;
    Eeprom& ee_;
    Nanos byteNs_ = 0;
    // Spaces the input and is also the start of the 2000 ms time-out.
    Nanos lastArrival_ = 0;
    Nanos lastSend_ = 0;
    std::deque<In> input_;
    std::deque<Out> output_;
    bool blocked_ = false;
    long wireBytes_ = 0;
    State state_ = State::Idle;
    uint8_t frame_[frameSize] = {};
    int have_ = 0;
    int blocks_ = 0;
    // The block expected next, from 0 up to blocks_ - 1 during a download.
    int block_ = 0;
};

// ---------------------------------------------------------------- the live view

class View {
public:
    // Plays the stored program on the terminal without touching the device: it reads the EEPROM
    // and Device through const references, which must outlive it. start comes first, then tick and
    // key from the main loop, and stop gives the terminal back.
    View(const Options& opt, const Eeprom& ee, const Device& dev, std::string where)
        : opt_(opt), ee_(ee), dev_(dev), where_(std::move(where)) {}

    // Opens the controlling terminal itself, so the view works with standard input and output
    // redirected. False means there is none, and the simulator then runs without a view.
    bool start() {
        fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return false;
        if (tcgetattr(fd_, &saved_) == 0) {
            termios t = saved_;
            // Keys arrive one by one without Enter and are not echoed into the picture. ISIG stays
            // as it was, so Ctrl-C can still raise SIGINT and end the main loop normally.
            t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            // With both values at 0 a read returns at once when no key is waiting, which is what
            // ends the loop in key.
            t.c_cc[VMIN] = 0;
            t.c_cc[VTIME] = 0;
            tcsetattr(fd_, TCSANOW, &t);
            restore_ = true;
        }
        // Hides the cursor and clears the screen once; draw then paints over the same place.
        out("\x1b[?25l\x1b[2J");
        restart(monoNow());
        return true;
    }

    void stop() {
        // Makes a second call, or a call after a failed start, harmless.
        if (fd_ < 0) return;
        out("\x1b[?25h\n");
        // Only when start managed to read the settings; otherwise saved_ holds nothing to put
        // back.
        if (restore_) tcsetattr(fd_, TCSANOW, &saved_);
        close(fd_);
        fd_ = -1;
    }

    int fd() const { return fd_; }

    // A key on the simulator's terminal: the device's start button, or q to quit.
    void key(Nanos now) {
        // Reads all waiting keys. q raises the same flag as a stop signal, so both end through the
        // same clean-up. Any other key acts as the start button, but only while waiting or ended;
        // during play it is ignored.
        char c = 0;
        while (read(fd_, &c, 1) == 1) {
            if (c == 'q' || c == 'Q') stopRequested = 1;
            else if (phase_ == Phase::Waiting || phase_ == Phase::Ended) begin(now);
        }
    }

    void tick(Nanos now) {
        // A new version means a setup or a download has finished, so play starts afresh before
        // time is advanced and the picture drawn.
        if (dev_.programVersion != version_) restart(now);
        advance(now);
        draw(now);
    }

private:
    enum class Phase { Waiting, Playing, Ended };

    // The stored count comes from the line or a file and can be any 16-bit value. Clamping keeps
    // step indexes inside the arrays: -2 becomes 0 and 600 becomes 512.
    int steps() const { return std::clamp<int>(ee_.stepCount, 0, eepromSteps); }
    // Each option is one bit. With options 0x05, bits 0 and 2 are set: the program waits for the
    // button and plays fast.
    bool button() const { return ee_.options & 1; }
    bool oneTime() const { return ee_.options & 2; }
    bool fast() const { return ee_.options & 4; }
    bool clearAtEnd() const { return ee_.options & 8; }

    Nanos stepLength(int s) const {
        // The delay counts seconds, with 0 taken as 1: 25 gives 25000 ms, or 2500 ms when fast.
        // The result is never 0, which advance needs for its loop to end.
        Nanos ms = std::max<int>(1, ee_.delay[s]) * 1000LL;
        return (fast() ? ms / 10 : ms) * msNs;
    }

    // Powered up (or just programmed): plays at once, or waits for the button.
    void restart(Nanos now) {
        version_ = dev_.programVersion;
        lamps_ = 0;
        if (button()) phase_ = Phase::Waiting;
        else begin(now);
    }

    void begin(Nanos now) {
        // Without steps there is nothing to show, so play ends at once.
        if (steps() == 0) {
            phase_ = Phase::Ended;
            return;
        }
        phase_ = Phase::Playing;
        step_ = 0;
        stepEnd_ = now + stepLength(0);
        lamps_ = ee_.outputs[0];
    }

    void advance(Nanos now) {
        // A loop, so that a late call catches up through several short steps at once.
        while (phase_ == Phase::Playing && now >= stepEnd_) {
            // The count is read afresh each time. If a download shortens it during play, a step_
            // beyond the new end simply counts as the last step.
            if (step_ + 1 < steps()) {
                ++step_;
            } else if (!oneTime()) {
                step_ = 0;
            } else {
                phase_ = Phase::Ended;
                if (clearAtEnd()) lamps_ = 0;
                return;
            }
            // Added to the previous end and not to now, so late calls do not add up to a drift. A
            // 1 s step that ended at 10.0 s and is noticed at 10.1 s is followed by one due at
            // 11.0 s.
            stepEnd_ += stepLength(step_);
            lamps_ = ee_.outputs[step_];
        }
    }

    void out(const std::string& s) {
        if (fd_ >= 0 && write(fd_, s.data(), s.size()) < 0) {
            // The terminal went away; the device itself plays on.
        }
    }

    void draw(Nanos now) {
        // Goes to the top left instead of clearing the screen, which avoids flicker. Each line
        // then erases its own remainder, or a shorter text would leave the end of a longer one
        // behind.
        std::string s = "\x1b[H";
        auto line = [&](const std::string& l) { s += l + "\x1b[K\r\n"; };
        line("kavlina-sim on " + where_ + (opt_.baud ? "  (" + std::to_string(opt_.baud) + " baud)" : "  (unpaced)"));
        line("");
        line(std::string("Start: ") + (button() ? "Button  " : "Power on") + "  Periodicity: " +
             (oneTime() ? "One time" : "Repeat  ") + "  Speed: " + (fast() ? "Fast  " : "Normal") +
             "  End: " + (clearAtEnd() ? "Clear" : "Last state"));
        line("Program: " + std::to_string(ee_.stepCount) + " steps");
        line("");
        char buf[96];
        if (phase_ == Phase::Playing) {
            // Held at 0 or above so that the display cannot show a negative time.
            double left = std::max<Nanos>(0, stepEnd_ - now) / 1e9;
            std::snprintf(buf, sizeof buf, "Step %3d of %3d   %4.1f s left%s", step_ + 1, steps(), left,
                          fast() ? " (fast, 10x)" : "");
        } else if (phase_ == Phase::Waiting) {
            std::snprintf(buf, sizeof buf, "Waiting for the start button (press space)");
        } else {
            std::snprintf(buf, sizeof buf, "Ended (%s); press space to play again",
                          clearAtEnd() ? "outputs cleared" : "last state kept");
        }
        line(buf);
        line("");
        std::string labels = "  ", lamps = "  ";
        for (int i = 0; i < 8; ++i) {
            // Bit i drives output i + 1, lowest bit on the left: a value of 0x05 lights out1 and
            // out3.
            labels += " out" + std::to_string(i + 1) + " ";
            lamps += (lamps_ >> i) & 1 ? "  \x1b[1;32m(#)\x1b[0m " : "  ( ) ";
        }
        line(labels);
        line(lamps);
        line("");
        line("Last exchange: " + dev_.lastExchange);
        line("Line settings: " + (dev_.settingsNote.empty() ? std::string("not seen yet") : dev_.settingsNote));
        line("");
        line("Keys: space = start button, q = quit");
        // The picture goes out in one write, so the terminal does not show it being built line by
        // line.
        out(s);
    }

    const Options& opt_;
    const Eeprom& ee_;
    const Device& dev_;
    std::string where_;
    int fd_ = -1;
    termios saved_{};
    // True once saved_ holds the terminal's own settings.
    bool restore_ = false;
    Phase phase_ = Phase::Waiting;
    int step_ = 0;
    Nanos stepEnd_ = 0;
    uint8_t lamps_ = 0;
    // No real version is -1, as the device counts from 0.
    int version_ = -1;
};

// ---------------------------------------------------------------- line set-up

bool rawLine(int fd, speed_t speed) {
    termios t{};
    // Fails when fd is not a terminal; main reports that as "not a serial port".
    if (tcgetattr(fd, &t) < 0) return false;
    cfmakeraw(&t);
    // CLOCAL ignores the modem status lines, so a cable without carrier detect works; CREAD turns
    // the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    // No RTS/CTS handshake, and the modem lines are not dropped when the port is closed.
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
    // Reads do not wait for data; the main loop does its waiting in poll.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

// Sets up the EEPROM, the signals and the line, then runs one poll loop until a stop signal, the q
// key, a hang-up or a lost line. Exit status is 2 for bad arguments, 1 for a failed set-up or a
// line that went away, and 0 for a requested stop or a simulated hang-up.
int main(int argc, char** argv) {
    Options opt;
    std::string why;
    if (!parseArgs(argc, argv, opt, why)) {
        std::fprintf(stderr, "kavlina-sim: %s\n", why.c_str());
        return 2;
    }
    // Loaded before the line exists, so an unusable file stops the program before an editor can
    // connect.
    Eeprom ee;
    ee.file = opt.eepromFile;
    if (!ee.load(why)) {
        std::fprintf(stderr, "kavlina-sim: %s\n", why.c_str());
        return 1;
    }

    // Zeroed flags mean no SA_RESTART. A signal interrupts poll with EINTR, and the loop condition
    // then sees the stop flag.
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A write to a reader that has gone then returns an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    Device dev(opt, ee);
    int slaveFd = -1;
    std::string where;
    if (opt.device.empty()) {
        // Non-blocking, because flushOutput relies on write returning at once when the buffer is
        // full.
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master < 0 || grantpt(master) < 0 || unlockpt(master) < 0 || !ptsname(master)) {
            std::fprintf(stderr, "kavlina-sim: cannot make a pseudo-terminal: %s\n", std::strerror(errno));
            return 1;
        }
        where = ptsname(master);
        // Held open by us too, so the editor may close and reopen its side at will.
        slaveFd = open(where.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slaveFd < 0) {
            std::fprintf(stderr, "kavlina-sim: cannot open %s: %s\n", where.c_str(), std::strerror(errno));
            return 1;
        }
        // Raw, but not at 2400, so the check sees whether the editor set the speed itself.
        rawLine(slaveFd, B9600);
        dev.lineFd = master;
        dev.checkSettings = true;
        if (!opt.link.empty()) {
            // symlink fails when the path exists, for example when a link was left by an earlier
            // run.
            unlink(opt.link.c_str());
            if (symlink(where.c_str(), opt.link.c_str()) < 0) {
                std::fprintf(stderr, "kavlina-sim: cannot link %s: %s\n", opt.link.c_str(), std::strerror(errno));
                return 1;
            }
        }
    } else {
        where = opt.device;
        // O_NONBLOCK also keeps open from waiting for a carrier signal on a real port.
        int fd = open(opt.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "kavlina-sim: cannot open %s: %s\n", opt.device.c_str(), std::strerror(errno));
            return 1;
        }
        // The port runs at 2400 whatever --baud says, as that option affects only the pacing of
        // replies.
        if (!rawLine(fd, B2400)) {
            std::fprintf(stderr, "kavlina-sim: %s is not a serial port\n", opt.device.c_str());
            return 1;
        }
        dev.lineFd = fd;
    }
    std::printf("%s\n", where.c_str());
    // Standard output is buffered when it goes to a pipe, so without the flush a script waiting
    // for the path would not get it.
    std::fflush(stdout);

    View view(opt, ee, dev, where);
    bool viewing = opt.view && view.start();
    if (opt.view && !viewing) std::fprintf(stderr, "kavlina-sim: no terminal for the view\n");

    int status = 0;
    // Due at once, so the first picture appears without delay.
    Nanos nextFrame = monoNow();
    while (!stopRequested) {
        Nanos now = monoNow();
        Nanos due = dev.nextDue();
        // The view needs a wake-up for its next picture even when the device has nothing due.
        if (viewing && (due < 0 || nextFrame < due)) due = nextFrame;
        int timeoutMs = -1;
        // Rounded up to whole milliseconds: 1.2 ms becomes 2. Rounding down would wake the loop
        // before the time and make it go round for nothing. -1 waits without limit, and a time
        // already past gives 0.
        if (due >= 0) timeoutMs = static_cast<int>(std::max<Nanos>(0, (due - now + msNs - 1) / msNs));
        // Room to write is asked for only while output is blocked, since a line with room would
        // end each poll at once. poll skips an entry whose descriptor is -1, which covers running
        // without a view.
        pollfd p[2] = {{dev.lineFd, static_cast<short>(POLLIN | (dev.outputBlocked() ? POLLOUT : 0)), 0},
                       {viewing ? view.fd() : -1, POLLIN, 0}};
        int rc = poll(p, 2, timeoutMs);
        if (rc < 0 && errno != EINTR) break;
        // Read again because poll may have slept, and the bytes must be stamped with the time they
        // were noticed.
        now = monoNow();
        if (rc > 0 && (p[0].revents & POLLIN)) {
            uint8_t buf[512];
            ssize_t n = read(dev.lineFd, buf, sizeof buf);
            // Only queued here; dev.run below handles them when their paced arrival time comes.
            if (n > 0) dev.received(buf, static_cast<size_t>(n), now);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                std::fprintf(stderr, "kavlina-sim: %s went away\n", where.c_str());
                status = 1;
                break;
            }
        } else if (rc > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !opt.device.empty()) {
            std::fprintf(stderr, "kavlina-sim: %s went away\n", where.c_str());
            status = 1;
            break;
        }
        if (viewing && rc > 0 && (p[1].revents & POLLIN)) view.key(now);
        // Runs on each round, also after a mere time-out, because paced input, due replies and the
        // exchange time-out depend on the clock alone.
        dev.run(now);
        if (dev.hungUp) {
            std::fprintf(stderr, "kavlina-sim: %s\n", dev.lastExchange.c_str());
            break;
        }
        if (viewing && now >= nextFrame) {
            view.tick(now);
            // At most about ten pictures a second, counted from this one, so a delay does not
            // cause a burst of redraws.
            nextFrame = now + 100 * msNs;
        }
    }
    // Restores the terminal on each way out of the loop.
    if (viewing) view.stop();
    // Closing the master hangs up the editor's side at once.
    close(dev.lineFd);
    if (slaveFd >= 0) close(slaveFd);
    // Removes the link made at start-up, as it would otherwise point to a terminal that no longer
    // exists.
    if (!opt.link.empty()) unlink(opt.link.c_str());
    return status;
}
