// The program table's rows: one step a row with its lamps, its delay and its start time.
#pragma once
#include <algorithm>
#include <functional>
#include "kit/views.h"
#include "ui/tablemodel.h"

// Where the parts of the table are, in its view's rows and columns: drawing and the mouse
// read the same numbers.
struct StepTableLayout {
    static constexpr int titlesY = 0;    // "Step  1 2 ... 8  Delay  Start"
    static constexpr int firstRowY = 1;  // the first step row
    static constexpr int stepX = 1;      // the step number, 4 wide
    static constexpr int delayX = 24, delayW = 5, startX = 31, startW = 10, endX = 43;
    static constexpr int width = endX + 5;  // up to the end of "<end", as wide as it needs
    static constexpr int lampX(int k) { return 7 + 2 * k; }

    explicit StepTableLayout(TPoint size) : rows(std::max(1, size.y - firstRowY)) {}
    int rows;  // step rows shown

    // The row (0 for the first shown) at y, -1 off the rows.
    int rowAt(int y) const { return y >= firstRowY && y < firstRowY + rows ? y - firstRowY : -1; }
    // The lamp at x, -1 for none.
    static int lampAt(int x) {
        for (int k = 0; k < 8; ++k)
            if (x == lampX(k)) return k;
        return -1;
    }
    static bool onDelay(int x) { return x >= delayX && x < delayX + delayW; }
};

class TStepTableView : public TView {
public:
    TStepTableView(const TRect& bounds, TableModel& model);
    void draw() override;

    StepTableLayout layout() const { return StepTableLayout(size); }
    // Step row at local y, -1 when none.
    int stepAtRow(int y) const;
    // Scrolls the least that shows the cursor's row.
    void follow();
    // The keys that move in the table; false for any other.
    bool handleKey(uint16_t key, bool shift, bool ctrl);
    // A click, a drag over the rows or the wheel.
    void handleMouse(TEvent& event);

    // What a double click on the cursor's row does.
    std::function<void()> openStep;

private:
    int lastTop() const;

    TableModel& model_;
};
