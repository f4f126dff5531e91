// The station screen's layout: every bay's tile and the header at the smallest screen and at a
// large one, and the big letters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fingerprint.h"
#include "kit/screen.h"
#include "ui/stationview.h"

namespace {

std::string render(Station& station, int w, int h) {
    TStationView view(TRect(0, 0, w, h), station);
    TScreenBuffer screen(w, h);
    view.drawInto(screen, TPoint{0, 0}, TRect(0, 0, w, h));
    std::string text;
    for (int y = 0; y < h; ++y) text += screen.row(y) + "\n";
    return text;
}

TEST(StationView, EveryBayHasItsTileAtEverySize) {
    StationJob job;
    job.file = "crossing.dat";
    job.program.stepCount = 12;
    job.fingerprint = programFingerprint(job.program);
    job.operatorName = "ana";
    std::vector<std::string> ports;
    for (int i = 0; i < 8; ++i) ports.push_back("/nonexistent/ttyUSB" + std::to_string(i));
    Station station(job, ports);
    for (auto [w, h] : std::vector<std::pair<int, int>>{{80, 24}, {132, 43}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::string text = render(station, w, h);
        EXPECT_NE(text.find("crossing.dat  12 steps  fingerprint " + shortFingerprint(job.fingerprint) + "  operator ana"),
                  std::string::npos) << text;
        // A long port shows its end, which tells the bays apart.
        for (int i = 0; i < 8; ++i) {
            EXPECT_NE(text.find(" " + std::to_string(i + 1) + " ~"), std::string::npos) << text;
            EXPECT_NE(text.find("/ttyUSB" + std::to_string(i) + " "), std::string::npos) << text;
        }
        EXPECT_NE(text.find("Passed 0   Failed 0   Bays 8"), std::string::npos) << text;
        EXPECT_NE(text.find("Q quit"), std::string::npos) << text;
    }
    // Unplugged ports are told as such.
    station.watchPorts();
    TStationView view(TRect(0, 0, 80, 24), station);
    TScreenBuffer screen(80, 24);
    view.drawInto(screen, TPoint{0, 0}, TRect(0, 0, 80, 24));
    std::string text;
    for (int y = 0; y < 24; ++y) text += screen.row(y) + "\n";
    EXPECT_NE(text.find("no device: plug"), std::string::npos) << text;
}

TEST(StationView, BigLettersAreThreeRowsOfHalfBlocks) {
    const std::vector<std::string> pass = bigLetters("PASS");
    ASSERT_EQ(pass.size(), 3u);
    for (const std::string& row : pass) EXPECT_EQ(row.size(), 15u);
    // P's top: a full row; S's bottom row: its lower line.
    EXPECT_EQ(pass[0].substr(0, 3), "\xDB\xDF\xDB");
    EXPECT_EQ(bigLetters("FAIL", 2)[0].size(), 30u);
}

}  // namespace
