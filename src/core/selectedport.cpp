/*
 * Turns the chosen port index into an I/O base and a device path, and hands every caller the same
 * line object. selectPort stores the path inside that object, so it has to run before an open can
 * succeed. A later choice changes the object in place, and references from deviceLine stay valid.
 */
#include "core/selectedport.h"

#include <cstdio>
#include <vector>

#include "core/portlist.h"
#include "core/store.h"
#include "core/termiosline.h"

uint16_t portBase = 0;

namespace {

const uint16_t portTable[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

// The termios line behind the port choice: refuses to open until a port has been applied,
// and names the COM port when the machine has no device for it.
class SelectedPortLine : public SerialLine {
public:
    void select(int com, std::string path) {
        com_ = com;
        line_.setPath(std::move(path));
    }
    bool openLine() override {
        if (portBase == 0) {
            error_ = "No serial port is selected.\nChoose one with Set COM port.";
            return false;
        }
        if (line_.path().empty()) {
            char head[64];
            std::snprintf(head, sizeof head, "COM%d is not on this machine.\n", com_);
            error_ = std::string(head) + "Choose another with Set COM port,\nor name it in KAVLINA_PORTS.";
            return false;
        }
        bool ok = line_.openLine();
        // Emptied on success, so the text of an earlier failure does not linger.
        error_ = ok ? std::string() : line_.errorText();
        return ok;
    }
    void sendByte(int16_t value) override { line_.sendByte(value); }
    uint16_t receiveByte() override { return line_.receiveByte(); }
    void releaseLine() override { line_.releaseLine(); }
    std::string errorText() const override { return error_; }

private:
    TermiosLine line_;
    std::string error_;
    int com_ = 1;
};

SelectedPortLine& selectedLine() {
    static SelectedPortLine line;
    return line;
}

}  // namespace

void selectPort() {
    // An index outside 0..3 keeps the earlier base, and the loop below finds the port again from
    // it: index 7 after COM2 leaves 0x2F8, which gives index 1, COM2 once more.
    if (portIndex >= 0 && portIndex <= 3) portBase = portTable[portIndex];
    if (portBase == 0) return;
    int index = 0;
    for (int i = 0; i < 4; ++i)
        if (portTable[i] == portBase) index = i;
    selectedLine().select(index + 1, portPath(index));
}

SerialLine& deviceLine() { return selectedLine(); }

void releaseLine() { selectedLine().releaseLine(); }
