#include <filesystem>
#include "support/app_fixture.h"
#include "kit/controls.h"

// The start-up's port handling with the real application: what kavlina.cfg holds, how many ports
// the machine has, what the user answers.
TEST_F(AppTest, StartUpPortTable) {
    struct Case {
        const char* name;
        const char* ports;           // KAVLINA_PORTS
        const char* cfg;             // nullptr: no kavlina.cfg
        const char* message;         // expected error box text, or nullptr
        bool dialog;                 // the Serialport dialog appears
        const char* selected;        // its preselected item
        std::vector<uint16_t> answer;
        int16_t portIndex;
        const char* label;
        const char* cfgAfter;
    };
    const char* missing = "KAVLINA.CFG not found !";
    const char* incorrect = "Incorrect COM port in KAVLINA.CFG !";
    const Case cases[] = {
        {"no file, one port", "/dev/null", nullptr, missing, false, nullptr, {}, 0, "COM1", "Serialport: COM1"},
        {"no file, two ports", "/dev/null:/dev/zero", nullptr, missing, true, "COM 1", {kbEnter}, 0, "COM1", "Serialport: COM1"},
        {"no file, two ports, COM 2 chosen", "/dev/null:/dev/zero", nullptr, missing, true, "COM 1", {kbDown, kbEnter}, 1, "COM2", "Serialport: COM2"},
        {"digit 3 with two ports, Esc", "/dev/null:/dev/zero", "Serialport: COM3", incorrect, true, nullptr, {kbEsc}, 2, "COM3", "Serialport: COM3"},
        {"digit 0", "/dev/null", "Serialport: COM0", incorrect, false, nullptr, {}, 0, "COM1", "Serialport: COM1"},
        {"digit 5", "/dev/null", "Serialport: COM5", incorrect, false, nullptr, {}, 0, "COM1", "Serialport: COM1"},
        {"digit 9", "/dev/null", "Serialport: COM9", incorrect, false, nullptr, {}, 0, "COM1", "Serialport: COM1"},
        {"a letter", "/dev/null", "Serialport: COMx", incorrect, false, nullptr, {}, 0, "COM1", "Serialport: COM1"},
        {"a short file", "/dev/null", "Serialport: CO", incorrect, false, nullptr, {}, 0, "COM1", "Serialport: COM1"},
        {"digit 0 with two ports keeps COM 1 preselected", "/dev/null:/dev/zero", "Serialport: COM0", incorrect, true, "COM 1", {kbEsc}, 0, "COM1", "Serialport: COM1"},
        {"another prefix, digit 2", "/dev/null:/dev/zero", "Any fifteen chr2\r\n", nullptr, false, nullptr, {}, 1, "COM2", "Any fifteen chr2\r\n"},
        {"no port at all", "", "Serialport: COM1", incorrect, false, nullptr, {}, 0, "COM1", "Serialport: COM1"},
        {"no port at all, no file", "", nullptr, missing, false, nullptr, {}, 0, "COM1", "Serialport: COM1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetStore();
        std::filesystem::remove("kavlina.cfg");
        if (c.cfg) writeFile("kavlina.cfg", c.cfg);
        setenv("KAVLINA_PORTS", c.ports, 1);
        std::string first, second;
        int16_t preselected = -1;
        runApp([&](THeadlessDriver& d) {
            d.then([&] { first = d.text(); });
            if (c.message) d.key(kbEnter);
            d.then([&] {
                second = d.text();
                auto* dlg = dynamic_cast<TGroup*>(TProgram::deskTop->current);
                if (auto* r = dlg ? dynamic_cast<TRadioButtons*>(dlg->current) : nullptr)
                    preselected = static_cast<int16_t>(r->value);
            });
            for (auto k : c.answer) d.key(k);
        });
        // The constructor's boxes and dialog come before the event loop; the screen then shows the result.
        EXPECT_EQ(first.find(missing) != std::string::npos, c.message == missing);
        EXPECT_EQ(first.find(incorrect) != std::string::npos, c.message == incorrect);
        EXPECT_EQ(second.find(" Serialport ") != std::string::npos, c.dialog);
        if (c.selected) {
            EXPECT_EQ(preselected, c.selected[4] - '1');
        }
        if (c.dialog && !c.selected) {
            EXPECT_EQ(preselected, c.portIndex);
        }
        EXPECT_EQ(portIndex, c.portIndex);
        EXPECT_EQ(drv->row(22).substr(74, 4), c.label);
        EXPECT_EQ(readFile("kavlina.cfg"), c.cfgAfter);
    }
}
