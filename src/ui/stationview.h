// The station screen: the program's name and fingerprint at the top, the totals, and one tile
// per bay with its port and adapter, its state, a PASS or FAIL large enough to read from a
// metre away, and its counts. The bays' key (1 to 9) starts that bay, Space every bay that is
// not busy; Q, Esc, F10 or Alt-X quits, asking first while a bay writes.
#pragma once
#include <string>
#include <vector>

#include "core/station.h"
#include "kit/views.h"

class TStationView : public TView {
public:
    TStationView(const TRect& bounds, Station& station);
    void draw() override;
    void handleEvent(TEvent& event) override;
    // Reads the bays' status again; true when anything shown changed (the next flush draws it).
    bool refresh();

private:
    void drawTile(int bay, const BayStatus& s, int x, int y, int w, int h);
    Station& station_;
    std::vector<BayStatus> shown_;
};

// The text of a big word in the half-block letters of the tiles (PASS, FAIL): three rows, each
// letter three cells and a gap; `scale` repeats every column.
std::vector<std::string> bigLetters(const std::string& word, int scale = 1);

// Asks before quitting while a bay writes: true to quit (the attempts are then stopped).
bool confirmStationQuit(Station& station);

// The command the view sends when the user asks to quit.
enum : uint16_t { cmStationQuit = 140 };
