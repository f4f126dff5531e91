// The program table and its timeline compared whole with golden renders (tests/ui/golden), at
// the smallest terminal the editor runs in (80 x 24: a desktop of 80 x 22) and at 132 x 43.
// The window fills the desktop and is drawn on its own, rows and attributes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "ui/filecommands.h"
#include "core/document.h"
#include "support/golden.h"
#include "support/ui_fixture.h"
#include "ui/programtable.h"

namespace {

void setStep(Document& doc, int i, int16_t outputs, int16_t delay) {
    StepSlot& s = doc.program.slots[i];
    s.outputs = outputs;
    s.delay = delay;
    std::memset(s.delayText, 0, sizeof s.delayText);
    std::snprintf(s.delayText, sizeof s.delayText, "%2d", delay);
}

// A traffic-light like program of 14 steps, with two steps left after its end.
void demoProgram(Document& doc) {
    const int16_t outs[] = {0x01, 0x03, 0x04, 0x0C, 0x10, 0x30, 0x41, 0x81, 0xFF, 0x00, 0x22, 0x44, 0x88, 0x11};
    const int16_t delays[] = {5, 2, 12, 3, 20, 1, 7, 7, 30, 4, 9, 9, 15, 2};
    for (int i = 0; i < 14; ++i) setStep(doc, i, outs[i], delays[i]);
    setStep(doc, 14, 0x18, 6);
    setStep(doc, 15, 0x81, 3);
    doc.program.stepCount = 14;
    doc.program.modified = 1;
    doc.path = "/home/tech/programs/crossing.dat";
}

// The window drawn into a screen of its own size: rows, attributes with their legend.
std::string renderWindow(TView& w) {
    TScreenBuffer screen(w.size.x, w.size.y);
    screen.fill(TCell{' ', 0x07});
    w.drawInto(screen, TPoint{-w.origin.x, -w.origin.y}, TRect(0, 0, w.size.x, w.size.y));
    std::ostringstream out;
    out << "size " << w.size.x << 'x' << w.size.y << "\n";
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) out << golden::utf8(cp437ToUnicode(screen.at(x, y).ch));
        out << '\n';
    }
    out << "attributes\n";
    std::vector<uint8_t> seen;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            const uint8_t attr = screen.at(x, y).attr;
            auto it = std::find(seen.begin(), seen.end(), attr);
            if (it == seen.end()) it = seen.insert(seen.end(), attr);
            const auto i = it - seen.begin();
            out << static_cast<char>(i < 26 ? 'A' + i : 'a' + (i - 26));
        }
        out << '\n';
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", seen[i]);
        out << static_cast<char>(i < 26 ? 'A' + i : 'a' + (i - 26)) << ' ' << hex << ' '
            << golden::colourName(seen[i]) << " on " << golden::colourName(seen[i] >> 4) << '\n';
    }
    return out.str();
}

class TableGolden : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        demoProgram(doc);
    }
    void TearDown() override {
        doc.path = {};
        UiTest::TearDown();
    }
    // A terminal of w x h: the application on it, and the table over its whole desktop.
    TProgramTableWindow* open(int w, int h) {
        app.reset();
        auto d = std::make_unique<THeadlessDriver>(w, h);
        drv = d.get();
        TProgram::setDriver(std::move(d));
        newApp();
        auto* win = new TProgramTableWindow(TProgram::deskTop->getExtent(), doc);
        TProgram::deskTop->insert(win);
        return win;
    }
};

TEST_F(TableGolden, TableAt80x24) {
    TProgramTableWindow* w = open(80, 24);
    doc.program.currentStep = 3;
    w->view->column = 2;
    EXPECT_TRUE(golden::matches("program-table-80x24", renderWindow(*w)));
}

TEST_F(TableGolden, TableWithASelectionAt132x43) {
    doc.options.speed = 1;  // the header says the times are at Normal speed
    TProgramTableWindow* w = open(132, 43);
    doc.program.currentStep = 7;
    w->view->anchor = 5;
    w->view->column = TProgramTableView::delayColumn;
    w->view->typed = "4";
    EXPECT_TRUE(golden::matches("program-table-132x43", renderWindow(*w)));
}

TEST_F(TableGolden, TimelineAt80x24) {
    TProgramTableWindow* w = open(80, 24);
    doc.program.currentStep = 4;
    w->view->mode = TProgramTableView::timeline;
    w->view->column = 4;
    EXPECT_TRUE(golden::matches("program-timeline-80x24", renderWindow(*w)));
}

TEST_F(TableGolden, TimelineZoomedOutWithASelectionAt132x43) {
    TProgramTableWindow* w = open(132, 43);
    doc.program.currentStep = 10;
    w->view->anchor = 8;
    w->view->mode = TProgramTableView::timeline;
    w->view->fitWhole = false;
    w->view->zoom = 1;  // 2 s a column chosen
    EXPECT_TRUE(golden::matches("program-timeline-132x43", renderWindow(*w)));
}

}  // namespace
