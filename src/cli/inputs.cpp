/*
 * Turns what the command line and the files in the current directory name into a program, a set of
 * options and a list of ports for the device subcommands. Nothing is printed here: a function that
 * can fail returns a bool or an exit status and puts the reason in why, and the caller reports it.
 * Results come back through reference parameters, so the return value has to be looked at first.
 * The program and options paths both end in a device check, and choosePorts reads the port list
 * only when something asks for it.
 */
#include "cli/inputs.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/paths.h"
#include "base/text.h"
#include "core/devicecheck.h"
#include "core/portidentity.h"
#include "core/portlist.h"
#include "core/programfile.h"
#include "core/settingsfiles.h"

// A setup file that cannot be opened leaves the defaults, with no message. The values are taken as
// they stand and no device check is run on them, so this suits showing options; chooseOptions is
// the way to options that are sent.
SetupOptions optionsBesideFile(const std::string& file) {
    SetupOptions o;
    TextReader in;
    if (!in.open(joinPath(parentOf(file), setupFileName))) return o;
    // The file holds bare numbers without names, so the order of these pointers is the file's
    // layout and must not change.
    int16_t* fields[] = {&o.start, &o.periodicity, &o.speed, &o.endState};
    for (int16_t* f : fields) *f = static_cast<int16_t>(in.get());
    return o;
}

// The text has no file name and no closing stop, since readProgramForDevice puts the path before
// it and its own clause after it.
std::string loadWarningText(const LoadDetails& d) {
    const std::string where = "line " + std::to_string(d.line);
    switch (d.warning) {
    case LoadWarning::endsEarly: return "the file ends early, at " + where;
    case LoadWarning::loneCarriageReturn:
        return where + ": a carriage return inside \"" + d.token + "\" joins two numbers";
    case LoadWarning::outputsRange:
        return where + ": step " + std::to_string(d.step) + " has the outputs mask " + std::to_string(d.value) +
               ", outside 0..255";
    case LoadWarning::delayRange:
        return where + ": step " + std::to_string(d.step) + " has the delay " + std::to_string(d.value) +
               ", outside 1..99";
    case LoadWarning::countRange:
        return where + ": the step count " + std::to_string(d.value) + " is outside 1..500";
    case LoadWarning::none: break;
    }
    // Only a load without a warning gets here, so an empty text means there is nothing to tell.
    return {};
}

namespace {

// The device check's words, as one clause of a line: without the closing full stop.
std::string refusal(const DeviceCheck& c) {
    std::string t = deviceCheckText(c);
    // Callers go on with "; nothing is sent", which would read badly after a full stop.
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t;
}

// The four option flags, each a pair of words for 0 and 1.
struct OptionFlag {
    const char* name;
    const char* zero;
    const char* one;
    // A pointer to member lets one loop in chooseOptions read the flags and another merge them,
    // without naming the four fields again.
    int16_t SetupOptions::*field;
};
// The words must be in lower case, because the value given is lowercased before it is compared.
// chooseOptions tests against the number 4, so a row added or removed here has to change that too.
const OptionFlag flagTable[] = {
    {"--start", "power", "button", &SetupOptions::start},
    {"--cycle", "repeat", "once", &SetupOptions::periodicity},
    {"--speed", "normal", "fast", &SetupOptions::speed},
    {"--end", "last", "clear", &SetupOptions::endState},
};

}  // namespace

// True does not mean a clean load: a doubtful value still counts as read, and is left in d for the
// caller to judge.
bool readProgram(const std::string& path, ProgramStore& program, LoadDetails& d, std::string& why) {
    // A fresh program, so that fields a short file leaves out keep the defaults.
    program = ProgramStore{};
    const LoadResult r = readProgramFile(program, path, &d);
    switch (r) {
    case LoadResult::ok: return true;
    case LoadResult::badSignature:
        why = path + ": not a kavlina program file";
        return false;
    case LoadResult::tooLarge:
    case LoadResult::openError:
    case LoadResult::readError:
        why = path + ": cannot be read: " + fileErrorText(d.error);
        return false;
    }
    return false;
}

bool readProgramForDevice(const std::string& path, ProgramStore& program, std::string& why) {
    LoadDetails d;
    // From here on program already holds the file's content, even when a later check refuses it.
    if (!readProgram(path, program, d, why)) return false;
    // Ranges are the device check's to name; the warnings the check cannot see refuse the file
    // here, since it would not go out as its writer meant.
    if (d.warning == LoadWarning::endsEarly || d.warning == LoadWarning::loneCarriageReturn) {
        why = path + ": " + loadWarningText(d) + "; nothing is sent";
        return false;
    }
    const DeviceCheck c = checkProgramForDevice(program);
    if (!c.ok()) {
        why = path + ": " + refusal(c) + "; nothing is sent";
        return false;
    }
    return true;
}

// Flags are parsed first, then the setup file is read, then the flags are laid over it. The
// options parameter is written only on exitOk, so a caller's value survives a refusal.
int chooseOptions(const ParsedArgs& args, bool strict, SetupOptions& options, std::string& why) {
    int given = 0;
    SetupOptions flags;
    for (const OptionFlag& f : flagTable) {
        if (!args.has(f.name)) continue;
        const std::string v = lowercase(args.value(f.name));
        // With --speed FAST the value becomes "fast", which is the second word of its row, so
        // speed is set to 1.
        if (v == f.zero) flags.*f.field = 0;
        else if (v == f.one) flags.*f.field = 1;
        else {
            why = std::string(f.name) + " takes " + f.zero + " or " + f.one + ", not " + args.value(f.name);
            return exitUsage;
        }
        ++given;
    }
    SetupOptions chosen;
    SetupFileReport report;
    // Four flags settle every option, so the file is not opened then and a damaged one cannot stop
    // the command.
    const bool haveFile = given == 4 ? false : loadSetupFile(chosen, &report);
    if (given < 4 && !haveFile) {
        // A file that is there but cannot be read is refused even without strict, since falling
        // back to zeros would send options nobody chose.
        if (!report.error.missing()) {
            why = std::string(setupFileName) + ": cannot be read: " + fileErrorText(report.error);
            return exitFile;
        }
        if (strict) {
            why = std::string(setupFileName) +
                  " is not here: give all four of --start, --cycle, --speed and --end";
            return exitFile;
        }
        chosen = SetupOptions{};
    }
    // Only the flags given replace a value: a file with 1 0 1 0 and --speed normal ends as 1 0 0
    // 0.
    for (const OptionFlag& f : flagTable)
        if (args.has(f.name)) chosen.*f.field = flags.*f.field;
    // The merged set is checked, so an odd value in the file does no harm when a flag replaces it.
    // Flags store only 0 or 1, which is why a refusal names the setup file.
    const DeviceCheck c = checkOptionsForDevice(chosen);
    if (!c.ok()) {
        why = std::string(setupFileName) + ": " + refusal(c) + "; nothing is sent";
        return exitFile;
    }
    options = chosen;
    return exitOk;
}

std::string optionsText(const SetupOptions& o) {
    std::string t = o.start ? "button" : "power on";
    t += o.periodicity ? ", once" : ", repeat";
    t += o.speed ? ", fast" : ", normal";
    t += o.endState ? ", clear" : ", last state";
    return t;
}

std::string Port::label() const {
    if (com == 0) return path;
    return "COM" + std::to_string(com) + " (" + path + ")";
}

// Each name is tried as COM1 to COM4, then as a USB selector, and is otherwise taken as a path. On
// a failure ports may still hold the names accepted before it.
int choosePorts(const std::vector<std::string>& given, std::vector<Port>& ports, std::string& why) {
    ports.clear();
    std::vector<std::string> list;
    // A separate flag is needed because an empty list is a valid answer and must not be looked up
    // again.
    bool listRead = false;
    auto portList = [&]() -> const std::vector<std::string>& {
        if (!listRead) list = findSerialPorts();
        listRead = true;
        return list;
    };
    auto listText = [&] {
        const auto& l = portList();
        if (l.empty()) return std::string("the port list is empty");
        std::string t = "the port list has ";
        for (size_t i = 0; i < l.size() && i < 4; ++i)
            t += (i ? ", " : "") + std::string("COM") + std::to_string(i + 1) + " " + l[i];
        return t;
    };
    for (const std::string& g : given) {
        Port p;
        const std::string u = lowercase(g);
        // The length test keeps names such as COM10 out of this branch; they go on to the tests
        // below.
        if (u.size() == 4 && u.rfind("com", 0) == 0 && u[3] >= '1' && u[3] <= '4') {
            p.com = u[3] - '0';
            const auto& l = portList();
            if (static_cast<size_t>(p.com) > l.size()) {
                why = "COM" + std::to_string(p.com) + " is not on this machine (" + listText() +
                      "; KAVLINA_PORTS names the ports)";
                return exitPort;
            }
            p.path = l[p.com - 1];
        } else if (std::string bad; std::optional<UsbSelector> usb = parseUsbSelector(g, bad)) {
            // The text was meant as a selector but is malformed, so it is a usage error and not
            // tried as a path.
            if (!bad.empty()) {
                why = bad;
                return exitUsage;
            }
            std::vector<AdapterPort> found;
            for (const AdapterPort& a : adapterPorts())
                if (matches(*usb, a.identity)) found.push_back(a);
            if (found.empty()) {
                why = "no adapter " + g + " is connected";
                const std::vector<AdapterPort> all = adapterPorts();
                for (size_t i = 0; i < all.size(); ++i)
                    why += (i ? ", " : " (the USB adapters here: ") + all[i].path + " " + all[i].identity.text();
                why += all.empty() ? " (there is no USB serial adapter here)" : ")";
                return exitPort;
            }
            // Taking the first of several matches could send to the wrong device, so the user has
            // to be more exact.
            if (found.size() > 1) {
                why = g + " matches " + std::to_string(found.size()) + " adapters: name one with its serial number, "
                      "its /dev/serial/by-path name or its path:";
                for (const AdapterPort& a : found) why += "\n  " + a.path + "  " + a.identity.text();
                return exitUsage;
            }
            p.path = found[0].path;
            p.adapter = found[0].identity;
            const auto& l = portList();
            const auto at = std::find(l.begin(), l.end(), p.path);
            // A position in the list counts from 0, so an adapter found at 2 becomes COM3. One
            // further down keeps com at 0 and is labelled by its path alone.
            if (at != l.end() && at - l.begin() < comPorts) p.com = static_cast<int>(at - l.begin()) + 1;
        } else {
            p.path = g;
        }
        // Paths are compared after the names are resolved, so COM1 and the path it stands for
        // count as the same port.
        for (const Port& other : ports)
            if (other.path == p.path) {
                why = p.label() + " is given twice";
                return exitPort;
            }
        ports.push_back(p);
    }
    if (!ports.empty()) return exitOk;

    // As the editor chooses: kavlina.cfg, or the only port there is.
    const auto& l = portList();
    PortChoice choice{static_cast<int16_t>(std::min<size_t>(l.size(), maxPorts)), -1, {}};
    FileError error;
    const PortConfig config = readPortChoice(choice, l, &error, false);  // the command line writes neither file
    const int chosen = choice.index;
    Port p;
    int adapterAt = -1;
    if (config == PortConfig::ok) {
        // The index counts from 0 and COM names from 1.
        p.com = chosen + 1;
        // The adapter chosen is looked for wherever it is; a port that is another one now is not it.
        if (!choice.adapter.empty() && (adapterAt = findAdapter(choice.adapter, l)) < 0) {
            why = std::string(portFileName) + " chooses COM" + std::to_string(p.com) + ", the adapter " +
                  choice.adapter.text() + " (" + adapterFileName + "), which is not connected; plug it in, or name "
                  "a port with --port";
            return exitPort;
        }
    } else if (l.size() == 1) {
        // With a single port there is nothing to choose between, so a missing or unusable choice
        // in the configuration does not matter.
        p.com = 1;
    } else {
        std::string cfg;
        if (config == PortConfig::missing) cfg = std::string(portFileName) + " is not here";
        else if (config == PortConfig::unreadable) cfg = std::string(portFileName) + " cannot be read: " + fileErrorText(error);
        else if (chosen < 0) cfg = std::string(portFileName) + " names no port COM1 to COM4";
        else cfg = std::string(portFileName) + " names COM" + std::to_string(chosen + 1) + ", which is not on this machine";
        if (l.empty()) {
            why = "no port given: " + cfg + ", and " + listText() + "; name one with --port";
            return exitPort;
        }
        // Which of them is the user's to say: a question about the command line.
        why = "which port? " + cfg + ", and this machine has " + std::to_string(l.size()) + ": name one with --port:";
        // Ports past the fourth have no COM name; six blanks, the width of "COM1  ", keep the
        // paths in one column.
        for (size_t i = 0; i < l.size(); ++i)
            why += "\n  " + (i < 4 ? "COM" + std::to_string(i + 1) + "  " : std::string(6, ' ')) + l[i];
        return exitUsage;
    }
    // An adapter found again gives its own position in the list, which goes before the position
    // the COM number stands for.
    p.path = l[adapterAt >= 0 ? adapterAt : p.com - 1];
    if (adapterAt >= 0) p.adapter = choice.adapter;
    ports.push_back(p);
    return exitOk;
}
