// Runs the real application on the headless driver in a temporary directory.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include "kit/headless.h"
#include "app/sequenceapp.h"
#include "support/fake_device.h"
#include "ui/transfers.h"

// The editor's document and port choice as at the start of a run.
inline void resetEditor() {
    editorDocument = Document{};
    editorPorts = PortChoice{};
}

class AppTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    std::filesystem::path savedCwd;
    THeadlessDriver* drv = nullptr;
    // The transfers' pauses, recorded instead of slept: the simulator needs none.
    FakeClock pauses;
    // The file named on the command line, as `kavlina FILE.dat` gives it; empty: none.
    std::string startFile;

    void SetUp() override {
        savedCwd = std::filesystem::current_path();
        char tmpl[] = "/tmp/kavlina-app-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::filesystem::current_path(dir);
        setenv("KAVLINA_PORTS", "/dev/null", 1);  // one port, never opened by these tests
        // Recovery files that fall back to the state directory stay in the scratch directory.
        setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        writeFile("kavlina.cfg", "Serialport: COM1");
        resetEditor();
        setTransferClock(&pauses);
    }
    void TearDown() override {
        std::filesystem::current_path(savedCwd);
        std::filesystem::remove_all(dir);
        unsetenv("KAVLINA_PORTS");
        unsetenv("XDG_STATE_HOME");
        TProgram::setDriver(nullptr);
        setTransferClock(nullptr);
    }

    static void writeFile(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    static std::string readFile(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Queues the script, then builds and runs the application until the script runs dry.
    // `prepare` runs once start-up is over (start-up resets the slots), before the first key.
    // The document survives the run, so a test can look at it afterwards.
    void runApp(const std::function<void(THeadlessDriver&)>& script,
                const std::function<void()>& prepare = {}, int w = 80, int h = 25, int mode = 0) {
        auto d = std::make_unique<THeadlessDriver>(w, h, mode);
        drv = d.get();
        TProgram::setDriver(std::move(d));
        if (prepare) drv->then(prepare);
        script(*drv);
        auto app = std::make_unique<TSequenceApp>(startFile);
        app->run();
        app.reset();
    }

    // Runs the application like runApp and keeps what it would tell the user on stderr once the
    // screen is gone; a termination the script asked for is cleared afterwards.
    std::string runKeepingExitMessage(const std::function<void(THeadlessDriver&)>& script) {
        auto d = std::make_unique<THeadlessDriver>(80, 25, 0);
        drv = d.get();
        TProgram::setDriver(std::move(d));
        script(*drv);
        auto app = std::make_unique<TSequenceApp>(startFile);
        app->run();
        terminationSignal = 0;
        return app->exitMessage;
    }
};
