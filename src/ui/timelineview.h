// The program's outputs as bars over time: a time axis, a row of bars for each output, the
// step numbers where the steps begin, and a line on the cursor's step.
#pragma once
#include <algorithm>
#include <string>
#include "kit/views.h"
#include "ui/tablemodel.h"

// Where the parts of the timeline are, in its view's rows and columns: drawing and the mouse
// read the same numbers.
struct TimelineLayout {
    static constexpr int labelX = 1;     // "time", "out 1" ... "out 8", "step"
    static constexpr int barX = 8;       // the first time column
    static constexpr int axisY = 0, ticksY = 1, firstOutY = 2;

    explicit TimelineLayout(TPoint size)
        : barH(std::clamp((size.y - 6) / 8, 1, 3)), stepsY(firstOutY + 8 * barH), detailY(stepsY + 2),
          columns(std::max(1, size.x - barX)) {}
    int barH;      // rows for each output: more as the terminal grows
    int stepsY;    // the step numbers
    int detailY;   // the line on the cursor's step
    int columns;   // time columns shown

    int listY() const { return detailY + 2; }  // the steps around the cursor, to the bottom

    int outputY(int k) const { return firstOutY + k * barH; }
    // The output whose bars are at y, -1 for none.
    int outputAt(int y) const { return y >= firstOutY && y < stepsY ? (y - firstOutY) / barH : -1; }
};

class TTimelineView : public TView {
public:
    TTimelineView(const TRect& bounds, TableModel& model);
    void draw() override;

    TimelineLayout layout() const { return TimelineLayout(size); }
    int secondsPerColumn() const { return model_.secondsPerColumn(layout().columns); }
    // The slots the time axis covers: the program, the steps after it when asked for or when
    // the cursor is on one of them.
    int stepsShown(const StepTimes& times) const;
    // Scrolls the least that shows the cursor's step, its start first.
    void follow();
    // The keys that move in the timeline; false for any other.
    bool handleKey(uint16_t key, bool shift);
    // A click picks the step playing at the time under the mouse (and on a bar, its output);
    // the wheel scrolls.
    void handleMouse(TEvent& event);

private:
    // "Step 4: out 3 4 on, 3 s from 0:00:19", or ", after the end" for a step after it.
    static std::string stepText(const ProgramStore& program, const StepTimes& times, int i);

    TableModel& model_;
};
