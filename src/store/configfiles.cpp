/*
 * Keeps the sequence options and the serial port choice in two small files. Reading the port file
 * sets portIndex; loadPortConfig then applies the port or reports the problem, while choosePort
 * asks the user, applies the port and saves it.
 */
#include "configfiles.h"

#include "controls.h"
#include "execdialog.h"
#include "msgbox.h"
#include "textstream.h"

PortDialogData portDialogData{0};

bool loadSetupFile() {
    TextReader in;
    if (!in.open(setupFileName)) return false;
    // The file has no field names, so this order must match the one in saveSetupFile.
    int16_t* fields[] = {&setupOptions.start, &setupOptions.periodicity, &setupOptions.speed,
                         &setupOptions.endState};
    for (int16_t* f : fields) *f = static_cast<int16_t>(in.get());  // -1 once the data ended
    return true;
}

bool saveSetupFile() {
    TextWriter out;
    if (!out.open(setupFileName)) return false;
    for (int16_t v : {setupOptions.start, setupOptions.periodicity, setupOptions.speed,
                      setupOptions.endState})
        out.put(static_cast<char>(v & 0xFF));
    return out.commit();
}

PortConfig readPortConfig() {
    TextReader in;
    if (!in.open(portFileName)) return PortConfig::missing;
    // Offset 15 is the length of portFilePrefix; the prefix itself is not compared. A file too
    // short gives -1 and counts as incorrect.
    int c = in.seek(15) ? in.get() : -1;
    in.close();
    if (c < '1' || c > '4') return PortConfig::incorrect;
    portIndex = static_cast<int16_t>(c - '1');
    // With two ports, the digit 3 sets portIndex to 2 and still returns incorrect.
    return portIndex + 1 <= portCount ? PortConfig::ok : PortConfig::incorrect;
}

bool savePortConfig() {
    TextWriter out;
    if (!out.open(portFileName)) return false;
    out.write(portFilePrefix);
    out.put(static_cast<char>('1' + portIndex));
    return out.commit();
}

int16_t loadPortConfig(TGroup* app) {
    switch (readPortConfig()) {
    case PortConfig::ok: applyPort(app); return 0;
    case PortConfig::missing: messageBox(portMissingMessage, mfError | mfOKButton); break;
    case PortConfig::incorrect: messageBox(portIncorrectMessage, mfError | mfOKButton); break;
    }
    return -10;
}

void choosePort(TGroup* app) {
    if (portCount <= 1) {
        portIndex = 0;
    } else {
        portDialogData.port = static_cast<uint16_t>(portIndex);
        // The limit of 3 keeps portIndex within what savePortConfig can write as one digit, 1 to
        // 4.
        if (executeDialog(makePortDialog(portCount), &portDialogData) == cmOK &&
            portDialogData.port <= 3)
            portIndex = static_cast<int16_t>(portDialogData.port);
    }
    applyPort(app);
    savePortConfig();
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
    // Inserting leaves the focus on the last selectable view; one step on wraps round to the
    // first.
    d->selectNext(false);
    return d;
}
