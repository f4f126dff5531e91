#include "ui/about.h"
#include <cstdio>
#include <cstring>
#include <string>
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/execdialog.h"
#include "core/version.h"

char identLabel[16];

void setIdentLabel() {
    std::memset(identLabel, 0, sizeof identLabel);
    static constexpr char ident[] = "KAVLINA  v" KAVLINA_VERSION;
    // The label has columns 1 to 15 of its row; a longer version would not fit there.
    static_assert(sizeof ident <= sizeof identLabel);
    std::memcpy(identLabel, ident, sizeof ident - 1);
}

void showAbout() {
    auto* d = new TDialog(TRect(0, 0, 39, 16), "About");
    // Each line has the whole inside of the frame on its row and stands centred in it, so every
    // line keeps the same distance to both sides of the frame.
    auto row = [](int y) { return TRect(1, y, 38, y + 1); };
    struct Line { int y; const char* text; };
    const Line lines[] = {
        {4, "Version " KAVLINA_VERSION},
        {5, "Sequence controller programmer"},
        {7, "8 outputs, 500 steps"},
        {8, "RS-232 link"},
        {10, "(c) " KAVLINA_RELEASE_YEAR " the kavlina team"},
    };
    d->insert(new TStaticText(row(2), std::string("\x03") + identLabel));
    for (const auto& l : lines) {
        char buffer[40];
        std::memset(buffer, 0, sizeof buffer);
        std::snprintf(buffer, sizeof buffer, "\x03%s", l.text);
        d->insert(new TStaticText(row(l.y), buffer));
    }
    d->insert(new TButton(TRect(11, 13, 27, 15), "O~K~", cmOK, bfDefault));
    applyDialogConventions(d);
    if (TProgram::deskTop) TProgram::deskTop->execView(d);
    TObject::destroy(d);
}
