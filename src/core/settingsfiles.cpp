/*
 * Loads and saves the setup options and the port choice. Both saves end in finish, which commits
 * the file and passes on its error. The port choice is a digit in the port file plus an adapter
 * record, which readPortChoice follows only when it was kept for that same port.
 */
#include "core/settingsfiles.h"

bool loadSetupFile(SetupOptions& options, SetupFileReport* report) {
    if (report) *report = SetupFileReport{};
    TextReader in;
    if (!in.open(setupFileName)) {
        if (report) report->error = in.error();
        return false;
    }
    int16_t* fields[] = {&options.start, &options.periodicity, &options.speed,
                         &options.endState};
    for (int i = 0; i < 4; ++i) {
        // A short file still loads: with only the bytes 1 and 0, speed and endState become -1, and
        // the report names option 2 with value -1, the first bad one.
        int16_t v = static_cast<int16_t>(in.get());  // -1 once the data ended
        *fields[i] = v;
        if (report && report->badOption < 0 && v != 0 && v != 1) {
            report->badOption = i;
            report->badValue = v;
        }
    }
    return true;
}

namespace {

bool finish(TextWriter& out, FileError* error) {
    bool ok = out.commit();
    if (error) *error = out.error();
    return ok;
}

}  // namespace

bool saveSetupFile(const SetupOptions& options, FileError* error) {
    TextWriter out;
    if (!out.open(setupFileName)) return finish(out, error);
    for (int16_t v : {options.start, options.periodicity, options.speed,
                      options.endState})
        out.put(static_cast<char>(v & 0xFF));
    return finish(out, error);
}

PortConfig readPortConfig(PortChoice& ports, FileError* error) {
    if (error) *error = {};
    TextReader in;
    if (!in.open(portFileName)) {
        if (error) *error = in.error();
        return in.error().missing() ? PortConfig::missing : PortConfig::unreadable;
    }
    // This offset has to match where savePortConfig puts its digit, right after portFilePrefix.
    int c = in.seek(15) ? in.get() : -1;
    in.close();
    if (c < '1' || c > '4') return PortConfig::incorrect;
    ports.index = static_cast<int16_t>(c - '1');
    // The index stays set even when incorrect: digit 3 with two ports leaves index 2, and 3 <= 2
    // fails.
    return ports.index + 1 <= ports.count ? PortConfig::ok : PortConfig::incorrect;
}

bool savePortConfig(const PortChoice& ports, FileError* error) {
    TextWriter out;
    if (!out.open(portFileName)) return finish(out, error);
    out.write(portFilePrefix);
    out.put(static_cast<char>('1' + ports.index));
    return finish(out, error);
}

PortConfig readPortChoice(PortChoice& ports, const std::vector<std::string>& list, FileError* error,
                          bool rewrite, const PortRoots& roots) {
    ports.adapter = {};
    const PortConfig config = readPortConfig(ports, error);
    // An incorrect port goes on, because following the adapter can still change the index.
    if (config != PortConfig::ok && config != PortConfig::incorrect) return config;
    const std::optional<AdapterChoice> kept = readAdapterFile();
    if (!kept || ports.index < 0 || kept->com != ports.index + 1) return config;
    ports.adapter = kept->identity;
    if (!followAdapter(ports, ports.adapter, list, roots)) return config;
    if (rewrite) savePortChoice(ports);
    return ports.index + 1 <= ports.count ? PortConfig::ok : PortConfig::incorrect;
}

bool savePortChoice(const PortChoice& ports, FileError* error, FileError* adapterError) {
    if (adapterError) *adapterError = {};
    if (!savePortConfig(ports, error)) return false;
    FileError e;
    // The port file is already saved here, so a failed adapter record shows only in adapterError
    // and the result stays true.
    if (!saveAdapterFile({ports.index + 1, ports.adapter}, &e) && adapterError) *adapterError = e;
    return true;
}
