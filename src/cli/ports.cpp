/*
 * Prints what describePorts finds, as blocks of text or as one JSON object per port. listPorts
 * asks for a single report and formats it: portJson serves --json, accessText and holdersText
 * serve the text form. Both forms are built from the same PortInfo, so a new field has to be added
 * to each of them. The output is gathered in one string and handed to printOut once.
 */
#include "cli/subcommands.h"
#include "core/portidentity.h"
#include "core/portinfo.h"

namespace {

constexpr std::string_view helpText =
    "Lists the port list (KAVLINA_PORTS, or the serial ports found on this machine):\n"
    "for each entry its COM number (COM1 to COM4 are the first four) and path, the\n"
    "device behind it, its driver, the USB adapter's vendor:product, product name\n"
    "and serial number where sysfs has them, and its identity: usb:VID:PID:SERIAL,\n"
    "or for an adapter without a serial number usb:VID:PID at its USB socket (bus\n"
    "and port chain). The device commands take usb:VID:PID[:SERIAL] as a port, and\n"
    "the editor and the device commands follow the chosen adapter to whatever tty\n"
    "it has now (it is kept in kavlina.usb beside kavlina.cfg). Then whether this\n"
    "user may open it (and, when not, the group that owns it and whether logging in\n"
    "again would help), and the other processes that hold it open, where /proc\n"
    "shows them. No port is opened.\n"
    "\n"
    "  --json            one JSON object per port on standard output\n"
    "\n"
    "Exit status: 0 done (also when the list is empty); 2 usage.\n";

// The order of the tests decides the answer: a missing device comes first, since permissions mean
// nothing for it, then plain access, and only a refusal goes on to the group.
std::string accessText(const PortInfo& p) {
    if (!p.exists) return "missing: there is no such device";
    if (p.mayOpen) return "this user may open it";
    std::string t = "this user may not open it";
    if (!p.group.empty()) {
        t += " (it belongs to the group " + p.group + ")";
        // Tested before groupMayOpen because a user who is already in the group needs a new login,
        // not another adduser. When neither flag is set the group is named without advice.
        if (p.loginAgainHelps) t += ": you are in " + p.group + " now, log out and in again";
        else if (p.groupMayOpen) t += ": join it (sudo adduser $USER " + p.group + "), then log in again";
    }
    return t;
}

// An empty result means the holders were not looked for, and listPorts then prints no line. Having
// looked and found none gives "no other process" instead. Process 812 with the command cat and
// process 900 without one give "812 (cat), 900".
std::string holdersText(const PortInfo& p) {
    if (!p.holdersLooked) return {};
    std::string t;
    for (const PortHolder& h : p.holders)
        t += (t.empty() ? "" : ", ") + std::to_string(h.pid) + (h.command.empty() ? "" : " (" + h.command + ")");
    if (t.empty()) t = "no other process";
    // This count qualifies the answer: "no other process" covers only the processes that could be
    // looked at.
    if (p.unreadableProcesses > 0)
        t += "; " + std::to_string(p.unreadableProcesses) + " processes of other users could not be looked at";
    return t;
}

// Empty texts are left out of the object, while com is present for each port and is null when the
// port has no number, so a reader can rely on that key.
JsonObject portJson(const PortInfo& p) {
    JsonObject o;
    o.add("event", "port");
    if (p.com) o.add("com", p.com);
    else o.addNull("com");
    o.add("path", p.path).add("exists", p.exists);
    if (!p.device.empty()) o.add("device", p.device);
    if (!p.ttyName.empty()) o.add("tty", p.ttyName);
    if (!p.driver.empty()) o.add("driver", p.driver);
    // The identity is made from the adapter's USB data, so a port without it gets neither the usb
    // object nor the identity key.
    if (p.usb) {
        JsonObject u;
        u.add("vendor", p.usb->vendorId).add("product", p.usb->productId);
        if (!p.usb->manufacturer.empty()) u.add("manufacturer", p.usb->manufacturer);
        if (!p.usb->product.empty()) u.add("product_name", p.usb->product);
        if (!p.usb->serial.empty()) u.add("serial", p.usb->serial);
        if (!p.usb->usbPath.empty()) u.add("socket", p.usb->usbPath);
        u.add("interface", p.usb->interfaceNumber);
        o.add("usb", u);
        o.add("identity", identityOf(p).text());
    }
    o.add("may_open", p.mayOpen);
    if (!p.group.empty()) {
        o.add("group", p.group).add("group_may_open", p.groupMayOpen).add("login_again_helps", p.loginAgainHelps);
    }
    // A missing holders key says that nobody looked; an empty array says that none was found.
    if (p.holdersLooked) {
        std::string list = "[";
        for (const PortHolder& h : p.holders) {
            JsonObject j;
            j.add("pid", h.pid).add("command", h.command);
            // The list starts as "[", of size 1, so the comma goes in from the second holder on.
            list += (list.size() > 1 ? "," : "") + j.text();
        }
        o.addRaw("holders", list + "]");
        o.add("unreadable_processes", p.unreadableProcesses);
    }
    return o;
}

int listPorts(const Invocation& inv) {
    const ParsedArgs& a = inv.args;
    PortQuery query;
    query.holders = true;
    const PortReport report = describePorts(query);

    std::string out;
    // With --json an empty list prints nothing at all: the explanations below are for the text
    // form only.
    if (a.has("--json")) {
        for (const PortInfo& p : report.ports) out += portJson(p).text() + "\n";
        return printOut(inv, out);
    }
    if (report.ports.empty()) {
        out = report.fromEnvironment ? "KAVLINA_PORTS names no port.\n"
                                     : "No serial port on this machine (none of /dev/ttyS* with a UART, "
                                       "/dev/ttyUSB*, /dev/ttyACM*).\n";
        return printOut(inv, out);
    }
    if (report.fromEnvironment) out += "The ports of KAVLINA_PORTS:\n";
    for (const PortInfo& p : report.ports) {
        // A com of 0 stands for a port without a COM number.
        out += p.com ? "COM" + std::to_string(p.com) + "  " : "(not COM1-4)  ";
        out += p.path;
        // The arrow appears only when the device has another name than the path in the list.
        if (!p.device.empty() && p.device != p.path) out += " -> " + p.device;
        out += "\n";
        // Dropping empty text here spares the callers a test for each field; an unknown driver
        // simply has no line.
        auto line = [&](const char* what, const std::string& text) {
            if (!text.empty()) out += std::string("      ") + what + text + "\n";
        };
        line("driver   ", p.driver);
        if (p.usb) {
            std::string u = p.usb->ids();
            for (const std::string* s : {&p.usb->manufacturer, &p.usb->product})
                if (!s->empty()) u += " " + *s;
            if (!p.usb->serial.empty()) u += ", serial " + p.usb->serial;
            line("USB      ", u);
            line("identity ", identityOf(p).text());
        }
        line("access   ", accessText(p));
        line("held by  ", holdersText(p));
    }
    return printOut(inv, out);
}

}  // namespace

// operands keeps its default of 0, so the frame takes no positional argument for this command.
extern const Subcommand portsSubcommand{
    .word = "ports",
    .usage = "",
    .summary = "list the serial ports",
    .help = helpText,
    .options = {jsonOption},
    .run = &listPorts,
};
