#include "ui/portchoice.h"

#include <cstdio>
#include <vector>

#include "core/selectedport.h"
#include "core/store.h"
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/execdialog.h"
#include "kit/msgbox.h"
#include "ui/filetexts.h"

PortDialogData portDialogData{0};

std::string portUnreadableMessage(const FileError& error) {
    return fileMessage("KAVLINA.CFG cannot be read !", portFileName, error) + "\n\x03Set COM port !";
}

std::string portNotKeptMessage(const FileError& error) {
    return fileMessage("Port choice not kept in kavlina.cfg !", portFileName, error);
}

int16_t loadPortConfig(TGroup* app) {
    FileError error;
    switch (readPortConfig(&error)) {
    case PortConfig::ok: applyPort(app); return 0;
    case PortConfig::missing: messageBox(portMissingMessage, mfError | mfOKButton); break;
    case PortConfig::unreadable: messageBox(portUnreadableMessage(error), mfError | mfOKButton); break;
    case PortConfig::incorrect: messageBox(portIncorrectMessage, mfError | mfOKButton); break;
    }
    return -10;
}

void choosePort(TGroup* app) {
    if (portCount <= 1) {
        portIndex = 0;
    } else {
        portDialogData.port = static_cast<uint16_t>(portIndex);
        if (executeDialog(makePortDialog(portCount), &portDialogData) == cmOK &&
            portDialogData.port <= 3)
            portIndex = static_cast<int16_t>(portDialogData.port);
    }
    applyPort(app);
    FileError error;
    if (!savePortConfig(&error)) messageBox(portNotKeptMessage(error), mfError | mfOKButton);
}

TDialog* makePortDialog(int n) {
    n = n < 1 ? 1 : n;  // the dialog is only asked for with two ports or more
    TDialog* d = conventionalDialog(TRect(24, 4, 46, n + 11), "Serialport");
    auto* ports = new TRadioButtons(
        TRect(5, 3, 17, n + 3),
        new TSItem("COM 1", new TSItem("COM 2", new TSItem("COM 3", new TSItem("COM 4", nullptr)))));
    d->insert(ports);
    d->insert(new TLabel(TRect(4, 2, 13, 3), "Ports:", ports));
    d->insert(new TButton(TRect(4, n + 4, 18, n + 6), "O~K~", cmOK, bfDefault));
    d->selectNext(false);
    return d;
}

namespace {
// Its own type, so the label shown last time can be told from every other view.
class TPortLabel : public TStaticText {
public:
    using TStaticText::TStaticText;
};
}  // namespace

void applyPort(TGroup* app) {
    selectPort();
    // The label stands on the application's desktop, with the other labels.
    TDeskTop* desk = dynamic_cast<TProgram*>(app) ? TProgram::deskTop : nullptr;
    if (!desk) return;
    std::vector<TView*> earlier;
    for (const auto& child : desk->children())
        if (dynamic_cast<TPortLabel*>(child.get())) earlier.push_back(child.get());
    for (TView* v : earlier) TObject::destroy(v);
    char text[16];
    std::snprintf(text, sizeof text, "COM%d", portIndex + 1);
    desk->insertLabel(new TPortLabel(TRect(74, 22, 78, 23), text), TLabelAnchor::right);
}
