// A long seeded stream of random keys, clicks and resizes through the whole application, with the
// device simulator behind the serial line; after every event the store must still be sound.
//
// KAVLINA_RANDOM_SEED=N replays one seed, KAVLINA_RANDOM_EVENTS=N sets the stream's length.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/pty.h"
#include "support/sim_process.h"
#include "support/app_fixture.h"
#include "core/programfile.h"

namespace {

struct Input {
    enum Kind { key, click, resize } kind;
    uint16_t code = 0;
    int x = 0, y = 0;
    uint8_t buttons = 0;
};

std::string describe(const Input& in) {
    char b[48];
    if (in.kind == Input::key)
        std::snprintf(b, sizeof b, "key 0x%04X", in.code);
    else if (in.kind == Input::resize)
        std::snprintf(b, sizeof b, "resize to %dx%d", in.x, in.y);
    else
        std::snprintf(b, sizeof b, "click %d,%d buttons %d", in.x, in.y, in.buttons);
    return b;
}

// Keys a user can press, F10 and Alt+Q left out: they would end the run. The quit command is
// still reached through the menus (F9, arrows, Enter), and the run then starts again.
// Without a device that answers, every transfer costs a timeout: Alt+C, the short way to the
// Connect menu, is then left out too.
std::vector<uint16_t> keyPool(bool deviceAnswers) {
    std::vector<uint16_t> k = {kbF1, kbF2, kbF3, kbF4, kbF5, kbF6, kbF7, kbF8, kbF9,
                               kbTab, kbShiftTab, kbUp, kbDown, kbLeft, kbRight, kbHome, kbEnd,
                               kbEnter, kbEnter, kbEnter, kbEsc, kbEsc, kbEsc, kbSpace, kbSpace,
                               kbBack, kbDel, kbIns, kbPgUp, kbPgDn};
    for (uint16_t alt : {kbAltH, kbAltF, kbAltE, kbAltC, kbAltS, kbAltK, kbAltG, kbAltD, kbAltN,
                         kbAltY, kbAltR, kbAltO, kbAltP, kbAltA, kbAltX})
        if (deviceAnswers || alt != kbAltC) k.push_back(alt);
    for (char c = '0'; c <= '9'; ++c) k.push_back(static_cast<uint8_t>(c));
    for (char c : std::string("abcxyzKQ")) k.push_back(static_cast<uint8_t>(c));
    return k;
}

std::vector<Input> stream(uint32_t seed, int length, bool deviceAnswers) {
    std::mt19937 rng(seed);
    const std::vector<uint16_t> keys = keyPool(deviceAnswers);
    std::vector<Input> out;
    out.reserve(static_cast<size_t>(length));
    int restoreAt = -1;
    for (int i = 0; i < length; ++i) {
        Input in{};
        if (i == restoreAt || rng() % 150 == 0) {
            // Now and then the terminal changes size; one too small for the screen lasts only
            // a few events, as when a user drags a window corner.
            static const TPoint sizes[] = {{80, 25}, {132, 43}, {100, 30}, {79, 25}, {40, 12}, {1, 1}};
            const TPoint sz = i == restoreAt ? TPoint{80, 25} : sizes[rng() % 6];
            in.kind = Input::resize;
            in.x = sz.x;
            in.y = sz.y;
            restoreAt = sz.x < 80 || sz.y < 25 ? i + 1 + static_cast<int>(rng() % 5) : -1;
        } else if (rng() % 5 == 0) {
            in.kind = Input::click;
            in.x = static_cast<int>(rng() % 80);
            in.y = static_cast<int>(rng() % 25);
            const uint8_t buttons[] = {mbLeftButton, mbLeftButton, mbLeftButton, mbRightButton, mbMiddleButton,
                                       mbLeftButton | mbRightButton};
            in.buttons = buttons[rng() % 6];
        } else {
            in.kind = Input::key;
            in.code = keys[rng() % keys.size()];
        }
        out.push_back(in);
    }
    return out;
}

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// What must hold after every event, whatever the user did.
std::string storeFault() {
    const ProgramStore& p = editorDocument.program;
    if (p.currentStep < 0 || p.currentStep > 499) return "currentStep " + std::to_string(p.currentStep);
    if (!p.fileLoaded && (p.stepCount < 1 || p.stepCount > 500))
        return "stepCount " + std::to_string(p.stepCount) + " without a loaded file";
    if (p.modified != 0 && p.modified != 1) return "modified " + std::to_string(p.modified);
    for (int s = 0; s < slotCount; ++s) {
        const StepSlot& slot = p.slots[s];
        if (std::memchr(slot.delayText, 0, sizeof slot.delayText) == nullptr)
            return "slot " + std::to_string(s) + ": delay text not terminated";
        if (slot.delay != readDecimal(slot.delayText))
            return "slot " + std::to_string(s) + ": delay " + std::to_string(slot.delay) + " but text \"" +
                   slot.delayText + "\"";
        if (s >= deviceSlots && (slot.outputs != 0 || slot.delay != 1 || std::strcmp(slot.delayText, " 1") != 0))
            return "slot " + std::to_string(s) + " was touched";
        // Without a file only the editor and the device fill slots, and both keep to the ranges.
        if (!p.fileLoaded && (slot.outputs < 0 || slot.outputs > 255 || slot.delay < 1 || slot.delay > 99))
            return "slot " + std::to_string(s) + " out of range: outputs " + std::to_string(slot.outputs) +
                   " delay " + std::to_string(slot.delay);
    }
    return {};
}

// A program file the way the program writes it, with some steps set.
std::string programFile(int count, int salt) {
    std::string out = "BrantolexKavlina\r\n";
    for (int i = 0; i < 500; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "%d %2d\r\n", (i * salt) & 0xFF, 1 + (i * 7 + salt) % 99);
        out += line;
    }
    return out + std::to_string(count);
}

class RandomInput : public AppTest {
protected:
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Pty> silent;

    void SetUp() override {
        AppTest::SetUp();
        const std::string help = std::string(KAVLINA_BUILD_DIR) + "/kavlina.hlp";
        std::error_code ec;
        std::filesystem::copy_file(help, "kavlina.hlp", ec);
        writeFile("short.dat", programFile(12, 3));
        writeFile("long.dat", programFile(500, 5));
        writeFile("damaged.dat", "BrantolexKavlina\r\n300 0\r\n-5 150x\r\n7");  // ends early
        writeFile("wrong.dat", "brantolexkavlina\r\n1 1\r\n1");
        writeFile("empty.dat", "");
    }
    void TearDown() override {
        stopDevice();
        AppTest::TearDown();
    }

    // The device for a seed: by seed % 3 one that behaves, one that answers some blocks wrongly,
    // or one that hangs up for good part-way, so the port vanishes under the editor.
    void startDevice(uint32_t seed) {
        stopDevice();
        static const std::vector<std::string> behaviours[] = {
            {},
            {"--fault", "checksum@block:20", "--fault", "garbage@upload-data:30"},
            {"--fault", "hangup@bytes:3000"},
        };
        std::string port;
        if (std::filesystem::exists(std::string(KAVLINA_BUILD_DIR) + "/kavlina-sim")) {
            std::vector<std::string> args = {"--baud", "0"};
            for (const std::string& a : behaviours[seed % 3]) args.push_back(a);
            sim = std::make_unique<SimProcess>(args);
            port = sim->path();
            if (port.empty()) sim.reset();
        }
        if (port.empty()) {
            // No simulator: a line that never answers (each command then costs a timeout).
            silent = std::make_unique<Pty>();
            ASSERT_TRUE(silent->ok()) << silent->faults();
            port = silent->path;
        }
        // COM1 is the device; COM2 names a port that is not there.
        setenv("KAVLINA_PORTS", (port + ":/nonexistent/ttyKAV9").c_str(), 1);
    }
    void stopDevice() {
        sim.reset();
        silent.reset();
    }

    // Plays the stream; a quit part-way starts a fresh application on the rest of it.
    // Returns the first fault found, with where it happened.
    std::string play(uint32_t seed, int length) {
        startDevice(seed);
        const std::vector<Input> inputs = stream(seed, length, sim != nullptr);
        auto owned = std::make_unique<THeadlessDriver>(80, 25, 0);
        THeadlessDriver& d = *owned;
        TProgram::setDriver(std::move(owned));
        std::string fault;
        for (size_t i = 0; i < inputs.size(); ++i) {
            const Input& in = inputs[i];
            if (in.kind == Input::key)
                d.key(in.code);
            else if (in.kind == Input::resize)
                d.resize(in.x, in.y);
            else
                d.click(in.x, in.y, in.buttons);
            d.then([&fault, &inputs, i] {
                if (!fault.empty()) return;
                std::string f = storeFault();
                if (f.empty()) return;
                std::ostringstream s;
                s << f << "\n  after event " << i << " (" << describe(inputs[i]) << "); the events before it:";
                for (size_t k = i > 8 ? i - 8 : 0; k < i; ++k) s << "\n    " << k << ": " << describe(inputs[k]);
                fault = s.str();
            });
        }
        int starts = 0;
        while (d.pending() > 0 && fault.empty()) {
            resetEditor();  // what a new process would start with
            auto app = std::make_unique<TSequenceApp>();
            ++starts;
            if (std::string f = storeFault(); !f.empty()) fault = "right after start " + std::to_string(starts) + ": " + f;
            app->run();
            app.reset();
        }
        TProgram::setDriver(nullptr);
        return fault;
    }
};

TEST_F(RandomInput, StoreStaysSoundUnderRandomKeysAndClicks) {
    std::vector<uint32_t> seeds = {1, 2, 3};
    if (const int one = envInt("KAVLINA_RANDOM_SEED", -1); one >= 0) seeds = {static_cast<uint32_t>(one)};
    const int length = envInt("KAVLINA_RANDOM_EVENTS", 3000);
    for (uint32_t seed : seeds) {
        // Printed first, so that a crash still names the seed.
        std::cout << "random input: seed " << seed << ", " << length << " events" << std::endl;
        const std::string fault = play(seed, length);
        EXPECT_TRUE(fault.empty()) << "replay with KAVLINA_RANDOM_SEED=" << seed << " KAVLINA_RANDOM_EVENTS="
                                   << length << "\n" << fault;
    }
    // Every program file the runs saved loads back.
    for (auto& e : std::filesystem::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        if (name.size() < 4 || name.substr(name.size() - 4) != ".dat" || name == "damaged.dat" ||
            name == "wrong.dat" || name == "empty.dat")
            continue;
        SCOPED_TRACE(name);
        resetEditor();
        EXPECT_EQ(readProgramFile(editorDocument.program, name), LoadResult::ok);
    }
}

}  // namespace
