#include "core/settingsfiles.h"

#include "core/textstream.h"

bool loadSetupFile() {
    TextReader in;
    if (!in.open(setupFileName)) return false;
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
    int c = in.seek(15) ? in.get() : -1;
    in.close();
    if (c < '1' || c > '4') return PortConfig::incorrect;
    portIndex = static_cast<int16_t>(c - '1');
    return portIndex + 1 <= portCount ? PortConfig::ok : PortConfig::incorrect;
}

bool savePortConfig() {
    TextWriter out;
    if (!out.open(portFileName)) return false;
    out.write(portFilePrefix);
    out.put(static_cast<char>('1' + portIndex));
    return out.commit();
}
