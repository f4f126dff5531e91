/*
 * Builds a modal dialog sized to its text, runs it on the desktop and returns the command that
 * ended it. The short overloads only reorder or fill in arguments for the three-argument one,
 * which does the work.
 */
#include "kit/msgbox.h"
#include <algorithm>
#include <vector>
#include "kit/app.h"
#include "kit/controls.h"

uint16_t messageBox(uint16_t options, const std::string& text) { return messageBox(text, options); }

uint16_t messageBox(const std::string& text, uint16_t options) { return messageBox(text, options, hcNoContext); }

uint16_t messageBox(const std::string& text, uint16_t options, uint16_t helpCtx) {
    static const char* const titles[] = {"Warning", "Error", "Information", "Confirm"};
    // Without a desktop the answer is cmCancel, even if no Cancel button was asked for.
    if (!TProgram::deskTop) return cmCancel;
    int maxW = std::max(20, TProgram::deskTop->size.x - 2);
    int longest = 0;
    for (auto& [line, centred] : TStaticText::layout(text, 1000))
        longest = std::max(longest, static_cast<int>(line.size()));
    int w = std::clamp(longest + 6, 40, maxW);
    // Laid out again at the real text width, three columns in from each side, to count wrapped
    // rows.
    int rows = static_cast<int>(TStaticText::layout(text, w - 6).size());
    // On a desktop 23 rows high, at most 15 text rows fit, in a box of 21.
    rows = std::clamp(rows, 3, std::max(3, TProgram::deskTop->size.y - 8));
    int h = rows + 6;

    auto* d = new TDialog(TRect(0, 0, w, h), titles[options & 3]);
    d->flags &= static_cast<uint8_t>(~(wfMove | wfClose));
    d->options |= ofCentered;
    d->helpCtx = helpCtx != hcNoContext || !TProgram::application ? helpCtx : TProgram::application->getHelpCtx();
    d->insert(new TStaticText(TRect(3, 2, w - 3, 2 + rows), text));

    struct Choice { uint16_t flag; const char* title; uint16_t command; };
    // Table order is button order, and the first button shown becomes the default.
    static const Choice choices[] = {{mfYesButton, "~Y~es", cmYes},
                                     {mfNoButton, "~N~o", cmNo},
                                     {mfOKButton, "O~K~", cmOK},
                                     {mfCancelButton, "Cancel", cmCancel}};
    std::vector<const Choice*> shown;
    for (auto& c : choices)
        if (options & c.flag) shown.push_back(&c);
    int bw = 10, gap = 2;
    // Two buttons take 22 columns, so in a box 40 wide they start at column 9.
    int total = static_cast<int>(shown.size()) * bw + (static_cast<int>(shown.size()) - 1) * gap;
    int x = (w - total) / 2;
    for (size_t i = 0; i < shown.size(); ++i) {
        d->insert(new TButton(TRect(x, h - 3, x + bw, h - 1), shown[i]->title, shown[i]->command,
                              i == 0 ? bfDefault : bfNormal));
        x += bw + gap;
    }
    d->selectNext(false);
    uint16_t result = TProgram::deskTop->execView(d);
    TObject::destroy(d);
    return result;
}
