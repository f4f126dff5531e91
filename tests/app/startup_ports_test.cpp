/*
 * Runs the application with different KAVLINA_PORTS and kavlina.cfg contents and checks which port
 * is chosen, what the user is told and how the port label is drawn. The tests set the environment
 * and the file before runApp, because start-up reads them, then script the keys that answer its
 * boxes and capture the screen between them. Tables of cases share one process, so resetEditor and
 * a rewritten configuration come before each run. The driver keeps its last screen, which lets
 * label checks read row 22 after the run has ended.
 */
#include <cstring>
#include <filesystem>
#include "support/app_fixture.h"
#include "kit/controls.h"
#include "ui/about.h"

// The start-up's port handling with the real application: what kavlina.cfg holds, how many ports
// the machine has, what the user answers.
TEST_F(AppTest, StartUpPortTable) {
    struct Case {
        const char* name;
        // A colon-separated list of device paths; an empty string means no port at all.
        const char* ports;           // KAVLINA_PORTS
        const char* cfg;             // nullptr: no kavlina.cfg
        // Compared by address further down, so a case has to use the variables missing or
        // incorrect, not a literal with the same text.
        const char* message;         // expected error box text, or nullptr
        bool dialog;                 // the Serialport dialog appears
        // When this is nullptr although a dialog is expected, the preselected item is compared
        // with index instead.
        const char* selected;        // its preselected item
        std::vector<uint16_t> answer;
        // Counted from zero: COM3 is index 2.
        int16_t index;
        const char* label;
        // The whole file after the run, including line ends, so an unwanted rewrite shows up as
        // well.
        const char* cfgAfter;
    };
    const char* missing = "KAVLINA.CFG not found !";
    const char* incorrect = "Incorrect COM port in KAVLINA.CFG !";
    // The port digit is the character at offset 15, and the text before it is not checked: "Any
    // fifteen chr2" selects COM2 and the file stays as it was. "Serialport: CO" has 14 characters
    // and so no digit. A digit from 1 to 4 without a port behind it is reported, yet survives Esc,
    // as COM3 does with two ports; an unusable digit falls back to COM1.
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
        resetEditor();
        // Removes what the previous case wrote, so that a case with a null cfg really starts
        // without the file.
        std::filesystem::remove("kavlina.cfg");
        if (c.cfg) writeFile("kavlina.cfg", c.cfg);
        setenv("KAVLINA_PORTS", c.ports, 1);
        std::string first, second;
        // Stays at -1 when no radio buttons have the focus, a value no real item can have.
        int16_t preselected = -1;
        runApp([&](THeadlessDriver& d) {
            d.then([&] { first = d.text(); });
            // Enter is sent only when a box is expected; otherwise it would go to whatever is on
            // the screen next.
            if (c.message) d.key(kbEnter);
            d.then([&] {
                second = d.text();
                // Reads the selection from the live dialog before the answer keys change it. Both
                // casts give nullptr when no such dialog is open, and the value is then left
                // alone.
                auto* dlg = dynamic_cast<TGroup*>(TProgram::deskTop->current);
                if (auto* r = dlg ? dynamic_cast<TRadioButtons*>(dlg->current) : nullptr)
                    preselected = static_cast<int16_t>(r->value);
            });
            for (auto k : c.answer) d.key(k);
        });
        // The constructor's boxes and dialog come before the event loop; the screen then shows the result.
        EXPECT_EQ(first.find(missing) != std::string::npos, c.message == missing);
        EXPECT_EQ(first.find(incorrect) != std::string::npos, c.message == incorrect);
        // The blanks around the word match the dialog's title, not the "Serialport:" of the file
        // format.
        EXPECT_EQ(second.find(" Serialport ") != std::string::npos, c.dialog);
        if (c.selected) {
            // The fifth character of "COM 1" is its digit, so '1' - '1' gives item 0.
            EXPECT_EQ(preselected, c.selected[4] - '1');
        }
        if (c.dialog && !c.selected) {
            EXPECT_EQ(preselected, c.index);
        }
        EXPECT_EQ(editorPorts.index, c.index);
        // Row 22 is the third from the bottom of a 25-row screen, and the name fills columns 74 to
        // 77.
        EXPECT_EQ(drv->row(22).substr(74, 4), c.label);
        EXPECT_EQ(readFile("kavlina.cfg"), c.cfgAfter);
    }
}

// The port label on the main screen: the path stands left of "COMn", which keeps its columns; a
// path longer than 29 columns is cut at its start, the rest of the row is the current file's.
TEST_F(AppTest, PortLabelShowsThePathLeftOfTheComName) {
    // 13 + 60 + 8 = 81 characters, more than the whole row holds.
    const std::string longPath = "/run/kavlina/" + std::string(60, 'x') + "/ttyUSB0";
    struct Case {
        const char* name;
        std::string ports;
        const char* cfg;
        std::vector<uint16_t> answer;  // to the box and the dialog, when there are any
        std::string label;             // what row 22 shows from column 17 to 77
    };
    const std::string shade(1, '\xB2');
    // Builds the expected 61 columns by filling the left side with shade: "/dev/null COM1" has 14
    // characters, so 47 shade cells come before it.
    auto padded = [&](const std::string& label) {
        std::string row;
        for (size_t i = label.size(); i < 61; ++i) row += shade;
        return row + label;
    };
    // The long path keeps its last 26 characters behind three dots, 29 columns in all, because the
    // end of a path tells devices apart. The case without a path needs Enter for the error box and
    // Esc for the dialog.
    const Case cases[] = {
        {"one port", "/dev/null", "Serialport: COM1", {}, padded("/dev/null COM1")},
        {"the second port", "/dev/null:/dev/zero", "Serialport: COM2", {}, padded("/dev/zero COM2")},
        {"a COM without a path", "/dev/null:/dev/zero", "Serialport: COM3", {kbEnter, kbEsc}, padded("COM3")},
        {"a long path", longPath, "Serialport: COM1", {},
         padded("..." + longPath.substr(longPath.size() - 26) + " COM1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetEditor();
        writeFile("kavlina.cfg", c.cfg);
        setenv("KAVLINA_PORTS", c.ports.c_str(), 1);
        runApp([&](THeadlessDriver& d) {
            for (auto k : c.answer) d.key(k);
        });
        std::string row = drv->row(22);
        setIdentLabel();
        // Together these four checks cover columns 1 to 79: the identification label, one shade
        // cell, the file and port area, and two shade cells at the right edge.
        EXPECT_EQ(row.substr(1, 15), identLabel);
        EXPECT_EQ(row.substr(16, 1), shade);
        EXPECT_EQ(row.substr(17, 61), c.label);
        EXPECT_EQ(row.substr(78), shade + shade);
    }
}

TEST_F(AppTest, ChoosingAnotherPortRedrawsTheLabelWhole) {
    const std::string longPath = "/run/kavlina/" + std::string(8, 'x') + "/ttyUSB0";  // 29, the most shown
    setenv("KAVLINA_PORTS", ("/dev/null:" + longPath).c_str(), 1);
    writeFile("kavlina.cfg", "Serialport: COM2");
    std::string before, after;
    runApp([&](THeadlessDriver& d) {
        d.then([&] { before = d.row(22); });
        d.key(kbAltS).key(kbDown).key(kbEnter);  // Settings, Set COM port
        // Confirms that the keys really opened the dialog; otherwise the Up and Enter below would
        // go elsewhere.
        d.then([&] { EXPECT_TRUE(d.contains(" Serialport ")) << d.text(); });
        d.key(kbUp).key(kbEnter);
        d.then([&] { after = d.row(22); });
    });
    // The port text starts at column 78 - 29 - 5 = 44, where 5 is the length of " COM2".
    EXPECT_EQ(before.substr(78 - longPath.size() - 5), longPath + " COM2\xB2\xB2");
    // The new text is 20 columns shorter than the old one. Comparing everything from column 16 on,
    // 48 + 14 + 2 = 64 cells, proves that no piece of the long path is left behind.
    EXPECT_EQ(after.substr(16), std::string(48, '\xB2') + "/dev/null COM1\xB2\xB2");
}

// More than four ports: the ones past COM4 cannot be chosen, and start-up says which, once.
TEST_F(AppTest, PortsPastTheFourthAreNamedAtStartUp) {
    struct Case {
        const char* name;
        const char* ports;
        const char* cfg;
        // One entry for each screen that needs an answer; an empty list means that start-up goes
        // straight to the main screen.
        std::vector<const char*> boxes;  // texts of the screens before the main one, in order
        const char* leftOutRow;          // the Serialport dialog's left-out row, opened afterwards
    };
    const Case cases[] = {
        {"six ports", "/p1:/p2:/p3:/p4:/p5:/p6", "Serialport: COM1",
         {"KAVLINA_PORTS names 6 serial ports;"}, "Left out: /p5"},
        {"six ports, no kavlina.cfg", "/p1:/p2:/p3:/p4:/p5:/p6", nullptr,
         {"Left out: /p5, /p6", "KAVLINA.CFG not found !", " Serialport "}, "Left out: /p5"},
        {"four ports", "/p1:/p2:/p3:/p4", "Serialport: COM1", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetEditor();
        std::filesystem::remove("kavlina.cfg");
        if (c.cfg) writeFile("kavlina.cfg", c.cfg);
        setenv("KAVLINA_PORTS", c.ports, 1);
        std::vector<std::string> seen;
        std::string main, dialog;
        runApp([&](THeadlessDriver& d) {
            for (size_t i = 0; i < c.boxes.size(); ++i) {
                d.then([&] { seen.push_back(d.text()); });
                // Enter closes each box, but a Serialport dialog in last place gets Esc. The
                // search is case-sensitive, so "serial ports" in the warning does not count as
                // that dialog.
                d.key(i + 1 < c.boxes.size() || !std::strstr(c.boxes[i], "Serialport") ? kbEnter : kbEsc);
            }
            d.then([&] { main = d.text(); });
            // Opens the dialog again from the menu, because the list of left-out ports has to
            // remain available there after the warning is gone.
            d.key(kbAltS).key(kbDown).key(kbEnter);
            d.then([&] { dialog = d.text(); }).key(kbEsc);
        });
        // Stops here if a screen is missing, since the loop below indexes seen by the positions in
        // boxes.
        ASSERT_EQ(seen.size(), c.boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i) EXPECT_NE(seen[i].find(c.boxes[i]), std::string::npos) << seen[i];
        if (!c.boxes.empty()) {
            const std::string& box = seen[0];
            for (const char* line : {"Warning", "KAVLINA_PORTS names 6 serial ports;",
                                     "only the first four can be COM1 to COM4.", "Left out: /p5, /p6",
                                     "Put the port you use among the first four."})
                EXPECT_NE(box.find(line), std::string::npos) << line << "\n" << box;
        }
        EXPECT_EQ(main.find("Left out"), std::string::npos) << "said once\n" << main;
        EXPECT_EQ(main.find("Warning"), std::string::npos) << main;
        if (c.leftOutRow) {
            EXPECT_NE(dialog.find(c.leftOutRow), std::string::npos) << dialog;
            // Looked for separately from /p5, so the test does not depend on how the dialog
            // separates or wraps the two paths.
            EXPECT_NE(dialog.find("/p6"), std::string::npos) << dialog;
        } else {
            EXPECT_EQ(dialog.find("Left out"), std::string::npos) << dialog;
        }
    }
}

// The current file's label gives way to a long port path, two columns clear of it.
TEST_F(AppTest, FileLabelStaysClearOfThePortPath) {
    const std::string path = "/run/kavlina/" + std::string(8, 'x') + "/ttyUSB0";  // 29, the most shown
    setenv("KAVLINA_PORTS", path.c_str(), 1);
    std::string row;
    // The second argument marks the program as modified, which gives the file label its longer
    // text and so the tightest fit beside the port path.
    runApp([&](THeadlessDriver& d) { d.key(kbEsc).then([&] { row = d.row(22); }); },
           [] { editorDocument.program.modified = 1; });
    // 78 - 29 - 5 = 44, the first column of the path.
    const size_t port = 78 - path.size() - 5;
    EXPECT_EQ(row.substr(port), path + " COM1\xB2\xB2");
    EXPECT_EQ(row.substr(port - 2, 2), "\xB2\xB2") << row;
    EXPECT_NE(row.find(" new program (modified) "), std::string::npos) << row;
    // The label is 24 characters long with its blanks, so it must end by column 41, leaving 42 and
    // 43 free. The check above is needed first: npos + 24 wraps round to 23 and would pass here.
    EXPECT_LT(row.find(" new program (modified) ") + 24, port - 1) << row;
}

// With one port or none there is nothing to choose; Set COM port says so instead of doing
// nothing where the user can see it.
TEST_F(AppTest, SetComPortWithoutAChoiceSaysWhy) {
    struct Case { const char* name; const char* ports; std::vector<const char*> lines; };
    const Case cases[] = {
        {"one port", "/dev/null", {"COM1 is used: /dev/null", "It is the only serial port found,", "so there is nothing to choose."}},
        {"none", "", {"No serial port was found,", "so there is nothing to choose.", "Connect one, then start kavlina again."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetEditor();
        setenv("KAVLINA_PORTS", c.ports, 1);
        writeFile("kavlina.cfg", "Serialport: COM1");
        std::string box, after;
        runApp([&](THeadlessDriver& d) {
            // An empty port list brings an error box at start-up, which has to be closed before
            // the menu can be reached.
            if (!*c.ports) d.key(kbEnter);  // start-up finds COM1 missing and says so first
            d.key(kbAltS).key(kbDown).key(kbEnter).then([&] { box = d.text(); });
            d.key(kbEnter).then([&] { after = d.text(); });
        });
        for (const char* line : c.lines) EXPECT_NE(box.find(line), std::string::npos) << line << "\n" << box;
        EXPECT_EQ(box.find(" Serialport "), std::string::npos) << "no dialog";
        // The explanation goes away with one Enter and does not come back.
        EXPECT_EQ(after.find("nothing to choose"), std::string::npos) << after;
        // Asking for a choice that does not exist must leave the stored port as it was.
        EXPECT_EQ(readFile("kavlina.cfg"), "Serialport: COM1");
    }
}
