#include "ui/portchoice.h"
#include "ui/helpcontexts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/portidentity.h"
#include "core/portinfo.h"
#include "core/portwatch.h"
#include "core/portlist.h"
#include "ui/selectedport.h"
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/execdialog.h"
#include "kit/msgbox.h"
#include "ui/filetexts.h"

std::string portUnreadableMessage(const FileError& error) {
    return fileMessage("KAVLINA.CFG cannot be read !", portFileName, error) + "\n\x03Set COM port !";
}

std::string portNotKeptMessage(const FileError& error) {
    return fileMessage("Port choice not kept in kavlina.cfg !", portFileName, error);
}

namespace {

// Every open looks for the chosen adapter; when it moved to another COM number the choice, the
// files and the label go with it.
void followAdapterOf(TGroup* app, PortChoice& ports) {
    followSelectedAdapter(ports.adapter, [app, &ports](int index) {
        ports.index = static_cast<int16_t>(index);
        savePortChoice(ports);
        applyPort(app, index);
    });
    followPortPresence(app, ports);
}

}  // namespace

int16_t loadPortConfig(TGroup* app, PortChoice& ports) {
    FileError error;
    switch (readPortChoice(ports, findSerialPorts(), &error)) {
    case PortConfig::ok:
        followAdapterOf(app, ports);
        applyPort(app, ports.index);
        return 0;
    case PortConfig::missing: messageBox(portMissingMessage, mfError | mfOKButton, hcConnect); break;
    case PortConfig::unreadable: messageBox(portUnreadableMessage(error), mfError | mfOKButton, hcConnect); break;
    case PortConfig::incorrect: messageBox(portIncorrectMessage, mfError | mfOKButton, hcConnect); break;
    }
    return -10;
}

void choosePort(TGroup* app, PortChoice& ports) {
    if (ports.count <= 1) {
        ports.index = 0;
    } else {
        // The dialog starts on the chosen port; ports.index is the only record of the choice.
        PortDialogData data{static_cast<uint16_t>(ports.index)};
        if (executeDialog(makePortDialog(ports.count), &data) == cmOK && data.port <= 3)
            ports.index = static_cast<int16_t>(data.port);
    }
    // The adapter behind the chosen port, so that the choice follows it.
    const std::string path = portPath(ports.index);
    ports.adapter = path.empty() ? PortIdentity{} : identityOf(describePort(path));
    followAdapterOf(app, ports);
    applyPort(app, ports.index);
    FileError error, adapterError;
    if (!savePortChoice(ports, &error, &adapterError)) messageBox(portNotKeptMessage(error), mfError | mfOKButton, hcConnect);
    else if (adapterError)
        messageBox(fileMessage("The adapter of the port is not kept !", adapterFileName, adapterError),
                   mfError | mfOKButton, hcConnect);
}

void setComPortCommand(TGroup* app, PortChoice& ports) {
    choosePort(app, ports);
    if (ports.count > 1) return;
    if (ports.count == 1)
        messageBox("\x03" "COM1 is used: " + shortenPath(selectedPath(), 44) +
                       "\n\x03" "It is the only serial port found,\n\x03" "so there is nothing to choose.",
                   mfInformation | mfOKButton, hcPortDialog);
    else
        messageBox("\x03" "No serial port was found,\n\x03" "so there is nothing to choose.\n\x03"
                   "Connect one, then start kavlina again.",
                   mfInformation | mfOKButton, hcPortDialog);
}

std::string shortenPath(const std::string& path, int width) {
    if (width <= 0) return {};
    if (static_cast<int>(path.size()) <= width) return path;
    if (width <= 3) return path.substr(path.size() - static_cast<size_t>(width));
    // The end of a path names the device; its start is the part that can be guessed.
    return "..." + path.substr(path.size() - static_cast<size_t>(width - 3));
}

std::string portDescription(const PortInfo& port, int width) {
    std::string ids, product;
    if (port.usb) {
        // The identity the choice follows, without its "usb:"
        ids = "  " + identityOf(port).text().substr(4);
        product = port.usb->product.empty() ? port.usb->manufacturer : port.usb->product;
        if (!product.empty()) product = " " + product;
    }
    const int pathWidth = static_cast<int>(port.path.size());
    if (pathWidth + static_cast<int>(ids.size()) > width) return shortenPath(port.path, width);
    std::string text = port.path + ids + product;
    if (static_cast<int>(text.size()) > width) text.resize(static_cast<size_t>(width));
    return text;
}

namespace {

// Where the text beside the radio buttons begins, and the margin it keeps from the frame.
constexpr int portTextColumn = 18;
constexpr int portTextMargin = 2;

// The rows beside the radio view past the fourth item, naming the ports that cannot be chosen:
// one path a row, the last row counting the rest when they do not fit.
std::vector<std::string> leftOutRows(const std::vector<std::string>& leftOut, int rows, int width) {
    std::vector<std::string> out;
    const std::string first = "Left out: ", next(first.size(), ' ');
    const int count = static_cast<int>(leftOut.size());
    for (int r = 0; r < rows && r < count; ++r) {
        const std::string& prefix = r == 0 ? first : next;
        const int room = width - static_cast<int>(prefix.size());
        if (count > rows && r == rows - 1) {
            const std::string rest = std::to_string(count - r);
            out.push_back(prefix + (r == 0 ? rest + " ports" : "and " + rest + " more"));
        } else {
            out.push_back(prefix + shortenPath(leftOut[static_cast<size_t>(r)], room));
        }
    }
    return out;
}

}  // namespace

TDialog* makePortDialog(int n) {
    n = n < 1 ? 1 : n;  // the dialog is only asked for with two ports or more
    const std::vector<std::string> list = findSerialPorts();
    const int items = std::min(n, comPorts);
    std::vector<PortInfo> ports;
    for (int i = 0; i < items && i < static_cast<int>(list.size()); ++i)
        ports.push_back(describePort(list[static_cast<size_t>(i)], i + 1));
    const std::vector<std::string> leftOut = leftOutPorts(list);
    const int leftOutRowCount = n - comPorts;

    // As wide as the longest text wants, within the screen; the narrowest is the classic one.
    int longest = 0;
    for (const PortInfo& p : ports)
        longest = std::max(longest, static_cast<int>(portDescription(p, 1000).size()));
    for (const std::string& row : leftOutRows(leftOut, leftOutRowCount, 1000))
        longest = std::max(longest, static_cast<int>(row.size()));
    const int screenWidth = TProgram::deskTop ? TProgram::deskTop->size.x : 80;
    const int maxWidth = std::max(22, screenWidth - 4);  // centred with its shadow on the screen
    const int w = longest == 0 ? 22 : std::clamp(portTextColumn + longest + portTextMargin, 22, maxWidth);
    const int room = w - portTextColumn - portTextMargin;

    const int x = std::max(0, (screenWidth - w) / 2);
    TDialog* d = conventionalDialog(TRect(x, 4, x + w, n + 11), "Serialport");
    d->helpCtx = hcPortDialog;
    auto* radio = new TRadioButtons(
        TRect(5, 3, 17, n + 3),
        new TSItem("COM 1", new TSItem("COM 2", new TSItem("COM 3", new TSItem("COM 4", nullptr)))));
    d->insert(radio);
    d->insert(new TLabel(TRect(4, 2, 13, 3), "Ports:", radio));
    d->insert(new TButton(TRect(4, n + 4, 18, n + 6), "O~K~", cmOK, bfDefault));
    // Beside each item the port it stands for; these carry no data, so the record is unchanged.
    int row = 3;
    auto text = [&](const std::string& line) {
        if (!line.empty())
            d->insert(new TStaticText(TRect(portTextColumn, row, portTextColumn + room, row + 1), line));
        ++row;
    };
    for (const PortInfo& p : ports) text(portDescription(p, room));
    row = 3 + comPorts;
    for (const std::string& line : leftOutRows(leftOut, leftOutRowCount, room)) text(line);
    d->selectNext(false);
    return d;
}

void reportLeftOutPorts(const std::vector<std::string>& list) {
    const std::vector<std::string> leftOut = leftOutPorts(list);
    if (leftOut.empty()) return;
    std::string text = (portListFromEnvironment() ? "KAVLINA_PORTS names " : "This machine has ") +
                       std::to_string(list.size()) +
                       " serial ports;\nonly the first four can be COM1 to COM4.\nLeft out:";
    for (size_t i = 0; i < leftOut.size(); ++i) text += (i ? ", " : " ") + leftOut[i];
    text += portListFromEnvironment() ? "\nPut the port you use among the first four."
                                      : "\nName the ports you use in KAVLINA_PORTS.";
    messageBox(text, mfWarning | mfOKButton);
}

namespace {
// Its own type, so the label shown last time can be told from every other view.
class TPortLabel : public TStaticText {
public:
    using TStaticText::TStaticText;
};

constexpr int portLabelColumn = 74;  // where "COMn" stands; the path grows to its left
// The rest of the row between the identification and the port is the current file's:
// " new program (modified) " still fits beside the longest path.
constexpr int portLabelPathWidth = 29;
}  // namespace

int portLabelLeft() {
    if (!TProgram::deskTop) return -1;
    for (const auto& child : TProgram::deskTop->children())
        if (dynamic_cast<TPortLabel*>(child.get())) return child->origin.x;
    return -1;
}

namespace {

// Whether the chosen port is there, watched between events: the label says when its device goes
// and when it (or its adapter, under any tty name) comes again.
struct PortPresence {
    PortWatch watch;
    TGroup* app = nullptr;
    PortChoice* ports = nullptr;
    bool gone = false;
    std::string note;  // beside the path on the label: "unplugged", "back"
};

PortPresence& presence() {
    static PortPresence p;
    return p;
}

// The folders the chosen port's path lies in (and /dev, where an adapter comes back), and the
// driver's wait ends when one changes.
void armPortWatch(const std::string& path, bool adapter) {
    PortPresence& p = presence();
    if (!path.empty()) p.watch.watch(path, false);
    if (adapter) p.watch.watch("/dev/ttyUSB0");
    if (TDriver* driver = TProgram::driver()) driver->setWakeFd(p.watch.fd());
}

bool pathThere(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

void showPortLabel(TGroup* app, int index);

}  // namespace

void followPortPresence(TGroup* app, PortChoice& ports) {
    PortPresence& p = presence();
    p.app = app;
    p.ports = &ports;
    p.gone = false;
    p.note.clear();
    armPortWatch(selectedPath(), !ports.adapter.empty());
}

bool checkPortPresence() {
    PortPresence& p = presence();
    if (!p.watch.takeChanges() || !p.ports || selectedCom() == 0) return false;
    PortChoice& ports = *p.ports;
    bool there = false;
    if (!ports.adapter.empty()) {
        const std::vector<std::string> list = findSerialPorts();
        const int at = findAdapter(ports.adapter, list);
        there = at >= 0;
        if (there && at < comPorts && at != ports.index) {
            // Back under another COM number: taken there, as an open would.
            ports.index = static_cast<int16_t>(at);
            savePortChoice(ports);
        }
    } else {
        there = pathThere(selectedPath());
    }
    armPortWatch(selectedPath(), !ports.adapter.empty());
    if (there == !p.gone) return false;
    p.gone = !there;
    p.note = p.gone ? "unplugged" : "back";
    showPortLabel(p.app, ports.index);
    return true;
}

bool selectedPortGone() { return presence().gone; }

bool selectedPortThere() {
    PortPresence& p = presence();
    if (!p.ports || p.ports->adapter.empty()) return pathThere(selectedPath());
    PortChoice& ports = *p.ports;
    const int at = findAdapter(ports.adapter, findSerialPorts());
    if (at < 0) return false;
    if (at < comPorts && at != ports.index) {
        ports.index = static_cast<int16_t>(at);
        savePortChoice(ports);
        showPortLabel(p.app, at);
    }
    return true;
}

void applyPort(TGroup* app, int index) {
    presence().note.clear();
    presence().gone = false;
    showPortLabel(app, index);
}

namespace {

void showPortLabel(TGroup* app, int index) {
    selectPort(index);
    // The label stands on the application's desktop, with the other labels.
    TDeskTop* desk = dynamic_cast<TProgram*>(app) ? TProgram::deskTop : nullptr;
    if (!desk) return;
    std::vector<TView*> earlier;
    for (const auto& child : desk->children())
        if (dynamic_cast<TPortLabel*>(child.get())) earlier.push_back(child.get());
    for (TView* v : earlier) TObject::destroy(v);
    char com[16];
    std::snprintf(com, sizeof com, "COM%d", index + 1);
    std::string text = com;
    const std::string path = selectedPath().empty() ? portPath(index) : selectedPath();
    const std::string& note = presence().note;
    const int room = portLabelPathWidth - (note.empty() ? 0 : static_cast<int>(note.size()) + 1);
    if (!path.empty()) text = shortenPath(path, room) + " " + (note.empty() ? "" : note + " ") + text;
    else if (!note.empty()) text = note + " " + text;
    // Columns as on an 80-column screen: "COMn" at 74..77, the path to its left.
    const int right = portLabelColumn + 4, width = static_cast<int>(text.size());
    desk->insertLabel(new TPortLabel(TRect(right - width, 22, right, 23), text), TLabelAnchor::right);
    armPortWatch(path, presence().ports && !presence().ports->adapter.empty());
}

}  // namespace
