// Labels on the desktop: on the labels' row two rows above the status line at every size, in
// front of the background and behind every window, and kept to their edge through resizes.
#include <gtest/gtest.h>
#include <string>
#include "support/kit_fixture.h"

namespace {

TEST_F(KitTest, LabelsKeepTheirRowAndEdgeAndStandBehindWindows) {
    TDeskTop* desk = TProgram::deskTop;
    // A window over the left end of the labels' row, there before the labels come.
    auto* window = new TWindow(TRect(0, 18, 12, 23), "W");
    window->flags = 0;
    desk->insert(window);
    desk->insertLabel(new TStaticText(TRect(1, 22, 16, 23), "LEFT-LABEL-TEXT"));
    desk->insertLabel(new TStaticText(TRect(74, 22, 78, 23), "EDGE"), TLabelAnchor::right);
    auto* middle = new TStaticText(TRect(18, 22, 72, 23), "\x03MIDDLE");
    desk->insertLabel(middle, TLabelAnchor::stretch);
    EXPECT_EQ(desk->children().back().get(), window) << "the window stays in front";

    struct Step {
        int w, h;
        int row;         // the labels' row on the screen
        int edgeColumn;  // where the right-hand label stands
    };
    const Step steps[] = {{80, 25, 22, 74}, {132, 43, 40, 126}, {80, 24, 21, 74}, {100, 30, 27, 94}};
    for (const Step& s : steps) {
        drv->resize(s.w, s.h).then([&, s] {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
            EXPECT_EQ(desk->labelRow() + desk->origin.y, s.row);
            EXPECT_EQ(drv->row(s.row).substr(static_cast<size_t>(s.edgeColumn), 4), "EDGE");
            // The stretched one keeps two columns clear of the right-hand label.
            EXPECT_EQ(middle->makeGlobal({0, 0}).x, 18);
            EXPECT_EQ(middle->size.x, s.edgeColumn - 2 - 18);
            const std::string row = drv->row(s.row);
            const bool covered = s.row >= 19 && s.row <= 22;  // the window's rows on the screen
            EXPECT_EQ(row.substr(12, 4), "TEXT");
            if (covered) {
                EXPECT_EQ(row.find("LEFT"), std::string::npos) << row;
            } else {
                EXPECT_EQ(row.substr(1, 15), "LEFT-LABEL-TEXT");
            }
            // Nothing is left where the labels stood before.
            for (int y = 1; y < s.h - 1; ++y) {
                if (y == s.row) continue;
                EXPECT_EQ(drv->row(y).find("EDGE"), std::string::npos) << "row " << y;
            }
        });
    }
    app->run();
}

}  // namespace
