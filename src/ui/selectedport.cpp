/*
 * Keeps one serial line for the whole process and decides at each open which device path it stands
 * for. selectPort and followSelectedAdapter record the choice; openLine checks it, looks up a
 * followed adapter again and then hands over to the termios line, which carries the bytes. While a
 * trace runs, deviceLine returns a wrapper around that same line, so a reference taken from it
 * must not be kept across traceDeviceLine or endDeviceTrace.
 */
#include "ui/selectedport.h"

#include <cstdio>
#include <functional>
#include <vector>
#include <memory>
#include <string>
#include <utility>

#include "core/portidentity.h"
#include "core/portlist.h"
#include "core/termiosline.h"
#include "core/traceline.h"

namespace {

// The termios line behind the port choice: refuses to open until a port has been applied,
// and names the COM port when the machine has no device for it.
class SelectedPortLine : public SerialLine {
public:
    // Leaves a followed adapter in force, so the next open still looks for it and may replace this
    // path.
    void select(int com, std::string path) {
        com_ = com;
        line_.setPath(std::move(path));
    }
    void clear() {
        com_ = 0;
        line_.setPath({});
        adapter_ = {};
        followed_ = nullptr;
    }
    void follow(PortIdentity adapter, std::function<void(int)> followed) {
        adapter_ = std::move(adapter);
        followed_ = std::move(followed);
    }
    int com() const { return com_; }
    const std::string& path() const { return line_.path(); }

    bool openLine() override {
        if (com_ == 0) {
            error_ = "No serial port is selected.\nChoose one with Set COM port.";
            return false;
        }
        if (line_.path().empty()) {
            char head[64];
            std::snprintf(head, sizeof head, "COM%d is not on this machine.\n", com_);
            error_ = std::string(head) + "Choose another with Set COM port,\nor name it in KAVLINA_PORTS.";
            return false;
        }
        if (!adapter_.empty() && !findChosenAdapter()) return false;
        bool ok = line_.openLine();
        // The termios line's reason is copied, so errorText answers alike for the refusals above
        // and for a failed open.
        error_ = ok ? std::string() : line_.errorText();
        return ok;
    }
    Sent sendBytes(const uint8_t* bytes, size_t n) override { return line_.sendBytes(bytes, n); }
    Received receiveByte() override { return line_.receiveByte(); }
    void releaseLine() override { line_.releaseLine(); }
    std::string errorText() const override { return error_; }
    void expect(int n) override { line_.expect(n); }
    void setCancelCheck(std::function<bool()> check) override { line_.setCancelCheck(std::move(check)); }
    bool deviceGone() const override { return line_.gone(); }
    void exchangeCut() override { line_.exchangeCut(); }

private:
    // The chosen adapter's tty now, which may have changed since it was chosen (replugged, or
    // other ports came or went); among COM1..COM4 the COM number goes with it.
    bool findChosenAdapter() {
        const std::vector<std::string> list = findSerialPorts();
        const int at = findAdapter(adapter_, list);
        if (at < 0) {
            char head[64];
            std::snprintf(head, sizeof head, "The adapter of COM%d is not connected:\n", com_);
            error_ = std::string(head) + adapter_.text() + "\nPlug it in, or choose another port\nwith Set COM port.";
            return false;
        }
        // The list index counts from 0 and com_ from 1: an adapter chosen as COM2 and now found at
        // index 2 becomes COM3, and followed_ gets 2. Past the first comPorts entries the number
        // stays and just the path below changes.
        if (at < comPorts && at + 1 != com_) {
            com_ = at + 1;
            if (followed_) followed_(at);
        }
        line_.setPath(list[static_cast<size_t>(at)]);
        return true;
    }

    TermiosLine line_;
    PortIdentity adapter_;                // empty: the COM number's entry of the list, whatever it is
    std::function<void(int)> followed_;  // told the new index when the COM number moved
    std::string error_;
    int com_ = 0;   // 1..4 once a port was applied
};

SelectedPortLine& selectedLine() {
    static SelectedPortLine line;
    return line;
}

// Members are destroyed in reverse order, so the traced line goes before the file it was built on.
struct DeviceTrace {
    TraceFile file;
    std::unique_ptr<TraceLine> line;
};

DeviceTrace& deviceTrace() {
    static DeviceTrace trace;
    return trace;
}

}  // namespace

void selectPort(int index) {
    SelectedPortLine& line = selectedLine();
    // An index outside 0..3 keeps the COM number but looks its path up again: with COM2 applied,
    // -1 asks for portPath(1).
    const int com = index >= 0 && index <= 3 ? index + 1 : line.com();
    if (com == 0) return;
    line.select(com, portPath(com - 1));
}

int selectedCom() { return selectedLine().com(); }

std::string selectedPath() { return selectedLine().path(); }

void clearSelectedPort() { selectedLine().clear(); }

void followSelectedAdapter(PortIdentity adapter, std::function<void(int)> followed) {
    selectedLine().follow(std::move(adapter), std::move(followed));
}

SerialLine& deviceLine() {
    DeviceTrace& trace = deviceTrace();
    if (trace.line) return *trace.line;
    return selectedLine();
}

void releaseLine() { deviceLine().releaseLine(); }

bool traceDeviceLine(const std::string& path, FileError* error) {
    DeviceTrace& trace = deviceTrace();
    // The one file object is reused, so a running trace ends first; if the new file then fails to
    // open, the line is left untraced.
    endDeviceTrace();
    if (!trace.file.open(path, error)) return false;
    trace.line = std::make_unique<TraceLine>(selectedLine(), trace.file, "editor");
    // Reads the selection each time it is called, so a port change during the trace shows in the
    // text.
    trace.line->where = [] {
        const SelectedPortLine& line = selectedLine();
        return "COM" + std::to_string(line.com()) + " " + line.path();
    };
    return true;
}

void endDeviceTrace() {
    DeviceTrace& trace = deviceTrace();
    trace.line.reset();
    trace.file.close();
}
