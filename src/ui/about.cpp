#include "ui/about.h"
#include <cstdio>
#include <cstring>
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
    struct Line { TRect r; const char* text; };
    const Line lines[] = {
        {TRect(16, 4, 30, 5), "Version " KAVLINA_VERSION},
        {TRect(8, 5, 38, 6), "Sequence controller programmer"},
        {TRect(9, 7, 30, 8), "8 outputs, 500 steps"},
        {TRect(17, 8, 30, 9), "RS-232 link"},
        {TRect(7, 10, 35, 11), "(c) " KAVLINA_RELEASE_YEAR " the kavlina team"},
    };
    d->insert(new TStaticText(TRect(11, 2, 30, 3), identLabel));
    for (const auto& l : lines) {
        char buffer[40];
        std::memset(buffer, 0, sizeof buffer);
        std::snprintf(buffer, sizeof buffer, "%s", l.text);
        d->insert(new TStaticText(l.r, buffer));
    }
    d->insert(new TButton(TRect(11, 13, 27, 15), "O~K~", cmOK, bfDefault));
    applyDialogConventions(d);
    if (TProgram::deskTop) TProgram::deskTop->execView(d);
    TObject::destroy(d);
}
