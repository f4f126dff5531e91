/*
 * Draws the station's bays as a grid of tiles and turns keys into starts, resumes and a quit
 * command. Drawing works from shown_, a copy of the bays' status, so all parts of one picture
 * agree; refresh replaces the copy when something it compares has changed, and the key handler
 * calls it after acting. Each tile is filled from the frame downwards by a running row number,
 * with the last row inside kept for the counts.
 */
#include "ui/stationview.h"

#include <algorithm>
#include <cstdio>

#include "core/fingerprint.h"
#include "kit/event.h"
#include "kit/msgbox.h"

namespace {

// Three columns by five rows of pixels, top row first, as bits 2..0.
struct Glyph {
    char letter;
    unsigned char rows[5];
};
constexpr Glyph glyphs[] = {
    {'P', {7, 5, 7, 4, 4}}, {'A', {2, 5, 7, 5, 5}}, {'S', {7, 4, 7, 1, 7}},
    {'F', {7, 4, 6, 4, 4}}, {'I', {7, 2, 2, 2, 7}}, {'L', {4, 4, 4, 4, 7}},
};

constexpr uint8_t fullBlock = 0xDB, upperHalf = 0xDF, lowerHalf = 0xDC;

// Colours of their own, the same in every palette: the tiles must read alike on every screen.
constexpr uint8_t headAttr = 0x70, tileAttr = 0x1F, passAttr = 0x2F, failAttr = 0x4F,
                  stopAttr = 0x4E, busyAttr = 0x3F;

std::string fit(std::string text, int width) {
    // A text that fits is kept whole; a longer one loses its end, so "stopped" at width 5 becomes
    // "stop~".
    if (width <= 0) return {};
    if (static_cast<int>(text.size()) > width) text = text.substr(0, static_cast<size_t>(width - 1)) + "~";
    return text;
}

// The end of a long name, which tells ports apart ("~ttyUSB0" of a by-id path).
std::string fitTail(const std::string& text, int width) {
    // A tile too narrow for its bay key passes a zero or negative width here and gets no port
    // name.
    if (width <= 0) return {};
    if (static_cast<int>(text.size()) <= width) return text;
    return "~" + text.substr(text.size() - static_cast<size_t>(width - 1));
}

}  // namespace

// Packs five pixel rows into three text rows by drawing two pixels in each cell. A letter without
// a glyph comes out blank but keeps its width. A four-letter word takes 4 * 3 columns and 3 gaps,
// so 15 cells at scale 1 and 30 at scale 2.
std::vector<std::string> bigLetters(const std::string& word, int scale) {
    std::vector<std::string> out(3);
    for (size_t i = 0; i < word.size(); ++i) {
        const Glyph* g = nullptr;
        for (const Glyph& c : glyphs)
            if (c.letter == word[i]) g = &c;
        for (int r = 0; r < 3; ++r) {
            for (int col = 2; col >= 0; --col) {
                const bool top = g && (g->rows[2 * r] >> col & 1);
                // The fifth pixel row has no partner: r < 2 leaves the lower half of the last text
                // row empty and keeps the index inside rows.
                const bool bottom = g && r < 2 && (g->rows[2 * r + 1] >> col & 1);
                const char cell = static_cast<char>(top && bottom ? fullBlock : top ? upperHalf : bottom ? lowerHalf : ' ');
                out[static_cast<size_t>(r)].append(static_cast<size_t>(scale), cell);
            }
            if (i + 1 < word.size()) out[static_cast<size_t>(r)].append(static_cast<size_t>(scale), ' ');
        }
    }
    return out;
}

TStationView::TStationView(const TRect& bounds, Station& station) : TView(bounds), station_(station) {
    // Makes the view selectable, so it can hold the focus and receive the keys.
    options |= ofSelectable;
    growMode = gfGrowHiX | gfGrowHiY;
    shown_ = station_.status();
}

bool TStationView::refresh() {
    std::vector<BayStatus> now = station_.status();
    // The sizes are compared first, which keeps the index into shown_ within range in the loop.
    bool same = now.size() == shown_.size();
    for (size_t i = 0; same && i < now.size(); ++i) {
        const BayStatus &a = now[i], &b = shown_[i];
        same = a.state == b.state && a.block == b.block && a.blocks == b.blocks && a.reason == b.reason &&
               a.passes == b.passes && a.failures == b.failures && a.present == b.present;
    }
    if (same) return false;
    shown_ = std::move(now);
    return true;
}

void TStationView::draw() {
    const StationJob& job = station_.job();
    writeChar(0, 0, ' ', headAttr, size.x);
    std::string head = " kavlina station  " + job.file + "  " + std::to_string(job.program.stepCount) +
                       " steps  fingerprint " + shortFingerprint(job.fingerprint);
    if (!job.operatorName.empty()) head += "  operator " + job.operatorName;
    writeStr(0, 0, fit(head, size.x), headAttr);

    int passes = 0, failures = 0;
    for (const BayStatus& s : shown_) passes += s.passes, failures += s.failures;
    writeChar(0, 1, ' ', 0x07, size.x);
    char totals[96];
    // The temporary string behind c_str lives until the end of this whole call, so snprintf can
    // still read it.
    std::snprintf(totals, sizeof totals, " Passed %d   Failed %d   Bays %zu%s", passes, failures, shown_.size(),
                  job.stopAfter > 0 ? ("   a bay stops after " + std::to_string(job.stopAfter) + " failures in a row").c_str() : "");
    writeStr(0, 1, fit(totals, size.x), 0x0F);

    // A tile gets at least 20 columns where the screen has them, and n is at least 1 so that no
    // bays cause no division by zero. On 80 by 25 with 6 bays: 4 columns, 2 rows, and tiles 20
    // wide and (24 - 2) / 2 = 11 high.
    const int n = std::max<int>(1, static_cast<int>(shown_.size()));
    const int cols = std::min(n, std::max(1, size.x / 20));
    const int rows = (n + cols - 1) / cols;
    const int top = 2, bottom = size.y - 1;
    const int th = std::max(1, (bottom - top) / rows), tw = size.x / cols;
    // The divisions can leave cells that no tile covers, so the whole area is blanked first.
    for (int y = top; y < bottom; ++y) writeChar(0, y, ' ', 0x07, size.x);
    for (int i = 0; i < static_cast<int>(shown_.size()); ++i)
        drawTile(i, shown_[static_cast<size_t>(i)], (i % cols) * tw, top + (i / cols) * th, tw, th);

    // Drawn after the tiles, so on a screen too low for all of them it covers a tile that reaches
    // the last line.
    writeChar(0, size.y - 1, ' ', headAttr, size.x);
    const std::string keys = shown_.size() > 1
                                 ? " Space start every bay   1-" + std::to_string(std::min<size_t>(9, shown_.size())) +
                                       " start one (a stopped one goes on)   Q quit"
                                 : " Space start   Q quit";
    writeStr(0, size.y - 1, fit(keys, size.x), headAttr);
}

void TStationView::drawTile(int bay, const BayStatus& s, int x, int y, int w, int h) {
    uint8_t body = tileAttr;
    std::string state;
    switch (s.state) {
    case BayState::waiting: state = !s.present ? "no device: plug one in" : s.attempts ? "waiting for the next device" : "waiting"; break;
    case BayState::writing:
        body = busyAttr;
        // With no block total yet the count is left out.
        state = s.blocks ? "writing block " + std::to_string(s.block) + " of " + std::to_string(s.blocks) : "writing";
        break;
    case BayState::verifying:
        body = busyAttr;
        state = s.blocks ? "verifying block " + std::to_string(s.block) + " of " + std::to_string(s.blocks) : "verifying";
        break;
    case BayState::passed: body = passAttr, state = "PASS"; break;
    case BayState::failed: body = failAttr, state = "FAIL"; break;
    case BayState::stopped: body = stopAttr, state = "STOPPED"; break;
    }
    // The width between the two side borders; the texts below are fitted to it.
    const int iw = w - 2;
    for (int r = 0; r < h; ++r) writeChar(x, y + r, ' ', body, w);
    // The frame, with the bay's key and port on its top.
    writeChar(x, y, 0xDA, body);
    writeChar(x + 1, y, 0xC4, body, w - 2);
    writeChar(x + w - 1, y, 0xBF, body);
    for (int r = 1; r < h - 1; ++r) {
        writeChar(x, y + r, 0xB3, body);
        writeChar(x + w - 1, y + r, 0xB3, body);
    }
    // A tile one row high has just its top edge, which carries the key and the port.
    if (h > 1) {
        writeChar(x, y + h - 1, 0xC0, body);
        writeChar(x + 1, y + h - 1, 0xC4, body, w - 2);
        writeChar(x + w - 1, y + h - 1, 0xD9, body);
    }
    const std::string key = " " + std::to_string(bay + 1) + " ";
    // In a tile 20 wide, iw is 18; the key " 3 " takes 3 cells and the closing blank 1, which
    // leaves 14 for the port.
    writeStr(x + 1, y, key + fitTail(s.port, iw - static_cast<int>(key.size()) - 1) + " ", body);
    int row = y + 1;
    // The last row above the bottom border. In a tile of one or two rows it lies above row, so
    // nothing is written inside.
    const int last = y + h - 2;
    // A busy bay keeps its adapter line even when the device is not present.
    if (row <= last)
        writeStr(x + 1, row++, fit(!s.present && !s.busy() ? " unplugged" : s.adapter.empty() ? " fixed cable" : " " + s.adapter, iw), body);
    const bool big = s.state == BayState::passed || s.state == BayState::failed;
    if (big && last - row >= 3) {
        // A word takes 15 cells per scale step, so dividing by 16 makes it fit: iw 38 gives scale
        // 2 and 30 cells. Below 16 the scale stays 1 and fit cuts the lines.
        const int scale = std::max(1, std::min(3, iw / 16));
        const std::vector<std::string> letters = bigLetters(s.state == BayState::passed ? "PASS" : "FAIL", scale);
        for (const std::string& line : letters) {
            const int lx = x + 1 + std::max(0, (iw - static_cast<int>(line.size())) / 2);
            writeStr(lx, ++row, fit(line, iw), body);
        }
        // row stands on the last line of letters here; adding 2 leaves one blank row before the
        // reason.
        row += 2;
    } else if (row <= last) {
        writeStr(x + 1, row++, fit(" " + state, iw), body);
        if (s.busy() && s.blocks && row <= last) {
            // A bar of the blocks through.
            const int bar = iw - 2;
            // Multiplying before dividing keeps the fraction: block 3 of 8 on a bar of 16 fills 6
            // cells. The test of s.blocks above rules out a division by zero.
            const int done = bar * s.block / s.blocks;
            writeChar(x + 2, row, 0xDB, body, done);
            writeChar(x + 2 + done, row, 0xB0, body, bar - done);
            ++row;
        }
    }
    // The reason, over the rows left above the counts.
    if (!s.reason.empty() && (s.state == BayState::failed || s.state == BayState::stopped)) {
        std::string rest = s.reason;
        while (!rest.empty() && row < last) {
            // Breaks at the last space that fits, or cuts a longer word hard. With iw 18, "no
            // answer from device" gives "no answer from" and then "device". The cut is at least 1,
            // so the loop moves on with every pass.
            size_t cut = rest.size() <= static_cast<size_t>(iw - 1) ? rest.size() : rest.rfind(' ', static_cast<size_t>(iw - 1));
            if (cut == std::string::npos || cut == 0) cut = static_cast<size_t>(std::max(1, iw - 1));
            writeStr(x + 1, row++, " " + rest.substr(0, cut), body);
            rest = rest.substr(cut);
            while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        }
    }
    // With a single row inside, the adapter line has it and the counts are left out.
    if (last > y + 1) {
        char counts[64];
        std::snprintf(counts, sizeof counts, " pass %d  fail %d", s.passes, s.failures);
        writeStr(x + 1, last, fit(counts, iw), body);
    }
}

void TStationView::handleEvent(TEvent& event) {
    TView::handleEvent(event);
    if (event.what != evKeyDown) return;
    const uint16_t key = event.keyDown.keyCode;
    const char c = static_cast<char>(event.keyDown.charCode());
    if (c == ' ') {
        for (int i = 0; i < station_.bays(); ++i) station_.start(i);
    } else if (c >= '1' && c <= '9' && c - '1' < station_.bays()) {
        const int bay = c - '1';
        // A stopped bay goes on through resume; in any other state the key asks for a start.
        if (station_.status(bay).state == BayState::stopped) station_.resume(bay);
        else station_.start(bay);
    } else if (c == 'q' || c == 'Q' || key == kbEsc || key == kbF10 || key == kbAltX) {
        // Posted as a command, so the question about busy bays is left to whoever handles it.
        TEvent quit;
        quit.what = evCommand;
        quit.message.command = cmStationQuit;
        putEvent(quit);
    } else {
        return;
    }
    // Takes in the new states at once. Keys without a meaning here have returned above, with their
    // event uncleared for others to use.
    refresh();
    clearEvent(event);
}

bool confirmStationQuit(Station& station) {
    if (!station.anyBusy()) return true;
    // Any answer but Yes keeps the station running.
    return messageBox(mfConfirmation | mfYesButton | mfNoButton,
                      "\x03" "A bay is writing a device.\n\x03" "Quit and stop it?") == cmYes;
}
